// exact_exp and exact_pow: their steps built twice, once with Dekker's
// exact products (portable) and once, where the compiler makes FMA
// instructions, with fused ones (the same doubles), and the choice between
// the two, made once per process.
#include "exact_paths.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "double_double.h"
#include "exact_accurate.h"
#include "exact_math.h"
#include "exact_tables.h"
#include "lane_values.h"
#include "path_choice.h"
#include "pow_cases.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KERNELS_FMA_PATH 1
#endif

namespace portable {
#include "dekker_products.inc"
#include "first_step.inc"
#include "second_step.inc"
#include "exact_steps.inc"
// Out of line, so that a caller choosing between the builds jumps to either.
[[gnu::noinline]] double exp_path(double x) { return exp_steps(x); }
[[gnu::noinline]] double pow_path(double x, double y) { return pow_steps(x, y); }
}  // namespace portable

#if KERNELS_FMA_PATH
// Every function here compiled for FMA; called only where the processor
// has it. -ffp-contract=off still holds: only the exact products and the
// first step's fused operations, each written out, fuse.
#pragma GCC push_options
#pragma GCC target("fma")
namespace fused {
#include "fused_products.inc"
#include "first_step.inc"
#include "second_step.inc"
#include "exact_steps.inc"
[[gnu::noinline]] double exp_path(double x) { return exp_steps(x); }
[[gnu::noinline]] double pow_path(double x, double y) { return pow_steps(x, y); }
}  // namespace fused
#pragma GCC pop_options
#endif

namespace {

bool takes_fma(ExactPath path) { return path != ExactPath::portable && processor_has_fma(); }

ExactPath path_from_setting() {
    ExactPath path = ExactPath::best;
    std::string error;
    if (!exact_path_named(std::getenv("KERNELS_FMA"), path, error)) path = ExactPath::best;
    return path;
}

// The build exact_exp and exact_pow take, and whether the four lanes do
// (exact_lanes.cpp), decided on the first call: any thread may decide, and
// every one decides alike. (A constant-initialized atomic, so that a call
// reads one word and needs no guard.)
enum Decision : int { undecided, take_portable, take_fused, take_fused_and_fours };
std::atomic<int>& decision() {
    static std::atomic<int> d{undecided};
    return d;
}
void decide() {
    const bool fused = takes_fma(exact_path_chosen());
    decision().store(!fused ? take_portable : processor_has_avx2() ? take_fused_and_fours : take_fused,
                     std::memory_order_relaxed);
}
int decided() {
    if (decision().load(std::memory_order_relaxed) == undecided) decide();
    return decision().load(std::memory_order_relaxed);
}
// The first calls: decide, then call again (out of line, so that the
// calls after them hold nothing across a call).
[[gnu::noinline]] double first_exp(double x) {
    decide();
    return exact_exp(x);
}
[[gnu::noinline]] double first_pow(double x, double y) {
    decide();
    return exact_pow(x, y);
}

}  // namespace

bool processor_has_fma() {
#if KERNELS_FMA_PATH
    return __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool processor_has_avx2() {
#if KERNELS_FMA_PATH
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool exact_fours_chosen() { return decided() == take_fused_and_fours; }

ExactPath exact_path_chosen() {
    static const ExactPath path = path_from_setting();
    return path;
}

const char* exact_path_taken(ExactPath path) { return takes_fma(path) ? "fma" : "portable"; }

bool exact_path_named(const char* name, ExactPath& path, std::string& error) {
    if (name == nullptr || *name == '\0') {
        path = ExactPath::best;
        return true;
    }
    if (std::strcmp(name, "off") == 0) {
        path = ExactPath::portable;
        return true;
    }
    if (std::strcmp(name, "on") == 0 && processor_has_fma()) {
        path = ExactPath::fma;
        return true;
    }
    error = std::strcmp(name, "on") == 0
                ? std::string("KERNELS_FMA=on: this processor has no FMA; set off, or unset it for the best path the "
                              "processor runs")
                : "KERNELS_FMA=" + std::string(name) + ": expected on or off, or unset for the best path the processor runs";
    return false;
}

double exact_exp_in(ExactPath path, double x) {
#if KERNELS_FMA_PATH
    if (takes_fma(path)) return fused::exp_path(x);
#endif
    (void)path;
    return portable::exp_path(x);
}

double exact_pow_in(ExactPath path, double x, double y) {
#if KERNELS_FMA_PATH
    if (takes_fma(path)) return fused::pow_path(x, y);
#endif
    (void)path;
    return portable::pow_path(x, y);
}

// (The fused build laid out as the one jump taken, where it is built.)
double exact_exp(double x) {
    const int d = decision().load(std::memory_order_relaxed);
#if KERNELS_FMA_PATH
    if (__builtin_expect(d >= take_fused, 1)) return fused::exp_path(x);
#endif
    if (d == take_portable) return portable::exp_path(x);
    return first_exp(x);
}

double exact_pow(double x, double y) {
    const int d = decision().load(std::memory_order_relaxed);
#if KERNELS_FMA_PATH
    if (__builtin_expect(d >= take_fused, 1)) return fused::pow_path(x, y);
#endif
    if (d == take_portable) return portable::pow_path(x, y);
    return first_pow(x, y);
}
