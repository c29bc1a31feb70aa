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

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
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

// One call's outcome, kept in plain vectors so that a call on a worker
// thread leaves no host array behind on it.
struct Outcome {
    struct Result {
        bool present = false;
        size_t rows = 0, cols = 0;
        std::vector<double> values;
    };
    std::vector<Result> results;
    std::string console;
    std::vector<adapter::Warning> warnings;
    bool raised = false;
    std::string error_id, error_message;
    long leaked = 0;
};

inline Outcome run_gateway(adapter::Gateway gateway, int nargout, const std::vector<const mxArray*>& args) {
    adapter::CallResult r = adapter::call(gateway, nargout, args);
    Outcome o;
    for (adapter::Owned& slot : r.outputs) {
        Outcome::Result result;
        if (slot && slot->kind == mxArray_tag::Kind::Double) {
            result.present = true;
            result.rows = slot->rows;
            result.cols = slot->cols;
            result.values = adapter::take_values(slot.get());
        }
        slot.reset();
        o.results.push_back(std::move(result));
    }
    o.console = std::move(r.console);
    o.warnings = std::move(r.warnings);
    o.raised = r.raised;
    o.error_id = std::move(r.error_id);
    o.error_message = std::move(r.error_message);
    o.leaked = r.arrays_leaked;
    return o;
}

// A result's values handed to NumPy without a copy: the vector moves into a
// capsule that the array owns.
inline py::object numpy_result(Outcome::Result& r) {
    if (!r.present) return py::none();
    const py::ssize_t rows = static_cast<py::ssize_t>(r.rows);
    const py::ssize_t cols = static_cast<py::ssize_t>(r.cols);
    const std::vector<py::ssize_t> shape{rows, cols};
    const std::vector<py::ssize_t> strides{8, 8 * rows};
    if (rows * cols == 0) return py::array_t<double, py::array::f_style>(shape);
    auto values = std::make_unique<std::vector<double>>(std::move(r.values));
    const double* data = values->data();
    py::capsule owner(values.get(), [](void* p) { delete static_cast<std::vector<double>*>(p); });
    values.release();
    return py::array_t<double>(shape, strides, data, owner);
}

// (results, console, warnings, error, leaked): results a list of arrays
// (None for a slot left empty), warnings a list of (identifier, message),
// error None or (identifier, message), leaked the count of arrays the call
// neither returned nor released.
inline py::tuple to_python(Outcome& o) {
    py::list results;
    for (Outcome::Result& r : o.results) results.append(numpy_result(r));
    py::list warnings;
    for (const adapter::Warning& w : o.warnings) warnings.append(py::make_tuple(w.id, w.message));
    py::object error = py::none();
    if (o.raised) error = py::make_tuple(o.error_id, o.error_message);
    return py::make_tuple(results, py::bytes(o.console), warnings, error, o.leaked);
}

struct Inputs {
    std::vector<adapter::Owned> owned;
    std::vector<const mxArray*> args;
};

inline Inputs host_inputs(const py::handle& descriptors, std::vector<py::object>& keep) {
    Inputs in;
    for (const py::handle desc : py::reinterpret_borrow<py::list>(descriptors)) {
        in.owned.emplace_back(host_array(desc, keep));
        in.args.push_back(in.owned.back().get());
    }
    return in;
}

// Runs the gateway as a host would, with nargout result slots (at least
// one), the GIL released meanwhile.
inline py::tuple call(adapter::Gateway gateway, int nargout, const py::list& inputs) {
    std::vector<py::object> keep;
    Inputs in = host_inputs(inputs, keep);
    Outcome o;
    {
        py::gil_scoped_release release;
        o = run_gateway(gateway, nargout, in.args);
    }
    return to_python(o);
}

// Many independent calls on `threads` threads of our own, the GIL released
// once for all of them: members[i] is the descriptor list of call i. Each
// call is exactly the one `call` would make. Returns a list of the tuples
// `call` returns, in member order.
inline py::list call_many(adapter::Gateway gateway, int nargout, const py::list& members, int threads) {
    std::vector<py::object> keep;
    std::vector<Inputs> inputs;
    for (const py::handle m : members) inputs.push_back(host_inputs(m, keep));
    std::vector<Outcome> outcomes(inputs.size());
    {
        py::gil_scoped_release release;
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t i = next++; i < inputs.size(); i = next++) {
                try {
                    outcomes[i] = run_gateway(gateway, nargout, inputs[i].args);
                } catch (const std::exception& e) {
                    // The host's own failure (out of memory keeping a result).
                    outcomes[i] = Outcome{};
                    outcomes[i].raised = true;
                    outcomes[i].error_id = "adapter:internal";
                    outcomes[i].error_message = e.what();
                }
            }
        };
        const size_t count = std::min(inputs.size(), static_cast<size_t>(threads < 1 ? 1 : threads));
        std::vector<std::thread> pool;
        for (size_t t = 1; t < count; ++t) pool.emplace_back(work);
        work();
        for (std::thread& t : pool) t.join();
    }
    py::list out;
    for (Outcome& o : outcomes) out.append(to_python(o));
    return out;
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
    m.def(
        "call_many",
        [gateway](int nargout, const py::list& members, int threads) {
            return call_many(gateway, nargout, members, threads);
        },
        py::arg("nargout"), py::arg("members"), py::arg("threads"));
    m.def("input_address", &input_address, py::arg("descriptor"));
    m.attr("kernel") = kernel;
}

}  // namespace bridge
