// The stand-in host that tests run the shipped MEX files under: our adapter
// built as libmx and libmex (libmx.dll and libmex.dll under Wine, libmx.so
// and libmex.so on Linux), plus the controls a loader needs to make inputs
// and collect what a call left behind. Plain C across the library boundary:
// each MEX file carries its own static libstdc++, so no C++ object or
// exception may cross it. A host error leaves the gateway by
// __builtin_longjmp to the loader's __builtin_setjmp buffer.
#pragma once

#include <stddef.h>

#include "host/mex_api.h"

#if !defined(_WIN32)
#define STANDIN_MX __attribute__((visibility("default")))
#define STANDIN_MEX __attribute__((visibility("default")))
#else
#if defined(STANDIN_BUILDING_MX)
#define STANDIN_MX __declspec(dllexport)
#else
#define STANDIN_MX __declspec(dllimport)
#endif
#if defined(STANDIN_BUILDING_MEX)
#define STANDIN_MEX __declspec(dllexport)
#else
#define STANDIN_MEX __declspec(dllimport)
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

// libmx: inputs as the adapter makes them, and its count of live arrays.
STANDIN_MX mxArray* standin_matrix(size_t rows, size_t cols, const double* values, int complex_flag, int sparse_flag);
STANDIN_MX mxArray* standin_struct(int count, const char* const names[], mxArray* const values[]);  // takes the values
STANDIN_MX mxArray* standin_other(const char* class_name, size_t rows, size_t cols);
STANDIN_MX mxArray* standin_text(const char* text);
STANDIN_MX long standin_live_arrays(void);
// What a result holds, read back: its kind (0 double, 1 structure, 2
// characters, 3 cell, 4 other), its text, its cell elements and its fields
// (element 0 of a structure); null where there is none.
STANDIN_MX int standin_kind(const mxArray* a);
STANDIN_MX const char* standin_text_of(const mxArray* a);
STANDIN_MX const mxArray* standin_cell_element(const mxArray* a, size_t k);
STANDIN_MX int standin_field_count(const mxArray* a);
STANDIN_MX const char* standin_field_name(const mxArray* a, int k);
STANDIN_MX const mxArray* standin_field_value(const mxArray* a, int k);

// libmex: one call session at a time per thread. `jump` is a
// __builtin_setjmp buffer (five words) that stays valid until standin_end.
STANDIN_MEX void standin_begin(void** jump);
STANDIN_MEX void standin_end(void);
STANDIN_MEX const char* standin_console(void);
STANDIN_MEX const char* standin_error_id(void);
STANDIN_MEX const char* standin_error_message(void);
STANDIN_MEX int standin_warning_count(void);
STANDIN_MEX const char* standin_warning_id(int k);
STANDIN_MEX const char* standin_warning_message(int k);
// Raises a host error in the current session (libmx's own failures).
STANDIN_MEX void standin_raise(const char* id, const char* message) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
