// kelvora's members advanced together (run_catchments) against the same
// members as single calls, on one thread, side by side in one run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/inputs.h"

// Registers kelvora_single/<basin> and kelvora_members/<basin> for each
// case: one batch of members drawn within the calibration bounds, run once
// member by member and once together. Returns false, with the message
// printed, if the two give different results.
bool register_kelvora_members(const std::vector<const KelvoraCase*>& cases, const std::vector<std::string>& basins);

// The table of member throughput; seconds(name) is the median seconds per
// iteration of a registered benchmark, 0 if it did not run.
void print_kelvora_members_table(const std::vector<std::string>& basins,
                                 const std::function<double(const std::string&)>& seconds);
