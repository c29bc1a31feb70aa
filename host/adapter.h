// Our own host: the operations of mex_api.h over plain C++ arrays and
// structures, so that gateways run without MATLAB or Octave. Console lines
// and warnings are captured per call, and a raised host error comes back as
// a C++ exception (HostError) or, through call(), as part of the result.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mex_api.h"

struct mxArray_tag {
    enum class Kind { Double, Struct, Char, Cell, Other };
    Kind kind = Kind::Double;
    std::string class_name = "double";
    size_t rows = 0;
    size_t cols = 0;
    bool complex = false;
    bool sparse = false;
    std::vector<double> values;                               // Double: rows*cols, column-major
    const double* borrowed = nullptr;                         // Double: the caller's rows*cols values instead
    std::vector<std::pair<std::string, mxArray*>> fields;     // Struct: element 0, owned (null: empty)
    std::string text;                                          // Char: a row of rows*cols characters
    std::vector<mxArray*> cells;                               // Cell: rows*cols, owned (null: empty)
    size_t elements = 1;                                       // Struct and Other: element count
};

namespace adapter {

struct HostError : std::runtime_error {
    std::string id;
    HostError(std::string identifier, const std::string& message)
        : std::runtime_error(message), id(std::move(identifier)) {}
};

struct Warning {
    std::string id;
    std::string message;
};

// Arrays made by these functions belong to the caller: free them with
// mxDestroyArray, or hold them in an Owned.
mxArray* matrix(size_t rows, size_t cols, const std::vector<double>& values = {});
mxArray* row(const std::vector<double>& values);
mxArray* column(const std::vector<double>& values);
mxArray* structure(const std::vector<std::pair<std::string, mxArray*>>& fields);  // takes the field arrays
mxArray* other(const std::string& class_name, size_t rows, size_t cols);          // char, single, cell...
mxArray* text(const std::string& characters);                                      // a character row
mxArray* complex_matrix(size_t rows, size_t cols);
mxArray* sparse_matrix(size_t rows, size_t cols);

// A double matrix over the caller's own column-major values, which it never
// copies or frees: they must outlive the array. Gateways only read their
// inputs, so such an array serves as an input without a copy. `data` may be
// null for an array whose values are never read (a complex or sparse one
// built only for its class).
mxArray* borrowed(size_t rows, size_t cols, const double* data);

struct Deleter {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Owned = std::unique_ptr<mxArray, Deleter>;

std::vector<double> values(const mxArray* a);

// A character array's text, and a cell array's element k (null where
// empty); a gateway's results read back.
std::string text_of(const mxArray* a);
const mxArray* cell_of(const mxArray* a, size_t k);

// Moves a double array's own values out (a borrowed array gives a copy), so
// that a result can be handed on without copying it.
std::vector<double> take_values(mxArray* a);

using Gateway = void (*)(int, mxArray*[], int, const mxArray*[]);

struct CallResult {
    std::vector<Owned> outputs;       // the max(nlhs, 1) slots, null where left empty
    std::string console;              // everything printed, in order
    std::vector<Warning> warnings;
    bool raised = false;              // a host error ended the call
    std::string error_id;
    std::string error_message;
    long arrays_leaked = 0;           // created in the call, neither returned nor released
};

// Calls a gateway as a host does: nlhs output slots (at least one), the
// inputs as given; captures console, warnings and any host error.
CallResult call(Gateway gateway, int nlhs, const std::vector<const mxArray*>& inputs);

// Runs body(context) with what the kernels print and warn on this thread
// captured into console and warnings (appended), as a call's are: for
// callers that run a kernel's core directly, on threads of their own.
void capture(void (*body)(void*), void* context, std::string& console, std::vector<Warning>& warnings);

// Arrays currently alive on this thread (for leak checks).
long live_arrays();

}  // namespace adapter
