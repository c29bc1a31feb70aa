// Checks a kernel's .mexa64 results against the native build of the same
// sources and, where given, against the Octave build's, case by case:
//   mexa64_agree_<kernel> <cases> <mexa64 results> <native results out> [<Octave results>]
//
// The native runs go through our adapter (host_adapter + <kernel>_adapter)
// with the current pow and exp (GLIBC_2.29); the .mexa64 file ran under the
// stand-in host with the original ones (GLIBC_2.2.5). Every pow and exp
// call of the native run is wrapped at link time and also made through the
// original entry point: the two must give the same bits on every argument
// the kernels pass, and the two runs must agree in every bit, console line
// and message. So must the Octave build's results (octave_cases.m), but
// for the count of leaked arrays, which Octave does not keep. The calls may
// come from several threads at once (the ensemble function's members).
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/mex_api.h"
#include "standin/adapter_call.h"
#include "standin/cases.h"
#include "tests/mexa64/glibc_entry_points.h"

namespace {

struct EntryPoints {
    std::atomic<long> calls{0};
    std::atomic<long> differing{0};
    char first[160] = "";
};
EntryPoints pow_calls, exp_calls;

double checked(EntryPoints& e, const char* what, double x, double y, double current, double original) {
    ++e.calls;
    if (bits_of(current) != bits_of(original) && e.differing++ == 0)
        snprintf(e.first, sizeof e.first, "%s(%a, %a): %a at GLIBC_2.29, %a at GLIBC_2.2.5", what, x, y, current,
                 original);
    return current;
}

}  // namespace

extern "C" double __wrap_pow(double x, double y) {
    return checked(pow_calls, "pow", x, y, glibc_pow_2_29(x, y), glibc_pow_2_2_5(x, y));
}
extern "C" double __wrap_exp(double x) {
    return checked(exp_calls, "exp", x, 0.0, glibc_exp_2_29(x), glibc_exp_2_2_5(x));
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: mexa64_agree_<kernel> <cases> <mexa64 results> <native results out> "
                        "[<Octave results>]\n");
        return 2;
    }
    std::vector<Case> cases;
    std::vector<CaseResult> shipped, octave;
    std::string error;
    if (!read_cases(argv[1], cases, error) || !read_results(argv[2], shipped, error) ||
        (argc == 5 && !read_results(argv[4], octave, error))) {
        fprintf(stderr, "agree: %s\n", error.c_str());
        return 1;
    }
    if (shipped.size() != cases.size() || (argc == 5 && octave.size() != cases.size())) {
        fprintf(stderr, "agree: %zu cases but %zu .mexa64 and %zu Octave results\n", cases.size(), shipped.size(),
                octave.size());
        return 1;
    }
    int failures = 0, raised = 0;
    std::vector<CaseResult> native;
    long nan_only = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (shipped[i].name != c.name) {
            fprintf(stderr, "agree: result %zu is '%s', expected '%s'\n", i, shipped[i].name.c_str(), c.name.c_str());
            return 1;
        }
        native.push_back(run_adapter_case(mexFunction, c));
        if (shipped[i].raised) ++raised;
        std::vector<std::pair<const char*, CaseResult>> others = {{"native", native.back()}};
        if (!octave.empty()) {
            others.emplace_back("Octave", octave[i]);
            others.back().second.leaked = shipped[i].leaked;
        }
        for (const auto& other : others) {
            const Difference d = difference(shipped[i], other.second);
            if (d.what.empty() && other.second.name == c.name) {
                // Where two NaNs meet, builds at other optimisation levels
                // may keep either one: reported, not failed.
                if (d.nan_patterns) {
                    ++nan_only;
                    printf("NOTE %s: NaN sign or payload differs from the %s result\n", c.name.c_str(), other.first);
                }
                continue;
            }
            ++failures;
            printf("FAIL %s: the .mexa64 result differs from the %s one (%s%s%s; max %s)\n", c.name.c_str(),
                   other.first, other.second.name == c.name ? "" : "case name, ", d.what.c_str(),
                   d.nan_patterns ? (d.what.empty() ? "NaN patterns" : ", NaN patterns") : "",
                   ulp_text(d.max_ulp).c_str());
        }
    }
    if (!write_results(argv[3], native, error)) {
        fprintf(stderr, "agree: %s\n", error.c_str());
        return 1;
    }
    for (const EntryPoints* e : {&pow_calls, &exp_calls})
        if (e->differing) {
            ++failures;
            printf("FAIL %ld of %ld calls differ between the entry points; first %s\n", e->differing.load(),
                   e->calls.load(), e->first);
        }
    printf("%zu cases (%d raising a host error), %ld pow and %ld exp calls with the same bits at GLIBC_2.2.5 and\n"
           "GLIBC_2.29; .mexa64 against native%s: %s",
           cases.size(), raised, pow_calls.calls.load(), exp_calls.calls.load(), octave.empty() ? "" : " and Octave",
           failures ? "DIFFERENCES (see FAIL lines)" : "identical in every bit, console line and message");
    if (nan_only) printf(" (but NaN patterns in %ld comparisons)", nan_only);
    printf("\n");
    return failures ? 1 : 0;
}
