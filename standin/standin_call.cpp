#include "standin/standin_call.h"

#include <inttypes.h>
#include <stdio.h>

#include <vector>

namespace {

mxArray* make_input(const CaseArray& a) {
    switch (a.kind) {
        case CaseArray::Kind::Double:
            return standin_matrix(a.rows, a.cols, a.values.data(), a.complex, a.sparse);
        case CaseArray::Kind::Struct: {
            std::vector<const char*> names;
            std::vector<mxArray*> values;
            for (const auto& f : a.fields) {
                names.push_back(f.first.c_str());
                values.push_back(make_input(f.second));
            }
            return standin_struct(static_cast<int>(names.size()), names.data(), values.data());
        }
        case CaseArray::Kind::Other:
            return standin_other(a.class_name.c_str(), a.rows, a.cols);
        case CaseArray::Kind::Char:
            return standin_text(a.text.c_str());
        case CaseArray::Kind::Cell:  // no gateway takes one: its class alone
            return standin_other("cell", a.rows, a.cols);
        case CaseArray::Kind::None:
            break;
    }
    return nullptr;
}

// A result as the case files hold it; an empty cell element is a 0 x 0
// double, as a host shows it.
CaseArray take_output(const mxArray* a) {
    if (!a) return CaseArray();
    switch (standin_kind(a)) {
        case 1: {
            std::vector<std::pair<std::string, CaseArray>> fields;
            for (int k = 0; k < standin_field_count(a); ++k) {
                const mxArray* v = standin_field_value(a, k);
                fields.emplace_back(standin_field_name(a, k), v ? take_output(v) : case_matrix(0, 0, {}));
            }
            return case_struct(std::move(fields));
        }
        case 2:
            return case_text(standin_text_of(a));
        case 3: {
            std::vector<CaseArray> elements;
            for (size_t k = 0; k < mxGetNumberOfElements(a); ++k) {
                const mxArray* e = standin_cell_element(a, k);
                elements.push_back(e ? take_output(e) : case_matrix(0, 0, {}));
            }
            return case_cell(mxGetM(a), mxGetN(a), std::move(elements));
        }
        default:
            break;
    }
    const double* p = mxGetPr(a);
    const size_t n = mxGetNumberOfElements(a);
    return case_matrix(mxGetM(a), mxGetN(a), p ? std::vector<double>(p, p + n) : std::vector<double>(n, 0.0));
}

// An array with the arrays it holds (structure fields, cell elements).
long arrays_in(const mxArray* a) {
    if (!a) return 0;
    long n = 1;
    if (standin_kind(a) == 1)
        for (int k = 0; k < standin_field_count(a); ++k) n += arrays_in(standin_field_value(a, k));
    if (standin_kind(a) == 3)
        for (size_t k = 0; k < mxGetNumberOfElements(a); ++k) n += arrays_in(standin_cell_element(a, k));
    return n;
}

// The call itself, apart, so that nothing of the caller lives in registers
// across the jump back from a host error. Returns 1 when one was raised.
__attribute__((noinline)) int call_gateway(StandinGateway gateway, int nlhs, mxArray** slots, int nrhs,
                                           const mxArray** inputs, void** jump) {
    if (__builtin_setjmp(jump)) return 1;
    gateway(nlhs, slots, nrhs, inputs);
    return 0;
}

}  // namespace

CaseResult run_standin_case(StandinGateway gateway, const Case& c) {
    CaseResult result;
    result.name = c.name;
    std::vector<mxArray*> inputs;
    for (const CaseArray& a : c.inputs) inputs.push_back(make_input(a));
    std::vector<mxArray*> slots(c.nlhs < 1 ? 1 : c.nlhs, nullptr);
    std::vector<const mxArray*> args(inputs.begin(), inputs.end());
    const long before = standin_live_arrays();

    void* jump[5];
    standin_begin(jump);
    result.raised = call_gateway(gateway, c.nlhs, slots.data(), static_cast<int>(args.size()), args.data(), jump);
    standin_end();

    if (result.raised) {
        result.error_id = standin_error_id();
        result.error_message = standin_error_message();
        // A host discards the results of a failed call.
        for (mxArray*& slot : slots) {
            mxDestroyArray(slot);
            slot = nullptr;
        }
    }
    result.console = standin_console();
    for (int k = 0; k < standin_warning_count(); ++k)
        result.warnings.emplace_back(standin_warning_id(k), standin_warning_message(k));
    long returned = 0;
    for (mxArray* slot : slots) {
        returned += arrays_in(slot);
        result.outputs.push_back(take_output(slot));
    }
    result.leaked = standin_live_arrays() - before - returned;
    for (mxArray* slot : slots) mxDestroyArray(slot);
    for (mxArray* input : inputs) mxDestroyArray(input);
    return result;
}

void print_api_version(StandinApiVersion query) {
    if (!query) {
        printf("none\n");
        return;
    }
    uint32_t release = 0xdeadbeef, api = 0xdeadbeef;
    query(&release, &api);
    printf("release 0x%08" PRIx32 " api 0x%08" PRIx32 "\n", release, api);
}
