// splitmix64: our own generator for generated cases and arguments, so that
// they never depend on the standard library's distributions and are the
// same on every machine.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    bool chance(double p) { return uniform() < p; }
    int32_t count(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(next() % (uint64_t)(hi - lo + 1)); }
    // One of a few telling values, or a draw from [lo, hi].
    double pick(double lo, double hi, std::initializer_list<double> special, double p_special) {
        if (special.size() && chance(p_special)) return special.begin()[next() % special.size()];
        return between(lo, hi);
    }
};
