// Checks a kernel's Windows results against the Linux build of the same
// sources, case by case:
//   agree_<kernel> <cases> <windows> <windows, maths recorded> <maths table> <linux results out>
//
// The native runs go through our adapter (host_adapter + <kernel>_adapter),
// with pow and exp wrapped at link time. Two runs:
//  - with glibc's pow and exp: the Linux results; any case that differs from
//    Windows is reported with its largest difference in ulp;
//  - with the values the DLL's own pow and exp returned under Wine (the maths
//    table): these must equal the Windows results bit for bit, so that every
//    difference of the first run is owed to the two runtimes' pow and exp.
// Fails on the second kind of difference, on an argument missing from the
// table, or if recording the maths changed a Windows result.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "host/adapter.h"
#include "win64/run/cases.h"

extern "C" double __real_pow(double, double);
extern "C" double __real_exp(double);

namespace {

using Key = std::tuple<int, uint64_t, uint64_t>;  // 2: pow(x, y), 1: exp(x)

struct Maths {
    bool replay = false;
    std::map<Key, uint64_t> table;  // the DLL's results under Wine
    long calls = 0;                 // this case
    long disagreements = 0;         // this case: the table's value differs from glibc's
    long misses = 0;                // all cases: arguments the table lacks
};
Maths maths;

uint64_t bits_of(double v) {
    uint64_t b;
    memcpy(&b, &v, sizeof b);
    return b;
}

double from_bits(uint64_t b) {
    double v;
    memcpy(&v, &b, sizeof v);
    return v;
}

double lookup(int kind, double x, double y, double native) {
    ++maths.calls;
    if (!maths.replay) return native;
    const auto it = maths.table.find(Key(kind, bits_of(x), bits_of(y)));
    if (it == maths.table.end()) {
        ++maths.misses;
        return native;
    }
    if (it->second != bits_of(native)) ++maths.disagreements;
    return from_bits(it->second);
}

}  // namespace

extern "C" double __wrap_pow(double x, double y) { return lookup(2, x, y, __real_pow(x, y)); }
extern "C" double __wrap_exp(double x) { return lookup(1, x, 0.0, __real_exp(x)); }

namespace {

bool load_table(const std::string& path, std::string& error) {
    std::string text;
    if (!read_file(path, text)) {
        error = "cannot read " + path;
        return false;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line(text, at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        char name[8];
        uint64_t x = 0, y = 0, r = 0, own = 0;
        if (sscanf(line.c_str(), "%7s", name) != 1) continue;
        if (strcmp(name, "pow") == 0 &&
            sscanf(line.c_str(), "%*s %" SCNx64 " %" SCNx64 " %" SCNx64 " %" SCNx64, &x, &y, &r, &own) == 4) {
            maths.table[Key(2, x, y)] = r;
        } else if (strcmp(name, "exp") == 0 &&
                   sscanf(line.c_str(), "%*s %" SCNx64 " %" SCNx64 " %" SCNx64, &x, &r, &own) == 3) {
            maths.table[Key(1, x, 0)] = r;
        } else {
            error = path + ": bad line '" + line + "'";
            return false;
        }
    }
    return true;
}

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
        case CaseArray::Kind::None:
            break;
    }
    return nullptr;
}

struct Run {
    CaseResult result;
    long calls = 0;
    long disagreements = 0;
};

Run run_case(const Case& c) {
    std::vector<adapter::Owned> owned;
    std::vector<const mxArray*> inputs;
    for (const CaseArray& a : c.inputs) {
        owned.emplace_back(make_input(a));
        inputs.push_back(owned.back().get());
    }
    maths.calls = maths.disagreements = 0;
    adapter::CallResult r = adapter::call(mexFunction, c.nlhs, inputs);
    Run run;
    run.calls = maths.calls;
    run.disagreements = maths.disagreements;
    CaseResult& out = run.result;
    out.name = c.name;
    out.raised = r.raised;
    out.error_id = r.error_id;
    out.error_message = r.error_message;
    out.console = r.console;
    for (const auto& w : r.warnings) out.warnings.emplace_back(w.id, w.message);
    for (const auto& slot : r.outputs) {
        if (!slot) {
            out.outputs.emplace_back();
            continue;
        }
        out.outputs.push_back(case_matrix(mxGetM(slot.get()), mxGetN(slot.get()), adapter::values(slot.get())));
    }
    out.leaked = r.arrays_leaked;
    return run;
}

bool same_array(const CaseArray& a, const CaseArray& b, uint64_t& max_ulp, std::string& why) {
    if (a.kind != b.kind || a.rows != b.rows || a.cols != b.cols || a.values.size() != b.values.size()) {
        why = "shape";
        return false;
    }
    bool same = true;
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (bits_of(a.values[i]) == bits_of(b.values[i])) continue;
        same = false;
        const uint64_t d = ulp_distance(a.values[i], b.values[i]);
        if (d > max_ulp) max_ulp = d;
    }
    if (!same) why = "values";
    return same;
}

// Empty when the two results agree in every bit and character; otherwise
// what differs, with the largest value difference in ulp.
std::string difference(const CaseResult& a, const CaseResult& b, uint64_t& max_ulp) {
    max_ulp = 0;
    std::string what;
    auto note = [&](const std::string& s) { what += (what.empty() ? "" : ", ") + s; };
    if (a.raised != b.raised) note("raised");
    if (a.error_id != b.error_id) note("error id");
    if (a.error_message != b.error_message) note("error message");
    if (a.console != b.console) note("console");
    if (a.warnings != b.warnings) note("warnings");
    if (a.leaked != b.leaked) note("leaked arrays");
    if (a.outputs.size() != b.outputs.size()) {
        note("result count");
    } else {
        for (size_t k = 0; k < a.outputs.size(); ++k) {
            std::string why;
            if (!same_array(a.outputs[k], b.outputs[k], max_ulp, why)) note("result " + std::to_string(k + 1) + " " + why);
        }
    }
    return what;
}

std::string ulp_text(uint64_t u) { return u == UINT64_MAX ? "NaN against a number" : std::to_string(u) + " ulp"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: agree <cases> <windows> <windows, maths recorded> <maths table> <linux out>\n");
        return 2;
    }
    std::vector<Case> cases;
    std::vector<CaseResult> windows, recorded;
    std::string error;
    if (!read_cases(argv[1], cases, error) || !read_results(argv[2], windows, error) ||
        !read_results(argv[3], recorded, error) || !load_table(argv[4], error)) {
        fprintf(stderr, "agree: %s\n", error.c_str());
        return 1;
    }
    if (windows.size() != cases.size() || recorded.size() != cases.size()) {
        fprintf(stderr, "agree: %zu cases but %zu and %zu Windows results\n", cases.size(), windows.size(),
                recorded.size());
        return 1;
    }

    int failures = 0;
    std::vector<CaseResult> linux_results;
    int differing = 0, raised = 0;
    uint64_t worst = 0;
    long total_calls = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        uint64_t ulp = 0;
        if (windows[i].name != c.name) {
            fprintf(stderr, "agree: result %zu is '%s', expected '%s'\n", i, windows[i].name.c_str(), c.name.c_str());
            return 1;
        }
        const std::string recording = difference(windows[i], recorded[i], ulp);
        if (!recording.empty()) {
            printf("FAIL %s: recording pow/exp changed the Windows result (%s)\n", c.name.c_str(), recording.c_str());
            ++failures;
        }

        maths.replay = false;
        const Run native = run_case(c);
        maths.replay = true;
        const long misses_before = maths.misses;
        const Run replayed = run_case(c);
        linux_results.push_back(native.result);
        total_calls += native.calls;
        if (windows[i].raised) ++raised;

        const std::string replay_diff = difference(windows[i], replayed.result, ulp);
        if (!replay_diff.empty() || maths.misses != misses_before) {
            printf("FAIL %s: differs from Linux run with the DLL's pow/exp values (%s; max %s; %ld arguments "
                   "not recorded)\n",
                   c.name.c_str(), replay_diff.c_str(), ulp_text(ulp).c_str(), maths.misses - misses_before);
            ++failures;
        }
        const std::string native_diff = difference(windows[i], native.result, ulp);
        if (!native_diff.empty()) {
            ++differing;
            if (ulp > worst) worst = ulp;
            printf("differs %s: %s; max %s; Windows and glibc pow/exp disagree on %ld of its %ld calls\n",
                   c.name.c_str(), native_diff.c_str(), ulp_text(ulp).c_str(), replayed.disagreements,
                   replayed.calls);
        }
    }
    if (!write_results(argv[5], linux_results, error)) {
        fprintf(stderr, "agree: %s\n", error.c_str());
        return 1;
    }

    long disagree = 0;
    for (const auto& entry : maths.table) {
        const double x = from_bits(std::get<1>(entry.first)), y = from_bits(std::get<2>(entry.first));
        const double native = std::get<0>(entry.first) == 2 ? __real_pow(x, y) : __real_exp(x);
        if (bits_of(native) != entry.second) ++disagree;
    }
    printf("%zu cases (%d raising a host error), %ld pow/exp calls on Linux, %zu distinct arguments on Windows;\n"
           "Windows (the DLL's pow/exp under Wine) and glibc disagree on %ld of those arguments.\n",
           cases.size(), raised, total_calls, maths.table.size(), disagree);
    printf("Windows against Linux: %zu identical, %d differing (largest difference %s).\n",
           cases.size() - differing, differing, ulp_text(worst).c_str());
    printf("Windows against Linux run with the DLL's pow/exp values: %s\n",
           failures ? "DIFFERENCES (see FAIL lines)" : "identical in every bit, console line and message");
    return failures ? 1 : 0;
}
