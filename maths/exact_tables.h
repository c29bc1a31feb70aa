// Constants and tables of exact_exp and exact_pow, defined (from MPFR) in
// exact_tables.cpp, which maths/tools/make_tables.cpp writes.
#pragma once

// ln2/1024 in three parts, the first two of 32 bits.
extern const double kLn2By1024[3];
// ln2 in three parts, the first of 42 bits.
extern const double kLn2[3];
// 2^(i/1024) = [i][0] + [i][1].
extern const double kExp2Table[1024][2];
// For m near 0.75 + i/256: c_i ~ 1/m_i (26 bits), then -log c_i = [i][1] + [i][2].
extern const double kLogTable[193][3];
