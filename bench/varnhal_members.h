// varnhal's multi-member core against single calls, side by side.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/inputs.h"

// Registers, for each basin, one batch of parameter sets through
// integrate_members and the same sets through integrate_series in turn;
// false when a member's bits differ from its single call.
bool register_varnhal_members(const std::vector<Basin>& basins);

// The table of member throughput, after the runs, from the median seconds
// per iteration of each named benchmark.
void print_varnhal_members(const std::vector<Basin>& basins,
                           const std::function<double(const std::string&)>& seconds_per_iteration);
