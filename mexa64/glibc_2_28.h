// Included ahead of every source of a .mexa64 file: binds the maths
// functions whose default symbol version is newer than glibc 2.28 to their
// older version nodes, so that the files load on the oldest distributions
// MATLAB supports. glibc 2.29 gave pow and exp new entry points without the
// old SVID error-handling wrappers, over the same computation; tests/mexa64
// checks that the two give the same bits.
#pragma once

__asm__(".symver pow,pow@GLIBC_2.2.5");
__asm__(".symver exp,exp@GLIBC_2.2.5");
