// The host operations the kernels call, and nothing more.
//
// Two ways to satisfy this header:
//  - a real host: built by GNU Octave's `mkoctfile --mex` or MATLAB's `mex`,
//    the host's own mex.h supplies the declarations;
//  - our own adapter (KERNELS_OWN_HOST defined): the declarations below, with
//    the interface-version 7.0 names and 32-bit counts, satisfied by
//    host/adapter.cpp or, on Windows, by the host's libmx/libmex.
#pragma once

#if defined(_WIN32)
#define KERNELS_EXPORT __declspec(dllexport)
#else
#define KERNELS_EXPORT __attribute__((visibility("default")))
#endif

#if !defined(KERNELS_OWN_HOST)

#include "mex.h"

#else

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

// Arrays (libmx).
size_t mxGetM(const mxArray* a);
size_t mxGetN(const mxArray* a);
size_t mxGetNumberOfElements(const mxArray* a);
double* mxGetPr(const mxArray* a);
void* mxGetData(const mxArray* a);
bool mxIsDouble(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
bool mxIsStruct(const mxArray* a);
bool mxIsChar(const mxArray* a);
const char* mxGetClassName(const mxArray* a);
mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity);
mxArray* mxGetField_700(const mxArray* s, int index, const char* name);
int mxGetNumberOfFields(const mxArray* s);
const char* mxGetFieldNameByNumber(const mxArray* s, int n);
int mxGetString_700(const mxArray* a, char* buffer, int size);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateCellMatrix_700(int m, int n);
void mxSetCell_700(mxArray* cell, int index, mxArray* value);
mxArray* mxCreateStructMatrix_700(int m, int n, int count, const char** names);
void mxSetField_700(mxArray* s, int index, const char* name, mxArray* value);
void mxDestroyArray(mxArray* a);

// Console and errors (libmex).
int mexPrintf(const char* format, ...);
void mexErrMsgIdAndTxt(const char* id, const char* format, ...);
void mexWarnMsgIdAndTxt(const char* id, const char* format, ...);

// The gateway every MEX file exports.
KERNELS_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

// The kernels are written against the unversioned names, as for a real host
// built with 32-bit array dimensions.
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
#define mxGetField mxGetField_700
#define mxGetString mxGetString_700
#define mxCreateCellMatrix mxCreateCellMatrix_700
#define mxSetCell mxSetCell_700
#define mxCreateStructMatrix mxCreateStructMatrix_700
#define mxSetField mxSetField_700

#endif
