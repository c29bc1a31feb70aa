// The cases of exact_pow that no approximation decides: the special values
// of C99 Annex F, and the results that are a double or the midpoint of two,
// recognised and rounded exactly.
#include "pow_cases.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "bits.h"
#include "fixed_point.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();

enum class Parity { not_integer, even, odd };

Parity parity(double y) {
    uint64_t u = bits_of(y) & ~(uint64_t(1) << 63);
    int be = int(u >> 52);
    if (be == 0x7ff) return Parity::not_integer;  // inf or NaN
    if (be >= 1023 + 53) return Parity::even;     // ulp >= 2
    if (u == 0) return Parity::even;
    if (be < 1023) return Parity::not_integer;    // 0 < |y| < 1
    int frac_bits = 1075 - be;                    // bits below the unit, 0..52
    uint64_t mant = (u & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    if (frac_bits == 0) return (mant & 1) ? Parity::odd : Parity::even;
    if (mant & ((uint64_t(1) << frac_bits) - 1)) return Parity::not_integer;
    return ((mant >> frac_bits) & 1) ? Parity::odd : Parity::even;
}

// Finite v != 0 as odd * 2^exponent.
void odd_and_exponent(double v, uint64_t* odd, int* exponent) {
    uint64_t u = bits_of(v) & ~(uint64_t(1) << 63);
    int be = int(u >> 52);
    uint64_t mant = u & ((uint64_t(1) << 52) - 1);
    if (be == 0) {
        be = 1;
    } else {
        mant |= uint64_t(1) << 52;
    }
    int e = be - 1075;
    while (!(mant & 1)) {
        mant >>= 1;
        ++e;
    }
    *odd = mant;
    *exponent = e;
}

// b^n if it is below 2^64, else 0.
uint64_t small_power(uint64_t b, int64_t n) {
    uint64_t r = 1;
    for (int64_t i = 0; i < n; ++i) {
        if (r > UINT64_MAX / b) return 0;
        r *= b;
    }
    return r;
}

// The integer square root of v if v is a perfect square, else 0.
uint64_t exact_sqrt(uint64_t v) {
    uint64_t s = uint64_t(std::sqrt(double(v)));
    while (s * s > v) --s;
    while ((s + 1) * (s + 1) <= v) ++s;
    return s * s == v ? s : 0;
}

double round_integer(uint64_t v, int64_t exponent) {
    uint32_t limb[2] = {uint32_t(v), uint32_t(v >> 32)};
    return round_scaled(limb, 2, int(exponent));
}

}  // namespace

// With x = a 2^e, y = n 2^s (a, n odd), x^y is dyadic only when
//   a = 1 and e y is an integer: x^y = 2^(e y);
//   a > 1, y a positive integer: a^y 2^(e y);
//   a > 1, y = n/2^-s with n > 0, s < 0: a must be b^(2^-s) and 2^-s must
//   divide e: x^y = b^n 2^(e y) (2^-s <= 32, as b >= 3 and a < 2^53).
// A negative non-integer y never gives one with a > 1.
bool exact_case(double x, double y, double* r) {
    uint64_t a, n;
    int e, s;
    odd_and_exponent(x, &a, &e);
    odd_and_exponent(y, &n, &s);
    bool negative = y < 0;
    if (a == 1) {
        int64_t ey;  // |e y| < 1100 here
        if (s >= 0) {
            ey = int64_t(e) * int64_t(n) * (int64_t(1) << s);
        } else {
            if (s < -11 || e % (1 << -s) != 0) return false;
            ey = int64_t(e / (1 << -s)) * int64_t(n);
        }
        *r = round_integer(1, negative ? -ey : ey);
        return true;
    }
    if (negative) return false;
    if (s >= 0) {
        if (s > 6 || n > 64) return false;  // y > 64 gives a^y > 2^64
        uint64_t p = small_power(a, int64_t(n) << s);
        if (!p) return false;
        *r = round_integer(p, int64_t(e) * int64_t(n) * (int64_t(1) << s));
        return true;
    }
    if (s < -5 || e % (1 << -s) != 0 || n > 64) return false;
    uint64_t b = a;
    for (int i = 0; i < -s; ++i) {
        b = exact_sqrt(b);
        if (!b) return false;
    }
    uint64_t p = small_power(b, int64_t(n));
    if (!p) return false;
    *r = round_integer(p, int64_t(e / (1 << -s)) * int64_t(n));
    return true;
}

bool pow_special(double x, double y, double* r, double* ax_out, bool* negate_out) {
    // In the order of C99 Annex F.
    if (y == 0.0 || x == 1.0) {  // even for a NaN x, or a NaN y
        *r = 1.0;
        return true;
    }
    if (x != x || y != y) {
        *r = x + y;
        return true;
    }
    Parity py = parity(y);
    double ax = x < 0 ? -x : x;
    bool negate = x < 0 || (x == 0 && bits_of(x) >> 63);  // x < 0 or x = -0
    negate = negate && py == Parity::odd;
    double ay = y < 0 ? -y : y;
    double v;
    if (ay == kInf) {
        negate = false;
        v = ax == 1.0 ? 1.0 : (ax < 1.0) == (y < 0) ? kInf : 0.0;  // x = -1: 1
    } else if (x == 0.0) {
        v = y < 0 ? kInf : 0.0;
    } else if (ax == kInf) {
        v = y < 0 ? 0.0 : kInf;
    } else if (x < 0 && py == Parity::not_integer) {
        negate = false;
        v = std::numeric_limits<double>::quiet_NaN();
    } else if (y == 1.0) {  // the results of one correctly rounded IEEE operation
        v = ax;
    } else if (y == 2.0) {
        v = ax * ax;
    } else if (y == -1.0) {
        v = 1.0 / ax;
    } else if (y == 0.5) {
        v = std::sqrt(ax);  // IEEE: correctly rounded
    } else if (ax == 1.0) {
        v = 1.0;
    } else {
        *ax_out = ax;
        *negate_out = negate;
        return false;
    }
    *r = negate ? -v : v;
    return true;
}
