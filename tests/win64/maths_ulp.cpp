// Error of the pow and exp that a Windows deliverable calls, measured on the
// arguments it called them with (the maths table that mexrun.exe records
// from the DLL's import slots under Wine), against MPFR at 256 bits:
//   maths_ulp <kernel> <maths table>
// Reports, for the DLL's functions, glibc's and the cross-compiler's own
// replacements: the largest error in ulp of the exact value and how many
// results are not the correctly rounded one. Fails if a DLL result is more
// than 1 ulp from the correctly rounded value.
#include <inttypes.h>
#include <math.h>
#include <mpfr.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "standin/cases.h"

namespace {


struct Entry {
    bool is_pow;
    double x, y;
    double dll, own;
};

struct Stats {
    long count = 0;
    long not_rounded = 0;     // not the correctly rounded double
    long beyond_one = 0;      // more than 1 ulp from the correctly rounded double
    double max_error = 0.0;   // in ulp of the exact value
    double worst_x = 0.0, worst_y = 0.0;
};

// Exact value to 256 bits, its correctly rounded double, and the error of r
// in ulp of the exact value (0 for an identical special value).
struct Measure {
    mpfr_t exact, diff, ulp;
    Measure() {
        mpfr_inits2(256, exact, diff, ulp, (mpfr_ptr)0);
    }
    ~Measure() { mpfr_clears(exact, diff, ulp, (mpfr_ptr)0); }

    void set(const Entry& e) {
        mpfr_t x, y;
        mpfr_inits2(53, x, y, (mpfr_ptr)0);
        mpfr_set_d(x, e.x, MPFR_RNDN);
        mpfr_set_d(y, e.y, MPFR_RNDN);
        if (e.is_pow)
            mpfr_pow(exact, x, y, MPFR_RNDN);
        else
            mpfr_exp(exact, x, MPFR_RNDN);
        mpfr_clears(x, y, (mpfr_ptr)0);
    }

    double rounded() const { return mpfr_get_d(exact, MPFR_RNDN); }

    double error_ulp(double r) {
        const double cr = rounded();
        if (mpfr_nan_p(exact)) return isnan(r) ? 0.0 : INFINITY;
        if (isinf(cr) || isnan(r) || isinf(r)) return (r == cr) ? 0.0 : INFINITY;
        // ulp of the exact value: 2^(e-53) for |exact| in [2^(e-1), 2^e), at least 2^-1074.
        long e = mpfr_zero_p(exact) ? -1074 + 53 : mpfr_get_exp(exact);
        if (e - 53 < -1074) e = -1074 + 53;
        mpfr_set_ui_2exp(ulp, 1, e - 53, MPFR_RNDN);
        mpfr_set_d(diff, r, MPFR_RNDN);
        mpfr_sub(diff, diff, exact, MPFR_RNDN);
        mpfr_abs(diff, diff, MPFR_RNDN);
        mpfr_div(diff, diff, ulp, MPFR_RNDN);
        return mpfr_get_d(diff, MPFR_RNDN);
    }
};

void account(Stats& s, Measure& m, const Entry& e, double r) {
    ++s.count;
    const double err = m.error_ulp(r);
    const uint64_t from_rounded = ulp_distance(r, m.rounded());
    if (from_rounded != 0) ++s.not_rounded;
    if (from_rounded > 1) ++s.beyond_one;
    if (err > s.max_error) {
        s.max_error = err;
        s.worst_x = e.x;
        s.worst_y = e.y;
    }
}

void report(const char* function, const char* who, const Stats& s) {
    if (s.count == 0) return;
    char where[96];
    if (strcmp(function, "pow") == 0)
        snprintf(where, sizeof where, "pow(%.17g, %.17g)", s.worst_x, s.worst_y);
    else
        snprintf(where, sizeof where, "exp(%.17g)", s.worst_x);
    printf("  %-3s %-34s max error %.3f ulp at %s; %ld of %ld not correctly rounded, %ld beyond 1 ulp\n", function,
           who, s.max_error, where, s.not_rounded, s.count, s.beyond_one);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: maths_ulp <kernel> <maths table>\n");
        return 2;
    }
    std::string text;
    if (!read_file(argv[2], text)) {
        fprintf(stderr, "maths_ulp: cannot read %s\n", argv[2]);
        return 1;
    }
    std::vector<Entry> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line(text, at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        uint64_t x = 0, y = 0, r = 0, own = 0;
        if (sscanf(line.c_str(), "pow %" SCNx64 " %" SCNx64 " %" SCNx64 " %" SCNx64, &x, &y, &r, &own) == 4)
            entries.push_back({true, from_bits(x), from_bits(y), from_bits(r), from_bits(own)});
        else if (sscanf(line.c_str(), "exp %" SCNx64 " %" SCNx64 " %" SCNx64, &x, &r, &own) == 3)
            entries.push_back({false, from_bits(x), 0.0, from_bits(r), from_bits(own)});
        else {
            fprintf(stderr, "maths_ulp: bad line '%s'\n", line.c_str());
            return 1;
        }
    }

    Stats dll[2], glibc[2], own[2];  // [0] exp, [1] pow
    Measure m;
    for (const Entry& e : entries) {
        m.set(e);
        const int f = e.is_pow ? 1 : 0;
        account(dll[f], m, e, e.dll);
        account(glibc[f], m, e, e.is_pow ? pow(e.x, e.y) : exp(e.x));
        account(own[f], m, e, e.own);
    }

    printf("%s: %zu distinct pow/exp arguments from the DLL's calls under Wine, against MPFR (256 bits)\n", argv[1],
           entries.size());
    const char* names[2] = {"exp", "pow"};
    for (int f = 1; f >= 0; --f) {
        report(names[f], "DLL (system C runtime, Wine)", dll[f]);
        report(names[f], "glibc", glibc[f]);
        report(names[f], "MinGW-w64 replacement (libmingwex)", own[f]);
    }
    const long bad = dll[0].beyond_one + dll[1].beyond_one;
    if (entries.empty()) printf("  (the kernel calls neither pow nor exp)\n");
    if (bad) printf("FAIL: %ld DLL results more than 1 ulp from the correctly rounded value\n", bad);
    return bad ? 1 : 0;
}
