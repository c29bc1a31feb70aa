// Signed fixed-point numbers of any length, for the rare arguments whose
// rounding the double-double evaluation cannot decide. A value is
// ±(sum of limb[i] 2^(32 i)) 2^(-32 frac), frac = limb.size() - 2: two
// integer limbs, the rest fraction. Every operation truncates toward zero,
// so each one is off by less than one unit of the last limb, u = 2^(-32 frac).
#pragma once

#include <cstdint>
#include <vector>

struct Fixed {
    std::vector<uint32_t> limb;  // least significant first
    bool neg;
};

Fixed fixed_zero(int limbs);
// Exact when |x| < 2^64 and x has no bits below u; truncated below u.
Fixed fixed_from_double(double x, int limbs);
bool fixed_is_zero(const Fixed& a);
Fixed fixed_neg(Fixed a);
Fixed fixed_add(const Fixed& a, const Fixed& b);  // exact
Fixed fixed_sub(const Fixed& a, const Fixed& b);  // exact
Fixed fixed_mul(const Fixed& a, const Fixed& b);
Fixed fixed_mul_small(const Fixed& a, uint32_t m);  // exact
Fixed fixed_div_small(const Fixed& a, uint32_t m);
Fixed fixed_shift(const Fixed& a, int bits);  // times 2^bits
// A double within a relative 2^-60 of a (truncated); for choosing reductions.
double fixed_to_double(const Fixed& a);

// The double nearest (ties to even) to the non-negative integer held in
// limb[0..n) times 2^e0, with gradual underflow and overflow to infinity.
double round_scaled(const uint32_t* limb, int n, int e0);
