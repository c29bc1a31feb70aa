/*
 * Stores cases and their results in files, reads them back and measures how far two results
 * differ. Writer appends to one string and Reader walks one string from front to back; their array
 * methods must agree token for token, as the format has nothing to resynchronise on. Reader's
 * parsing methods return false on a fault, so calls chain with && and the first fault, with its
 * byte position, reaches the caller's error. Doubles travel as bit patterns, which keeps signed
 * zeros and NaN patterns for the comparison at the end.
 */
#include "cases.h"

#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

// The format is text: white-space separated tokens, doubles as 16 hex
// digits, free text as <length>:<bytes>. Files are read and written in
// binary mode so that Windows does not translate line ends.

namespace {



// Tokens are written unescaped with a space after them, so whatever goes through token(), such as
// case, class and field names, must be non-empty and free of white space. Free text goes through
// text().
struct Writer {
    std::string out;
    void token(const std::string& t) {
        out += t;
        out += ' ';
    }
    void number(uint64_t n) { token(std::to_string(n)); }
    // The length counts bytes and comes first, so the bytes themselves may hold spaces, colons or
    // line ends: "a b" is written as 3:a b.
    void text(const std::string& s) {
        out += std::to_string(s.size());
        out += ':';
        out += s;
        out += '\n';
    }
    void value(double v) {
        // Room for 16 digits and the terminating null; 1.0 gives 3ff0000000000000.
        char hex[17];
        snprintf(hex, sizeof hex, "%016" PRIx64, bits_of(v));
        token(hex);
    }
    // The order of tokens here is the order in which Reader::array takes them. A struct states its
    // number of fields but no rows and columns; a cell states only rows and columns, and its
    // number of elements is their product. Each field or element is a complete array that starts
    // with its own kind.
    void array(const CaseArray& a) {
        switch (a.kind) {
            case CaseArray::Kind::None:
                token("none");
                break;
            case CaseArray::Kind::Double:
                token("double");
                number(a.rows);
                number(a.cols);
                number(a.complex);
                number(a.sparse);
                for (double v : a.values) value(v);
                break;
            case CaseArray::Kind::Struct:
                token("struct");
                number(a.fields.size());
                for (const auto& f : a.fields) {
                    token(f.first);
                    array(f.second);
                }
                break;
            case CaseArray::Kind::Other:
                token("other");
                token(a.class_name);
                number(a.rows);
                number(a.cols);
                break;
            case CaseArray::Kind::Char:
                token("char");
                number(a.rows);
                number(a.cols);
                text(a.text);
                break;
            case CaseArray::Kind::Cell:
                token("cell");
                number(a.rows);
                number(a.cols);
                for (const CaseArray& e : a.elements) array(e);
                break;
        }
        out += '\n';
    }
};

// Keeps a reference to the text, so the string must outlive the Reader. `at` is the next byte to
// read and only moves forward.
struct Reader {
    const std::string& in;
    size_t at = 0;
    std::string error;

    explicit Reader(const std::string& text) : in(text) {}
    // Keeps the first error only, so a later failure cannot hide where the trouble began. It
    // returns false so that a method can end with `return fail(...)`.
    bool fail(const std::string& why) {
        if (error.empty()) error = why + " at byte " + std::to_string(at);
        return false;
    }
    void skip_space() {
        while (at < in.size() && (in[at] == ' ' || in[at] == '\n' || in[at] == '\r' || in[at] == '\t')) ++at;
    }
    bool done() {
        skip_space();
        return at >= in.size();
    }
    bool token(std::string& t) {
        skip_space();
        const size_t start = at;
        while (at < in.size() && in[at] != ' ' && in[at] != '\n' && in[at] != '\r' && in[at] != '\t') ++at;
        if (at == start) return fail("missing token");
        t.assign(in, start, at - start);
        return true;
    }
    bool expect(const char* word) {
        std::string t;
        if (!token(t)) return false;
        if (t != word) return fail(std::string("expected '") + word + "', found '" + t + "'");
        return true;
    }
    bool number(uint64_t& n) {
        std::string t;
        if (!token(t)) return false;
        // strtoull alone would accept a sign and stop quietly at the first letter, so anything but
        // digits is refused before it runs.
        if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return fail("bad count '" + t + "'");
        n = strtoull(t.c_str(), nullptr, 10);
        return true;
    }
    // White space is skipped before the length but not after the colon, so the text comes back
    // byte for byte. With 3:a b starting at byte 10, the colon is at 11, the text is bytes 12 to
    // 14 and `at` becomes 15.
    bool text(std::string& s) {
        skip_space();
        const size_t colon = in.find(':', at);
        if (colon == std::string::npos) return fail("missing text");
        const std::string length(in, at, colon - at);
        if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos)
            return fail("bad text length");
        const size_t n = strtoull(length.c_str(), nullptr, 10);
        // The text may end exactly at the last byte of the file.
        if (colon + 1 + n > in.size()) return fail("text past the end");
        s.assign(in, colon + 1, n);
        at = colon + 1 + n;
        return true;
    }
    bool value(double& v) {
        std::string t;
        if (!token(t)) return false;
        // Only the form Writer::value gives is taken: 16 digits, lower case, no prefix or sign.
        if (t.size() != 16 || t.find_first_not_of("0123456789abcdef") != std::string::npos)
            return fail("bad value '" + t + "'");
        v = from_bits(strtoull(t.c_str(), nullptr, 16));
        return true;
    }
    // Reads one array of any kind by recursive descent. `depth` is 0 for an input or output of a
    // case and grows by one inside each struct or cell, so containers at depths 0 to 4 are read
    // and one at depth 5 is refused, which bounds the recursion.
    bool array(CaseArray& a, int depth = 0) {
        std::string kind;
        if (!token(kind)) return false;
        // Drops whatever the caller's array held before; for "none" this default value is already
        // the answer.
        a = CaseArray();
        uint64_t n = 0;
        if (kind == "none") return true;
        if (kind == "double") {
            a.kind = CaseArray::Kind::Double;
            uint64_t complex = 0, sparse = 0;
            if (!number(a.rows) || !number(a.cols) || !number(complex) || !number(sparse)) return false;
            a.complex = complex != 0;
            a.sparse = sparse != 0;
            // Checked before the resize, so a damaged count fails here and not in a huge
            // allocation. Dividing avoids an overflow of rows * cols. The bound is loose, since a
            // value takes at least 16 bytes: with 100 bytes left, 11 by 10 is refused here, while
            // 10 by 10 passes and fails later in value().
            if (a.cols != 0 && a.rows > (in.size() - at) / a.cols) return fail("array larger than the file");
            a.values.resize(a.rows * a.cols);
            for (double& v : a.values)
                if (!value(v)) return false;
            return true;
        }
        if (kind == "struct") {
            if (depth > 4) return fail("structures nested too deep");
            a.kind = CaseArray::Kind::Struct;
            // The file holds no size for a struct; 1 by 1 matches case_struct, without which the
            // comparison would report a different shape.
            a.rows = a.cols = 1;
            if (!number(n)) return false;
            // Fields are appended as they are read, so a count that is too large ends at the first
            // missing token without reserving memory for it.
            for (uint64_t k = 0; k < n; ++k) {
                std::pair<std::string, CaseArray> f;
                if (!token(f.first) || !array(f.second, depth + 1)) return false;
                a.fields.push_back(std::move(f));
            }
            return true;
        }
        if (kind == "other") {
            a.kind = CaseArray::Kind::Other;
            return token(a.class_name) && number(a.rows) && number(a.cols);
        }
        if (kind == "char") {
            a.kind = CaseArray::Kind::Char;
            return number(a.rows) && number(a.cols) && text(a.text);
        }
        if (kind == "cell") {
            if (depth > 4) return fail("cells nested too deep");
            a.kind = CaseArray::Kind::Cell;
            if (!number(a.rows) || !number(a.cols)) return false;
            // The same bound as for doubles: an element takes at least one byte, so there cannot
            // be more elements than bytes left.
            if (a.cols != 0 && a.rows > (in.size() - at) / a.cols) return fail("cell larger than the file");
            a.elements.resize(a.rows * a.cols);
            for (CaseArray& e : a.elements)
                if (!array(e, depth + 1)) return false;
            return true;
        }
        return fail("unknown array kind '" + kind + "'");
    }
};

}  // namespace

// Makes the number of values fit the size, as Writer::array writes no count of its own: missing
// values become 0 and surplus ones are dropped. case_matrix(2, 2, {1, 2}) holds 1, 2, 0, 0.
CaseArray case_matrix(uint64_t rows, uint64_t cols, std::vector<double> values) {
    CaseArray a;
    a.kind = CaseArray::Kind::Double;
    a.rows = rows;
    a.cols = cols;
    a.values = std::move(values);
    a.values.resize(rows * cols, 0.0);
    return a;
}

CaseArray case_struct(std::vector<std::pair<std::string, CaseArray>> fields) {
    CaseArray a;
    a.kind = CaseArray::Kind::Struct;
    a.rows = a.cols = 1;
    a.fields = std::move(fields);
    return a;
}

// Holds class and size alone, so two such arrays are compared by these and not by contents.
CaseArray case_other(const std::string& class_name, uint64_t rows, uint64_t cols) {
    CaseArray a;
    a.kind = CaseArray::Kind::Other;
    a.class_name = class_name;
    a.rows = rows;
    a.cols = cols;
    return a;
}

// Empty text is 0 by 0, not 1 by 0; "abc" is 1 by 3.
CaseArray case_text(const std::string& text) {
    CaseArray a;
    a.kind = CaseArray::Kind::Char;
    a.rows = text.empty() ? 0 : 1;
    a.cols = text.size();
    a.text = text;
    return a;
}

// As in case_matrix, the elements are cut or filled up to rows * cols, here with default arrays.
CaseArray case_cell(uint64_t rows, uint64_t cols, std::vector<CaseArray> elements) {
    CaseArray a;
    a.kind = CaseArray::Kind::Cell;
    a.rows = rows;
    a.cols = cols;
    a.elements = std::move(elements);
    a.elements.resize(rows * cols);
    return a;
}

// `text` is left alone when the file cannot be opened, but after a failed read it holds the part
// that was read.
bool read_file(const std::string& path, std::string& text) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    text.clear();
    char buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool write_file(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, since buffered bytes may reach the disk only then.
    return fclose(f) == 0 && written;
}

namespace {

// The two above, with the error a caller reports.
bool saved(const std::string& path, const std::string& text, std::string& error) {
    if (write_file(path, text)) return true;
    error = "cannot write " + path;
    return false;
}

bool loaded(const std::string& path, std::string& text, std::string& error) {
    if (read_file(path, text)) return true;
    error = "cannot read " + path;
    return false;
}

}  // namespace

// The whole file is built in memory and written at once. Each case states its number of inputs
// ahead of them, which is how read_cases knows where the next case starts.
bool write_cases(const std::string& path, const std::vector<Case>& cases, std::string& error) {
    Writer w;
    w.token("cases");
    w.number(cases.size());
    w.out += '\n';
    for (const Case& c : cases) {
        w.token("case");
        w.token(c.name);
        w.number(static_cast<uint64_t>(c.nlhs));
        w.number(c.inputs.size());
        w.out += '\n';
        for (const CaseArray& a : c.inputs) w.array(a);
    }
    return saved(path, w.out, error);
}

// If the file cannot be read, `cases` is left as it was. If its contents are faulty, `cases` holds
// the complete cases before the fault and the return value is false, so a caller must check it
// before using them.
bool read_cases(const std::string& path, std::vector<Case>& cases, std::string& error) {
    std::string text;
    if (!loaded(path, text, error)) return false;
    Reader r(text);
    uint64_t count = 0;
    cases.clear();
    bool ok = r.expect("cases") && r.number(count);
    for (uint64_t k = 0; ok && k < count; ++k) {
        Case c;
        uint64_t nlhs = 0, inputs = 0;
        ok = r.expect("case") && r.token(c.name) && r.number(nlhs) && r.number(inputs);
        c.nlhs = static_cast<int>(nlhs);
        for (uint64_t i = 0; ok && i < inputs; ++i) {
            c.inputs.emplace_back();
            ok = r.array(c.inputs.back());
        }
        if (ok) cases.push_back(std::move(c));
    }
    // Anything but white space after the last case means that the count and the contents disagree.
    if (ok && !r.done()) ok = r.fail("trailing data");
    if (!ok) error = path + ": " + r.error;
    return ok;
}

bool write_results(const std::string& path, const std::vector<CaseResult>& results, std::string& error) {
    Writer w;
    w.token("results");
    w.number(results.size());
    w.out += '\n';
    for (const CaseResult& c : results) {
        w.token("result");
        w.token(c.name);
        w.number(c.raised);
        // Written as a plain token because number() takes unsigned values only, and a minus sign
        // must survive.
        w.token(std::to_string(c.leaked));
        w.out += '\n';
        // These three are written even when empty, as 0: and no bytes, so their places in the file
        // are fixed.
        w.text(c.error_id);
        w.text(c.error_message);
        w.text(c.console);
        w.number(c.warnings.size());
        for (const auto& warning : c.warnings) {
            w.text(warning.first);
            w.text(warning.second);
        }
        w.number(c.outputs.size());
        w.out += '\n';
        for (const CaseArray& a : c.outputs) w.array(a);
    }
    return saved(path, w.out, error);
}

// Follows read_cases in its handling of failures: untouched results for an unreadable file, the
// complete ones before the fault otherwise.
bool read_results(const std::string& path, std::vector<CaseResult>& results, std::string& error) {
    std::string text;
    if (!loaded(path, text, error)) return false;
    Reader r(text);
    uint64_t count = 0;
    results.clear();
    bool ok = r.expect("results") && r.number(count);
    for (uint64_t k = 0; ok && k < count; ++k) {
        CaseResult c;
        uint64_t raised = 0, warnings = 0, outputs = 0;
        std::string leaked;
        ok = r.expect("result") && r.token(c.name) && r.number(raised) && r.token(leaked) && r.text(c.error_id) &&
             r.text(c.error_message) && r.text(c.console) && r.number(warnings);
        c.raised = raised != 0;
        // After a failed chain `leaked` may be empty or incomplete, so it is parsed only when the
        // whole header was read.
        c.leaked = ok ? strtol(leaked.c_str(), nullptr, 10) : 0;
        for (uint64_t i = 0; ok && i < warnings; ++i) {
            c.warnings.emplace_back();
            ok = r.text(c.warnings.back().first) && r.text(c.warnings.back().second);
        }
        ok = ok && r.number(outputs);
        for (uint64_t i = 0; ok && i < outputs; ++i) {
            c.outputs.emplace_back();
            ok = r.array(c.outputs.back());
        }
        if (ok) results.push_back(std::move(c));
    }
    if (ok && !r.done()) ok = r.fail("trailing data");
    if (!ok) error = path + ": " + r.error;
    return ok;
}

// Counts the steps between neighbouring doubles from a to b, in either order. Two NaNs are 0 apart
// whatever their bits, and a NaN against a number gives UINT64_MAX. No pair of numbers reaches
// that value, as even the two infinities lie only 0xffe0000000000000 apart.
uint64_t ulp_distance(double a, double b) {
    const uint64_t x = bits_of(a), y = bits_of(b);
    if (x == y) return 0;
    const bool nan_a = a != a, nan_b = b != b;
    if (nan_a || nan_b) return nan_a && nan_b ? 0 : UINT64_MAX;
    // Map the sign-magnitude patterns onto one ordered line.
    auto ordered = [](uint64_t u) -> uint64_t {
        // Positive patterns go up from 2^63 and negative ones go down from it, by their magnitude
        // bits. Both zeros land on 2^63 and so are 0 apart, while the smallest positive and
        // negative doubles land on 2^63 + 1 and 2^63 - 1, which are 2 apart.
        return (u >> 63) ? (uint64_t(1) << 63) - (u & ~(uint64_t(1) << 63)) : (uint64_t(1) << 63) + u;
    };
    // Unsigned, so the smaller is taken from the larger to avoid wrapping round.
    const uint64_t p = ordered(x), q = ordered(y);
    return p > q ? p - q : q - p;
}

namespace {

// `where` names the result (and the element or field within it).
void compare_values(const CaseArray& a, const CaseArray& b, const std::string& where, Difference& d) {
    // The loops below index b with a's counts, so any difference in size or kind must return here.
    if (a.kind != b.kind || a.rows != b.rows || a.cols != b.cols || a.values.size() != b.values.size() ||
        a.elements.size() != b.elements.size() || a.fields.size() != b.fields.size()) {
        d.what += (d.what.empty() ? "" : ", ") + (where + " shape");
        return;
    }
    if (a.text != b.text || a.class_name != b.class_name) d.what += (d.what.empty() ? "" : ", ") + (where + " text");
    for (size_t k = 0; k < a.elements.size(); ++k)
        compare_values(a.elements[k], b.elements[k], where + " element " + std::to_string(k + 1), d);
    // Fields are matched by position: the same names in another order count as different names,
    // and their values are then not compared.
    for (size_t k = 0; k < a.fields.size(); ++k) {
        if (a.fields[k].first != b.fields[k].first)
            d.what += (d.what.empty() ? "" : ", ") + (where + " field names");
        else
            compare_values(a.fields[k].second, b.fields[k].second, where + " field " + a.fields[k].first, d);
    }
    bool values_differ = false;
    for (size_t i = 0; i < a.values.size(); ++i) {
        const double x = a.values[i], y = b.values[i];
        if (bits_of(x) == bits_of(y)) continue;
        // Two NaNs with different bits are counted apart and add nothing to `what`, so they alone
        // do not make the results differ.
        if (x != x && y != y) {
            ++d.nan_patterns;
            continue;
        }
        // Set for any other difference in bits, so 0 against -0 is reported as differing values
        // although its distance is 0 on both measures.
        values_differ = true;
        const uint64_t u = ulp_distance(x, y);
        if (u > d.max_ulp) d.max_ulp = u;
        // An infinity or a NaN would swamp the largest absolute difference, so only finite pairs
        // enter it; max_ulp still records the others.
        if (isfinite(x) && isfinite(y) && fabs(x - y) > d.max_absolute) d.max_absolute = fabs(x - y);
    }
    if (values_differ) d.what += (d.what.empty() ? "" : ", ") + (where + " values");
}

}  // namespace

// Collects every difference instead of stopping at the first, so `what` becomes a list such as
// "console, result 1 values". The largest distances and the NaN count run over all the results
// together.
Difference difference(const CaseResult& a, const CaseResult& b) {
    Difference d;
    auto note = [&](const std::string& s) { d.what += (d.what.empty() ? "" : ", ") + s; };
    if (a.raised != b.raised) note("raised");
    if (a.error_id != b.error_id) note("error id");
    if (a.error_message != b.error_message) note("error message");
    if (a.console != b.console) note("console");
    if (a.warnings != b.warnings) note("warnings");
    if (a.leaked != b.leaked) note("leaked arrays");
    // With unequal counts there is no sure pairing of results, so only the count is reported.
    if (a.outputs.size() != b.outputs.size())
        note("result count");
    else
        for (size_t k = 0; k < a.outputs.size(); ++k)
            compare_values(a.outputs[k], b.outputs[k], "result " + std::to_string(k + 1), d);
    return d;
}

// UINT64_MAX is the mark ulp_distance gives for a NaN against a number, not a distance to print.
std::string ulp_text(uint64_t u) { return u == UINT64_MAX ? "NaN against a number" : std::to_string(u) + " ulp"; }
