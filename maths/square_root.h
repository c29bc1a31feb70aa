// The IEEE square root, correctly rounded, through the processor's
// instruction where there is one: sqrt() adds a call of the C library's
// for its errno, an import the MEX files do not have (for the positive
// arguments our maths takes, sqrt's errno is never set either).
#pragma once

#include <math.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

inline double square_root(double x) {
#ifdef __SSE2__
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x)));
#else
    return sqrt(x);
#endif
}
