/*
 * Turns fuzzer bytes into one host call of a kernel's gateway and aborts when the call breaks a
 * property. fuzz_one is the way in: it draws the series length and the counts, has make_input
 * build the inputs, and passes them to adapter::call. The builders share one Source, so the order
 * of reads is part of what a saved input means: adding, dropping or moving a read changes the call
 * that older inputs replay. Call::check judges the result, then fuzz_one compares fingerprints of
 * the inputs and of a repeated call, and counts live arrays last, when all are freed.
 */
#include "call_fuzzer.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <utility>

namespace fuzzcall {
namespace {

// The fuzzer's bytes as two streams: the decisions of a call (series
// length, counts, faults, shapes) are read from the front, the values from
// the back, so that even a short input reaches the decisions about the last
// inputs and fields. Past the end every byte is zero.
class Bytes {
public:
    // Reading from the back starts at the last byte. Empty data has no last byte, so p_ then stays
    // at data, and left_ of 0 keeps it from being read.
    Bytes(const uint8_t* data, size_t size, bool from_back)
        : p_(from_back && size ? data + size - 1 : data), left_(size), step_(from_back ? -1 : 1) {}
    uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        const uint8_t b = *p_;
        p_ += step_;
        return b;
    }
    // One byte covers up to 256 choices, a larger count takes two: for count 4096 the bytes 0x12
    // and 0x34 give 4660 % 4096 = 564. A count of 0 would divide by zero, so callers need a
    // non-empty choice. A zero byte picks the first entry.
    size_t pick(size_t count) {  // one of 0..count-1
        size_t v = byte();
        if (count > 256) v = (v << 8) | byte();
        return v % count;
    }
    // Two bytes make 65536 steps, and dividing by 65535 rather than 65536 lets both ends, 0 and 1,
    // be drawn.
    double unit() {  // a fraction in [0, 1]
        const unsigned v = (unsigned(byte()) << 8) | byte();
        return v / 65535.0;
    }

private:
    const uint8_t* p_;
    size_t left_;
    ptrdiff_t step_;
};

struct Source {
    Bytes plan;
    Bytes values;
};

const double kInf = std::numeric_limits<double>::infinity();
// Signed zeros and NaNs of both signs are here because fingerprints compare bits, not values. The
// last two entries are the doubles next to 1 on either side.
const double kSpecials[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e-6, -1e-6, 1e3, -1e3,
    kInf, -kInf, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    DBL_MAX, -DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
    1e300, -1e300, 1.0 + DBL_EPSILON, 1.0 - DBL_EPSILON / 2,
};
const size_t kSpecialCount = sizeof kSpecials / sizeof kSpecials[0];

// Column counts of arrays with no rows: no memory, but counts at and past
// the 32-bit limits of the kernels.
const size_t kHugeColumns[] = {
    size_t(1) << 16,        (size_t(1) << 29) - 1, size_t(1) << 29,        size_t(1) << 30,
    (size_t(1) << 31) - 1,  size_t(1) << 31,       (size_t(1) << 32) - 1,  size_t(1) << 32,
    (size_t(1) << 32) + 5,  size_t(1) << 40,
};
const size_t kHugeCount = sizeof kHugeColumns / sizeof kHugeColumns[0];

const char* const kOtherClasses[] = {"single", "char", "int32", "uint8", "logical", "cell", "function_handle"};
const size_t kOtherCount = sizeof kOtherClasses / sizeof kOtherClasses[0];

// What the calls exercised, by name: the faults applied and the outcomes.
// Printed at exit when FUZZCALL_TALLY is set.
std::map<std::string, long>& tally() {
    static std::map<std::string, long> counts;
    return counts;
}

// operator[] starts a new name at 0, so a fault or outcome needs no registration before its first
// count.
void note(const std::string& what) { ++tally()[what]; }

// The map is sorted by name, so names with a common prefix such as "shape: " or "field: " print
// together.
void print_tally() {
    fprintf(stderr, "calls by fault and outcome:\n");
    for (const auto& entry : tally()) fprintf(stderr, "  %-34s %ld\n", entry.first.c_str(), entry.second);
}

// The clamp matters when make_array asks for n - 1 at n = 0: a {0, 4} extent gives -4 there, which
// would wrap to an enormous size_t.
size_t extent(const Extent& e, long n) {
    const long v = e.base + e.per_n * n;
    return v < 0 ? 0 : static_cast<size_t>(v);
}

// Finite values stay within about 1e3 in magnitude, or are extreme (1e300
// and beyond, or the smallest normal and subnormal numbers), besides the
// non-finite ones: work that grows with the values (kelvora's increments,
// one per 5 depth units) then stays small. A kernel's `tame` bounds them
// further where products of such values still make a call slow. (1e-300 is
// left out: DBL_MAX times it is 1.8e8.)
double element(Bytes& in, const Values& v, size_t index) {  // from the values stream
    // Zero bytes draw the middle of the range.
    const double typical =
        v.list.empty() ? v.lo + (v.hi - v.lo) * fmod(in.unit() + 0.5, 1.0) : v.list[index % v.list.size()];
    // 176 of the 256 byte values keep the typical value. The other 80 split evenly over the eight
    // cases, ten each: 178 % 8 is 2 and draws a special.
    const uint8_t c = in.byte();
    if (c < 176) return typical;
    if (c % 8 == 2 || c % 8 == 3) note("value: special");
    switch (c % 8) {
        case 0: return typical * 4.0 * in.unit();
        case 1: return -typical;
        case 2:
        case 3: return kSpecials[in.pick(kSpecialCount)];
        case 4: return -1e3 + 2e3 * in.unit();
        // The scale runs from 2^-41 to 2^10, so magnitudes spread over many powers of two, up to
        // 1024, instead of crowding near the top as in a uniform draw.
        case 5: return ldexp(2.0 * in.unit() - 1.0, static_cast<int>(in.pick(52)) - 41);
        // Moves the typical value by at most 0.05 percent either way, for inputs that are almost
        // but not exactly the expected ones.
        case 6: return typical * (1.0 + (in.unit() - 0.5) * 1e-3);
        default: return 0.0;
    }
}

// tame sees the single draw and the sum comes after it, so a cumulative total may exceed the bound
// that tame sets. Draws of 1, 1, 1 are stored as 1, 2, 3 when cumulative; an infinity or NaN then
// carries into the elements after it.
void fill(Bytes& in, mxArray* a, const Values& v) {  // from the values stream
    double sum = 0.0;
    for (size_t i = 0; i < a->values.size(); ++i) {
        const double x = v.tame ? v.tame(element(in, v, i), i) : element(in, v, i);
        sum = v.cumulative ? sum + x : x;
        a->values[i] = sum;
    }
}

// An array input (or a field's value): well-formed, or with a fault of
// class or shape.
mxArray* make_array(Source& src, const Shape& shape, const Values& values, long n, size_t most_columns = 0) {
    Bytes& in = src.plan;
    size_t rows = extent(shape.rows, n);
    size_t cols = extent(shape.cols, n);
    enum { Real, Complex, Sparse, Other } kind = Real;
    const uint8_t f = in.byte();
    // One byte in eight reaches the faults. 224 is a multiple of 16, so f % 16 takes each case
    // twice; cases 14 and 15 leave the array well-formed.
    if (f >= 224) {
        static const char* const kFaults[16] = {
            "class: complex",     "class: sparse",        "class: not double", "class: structure",
            "shape: 0x0",         "shape: 1x0 or 0x1",    "shape: 0 x huge",   "shape: transposed",
            "shape: one short",   "shape: random small",  "shape: longer",     "shape: n+1 or n-1",
            "shape: 1 x many",    "shape: scalar",        nullptr,             nullptr};
        if (kFaults[f % 16]) note(kFaults[f % 16]);
        switch (f % 16) {
            case 0: kind = Complex; break;
            case 1: kind = Sparse; break;
            case 2: kind = Other; break;
            // Returns at once, so neither stream is read further for this input and the inputs
            // after it start from earlier bytes.
            case 3: return adapter::structure({{"x", adapter::row({1.0})}});  // in place of an array
            case 4: rows = cols = 0; break;
            case 5:
                if (in.byte() & 1) rows = 1, cols = 0;
                else rows = 0, cols = 1;
                break;
            case 6: rows = 0, cols = kHugeColumns[in.pick(kHugeCount)]; break;
            case 7: std::swap(rows, cols); break;
            case 8:  // along its longer side
                // An empty shape has nothing to drop, and decrementing a zero size_t would wrap
                // round. Otherwise 1x13 becomes 1x12 and 13x1 becomes 12x1; a square loses a
                // column.
                if (rows * cols == 0) break;
                if (cols >= rows) --cols;
                else --rows;
                break;
            case 9: rows = in.pick(8), cols = in.pick(8); break;
            case 10:
                if (cols >= rows) cols += 1 + in.pick(4);
                else rows += 1 + in.pick(4);
                break;
            // Only extents with a per_n part change: with n = 3, a {0, 4} row count becomes 16 or
            // 8, while a fixed shape stays as it was and the call remains well-formed.
            case 11: {  // shaped for another series length
                const long m = (in.byte() & 1) ? n + 1 : n - 1;
                rows = extent(shape.rows, m), cols = extent(shape.cols, m);
                break;
            }
            case 12: rows = 1, cols = 256 + in.pick(4096); break;
            case 13: rows = cols = 1; break;
            default: break;
        }
    }
    // Arrays without rows are exempt, so the huge column counts still reach the kernel. With a
    // limit of 4, a 14x2 input transposed to 2x14 is cut to 2x4.
    if (most_columns && rows > 0 && cols > most_columns) cols = most_columns;
    mxArray* a = nullptr;
    switch (kind) {
        case Real: a = adapter::matrix(rows, cols); break;
        case Complex: a = adapter::complex_matrix(rows, cols); break;
        case Sparse: a = adapter::sparse_matrix(rows, cols); break;
        // Returns without fill, so an array of another class takes nothing from the values stream.
        // Its class comes from the plan stream, after the shape.
        case Other: return adapter::other(kOtherClasses[in.pick(kOtherCount)], rows, cols);
    }
    fill(src.values, a, values);
    return a;
}

// A structure input: well-formed, or not a structure, or a structure array
// of another size, or with missing, renamed or extra fields (each field's
// value may itself be faulty).
mxArray* make_struct(Source& src, const Input& input, long n) {
    Bytes& in = src.plan;
    const uint8_t f = in.byte();
    size_t elements = 1;
    bool reversed = false;
    bool no_fields = false;
    if (f >= 224) {
        static const char* const kFaults[8] = {"structure: a double array", "structure: another class",
                                               "structure: 0 elements",     "structure: 2 elements",
                                               "structure: no fields",      "structure: fields reversed",
                                               nullptr,                     nullptr};
        if (kFaults[f % 8]) note(kFaults[f % 8]);
        switch (f % 8) {
            case 0: return adapter::row({1.0, 2.0});
            case 1: return adapter::other(kOtherClasses[in.pick(kOtherCount)], 1, 1);
            case 2: elements = 0; break;
            case 3: elements = 2; break;
            case 4: no_fields = true; break;
            case 5: reversed = true; break;
            default: break;
        }
    }
    std::vector<std::pair<std::string, mxArray*>> fields;
    if (!no_fields) {
        for (const Field& field : input.fields) {
            const uint8_t g = in.byte();
            std::string name = field.name;
            // 24 of 256 byte values damage the name. A missing field skips make_array too, so it
            // uses no bytes for its value; the other three cases build the value as usual and only
            // change the name it is stored under.
            if (g >= 232) {
                static const char* const kFaults[4] = {"field: missing", "field: name in another case",
                                                       "field: name with a suffix", "field: name cut short"};
                note(kFaults[g % 4]);
                switch (g % 4) {
                    case 0: continue;  // missing
                    case 1:  // another case
                        for (char& ch : name) {
                            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
                            else if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
                        }
                        break;
                    case 2: name += "_"; break;
                    default: name = name.substr(0, name.size() - 1); break;
                }
            }
            fields.emplace_back(name, make_array(src, field.shape, field.values, n));
        }
        // This byte is read only when fields are built. The extra field goes in before the
        // reversal, so in a reversed structure it comes first.
        if (in.byte() >= 240) {
            note("field: an extra one");
            fields.emplace_back("Extra", adapter::row({1.0}));
        }
        if (reversed) std::reverse(fields.begin(), fields.end());
    }
    mxArray* s = adapter::structure(fields);
    // The element count is set on the finished array and the fields are left alone: a structure of
    // 0 or 2 elements still carries the one set of field values built above.
    s->elements = elements;
    s->cols = elements;
    return s;
}

// A character input: well-formed, another text, or another class.
mxArray* make_text(Source& src, const Input& input) {
    Bytes& in = src.plan;
    const uint8_t f = in.byte();
    // A remainder of 3, or of 0 when the input lists no other texts, falls through to the
    // well-formed text at the end.
    if (f >= 224 && f % 4 == 0 && !input.others.empty()) {
        note("text: another one");
        return adapter::text(input.others[in.pick(input.others.size())]);
    }
    if (f >= 224 && f % 4 == 1) {
        note("text: a double");
        return adapter::row({1.0});
    }
    if (f >= 224 && f % 4 == 2) {
        note("text: another class");
        // Has the column count of the right text, so that only the class tells it from a valid
        // input.
        return adapter::other(kOtherClasses[in.pick(kOtherCount)], 1, strlen(input.text));
    }
    return adapter::text(input.text);
}

// The order of the tests decides the kind: a text wins over fields, and fields win over the array
// shape. most_columns is passed on for plain arrays only, not for the fields of a structure.
mxArray* make_input(Source& src, const Input& input, long n) {
    if (input.text) return make_text(src, input);
    if (!input.fields.empty()) return make_struct(src, input, n);
    return make_array(src, input.shape, input.values, n, input.most_columns);
}

// Everything an input holds, bit for bit, for comparing before and after.
void fingerprint(const mxArray* a, std::string& out) {
    if (!a) {
        out += "<null>";
        return;
    }
    out += a->class_name;
    const size_t head[4] = {a->rows, a->cols, a->elements, size_t(a->complex) * 2 + size_t(a->sparse)};
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    out.append(reinterpret_cast<const char*>(a->values.data()), a->values.size() * sizeof(double));
    out += a->text;
    for (const auto& field : a->fields) {
        out += field.first;
        out += '=';
        fingerprint(field.second, out);
    }
    for (const mxArray* element : a->cells) fingerprint(element, out);
    out += ';';
}

std::string fingerprint(const std::vector<const mxArray*>& inputs) {
    std::string out;
    for (const mxArray* a : inputs) fingerprint(a, out);
    return out;
}

// Joins everything a caller could observe, from the error or console text to the warnings and the
// bits of the results, so that two calls can be compared as strings.
std::string outcome(const adapter::CallResult& r) {
    std::string out = r.raised ? r.error_id + "\n" + r.error_message + "\n" : std::string("returned\n");
    out += r.console;
    for (const auto& w : r.warnings) out += w.id + ": " + w.message + "\n";
    for (const auto& slot : r.outputs) fingerprint(slot.get(), out);
    return out;
}

// A readable account of an array, for FUZZCALL_SHOW.
void describe(const mxArray* a, std::string& out, int depth = 0) {
    char text[160];
    snprintf(text, sizeof text, "%s %zux%zu%s%s", a->class_name.c_str(), a->rows, a->cols,
             a->complex ? " complex" : "", a->sparse ? " sparse" : "");
    out += text;
    if (a->kind == mxArray_tag::Kind::Struct) {
        snprintf(text, sizeof text, " (%zu elements)", a->elements);
        out += text;
    }
    for (size_t i = 0; i < a->values.size() && i < 12; ++i) {
        snprintf(text, sizeof text, " %.17g", a->values[i]);
        out += text;
    }
    if (a->values.size() > 12) out += " ...";
    if (a->kind == mxArray_tag::Kind::Char) out += " '" + a->text + "'";
    for (const auto& field : a->fields) {
        out += "\n" + std::string(2 * depth + 4, ' ') + field.first + ": ";
        describe(field.second, out, depth + 1);
    }
}

// Holds the kernel by reference, so it must not outlive it; fuzz_one keeps the Call on its stack
// for one run.
struct Call {
    const Kernel& kernel;
    long n;
    int nlhs;
    int nrhs;

    // Being noreturn, it lets the checks below go on without an else: after a failed test for a
    // null result, the pointer is known to be set.
    [[noreturn]] void fail(const std::string& what) const {
        fprintf(stderr, "\n%s breached a call's properties (n %ld, nlhs %d, nrhs %d): %s\n", kernel.name, n, nlhs,
                nrhs, what.c_str());
        abort();
    }

    // Leaks and warnings are judged for every call, whether it raised or returned. An error id
    // needs the kernel's prefix and a reason after it: "ombrith:" alone fails, and so does
    // "ombrith:internal", although its form is right. A raised call ends there, since it has no
    // results to judge.
    void check(const adapter::CallResult& r, const std::vector<const mxArray*>& inputs) const {
        if (r.arrays_leaked != 0) fail("leaked " + std::to_string(r.arrays_leaked) + " host arrays");
        const std::string prefix = std::string(kernel.name) + ":";
        for (const auto& w : r.warnings)
            if (w.id.compare(0, prefix.size(), prefix) != 0 || w.id.size() == prefix.size() || w.message.empty())
                fail("issued a warning that is not the kernel's: " + w.id + ": " + w.message);
        if (r.raised) {
            if (r.error_id.compare(0, prefix.size(), prefix) != 0 || r.error_id.size() == prefix.size())
                fail("raised an error that is not the kernel's: " + r.error_id + ": " + r.error_message);
            if (r.error_id == prefix + "internal") fail("raised an internal error: " + r.error_message);
            if (r.error_message.empty()) fail("raised " + r.error_id + " without a message");
            return;
        }
        for (size_t k = 0; k < r.outputs.size(); ++k) {
            const mxArray* a = r.outputs[k].get();
            if (!a) fail("returned without result " + std::to_string(k + 1));
            // With double_results 2, as for ensemble, results 1 and 2 must be real full double
            // matrices and later ones need only exist.
            if (kernel.double_results >= 0 && static_cast<int>(k) >= kernel.double_results) continue;
            if (a->kind != mxArray_tag::Kind::Double || a->complex || a->sparse ||
                a->values.size() != a->rows * a->cols)
                fail("result " + std::to_string(k + 1) + " is not a real full double matrix");
        }
        // Runs last, so a kernel's own check can rely on every result being present and on the
        // leading ones being double matrices.
        if (kernel.check_results) {
            const std::string wrong = kernel.check_results(inputs, r.outputs);
            if (!wrong.empty()) fail(wrong);
        }
    }
};

}  // namespace

std::vector<double> values_of(const mxArray* a) { return adapter::values(a); }

bool same_bits(const double* a, const double* b, size_t count) {
    // The test for 0 comes first because memcmp must not be given null pointers even for no bytes,
    // and an empty array may have no data.
    return count == 0 || memcmp(a, b, count * sizeof(double)) == 0;
}

void fuzz_one(const Kernel& kernel, const uint8_t* data, size_t size) {
    // Both readers cover all of the data, from opposite ends. On short data they meet and pass
    // each other, and the same byte then serves as a decision and as part of a value.
    Source src{Bytes(data, size, false), Bytes(data, size, true)};
    Bytes& in = src.plan;
    const long live_before = adapter::live_arrays();
    // The offsets make zero bytes an ordinary call: n = 3 and the kernel's full number of results.
    // With max_n 40, byte 38 gives 41 % 41 = 0, the empty series. nlhs stays in 0..4, so it can
    // exceed what a kernel offers.
    const long n = (in.byte() + 3) % (kernel.max_n + 1);
    const int nlhs = (kernel.most_results + in.byte()) % 5;
    // Inputs: as many as the kernel takes, or fewer, more, or none.
    const uint8_t r = in.byte();
    // Mode 0 passes fewer inputs, 1 adds one to three, 2 passes none and 3 passes them as
    // declared; three quarters of the byte values go straight to 3.
    const int mode = r >= 192 ? r % 4 : 3;
    const size_t fewer = mode == 0 ? in.pick(kernel.inputs.size()) : 0;
    const size_t extra = mode == 1 ? 1 + in.pick(3) : 0;

    // All declared inputs are built even when fewer are passed. owned keeps them alive and frees
    // them; inputs only borrows the pointers, so owned must not change until the calls are done.
    std::vector<adapter::Owned> owned;
    for (const Input& input : kernel.inputs) owned.emplace_back(make_input(src, input, n));
    for (size_t k = 0; k < extra; ++k)
        owned.emplace_back(make_input(src, kernel.inputs[in.pick(kernel.inputs.size())], n));
    const size_t count = mode == 0 ? fewer : mode == 2 ? 0 : owned.size();
    std::vector<const mxArray*> inputs;
    for (size_t k = 0; k < count; ++k) inputs.push_back(owned[k].get());

    // Counting goes on without the variable; it only decides whether the counts are printed. The
    // static registers the handler once, however many inputs the process runs.
    if (getenv("FUZZCALL_TALLY")) {
        // The tally first, so that it outlives the handler that prints it.
        static const bool registered = (tally(), atexit(print_tally) == 0);
        (void)registered;
    }
    note("nlhs " + std::to_string(nlhs));
    note("nrhs " + std::to_string(inputs.size()));

    const Call call{kernel, n, nlhs, static_cast<int>(inputs.size())};
    // Printed before the call, so the account is there even if the gateway crashes.
    if (getenv("FUZZCALL_SHOW")) {
        std::string text;
        for (size_t k = 0; k < inputs.size(); ++k) {
            text += "  input " + std::to_string(k + 1) + ": ";
            describe(inputs[k], text);
            text += "\n";
        }
        fprintf(stderr, "%s, nlhs %d, n %ld:\n%s", kernel.name, nlhs, n, text.c_str());
    }
    const std::string before = fingerprint(inputs);
    std::string first;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        const adapter::CallResult result = adapter::call(kernel.gateway, nlhs, inputs);
        // A call at varnhal's trial bound takes seconds under the sanitizers;
        // such calls are not repeated.
        const bool slow = std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500);
        // The time is taken before the checks, so their cost does not count as the kernel's.
        // Inputs are compared after each attempt, because a change made by the first would also
        // spoil the repeat.
        call.check(result, inputs);
        if (fingerprint(inputs) != before) call.fail("changed an input");
        // Nothing survives a call: the same call gives the same outcome.
        if (attempt == 0) {
            first = outcome(result);
            note("outcome: " + (result.raised ? result.error_id : std::string("results")));
            for (const auto& w : result.warnings) note("warning: " + w.id);
            if (slow) break;
        } else if (outcome(result) != first) {
            call.fail("a repeated call gave another outcome");
        }
    }
    // Each result was freed at the end of its loop pass, so after this nothing built here should
    // remain. The count is compared with the one on entry, not with zero, so arrays that were
    // alive before do not matter.
    owned.clear();
    if (adapter::live_arrays() != live_before) call.fail("host arrays are still alive after the call");
}

}  // namespace fuzzcall
