/*
 * Sign-and-magnitude arithmetic on 32-bit limbs, lowest limb first: the top two limbs hold the
 * integer part, the rest the fraction. Values enter from a double, pass through operations that
 * drop low bits rather than round, and leave as an approximate double. A separate routine rounds
 * raw limbs with a power-of-two weight to the nearest double, ties to even. Two-operand operations
 * take their length from the first operand, so both need the same limb count.
 */
#include "fixed_point.h"

#include "double_double.h"

namespace {

int frac_of(const Fixed& a) { return static_cast<int>(a.limb.size()) - 2; }

// |a| versus |b|: -1, 0 or 1.
int compare_magnitude(const Fixed& a, const Fixed& b) {
    for (size_t i = a.limb.size(); i-- > 0;) {
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    }
    return 0;
}

// |a| + |b| (wrapping above 2^64, which callers never reach).
std::vector<uint32_t> add_magnitude(const Fixed& a, const Fixed& b) {
    std::vector<uint32_t> r(a.limb.size());
    uint64_t carry = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        uint64_t t = uint64_t(a.limb[i]) + b.limb[i] + carry;
        r[i] = uint32_t(t);
        carry = t >> 32;
    }
    return r;
}

// |a| - |b| for |a| >= |b|.
std::vector<uint32_t> sub_magnitude(const Fixed& a, const Fixed& b) {
    std::vector<uint32_t> r(a.limb.size());
    uint64_t borrow = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        // A negative difference wraps modulo 2^64 and sets bit 32: 0 - 1 stores 0xffffffff and
        // borrows 1.
        uint64_t t = uint64_t(a.limb[i]) - b.limb[i] - borrow;
        r[i] = uint32_t(t);
        borrow = (t >> 32) & 1;
    }
    return r;
}

bool bit_at(const uint32_t* limb, int n, long pos) {
    if (pos < 0 || pos >= 32L * n) return false;
    return (limb[pos >> 5] >> (pos & 31)) & 1;
}

bool any_bit_below(const uint32_t* limb, int n, long pos) {
    if (pos <= 0) return false;
    // After this clamp whole may equal n, but rest is then 0, so limb[n] is not read below.
    if (pos > 32L * n) pos = 32L * n;
    long whole = pos >> 5;
    for (long i = 0; i < whole; ++i) {
        if (limb[i]) return true;
    }
    int rest = pos & 31;
    return rest && (limb[whole] & ((uint32_t(1) << rest) - 1));
}

}  // namespace

Fixed fixed_zero(int limbs) { return {std::vector<uint32_t>(limbs, 0), false}; }

Fixed fixed_from_double(double x, int limbs) {
    Fixed r = fixed_zero(limbs);
    uint64_t u = bits_of(x);
    r.neg = (u >> 63) != 0;
    int be = int((u >> 52) & 0x7ff);
    uint64_t m = u & ((uint64_t(1) << 52) - 1);
    if (be == 0) {
        be = 1;  // subnormal
    } else {
        m |= uint64_t(1) << 52;
    }
    // x = m 2^(be - 1075); bit b of m lands at pos + b.
    long pos = long(be) - 1075 + 32L * frac_of(r);
    // For x = 1.0, be = 1023 and bit 52 of m lands at 32 * frac_of(r), the lowest integer bit.
    // Bits falling outside the limbs are dropped.
    for (int b = 0; b < 53; ++b) {
        long p = pos + b;
        if (((m >> b) & 1) && p >= 0 && p < 32L * limbs) r.limb[p >> 5] |= uint32_t(1) << (p & 31);
    }
    return r;
}

bool fixed_is_zero(const Fixed& a) {
    for (uint32_t l : a.limb) {
        if (l) return false;
    }
    return true;
}

Fixed fixed_neg(Fixed a) {
    a.neg = !a.neg;
    return a;
}

Fixed fixed_add(const Fixed& a, const Fixed& b) {
    if (a.neg == b.neg) return {add_magnitude(a, b), a.neg};
    // Ordering the operands meets sub_magnitude's precondition; equal magnitudes give a zero that
    // keeps a's sign.
    if (compare_magnitude(a, b) >= 0) return {sub_magnitude(a, b), a.neg};
    return {sub_magnitude(b, a), b.neg};
}

Fixed fixed_sub(const Fixed& a, const Fixed& b) { return fixed_add(a, fixed_neg(b)); }

Fixed fixed_mul(const Fixed& a, const Fixed& b) {
    size_t n = a.limb.size();
    std::vector<uint32_t> p(2 * n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!a.limb[i]) continue;
        uint64_t carry = 0;
        for (size_t j = 0; j < n; ++j) {
            // The sum cannot overflow: (2^32-1)^2 + 2(2^32-1) = 2^64 - 1.
            uint64_t t = uint64_t(a.limb[i]) * b.limb[j] + p[i + j] + carry;
            p[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        p[i + n] = uint32_t(carry);
    }
    // The product has 2f fraction limbs; skipping the lowest f restores the format, truncating
    // toward zero.
    size_t f = size_t(frac_of(a));
    Fixed r{std::vector<uint32_t>(p.begin() + f, p.begin() + f + n), a.neg != b.neg};
    return r;
}

Fixed fixed_mul_small(const Fixed& a, uint32_t m) {
    Fixed r = a;
    uint64_t carry = 0;
    for (size_t i = 0; i < r.limb.size(); ++i) {
        uint64_t t = uint64_t(a.limb[i]) * m + carry;
        r.limb[i] = uint32_t(t);
        carry = t >> 32;
    }
    return r;
}

Fixed fixed_div_small(const Fixed& a, uint32_t m) {
    Fixed r = a;
    uint64_t rem = 0;
    for (size_t i = r.limb.size(); i-- > 0;) {
        // rem < m keeps each quotient digit within 32 bits; m must not be 0.
        uint64_t t = (rem << 32) | a.limb[i];
        r.limb[i] = uint32_t(t / m);
        rem = t % m;
    }
    return r;
}

Fixed fixed_shift(const Fixed& a, int bits) {
    int n = int(a.limb.size());
    Fixed r = fixed_zero(n);
    r.neg = a.neg;
    for (long p = 0; p < 32L * n; ++p) {
        // Positive bits multiply by 2^bits, negative ones divide; bits pushed past either end are
        // lost.
        long q = p - bits;  // source bit
        if (bit_at(a.limb.data(), n, q)) r.limb[p >> 5] |= uint32_t(1) << (p & 31);
    }
    return r;
}

double fixed_to_double(const Fixed& a) {
    double v = 0.0, scale = 4294967296.0;  // weight of the top limb: 2^32
    int n = int(a.limb.size());
    // Four limbs reach down to 2^-64; lower ones are ignored, and each addition may round.
    for (int i = n - 1; i >= 0 && i >= n - 4; --i) {
        v += a.limb[i] * scale;
        scale *= 0x1p-32;
    }
    return a.neg ? -v : v;
}

// The value is the limbs, read as an integer, times 2^e0.
double round_scaled(const uint32_t* limb, int n, int e0) {
    int top = n - 1;
    while (top >= 0 && limb[top] == 0) --top;
    if (top < 0) return 0.0;
    int high = 31;
    while (!((limb[top] >> high) & 1)) --high;
    long p = 32L * top + high;  // leading bit: the value is in [2^E, 2^(E+1))
    long E = p + e0;
    if (E > 1023) return from_bits(uint64_t(0x7ff) << 52);
    long lsb = E >= -1022 ? E - 52 : -1074;  // weight of the last bit kept
    long cut = lsb - e0;                     // its position in the limbs
    uint64_t q = 0;
    // If the value is below 2^-1074, cut exceeds p and q stays 0; the round bit alone can then
    // lift it to the smallest subnormal.
    for (long b = p; b >= cut && b >= 0; --b) q = (q << 1) | uint64_t(bit_at(limb, n, b));
    if (cut < 0) q <<= -cut;  // all bits kept, exactly
    bool round = bit_at(limb, n, cut - 1);
    bool sticky = any_bit_below(limb, n, cut - 1);
    // Exactly half rounds up only when q is odd: 2^-1075 has q = 0 and no sticky bit, so it gives
    // 0.
    if (round && (sticky || (q & 1))) ++q;
    if (lsb == -1074) return from_bits(q);  // subnormal, or 2^-1022 after a carry
    // Normal: biased exponent lsb + 1075; a carry to 2^53 moves into it.
    return from_bits((uint64_t(lsb + 1075) << 52) + (q - (uint64_t(1) << 52)));
}
