// The cases of exact_pow that need no approximation, or that none decides.
#pragma once

// Every case of exact_pow outside finite x > 0, x != 1 with finite y != 0
// and y not one of 1, 2, -1, 1/2: true, with *r the result. Otherwise
// false: x^y = -(*ax)^y if *negate, else (*ax)^y, for the caller to
// evaluate.
bool pow_special(double x, double y, double* r, double* ax, bool* negate);

// x^y for finite x > 0, x != 1, finite y != 0 with |y log x| < 760, when
// x^y is a dyadic rational whose odd part is below 2^64 (every double and
// every midpoint is one): true, with *r its correct rounding.
bool exact_case(double x, double y, double* r);
