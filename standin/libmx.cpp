// Stand-in libmx (.dll or .so): the adapter's array operations, exported
// under the names of libmx.def. The adapter reports its own failures
// (negative dimensions, no memory) by throwing; here they become host
// errors, raised once no C++ object is alive.
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "host/adapter.h"
#include "standin/standin.h"

// host/adapter.cpp is compiled with its mxCreateDoubleMatrix_700 renamed to this.
extern "C" mxArray* adapter_create_double_matrix_700(int m, int n, mxComplexity complexity);

extern "C" {

mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity) {
    char id[64];
    char message[256];
    mxArray* a = nullptr;
    bool failed = false;
    try {
        a = adapter_create_double_matrix_700(m, n, complexity);
    } catch (const adapter::HostError& e) {
        snprintf(id, sizeof id, "%s", e.id.c_str());
        snprintf(message, sizeof message, "%s", e.what());
        failed = true;
    }
    if (failed) standin_raise(id, message);
    return a;
}

mxArray* standin_matrix(size_t rows, size_t cols, const double* values, int complex_flag, int sparse_flag) {
    std::vector<double> v;
    if (values) v.assign(values, values + rows * cols);
    mxArray* a = adapter::matrix(rows, cols, v);
    a->complex = complex_flag != 0;
    a->sparse = sparse_flag != 0;
    return a;
}

mxArray* standin_struct(int count, const char* const names[], mxArray* const values[]) {
    std::vector<std::pair<std::string, mxArray*>> fields;
    for (int k = 0; k < count; ++k) fields.emplace_back(names[k], values[k]);
    return adapter::structure(fields);
}

mxArray* standin_other(const char* class_name, size_t rows, size_t cols) {
    return adapter::other(class_name, rows, cols);
}

mxArray* standin_text(const char* text) { return adapter::text(text); }

long standin_live_arrays(void) { return adapter::live_arrays(); }

int standin_kind(const mxArray* a) {
    switch (a->kind) {
        case mxArray_tag::Kind::Double: return 0;
        case mxArray_tag::Kind::Struct: return 1;
        case mxArray_tag::Kind::Char: return 2;
        case mxArray_tag::Kind::Cell: return 3;
        case mxArray_tag::Kind::Other: break;
    }
    return 4;
}

const char* standin_text_of(const mxArray* a) { return a->text.c_str(); }

const mxArray* standin_cell_element(const mxArray* a, size_t k) { return adapter::cell_of(a, k); }

int standin_field_count(const mxArray* a) { return static_cast<int>(a->fields.size()); }

const char* standin_field_name(const mxArray* a, int k) { return a->fields[static_cast<size_t>(k)].first.c_str(); }

const mxArray* standin_field_value(const mxArray* a, int k) { return a->fields[static_cast<size_t>(k)].second; }

}  // extern "C"
