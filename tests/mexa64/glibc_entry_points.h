// glibc's pow and exp under both their entry points: the original ones
// (GLIBC_2.2.5), which the .mexa64 files bind, and the current defaults
// (GLIBC_2.29), which everything else built here calls.
#pragma once

extern "C" double glibc_pow_2_2_5(double x, double y);
extern "C" double glibc_exp_2_2_5(double x);
extern "C" double glibc_pow_2_29(double x, double y);
extern "C" double glibc_exp_2_29(double x);
__asm__(".symver glibc_pow_2_2_5,pow@GLIBC_2.2.5");
__asm__(".symver glibc_exp_2_2_5,exp@GLIBC_2.2.5");
__asm__(".symver glibc_pow_2_29,pow@GLIBC_2.29");
__asm__(".symver glibc_exp_2_29,exp@GLIBC_2.29");
