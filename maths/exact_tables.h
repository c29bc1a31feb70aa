// Constants and tables of exact_exp and exact_pow, defined (from MPFR) in
// exact_tables.cpp, which maths/tools/make_tables.cpp writes.
#pragma once

// Hidden in ELF shared objects (the MEX and Python modules), so that code
// reads the tables at a fixed offset rather than through the symbol table.
#if defined(__GNUC__) && defined(__ELF__)
#define KERNELS_TABLE __attribute__((visibility("hidden")))
#else
#define KERNELS_TABLE
#endif

// ln2/1024 in three parts, the first two of 32 bits.
extern const double kLn2By1024[3] KERNELS_TABLE;
// ln2/1024 in two parts, the first its nearest double.
extern const double kLn2By1024Near[2] KERNELS_TABLE;
// ln2 in three parts, the first of 42 bits.
extern const double kLn2[3] KERNELS_TABLE;
// 2^(i/1024) = [i][0] + [i][1].
extern const double kExp2Table[1024][2] KERNELS_TABLE;
// For m near 0.75 + i/256: c_i ~ 1/m_i (26 bits), then -log c_i = [i][1] + [i][2].
extern const double kLogTable[193][3] KERNELS_TABLE;

// The first step's small tables (first_step.inc), with the figures their
// bounds use in the comments of exact_tables.cpp.
// ln2/4096 in two parts, the first of 30 bits.
extern const double kLn2By4096[2] KERNELS_TABLE;
// 2^(i/64) = [i][0] + [i][1] (to 2^-79), [i][0] of 26 bits.
extern const double kExp2Coarse[64][2] KERNELS_TABLE;
// 2^(i/4096) = [i][0] + [i][1] (to 2^-79), [i][0] of 26 bits; [i][2] its
// nearest double; [i][3] = 0 (rows of 32 bytes).
extern const double kExp2Fine[64][4] KERNELS_TABLE;
// For m near m_j (row j = q + b: 1 + q/256 for b = 0, q = 0..128; 1/2 +
// q/512 for b = 1, q = 128..256): c = 1/m_j to 26 bits, -log c = [j][1] +
// [j][2]; [j][3] = 0.
extern const double kLogFirst[258][4] KERNELS_TABLE;
