// A double's 64-bit pattern, and back: for the comparisons bit for bit and
// the constructions from patterns that the maths, the tests and the
// benchmarks make.
#pragma once

#include <stdint.h>
#include <string.h>

inline uint64_t bits_of(double x) {
    uint64_t u;
    memcpy(&u, &x, sizeof u);
    return u;
}

inline double from_bits(uint64_t u) {
    double x;
    memcpy(&x, &u, sizeof x);
    return x;
}
