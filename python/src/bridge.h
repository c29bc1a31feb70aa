// One gateway behind a Python module: NumPy arrays in, without copies,
// through our own host adapter, NumPy arrays out.
//
// Each extension module links exactly one kernel's gateway, so the three
// mexFunction symbols never meet in one binary. The Python side decides how
// an object maps to a host array and hands over a descriptor:
//   ("double", rows, cols, array_or_None, complex, sparse)
//       array: a float64, F-contiguous NumPy array of rows*cols values,
//       borrowed for the call (None where the values are never read)
//   ("other", class_name, rows, cols)
//   ("struct", [(name, descriptor), ...])
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/adapter.h"

namespace bridge {

namespace py = pybind11;

// Builds the host array of a descriptor. Arrays whose values are borrowed
// are collected in `keep`, so that they outlive the call.
inline mxArray* host_array(const py::handle& desc, std::vector<py::object>& keep) {
    const py::tuple t = py::reinterpret_borrow<py::tuple>(desc);
    const std::string kind = py::cast<std::string>(t[0]);
    if (kind == "double") {
        const size_t rows = py::cast<size_t>(t[1]);
        const size_t cols = py::cast<size_t>(t[2]);
        const double* data = nullptr;
        if (!t[3].is_none()) {
            const py::array a = py::reinterpret_borrow<py::array>(t[3]);
            if (!py::isinstance<py::array_t<double>>(a) || !(a.flags() & py::array::f_style) ||
                static_cast<size_t>(a.size()) != rows * cols)
                throw py::value_error("a borrowed input must be a float64, F-contiguous array of rows*cols values");
            data = static_cast<const double*>(a.data());
            keep.push_back(a);
        }
        mxArray* m = adapter::borrowed(rows, cols, data);
        m->complex = py::cast<bool>(t[4]);
        m->sparse = py::cast<bool>(t[5]);
        return m;
    }
    if (kind == "other")
        return adapter::other(py::cast<std::string>(t[1]), py::cast<size_t>(t[2]), py::cast<size_t>(t[3]));
    if (kind == "struct") {
        std::vector<std::pair<std::string, mxArray*>> fields;
        adapter::Owned holder(adapter::structure({}));
        for (const py::handle item : py::reinterpret_borrow<py::list>(t[1])) {
            const py::tuple field = py::reinterpret_borrow<py::tuple>(item);
            // The structure owns its fields as soon as they exist, so an
            // error in a later one releases them all.
            holder->fields.emplace_back(py::cast<std::string>(field[0]), nullptr);
            holder->fields.back().second = host_array(field[1], keep);
        }
        return holder.release();
    }
    throw py::value_error("unknown host array kind: " + kind);
}

// The values of a result, handed to NumPy without a copy: the vector moves
// into a capsule that the array owns.
inline py::object numpy_result(mxArray* a) {
    if (!a) return py::none();
    if (a->kind != mxArray_tag::Kind::Double) throw py::value_error("a gateway returned a non-double result");
    const py::ssize_t rows = static_cast<py::ssize_t>(a->rows);
    const py::ssize_t cols = static_cast<py::ssize_t>(a->cols);
    const std::vector<py::ssize_t> shape{rows, cols};
    const std::vector<py::ssize_t> strides{8, 8 * rows};
    if (rows * cols == 0) return py::array_t<double, py::array::f_style>(shape);
    auto values = std::make_unique<std::vector<double>>(adapter::take_values(a));
    const double* data = values->data();
    py::capsule owner(values.get(), [](void* p) { delete static_cast<std::vector<double>*>(p); });
    values.release();
    return py::array_t<double>(shape, strides, data, owner);
}

// Runs the gateway as a host would, with nargout result slots (at least one),
// and returns (results, console, warnings, error, leaked): results a list of
// arrays (None for a slot left empty), warnings a list of (identifier,
// message), error None or (identifier, message), leaked the count of arrays
// the call neither returned nor released.
inline py::tuple call(adapter::Gateway gateway, int nargout, const py::list& inputs) {
    std::vector<py::object> keep;
    std::vector<adapter::Owned> owned;
    std::vector<const mxArray*> args;
    for (const py::handle desc : inputs) {
        owned.emplace_back(host_array(desc, keep));
        args.push_back(owned.back().get());
    }
    adapter::CallResult r;
    {
        py::gil_scoped_release release;
        r = adapter::call(gateway, nargout, args);
    }
    py::list results;
    for (adapter::Owned& slot : r.outputs) results.append(numpy_result(slot.get()));
    py::list warnings;
    for (const adapter::Warning& w : r.warnings) warnings.append(py::make_tuple(w.id, w.message));
    py::object error = py::none();
    if (r.raised) error = py::make_tuple(r.error_id, r.error_message);
    return py::make_tuple(results, py::bytes(r.console), warnings, error, r.arrays_leaked);
}

// The address a gateway would read for a descriptor's values: lets tests
// check that inputs are borrowed, not copied.
inline size_t input_address(const py::object& desc) {
    std::vector<py::object> keep;
    adapter::Owned a(host_array(desc, keep));
    return reinterpret_cast<size_t>(mxGetPr(a.get()));
}

inline void define(py::module_& m, adapter::Gateway gateway, const char* kernel) {
    m.doc() = std::string("The gateway of ") + kernel + " over NumPy arrays; use the catchment package instead.";
    m.def(
        "call", [gateway](int nargout, const py::list& inputs) { return call(gateway, nargout, inputs); },
        py::arg("nargout"), py::arg("inputs"));
    m.def("input_address", &input_address, py::arg("descriptor"));
    m.attr("kernel") = kernel;
}

}  // namespace bridge
