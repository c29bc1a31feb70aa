// The slow, exact path of exact_exp and exact_pow: fixed-point evaluations
// of growing precision (Ziv's strategy) until the rounding is decided.
#pragma once

// e^x correctly rounded, for -746 < x < 710, x != 0.
double exp_accurate(double x);

// x^y correctly rounded, for finite x > 0, x != 1, finite y with
// |y| < 2^63 and |y log x| < 760, when x^y is not a double or the
// midpoint of two (those never decide: exact_pow rounds them exactly).
double pow_accurate(double x, double y);
