// glibc's original and current entry points of pow and exp give the same
// bits: on special values and on a few million random arguments, over the
// whole range of doubles and over the ranges the kernels use (store ratios
// in [0, 1] to whole and fractional exponents, exp of rates and of large
// negative arguments). The .mexa64 files call the original ones, everything
// else built here the current ones.
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "standin/cases.h"
#include "standin/random.h"
#include "tests/mexa64/glibc_entry_points.h"

namespace {

struct Tally {
    const char* name;
    long calls = 0;
    long differing = 0;
};

void check_pow(Tally& t, double x, double y) {
    ++t.calls;
    const double a = glibc_pow_2_29(x, y), b = glibc_pow_2_2_5(x, y);
    if (bits_of(a) != bits_of(b) && t.differing++ < 10)
        printf("FAIL %s: pow(%a, %a) is %a at GLIBC_2.29, %a at GLIBC_2.2.5\n", t.name, x, y, a, b);
}

void check_exp(Tally& t, double x) {
    ++t.calls;
    const double a = glibc_exp_2_29(x), b = glibc_exp_2_2_5(x);
    if (bits_of(a) != bits_of(b) && t.differing++ < 10)
        printf("FAIL %s: exp(%a) is %a at GLIBC_2.29, %a at GLIBC_2.2.5\n", t.name, x, a, b);
}

}  // namespace

int main() {
    const double specials[] = {0.0,      -0.0,     1.0,      -1.0,    0.5,         2.0,     -2.0,
                               INFINITY, -INFINITY, NAN,     -NAN,    0x1p-1074,   0x1p-1022, 1.7976931348623157e308,
                               1e-300,   1e300,    709.78,   -745.2, 1.0000000001, 0.9999999999};
    Random rng{20261218};
    const long n = 1000000;
    Tally tallies[] = {{"special values"},        {"pow, any doubles"},   {"pow, ratios to whole exponents"},
                       {"pow, ratios to exponents in [1, 5]"}, {"pow, positive bases, exponents in [-60, 60]"},
                       {"exp, any doubles"},      {"exp, [-746, 710]"},   {"exp, rates in [-50, 50]"}};
    Tally& special = tallies[0];
    for (double x : specials) {
        check_exp(special, x);
        for (double y : specials) check_pow(special, x, y);
    }
    for (long i = 0; i < n; ++i) {
        check_pow(tallies[1], from_bits(rng.next()), from_bits(rng.next()));
        check_pow(tallies[2], rng.uniform(), static_cast<double>(1 + rng.next() % 6));
        check_pow(tallies[3], rng.uniform(), rng.between(1.0, 5.0));
        check_pow(tallies[4], ldexp(rng.between(1.0, 2.0), static_cast<int>(rng.next() % 2100) - 1075),
                  rng.between(-60.0, 60.0));
        check_exp(tallies[5], from_bits(rng.next()));
        check_exp(tallies[6], rng.between(-746.0, 710.0));
        check_exp(tallies[7], rng.between(-50.0, 50.0));
    }
    long differing = 0;
    for (const Tally& t : tallies) {
        printf("%-46s %8ld calls, %ld differing\n", t.name, t.calls, t.differing);
        differing += t.differing;
    }
    printf("%s\n", differing ? "the entry points DIFFER"
                             : "pow and exp give the same bits at GLIBC_2.2.5 and GLIBC_2.29");
    return differing ? 1 : 0;
}
