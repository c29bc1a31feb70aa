// The adapter's host operations. Each thread has its own call session, so
// gateways may be called from several threads at once.
#include "adapter.h"
#include "format_text.h"

#include <stdarg.h>
#include <stdio.h>

#include <new>

namespace {

// What one call() or capture() has gathered so far. It lives in that function's frame and is
// reached through current_session, so the pointer must be put back before the frame ends.
struct Session {
    std::string console;
    std::vector<adapter::Warning> warnings;
};

// Null outside call() and capture(); printing and warnings then go to stdout and stderr.
thread_local Session* current_session = nullptr;
// Raised in new_array and lowered in mxDestroyArray, so an array must be freed on the thread that
// made it or both threads' counts drift.
thread_local long live = 0;

// An array with the arrays it holds (structure fields, cell elements).
long arrays_in(const mxArray* a) {
    // Empty fields and cells are null and count as nothing: a structure with one matrix field and
    // one empty field gives 2.
    if (!a) return 0;
    long n = 1;
    for (const auto& field : a->fields) n += arrays_in(field.second);
    for (const mxArray* element : a->cells) n += arrays_in(element);
    return n;
}

// The functions here create arrays only through this one, which keeps the live count, and with it
// arrays_leaked, exact.
mxArray* new_array() {
    mxArray* a = new mxArray_tag();
    ++live;
    return a;
}

}  // namespace

extern "C" {

size_t mxGetM(const mxArray* a) { return a->rows; }
size_t mxGetN(const mxArray* a) { return a->cols; }
size_t mxGetNumberOfElements(const mxArray* a) {
    // Struct and Other arrays carry their own count: structure() leaves it at the default 1,
    // other() sets it to rows * cols.
    const bool dense = a->kind == mxArray_tag::Kind::Double || a->kind == mxArray_tag::Kind::Char ||
                       a->kind == mxArray_tag::Kind::Cell;
    return dense ? a->rows * a->cols : a->elements;
}

double* mxGetPr(const mxArray* a) {
    // Null also stands for an empty array, whether its values are owned or borrowed, so callers
    // must not read through the result without knowing the size.
    if (a->kind != mxArray_tag::Kind::Double) return nullptr;
    // Gateways never write through an input's pointer.
    if (a->borrowed) return a->rows * a->cols != 0 ? const_cast<double*>(a->borrowed) : nullptr;
    if (a->values.empty()) return nullptr;
    return const_cast<double*>(a->values.data());
}
void* mxGetData(const mxArray* a) { return mxGetPr(a); }

bool mxIsDouble(const mxArray* a) { return a->kind == mxArray_tag::Kind::Double; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
bool mxIsStruct(const mxArray* a) { return a->kind == mxArray_tag::Kind::Struct; }
bool mxIsChar(const mxArray* a) {
    // An array from other("char", ...) passes as text here but holds none, so mxGetString_700
    // reports 1 for it.
    return a->kind == mxArray_tag::Kind::Char || (a->kind == mxArray_tag::Kind::Other && a->class_name == "char");
}
const char* mxGetClassName(const mxArray* a) { return a->class_name.c_str(); }

mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity complexity) {
    // Checked before the casts below, where a negative int would turn into a huge size_t.
    if (m < 0 || n < 0) throw adapter::HostError("adapter:dimensions", "negative dimensions requested");
    mxArray* a = new_array();
    a->rows = static_cast<size_t>(m);
    a->cols = static_cast<size_t>(n);
    a->complex = complexity == mxCOMPLEX;
    try {
        a->values.assign(a->rows * a->cols, 0.0);
    } catch (const std::bad_alloc&) {
        // The array is already counted as live, so it is destroyed before the throw; otherwise the
        // failed request would show up as a leak.
        mxDestroyArray(a);
        throw adapter::HostError("adapter:outOfMemory", "out of memory");
    }
    return a;
}

// The structure keeps ownership of the array returned. Null means either no such field or a field
// that is still empty.
mxArray* mxGetField_700(const mxArray* s, int index, const char* name) {
    if (s->kind != mxArray_tag::Kind::Struct || index < 0 || static_cast<size_t>(index) >= s->elements)
        return nullptr;
    if (index != 0) return nullptr;  // only element 0 carries fields here
    for (const auto& field : s->fields)
        if (field.first == name) return field.second;
    return nullptr;
}

int mxGetNumberOfFields(const mxArray* s) {
    return s->kind == mxArray_tag::Kind::Struct ? static_cast<int>(s->fields.size()) : 0;
}

const char* mxGetFieldNameByNumber(const mxArray* s, int n) {
    if (s->kind != mxArray_tag::Kind::Struct || n < 0 || static_cast<size_t>(n) >= s->fields.size()) return nullptr;
    return s->fields[static_cast<size_t>(n)].first.c_str();
}

// As a host does: the text and a terminating zero, cut to fit the buffer;
// 1 when it was cut or the array holds no text.
int mxGetString_700(const mxArray* a, char* buffer, int size) {
    // Without room for even the terminating zero the buffer is not touched.
    if (size <= 0) return 1;
    buffer[0] = '\0';
    if (a->kind != mxArray_tag::Kind::Char) return 1;
    const size_t room = static_cast<size_t>(size) - 1;
    // With a buffer of 4, room is 3: "abcdef" is stored as "abc" and returns 1, while "abc" fits
    // whole and returns 0.
    const size_t n = a->text.size() < room ? a->text.size() : room;
    a->text.copy(buffer, n);
    buffer[n] = '\0';
    return a->text.size() > room ? 1 : 0;
}

mxArray* mxCreateString(const char* characters) { return adapter::text(characters ? characters : ""); }

mxArray* mxCreateCellMatrix_700(int m, int n) {
    if (m < 0 || n < 0) throw adapter::HostError("adapter:dimensions", "negative dimensions requested");
    mxArray* a = new_array();
    a->kind = mxArray_tag::Kind::Cell;
    a->class_name = "cell";
    a->rows = static_cast<size_t>(m);
    a->cols = static_cast<size_t>(n);
    a->cells.assign(a->rows * a->cols, nullptr);
    return a;
}

// Setting an element takes the value and frees what it held before.
void mxSetCell_700(mxArray* cell, int index, mxArray* value) {
    // When this throws, the value has not been taken and still belongs to the caller.
    if (cell->kind != mxArray_tag::Kind::Cell || index < 0 || static_cast<size_t>(index) >= cell->cells.size())
        throw adapter::HostError("adapter:index", "cell index out of range");
    // The old element is freed first, so the value must be a different array from the one already
    // held.
    mxDestroyArray(cell->cells[static_cast<size_t>(index)]);
    cell->cells[static_cast<size_t>(index)] = value;
}

mxArray* mxCreateStructMatrix_700(int m, int n, int count, const char** names) {
    if (m != 1 || n != 1 || count < 0)
        throw adapter::HostError("adapter:dimensions", "only 1 x 1 structures are made here");
    std::vector<std::pair<std::string, mxArray*>> fields;
    // Fields start out null, that is empty, until mxSetField_700 fills them.
    for (int k = 0; k < count; ++k) fields.emplace_back(names[k], nullptr);
    return adapter::structure(fields);
}

void mxSetField_700(mxArray* s, int index, const char* name, mxArray* value) {
    if (s->kind == mxArray_tag::Kind::Struct && index == 0)
        for (auto& field : s->fields)
            if (field.first == name) {
                // Only the first field of that name is replaced, the same one mxGetField_700
                // finds. If none matches, the throw below leaves the value with the caller.
                mxDestroyArray(field.second);
                field.second = value;
                return;
            }
    throw adapter::HostError("adapter:field", std::string("no field ") + name);
}

// Frees an array together with what it holds, so an array may sit in one field or cell at most and
// must not be freed separately while there. Borrowed values stay untouched, since only the pointer
// goes.
void mxDestroyArray(mxArray* a) {
    if (!a) return;
    for (auto& field : a->fields) mxDestroyArray(field.second);
    for (mxArray* element : a->cells) mxDestroyArray(element);
    delete a;
    --live;
}

int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    if (current_session)
        current_session->console += text;
    else
        fputs(text.c_str(), stdout);
    return static_cast<int>(text.size());
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    // The throw unwinds the gateway's frames up to the handler in call(), so code after a raised
    // error does not run.
    throw adapter::HostError(id, text);
}

// Unlike an error, a warning returns to the gateway, which carries on.
void mexWarnMsgIdAndTxt(const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    if (current_session)
        current_session->warnings.push_back({id, text});
    else
        fprintf(stderr, "warning: %s\n", text.c_str());
}

}  // extern "C"

namespace adapter {

mxArray* matrix(size_t rows, size_t cols, const std::vector<double>& values) {
    mxArray* a = new_array();
    a->rows = rows;
    a->cols = cols;
    a->values = values;
    // Missing values become zeros and surplus ones are dropped: a 2 x 2 matrix from {1, 2, 3} has
    // the columns (1, 2) and (3, 0).
    a->values.resize(rows * cols, 0.0);
    return a;
}

mxArray* row(const std::vector<double>& values) { return matrix(1, values.size(), values); }
mxArray* column(const std::vector<double>& values) { return matrix(values.size(), 1, values); }

mxArray* structure(const std::vector<std::pair<std::string, mxArray*>>& fields) {
    mxArray* a = new_array();
    a->kind = mxArray_tag::Kind::Struct;
    a->class_name = "struct";
    a->rows = 1;
    a->cols = 1;
    a->fields = fields;
    return a;
}

// Carries a class name and a size but no data, so mxGetPr gives null; enough to exercise class
// checks.
mxArray* other(const std::string& class_name, size_t rows, size_t cols) {
    mxArray* a = new_array();
    a->kind = mxArray_tag::Kind::Other;
    a->class_name = class_name;
    a->rows = rows;
    a->cols = cols;
    a->elements = rows * cols;
    return a;
}

mxArray* text(const std::string& characters) {
    mxArray* a = new_array();
    a->kind = mxArray_tag::Kind::Char;
    a->class_name = "char";
    // Empty text is 0 x 0, other text 1 x n.
    a->rows = characters.empty() ? 0 : 1;
    a->cols = characters.size();
    a->text = characters;
    return a;
}

mxArray* complex_matrix(size_t rows, size_t cols) {
    // Only the flag differs from a real matrix; no imaginary part is stored.
    mxArray* a = matrix(rows, cols);
    a->complex = true;
    return a;
}

mxArray* sparse_matrix(size_t rows, size_t cols) {
    mxArray* a = matrix(rows, cols);
    a->sparse = true;
    return a;
}

mxArray* borrowed(size_t rows, size_t cols, const double* data) {
    mxArray* a = new_array();
    a->rows = rows;
    a->cols = cols;
    // A non-null pointer here is what marks the array as borrowed; with null it reads as an array
    // without values.
    a->borrowed = data;
    return a;
}

std::vector<double> values(const mxArray* a) {
    if (!a) return std::vector<double>();
    if (a->borrowed) return std::vector<double>(a->borrowed, a->borrowed + a->rows * a->cols);
    return a->values;
}

std::string text_of(const mxArray* a) { return a && a->kind == mxArray_tag::Kind::Char ? a->text : std::string(); }

const mxArray* cell_of(const mxArray* a, size_t k) {
    return a && a->kind == mxArray_tag::Kind::Cell && k < a->cells.size() ? a->cells[k] : nullptr;
}

std::vector<double> take_values(mxArray* a) {
    if (!a) return std::vector<double>();
    if (a->borrowed) return values(a);
    // The array keeps its rows and cols but has no values left, so it should only be destroyed
    // afterwards.
    return std::move(a->values);
}

CallResult call(Gateway gateway, int nlhs, const std::vector<const mxArray*>& inputs) {
    CallResult result;
    Session session;
    // Kept so that a call made inside another call or capture hands the outer session back.
    Session* const outer = current_session;
    current_session = &session;
    // Arrays made earlier, such as the inputs, are thereby left out of the leak count.
    const long before = live;

    // Exactly the slots a host offers, so that a write past them is caught
    // by the sanitizers.
    std::vector<mxArray*> slots(static_cast<size_t>(nlhs < 1 ? 1 : nlhs), nullptr);
    std::vector<const mxArray*> args(inputs);
    try {
        gateway(nlhs, slots.data(), static_cast<int>(args.size()), args.data());
    } catch (const HostError& e) {
        result.raised = true;
        result.error_id = e.id;
        result.error_message = e.what();
        // A host discards the results of a failed call.
        for (mxArray*& slot : slots) {
            // Freed here, they do not count as leaks, and the nulls keep the outputs below from
            // owning freed arrays.
            mxDestroyArray(slot);
            slot = nullptr;
        }
    }
    current_session = outer;

    long returned = 0;
    for (mxArray* slot : slots) {
        // Nested arrays count too: if 5 arrays remain from the call and a returned structure with
        // two filled fields accounts for 3, arrays_leaked is 2.
        returned += arrays_in(slot);
        // Ownership passes to the result, which frees the arrays through Deleter.
        result.outputs.emplace_back(slot);
    }
    result.arrays_leaked = live - before - returned;
    result.console = std::move(session.console);
    result.warnings = std::move(session.warnings);
    return result;
}

void capture(void (*body)(void*), void* context, std::string& console, std::vector<Warning>& warnings) {
    Session session;
    Session* const outer = current_session;
    current_session = &session;
    try {
        body(context);
    } catch (...) {
        // The session dies with this frame, so the pointer is restored before any exception passes
        // on. What was captured up to then is dropped.
        current_session = outer;
        throw;
    }
    current_session = outer;
    // Appended only once the body has returned, after whatever the caller's string and list
    // already held.
    console += session.console;
    warnings.insert(warnings.end(), session.warnings.begin(), session.warnings.end());
}

long live_arrays() { return live; }

}  // namespace adapter
