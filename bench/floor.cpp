#include <math.h>
#include <string.h>

#include "bench/floor.h"
#include "maths/bits.h"
#include "maths/kernel_math.h"

int64_t CallLog::pow_calls() const {
    int64_t count = 0;
    for (const MathCall& c : calls) count += !c.is_exp;
    return count;
}

int64_t CallLog::exp_calls() const { return static_cast<int64_t>(calls.size()) - pow_calls(); }

namespace {

// The exp and pow the kernels of this build call (KERNELS_MATH).
inline double call(const MathCall& c) { return c.is_exp ? kernel_exp(c.x) : kernel_pow(c.x, c.y); }

}  // namespace

double replay(const CallLog& log, bool chained) {
    const size_t count = log.calls.size();
    double sum = 0.0;
    if (!chained) {
        for (size_t k = 0; k < count; ++k) sum += call(log.calls[k]);
        return sum;
    }
    // The dependency: every argument of a group is or-ed with the results
    // of the group before, masked by a zero the compiler cannot see through.
    // Two integer operations per call; the arguments keep their bits.
    uint64_t zero = 0;
    asm volatile("" : "+r"(zero));
    uint64_t carry = 0;
    const size_t groups = log.group_starts.size();
    for (size_t g = 0; g < groups; ++g) {
        const size_t end = g + 1 < groups ? log.group_starts[g + 1] : count;
        const uint64_t dependency = carry & zero;
        carry = 0;
        for (size_t k = log.group_starts[g]; k < end; ++k) {
            const MathCall& c = log.calls[k];
            const double x = from_bits(bits_of(c.x) | dependency);
            const double r = c.is_exp ? kernel_exp(x) : kernel_pow(x, c.y);
            carry |= bits_of(r);
            sum += r;
        }
    }
    return sum;
}

void stream_floor(int32_t n, const double* in, double keep, double* out) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        s = keep * s + in[i];
        out[i] = s;
    }
}
