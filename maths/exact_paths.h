// The two builds of exact_exp and exact_pow's steps, for tests and front
// ends: `portable`, whose exact products are Dekker's splittings (every
// x86-64 processor), and `fma`, whose exact products take one fused
// multiply-add (where the processor has FMA). Both give the same bits for
// every argument. exact_exp and exact_pow take the one the setting
// KERNELS_FMA names when they are first called (off: portable; on: fma),
// else the best the processor runs.
#pragma once

#include <string>

enum class ExactPath { best, portable, fma };

double exact_exp_in(ExactPath path, double x);
double exact_pow_in(ExactPath path, double x, double y);

// "fma" or "portable": the build that `path` takes on this processor
// (best: fma where the processor has it).
const char* exact_path_taken(ExactPath path);

// The build a value of KERNELS_FMA names: null or empty for the best this
// processor runs, "off", or "on" where the processor has FMA. Any other
// value is refused: false, with a one-line reason in `error`.
bool exact_path_named(const char* name, ExactPath& path, std::string& error);

// The build exact_exp and exact_pow take in this process: KERNELS_FMA's,
// read once, or the best where it names none this processor runs.
ExactPath exact_path_chosen();
