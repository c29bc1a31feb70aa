// Checks a kernel's Windows results against the Linux build of the same
// sources, case by case:
//   wine mexrun.exe <file.mexw64> <cases> <streamed> --stream |
//     agree_<kernel> <cases> <windows> <streamed> <linux results out> [--identical]
//
// The native runs go through our adapter (host_adapter + <kernel>_adapter),
// with pow and exp wrapped at link time. Two runs of every case:
//  - with glibc's pow and exp: the Linux results; a case that differs from
//    Windows is reported with its largest difference in ulp;
//  - in step with the Windows run, each pow and exp call taking the value
//    the DLL's own function returned for the same arguments (the stream on
//    standard input, a case's calls read before the case runs): this run
//    must equal the Windows results bit for bit, so that every difference
//    of the first run is owed to the two runtimes' pow and exp.
// The values are looked up by their arguments, not taken in call order:
// the ensemble function's members call pow and exp from several threads,
// in no fixed order, but each call gives what its arguments give.
// Fails on a difference of the second kind, on a call whose arguments the
// Windows run did not make or on another number of calls, or if streaming
// changed a Windows result; with
// --identical (builds with our own exp and pow, which no wrap sees) also on
// any difference of the first kind. NaNs of another sign or payload are
// reported, not failed, in either mode (see Difference).
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/mex_api.h"
#include "standin/adapter_call.h"
#include "standin/cases.h"

extern "C" double __real_pow(double, double);
extern "C" double __real_exp(double);

namespace {



// One record of the stream: kind 2 pow(x, y), 1 exp(x), 0 end of a case
// (x = its number of calls).
struct Record {
    uint64_t kind, x, y, r;
};

bool next_record(Record& rec) { return fread(&rec, sizeof rec, 1, stdin) == 1; }

struct Maths {
    std::mutex lock;
    bool in_step = false;       // take the Windows values
    bool diverged = false;      // this case: a call the Windows run did not make
    bool stream_ended = false;
    long calls = 0;             // this case
    long disagreements = 0;     // this case: the DLL's value differs from glibc's
    uint64_t windows_calls = 0; // this case, as the Windows run counted them
    std::unordered_map<std::string, uint64_t> values;  // this case's: arguments -> the DLL's result
};
Maths maths;

// Arguments as a key; every NaN alike, whatever its sign or payload: as
// with results, where two NaNs meet the two builds may keep either one.
std::string key_of(uint64_t kind, uint64_t x, uint64_t y) {
    const uint64_t nan = 0x7ff8000000000000ull;
    const uint64_t k[3] = {kind, isnan(from_bits(x)) ? nan : x, isnan(from_bits(y)) ? nan : y};
    return std::string(reinterpret_cast<const char*>(k), sizeof k);
}

// The Windows run's calls of the next case; false if the stream ends first.
bool read_case_from_stream() {
    maths.values.clear();
    Record rec;
    while (next_record(rec)) {
        if (rec.kind == 0) {
            maths.windows_calls = rec.x;
            return true;
        }
        maths.values.emplace(key_of(rec.kind, rec.x, rec.y), rec.r);
    }
    maths.stream_ended = true;
    return false;
}

double next_value(uint64_t kind, double x, double y, double native) {
    std::lock_guard<std::mutex> hold(maths.lock);
    ++maths.calls;
    if (!maths.in_step) return native;
    const auto found = maths.values.find(key_of(kind, bits_of(x), bits_of(y)));
    if (found == maths.values.end()) {
        maths.diverged = true;
        return native;
    }
    if (found->second != bits_of(native)) ++maths.disagreements;
    return from_bits(found->second);
}

}  // namespace

extern "C" double __wrap_pow(double x, double y) { return next_value(2, x, y, __real_pow(x, y)); }
extern "C" double __wrap_exp(double x) { return next_value(1, x, 0.0, __real_exp(x)); }

namespace {

struct Run {
    CaseResult result;
    long calls = 0;
    long disagreements = 0;
};

Run run_case(const Case& c) {
    maths.calls = maths.disagreements = 0;
    Run run;
    run.result = run_adapter_case(mexFunction, c);
    run.calls = maths.calls;
    run.disagreements = maths.disagreements;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const bool identical = argc == 6 && strcmp(argv[5], "--identical") == 0;
    if (argc != 5 && !identical) {
        fprintf(stderr,
                "usage: mexrun.exe ... --stream | agree <cases> <windows> <streamed> <linux out> [--identical]\n");
        return 2;
    }
    std::vector<Case> cases;
    std::vector<CaseResult> windows, streamed;
    std::string error;
    if (!read_cases(argv[1], cases, error) || !read_results(argv[2], windows, error)) {
        fprintf(stderr, "agree: %s\n", error.c_str());
        return 1;
    }
    if (windows.size() != cases.size()) {
        fprintf(stderr, "agree: %zu cases but %zu Windows results\n", cases.size(), windows.size());
        return 1;
    }
    setvbuf(stdin, nullptr, _IOFBF, 1 << 20);

    int failures = 0, differing = 0, raised = 0, nan_cases = 0;
    int unequal = 0;  // with --identical: cases whose Linux results differ
    uint64_t worst = 0;
    double worst_absolute = 0.0;
    long total_calls = 0, total_disagreements = 0;
    std::vector<CaseResult> linux_results;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (windows[i].name != c.name) {
            fprintf(stderr, "agree: result %zu is '%s', expected '%s'\n", i, windows[i].name.c_str(), c.name.c_str());
            return 1;
        }
        if (windows[i].raised) ++raised;

        maths.in_step = false;
        const Run native = run_case(c);
        linux_results.push_back(native.result);
        if (!read_case_from_stream()) {
            printf("FAIL the stream of Windows calls ended at case %s\n", c.name.c_str());
            return 1;
        }
        maths.in_step = true;
        maths.diverged = false;
        const Run in_step = run_case(c);
        const bool same_calls = !maths.diverged && maths.windows_calls == static_cast<uint64_t>(in_step.calls);
        total_calls += in_step.calls;
        total_disagreements += in_step.disagreements;

        const Difference step = difference(windows[i], in_step.result);
        if (!step.what.empty() || !same_calls) {
            printf("FAIL %s: %s\n", c.name.c_str(),
                   !same_calls ? "the Linux run made pow/exp calls the Windows run did not make, or another number of them"
                               : ("differs from the Linux run with the DLL's pow/exp values (" + step.what +
                                  "; max " + ulp_text(step.max_ulp) + ")").c_str());
            ++failures;
        }
        if (step.nan_patterns) {
            ++nan_cases;
            printf("NaN patterns %s: %ld NaN results of another sign or payload than on Linux\n", c.name.c_str(),
                   step.nan_patterns);
        }
        const Difference native_diff = difference(windows[i], native.result);
        if (!native_diff.what.empty()) {
            if (identical) {
                printf("FAIL ");
                ++unequal;
            }
            ++differing;
            if (native_diff.max_ulp > worst) worst = native_diff.max_ulp;
            if (native_diff.max_absolute > worst_absolute) worst_absolute = native_diff.max_absolute;
            printf("differs %s: %s; max %s, absolute %.3g; the DLL's pow/exp and glibc's disagree on %ld of its "
                   "%ld calls\n",
                   c.name.c_str(), native_diff.what.c_str(), ulp_text(native_diff.max_ulp).c_str(),
                   native_diff.max_absolute, in_step.disagreements, in_step.calls);
        }
    }
    Record extra;
    if (next_record(extra)) {
        printf("FAIL the Windows run made more calls than the cases\n");
        ++failures;
    }
    // The stream's run wrote its results at exit, after the last record.
    if (!read_results(argv[3], streamed, error)) {
        fprintf(stderr, "agree: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string d = i < streamed.size() ? difference(windows[i], streamed[i]).what : "missing";
        if (!d.empty() || (i < streamed.size() && difference(windows[i], streamed[i]).nan_patterns)) {
            printf("FAIL %s: streaming pow/exp changed the Windows result (%s)\n", cases[i].name.c_str(), d.c_str());
            ++failures;
        }
    }
    if (!write_results(argv[4], linux_results, error)) {
        fprintf(stderr, "agree: %s\n", error.c_str());
        return 1;
    }

    printf("%zu cases (%d raising a host error), %ld pow/exp calls; the DLL's pow/exp (under Wine) and glibc's\n"
           "disagree on %ld of those calls.\n",
           cases.size(), raised, total_calls, total_disagreements);
    printf("Windows against Linux: %zu identical, %d differing (largest difference %s, absolute %.3g)%s.\n",
           cases.size() - differing, differing, ulp_text(worst).c_str(), worst_absolute,
           identical ? "; every case must be identical" : "");
    if (nan_cases) printf("%d cases with NaN results of another sign or payload (not counted as differing).\n", nan_cases);
    printf("Windows against Linux run with the DLL's pow/exp values: %s\n",
           failures ? "DIFFERENCES (see FAIL lines)"
                    : nan_cases ? "identical in every value, console line and message"
                                : "identical in every bit, console line and message");
    if (identical)
        printf("Windows against the Linux build, which must be identical: %s\n",
               unequal ? "DIFFERENCES (see FAIL lines)" : "identical in every value, console line and message");
    return failures || unequal ? 1 : 0;
}
