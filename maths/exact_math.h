// exp and pow correctly rounded (to nearest, ties to even) for every double
// argument, built from IEEE additions, multiplications and comparisons only,
// so that they return the same bits with any compiler, platform and CPU.
// Special values are those of C99 Annex F. errno is never set and the
// floating-point exception flags are left as the arithmetic leaves them:
// callers must not rely on either. Thread-safe: no mutable state.
#pragma once

double exact_exp(double x);
double exact_pow(double x, double y);
