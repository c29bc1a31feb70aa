/*
 * Turns a stored case into the adapter's arrays, calls a gateway on them and copies what comes
 * back into a CaseResult. make_input and take_output are the two directions of the conversion, and
 * both recurse into nested arrays. run_adapter_case drives them: it builds the inputs, makes the
 * one call, then takes over the error, console text, warnings, outputs and leak count.
 */
#include "standin/adapter_call.h"

#include <string>
#include <utility>
#include <vector>

namespace {

mxArray* make_input(const CaseArray& a) {
    switch (a.kind) {
        case CaseArray::Kind::Double: {
            mxArray* m = adapter::matrix(a.rows, a.cols, a.values);
            m->complex = a.complex;
            m->sparse = a.sparse;
            return m;
        }
        case CaseArray::Kind::Struct: {
            std::vector<std::pair<std::string, mxArray*>> fields;
            for (const auto& f : a.fields) fields.emplace_back(f.first, make_input(f.second));
            return adapter::structure(fields);
        }
        case CaseArray::Kind::Other:
            return adapter::other(a.class_name, a.rows, a.cols);
        case CaseArray::Kind::Char:
            return adapter::text(a.text);
        case CaseArray::Kind::Cell:  // no gateway takes one: its class alone
            return adapter::other("cell", a.rows, a.cols);
        case CaseArray::Kind::None:
            break;
    }
    // Kind::None ends here and gives a null pointer instead of an array.
    return nullptr;
}

// A result as the case files hold it (see standin_call.cpp).
CaseArray take_output(const mxArray* a) {
    switch (a->kind) {
        case mxArray_tag::Kind::Struct: {
            std::vector<std::pair<std::string, CaseArray>> fields;
            // A field without a value is a null pointer; it is stored as a 0 by 0 matrix, so
            // take_output is not called on null.
            for (const auto& f : a->fields)
                fields.emplace_back(f.first, f.second ? take_output(f.second) : case_matrix(0, 0, {}));
            return case_struct(std::move(fields));
        }
        case mxArray_tag::Kind::Char:
            return case_text(a->text);
        case mxArray_tag::Kind::Cell: {
            std::vector<CaseArray> elements;
            for (const mxArray* e : a->cells) elements.push_back(e ? take_output(e) : case_matrix(0, 0, {}));
            return case_cell(a->rows, a->cols, std::move(elements));
        }
        // Every kind without a case of its own is read as a matrix of numbers.
        default:
            return case_matrix(mxGetM(a), mxGetN(a), adapter::values(a));
    }
}

}  // namespace

CaseResult run_adapter_case(adapter::Gateway gateway, const Case& c) {
    // Holds the arrays until the function returns, so the raw pointers in inputs stay valid
    // through the call.
    std::vector<adapter::Owned> owned;
    std::vector<const mxArray*> inputs;
    for (const CaseArray& a : c.inputs) {
        owned.emplace_back(make_input(a));
        inputs.push_back(owned.back().get());
    }
    adapter::CallResult r = adapter::call(gateway, c.nlhs, inputs);
    CaseResult out;
    out.name = c.name;
    out.raised = r.raised;
    out.error_id = r.error_id;
    out.error_message = r.error_message;
    out.console = r.console;
    for (const auto& w : r.warnings) out.warnings.emplace_back(w.id, w.message);
    for (const auto& slot : r.outputs) {
        if (!slot) {
            // An output that was not set still takes its place, so the later ones keep their
            // positions.
            out.outputs.emplace_back();
            continue;
        }
        out.outputs.push_back(take_output(slot.get()));
    }
    out.leaked = r.arrays_leaked;
    return out;
}
