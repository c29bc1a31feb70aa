// exact_exp and exact_pow on the values C99 Annex F fixes, on results that
// are exact (or exactly halfway between two doubles), and at the edges of
// overflow and underflow. Expected values of the non-special cases come
// from MPFR.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "bits.h"
#include "exact_math.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
// The rows that want 1 from a NaN operand hold for a quiet NaN; C99 leaves a signaling one open,
// so this must stay quiet.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^-52 times 2^-1022, that is 2^-1074. Subnormals are whole multiples of it, so 2 * kMin in the
// tables below is exact.
const double kMin = 0x0.0000000000001p-1022;  // smallest subnormal

// Same bits, or both NaN (any payload).
::testing::AssertionResult same(double got, double want) {
    // Bits rather than ==, because == takes -0 and +0 as equal and would let a wrong sign of zero
    // through, as in the row (-0)^3 = -0. A NaN differs from itself, which is what the second half
    // tests.
    if (bits_of(got) == bits_of(want) || (got != got && want != want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << std::hexfloat << got << ", want " << want;
}

// Rows are filled by position: both numbers are doubles, so swapping x and want still compiles.
struct ExpCase {
    double x, want;
    const char* why;
};

// The thresholds come as neighbouring arguments one ulp apart, so an error of one ulp in the
// result shows on one side. Below 1 doubles are 2^-53 apart and the midpoint is 1 - 2^-54:
// exp(-2^-54) = 1 - 2^-54 + 2^-109 lies above it and gives 1, while the next argument down adds
// -2^-106, falls below it and gives 1 - 2^-53.
const ExpCase kExpCases[] = {
    {0.0, 1.0, "+0"},
    {-0.0, 1.0, "-0"},
    {-kInf, 0.0, "-inf gives +0"},
    {kInf, kInf, "+inf"},
    {kNaN, kNaN, "NaN"},
    {0x1p-54, 1.0, "tiny positive rounds to 1"},
    {-0x1p-54, 1.0, "1 - 2^-54 + ... is above the midpoint"},
    {-0x1.0000000000001p-54, 0x1.fffffffffffffp-1, "just below the midpoint"},
    {0x1p-53, 0x1.0000000000001p+0, "just above the midpoint"},
    {1.0, 0x1.5bf0a8b145769p+1, "e"},
    {-1.0, 0x1.78b56362cef38p-2, "1/e"},
    {0x1.62e42fefa39efp-1, 2.0, "the double nearest ln2"},
    {0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023, "largest finite result"},
    {0x1.62e42fefa39f0p+9, kInf, "first overflow"},
    {1000.0, kInf, "overflow"},
    {-0x1.6232bdd7abcd2p+9, 0x1.000000000007cp-1022, "last normal result"},
    {-0x1.6232bdd7abcd3p+9, 0x0.ffffffffffe7cp-1022, "first subnormal result"},
    {-0x1.74385446d71c4p+9, kMin, "smallest subnormal"},
    {-0x1.74910d52d3051p+9, kMin, "last argument above half the smallest subnormal"},
    {-0x1.74910d52d3052p+9, 0.0, "first underflow to zero"},
    {-1000.0, 0.0, "underflow"},
};

TEST(ExactExp, SpecialAndEdgeValues) {
    for (const ExpCase& c : kExpCases) {
        // EXPECT, not ASSERT, so one bad row does not hide the rest. Hexfloat keeps neighbouring
        // arguments apart in the message; the default six digits would print them alike.
        EXPECT_TRUE(same(exact_exp(c.x), c.want)) << "exp(" << std::hexfloat << c.x << "): " << c.why;
    }
}

// Positional like ExpCase, with three doubles in a row: base, exponent, result.
struct PowCase {
    double x, y, want;
    const char* why;
};

// Ties check that an exact midpoint goes to the even neighbour, up or down. 3^34 =
// 16677181699666569 is odd and needs 54 bits, so it sits between ...568 and ...570; halved, these
// are ...284 and ...285, and the even one gives ...568. Among subnormals, counted in units of
// 2^-1074, 3^5 2^-1075 is 121.5 and goes up to 122 (0x7a), while 5^5 2^-1075 is 1562.5 and goes
// down to 1562 (0x61a). 27 to the double nearest 1/3 is no tie: it falls about 0.41 ulp short of 3
// and still rounds to 3.
const PowCase kPowCases[] = {
    // C99 Annex F
    {kNaN, 0.0, 1.0, "x^+0 = 1 even for NaN x"},
    {kNaN, -0.0, 1.0, "x^-0 = 1 even for NaN x"},
    {-kInf, 0.0, 1.0, "(-inf)^0"},
    {1.0, kNaN, 1.0, "1^y = 1 even for NaN y"},
    {1.0, -kInf, 1.0, "1^-inf"},
    {kNaN, 1.0, kNaN, "NaN x"},
    {2.0, kNaN, kNaN, "NaN y"},
    {-1.0, kNaN, kNaN, "(-1)^NaN"},
    {0.0, -3.0, kInf, "+0 to a negative odd integer"},
    {-0.0, -3.0, -kInf, "-0 to a negative odd integer"},
    {-0.0, -2.0, kInf, "-0 to a negative even integer"},
    {-0.0, -0.5, kInf, "-0 to a negative non-integer"},
    {-0.0, -kInf, kInf, "-0 to -inf"},
    {0.0, 3.0, 0.0, "+0 to a positive odd integer"},
    {-0.0, 3.0, -0.0, "-0 to a positive odd integer"},
    {-0.0, 4.0, 0.0, "-0 to a positive even integer"},
    {-0.0, 0.5, 0.0, "-0 to a positive non-integer"},
    {-0.0, kInf, 0.0, "-0 to +inf"},
    {-1.0, kInf, 1.0, "(-1)^+inf"},
    {-1.0, -kInf, 1.0, "(-1)^-inf"},
    {0.5, -kInf, kInf, "|x| < 1 to -inf"},
    {-0.5, -kInf, kInf, "-1 < x < 0 to -inf"},
    {2.0, -kInf, 0.0, "|x| > 1 to -inf"},
    {-2.0, -kInf, 0.0, "x < -1 to -inf"},
    {0.5, kInf, 0.0, "|x| < 1 to +inf"},
    {-2.0, kInf, kInf, "x < -1 to +inf"},
    {0x1.fffffffffffffp-1, kInf, 0.0, "just below 1 to +inf"},
    {-kInf, -3.0, -0.0, "-inf to a negative odd integer"},
    {-kInf, -2.0, 0.0, "-inf to a negative even integer"},
    {-kInf, -0.5, 0.0, "-inf to a negative non-integer"},
    {-kInf, 3.0, -kInf, "-inf to a positive odd integer"},
    {-kInf, 2.0, kInf, "-inf to a positive even integer"},
    {-kInf, 0.5, kInf, "-inf to a positive non-integer"},
    {kInf, -1e-300, 0.0, "+inf to a negative power"},
    {kInf, 1e-300, kInf, "+inf to a positive power"},
    {-2.0, 0.5, kNaN, "negative x, non-integer y"},
    {-0x1p-1074, 1e-300, kNaN, "negative x, tiny non-integer y"},
    {-8.0, 1.0 / 3, kNaN, "no real cube root through pow"},
    // Negative x, integer y: the sign goes with the parity of y.
    {-2.0, 3.0, -8.0, "odd power"},
    {-2.0, -3.0, -0.125, "odd negative power"},
    {-2.0, 4.0, 16.0, "even power"},
    {-0x1.8p-1, 3.0, -0x1.bp-2, "(-0.75)^3"},
    {-0x1p-1074, 1.0, -0x1p-1074, "(-min)^1"},
    {-1.0, 0x1p60, 1.0, "(-1) to a huge even integer"},
    {-1.0, 0x1.fffffffffffffp+52, -1.0, "(-1) to the largest odd integer"},
    // Exact results and midpoints.
    {4.0, 0.5, 2.0, "square root of a square"},
    {0x1.2p+3, 0.5, 3.0, "sqrt(9)"},
    {16.0, 0.25, 2.0, "fourth root"},
    {81.0, 0.25, 3.0, "fourth root of 3^4"},
    {9.0, 1.5, 27.0, "9^(3/2)"},
    {25.0, 1.5, 125.0, "25^(3/2)"},
    {0x1.bp+4, 0x1.5555555555555p-2, 3.0, "27 to the double nearest 1/3"},
    {2.0, 0.5, 0x1.6a09e667f3bcdp+0, "sqrt(2)"},
    {0x1p-1074, 0.5, 0x1p-537, "sqrt of the smallest subnormal"},
    {0x1p-1074, -0.5, 0x1p+537, "its reciprocal square root"},
    {3.0, -1.0, 0x1.5555555555555p-2, "1/3"},
    {3.0, 33.0, 0x1.3bfefa65abb83p+52, "3^33 < 2^53: exact"},
    {3.0, 34.0, 0x1.d9fe779881944p+53, "3^34: a midpoint, to even"},
    {3.0, 35.0, 0x1.637ed9b2612f3p+55, "3^35: more than 54 bits"},
    {7.0, 19.0, 0x1.43f9e0d2d93ecp+53, "7^19: a midpoint, to even"},
    {2.0, 1023.0, 0x1p+1023, "largest power of two"},
    {2.0, 1024.0, kInf, "2^1024 overflows"},
    {0.5, -1024.0, kInf, "0.5^-1024 overflows"},
    {2.0, -1022.0, 0x1p-1022, "smallest normal"},
    {2.0, -1074.0, kMin, "smallest subnormal"},
    {2.0, -1075.0, 0.0, "half the smallest subnormal: ties to even, 0"},
    {0x1p-537, 2.0, kMin, "(2^-537)^2"},
    {0x1p-538, 2.0, 0.0, "(2^-538)^2 = 2^-1076"},
    {0x1.8p-537, 2.0, 2 * kMin, "1.5^2 2^-1074: 2.25 ulps, to 2"},
    {0x1.8p-214, 5.0, 0x0.000000000007ap-1022, "3^5 2^-1075: a subnormal midpoint, to even"},
    {0x1.4p-213, 5.0, 0x0.000000000061ap-1022, "5^5 2^-1075: a subnormal midpoint, to even"},
    // Overflow and underflow.
    {10.0, 308.0, 0x1.1ccf385ebc8ap+1023, "1e308"},
    {10.0, 309.0, kInf, "1e309 overflows"},
    {10.0, -308.0, 0x0.730d67819e8d2p-1022, "1e-308, subnormal"},
    {10.0, -323.0, 2 * kMin, "1e-323"},
    {10.0, -324.0, 0.0, "1e-324 underflows"},
    {1e300, 1e300, kInf, "huge to huge"},
    {1e-300, 1e300, 0.0, "tiny to huge"},
    {0x1.fffffffffffffp-1, 0x1p62, 0x1.44109edb2088fp-739, "just below 1 to 2^62"},
    {0x1.0000000000001p+0, 0x1p62, kInf, "just above 1 to 2^62"},
    {0x1p-1074, 1e-300, 1.0, "anything to a tiny power"},
};

TEST(ExactPow, SpecialExactAndEdgeValues) {
    for (const PowCase& c : kPowCases) {
        // The sign of a zero or an infinity counts here as much as its magnitude: for negative x
        // it follows the parity of y, and same() rejects the wrong one.
        EXPECT_TRUE(same(exact_pow(c.x, c.y), c.want))
            << "pow(" << std::hexfloat << c.x << ", " << c.y << "): " << c.why;
    }
}

}  // namespace
