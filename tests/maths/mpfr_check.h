// The checker of exact_exp and exact_pow against MPFR (mpfr_check.cpp) and
// its source of real arguments (mpfr_kernel_arguments.cpp).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The distinct arguments of one batch: exp(x) by x's bits, pow(x, y) by
// the bits of both.
struct ArgumentBatch {
    std::vector<uint64_t> exp_x;
    std::vector<std::pair<uint64_t, uint64_t>> pow_xy;
    size_t size() const { return exp_x.size() + pow_xy.size(); }
    void deduplicate();
};

// Runs kelvora and varnhal over every basin file in `dir` (the first `days`
// days of each, all of them if 0), with the bench's parameters and `sets` - 1
// more drawn from the models' ranges (seeded), their exp and pow logged.
// Hands each batch of at most `batch` distinct arguments to `check` as it
// fills. False, with `error`, when the folder holds no basin.
struct KernelRunCounts {
    int basins = 0, runs = 0;
    int64_t exp_calls = 0, pow_calls = 0;
};
bool for_kernel_arguments(const std::string& dir, int32_t days, int sets, uint64_t seed, size_t batch,
                          void (*check)(ArgumentBatch&, void*), void* context, KernelRunCounts& counts,
                          std::string& error);
