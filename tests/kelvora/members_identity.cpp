// Every member of run_catchments is its own single call, bit for bit:
// random batches of members (one forcing, each member its own parameters and
// contents) go through run_catchments and, member by member, through
// run_catchment; their results, stops and console lines must be equal in
// every byte, the parts of the series a stop leaves unwritten included.
//
//   members_identity [members] [seed]
//
// Prints how many members took each telling path, a hash of all results
// (equal in builds that agree), and every member that differs; exits 1 if
// any does. Built at the test build's flags and again at -O0 and -O2.
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/format_text.h"
#include "kelvora/catchments.h"
#include "standin/random.h"

namespace {

// What single calls print (this tool is single-threaded).
std::string* single_console = nullptr;

const double kNonFinite[] = {NAN, -NAN, INFINITY, -INFINITY};

double non_finite(Random& r) { return kNonFinite[r.next() % 4]; }

// A sub-step's precipitation: mostly dry, some storms, the odd flood of
// hundreds of increments.
double rain(Random& r) {
    if (r.chance(0.55)) return 0.0;
    if (r.chance(0.004)) return r.between(300, 3000);
    return -log(1.0 - r.uniform()) * r.between(1, 15);
}

struct Member {
    double params[13];
    double contents[6];
};

Member random_member(Random& r) {
    Member m;
    double* p = m.params;
    p[0] = r.between(1, 150);                                      // uztwm
    p[1] = r.between(1, 150);                                      // uzfwm
    p[2] = r.pick(0.1, 0.75, {0.0, 1.0, 1.2}, 0.03);          // uzk
    p[3] = r.pick(0, 0.1, {0.0}, 0.1);                        // pctim
    p[4] = r.pick(0, 0.4, {0.0}, 0.1);                        // adimp
    p[5] = r.pick(1, 350, {0.0, -3.0}, 0.05);                 // zperc
    p[6] = r.pick(0, 5, {0.0, 1.0, 2.0, 3.0}, 0.3);           // rexp
    p[7] = r.between(1, 500);                                      // lztwm
    p[8] = r.between(1, 1000);                                     // lzfsm
    p[9] = r.between(1, 1000);                                     // lzfpm
    p[10] = r.pick(0.01, 0.35, {0.0, 1.0, 1.5}, 0.03);        // lzsk
    p[11] = r.pick(0.001, 0.05, {0.0, 1.0, 2.0}, 0.03);       // lzpk
    p[12] = r.pick(0, 0.8, {0.0, 1.0}, 0.1);                  // pfree
    const double caps[6] = {p[0], p[1], p[7], p[8], p[9], p[0] + p[7]};
    for (int j = 0; j < 6; ++j) m.contents[j] = r.chance(0.1) ? 0.0 : caps[j] * r.uniform();
    // Now and then a lower zone over its capacities, which ends in a
    // deficiency stop at the first sub-step that percolates before
    // baseflow has drained the excess: at different points for different
    // members of one forcing.
    if (r.chance(0.25)) {
        for (int j = 2; j < 5; ++j) m.contents[j] = caps[j] * r.between(1, 1.3);
        if (r.chance(0.5)) m.contents[1] = 0.0;
    }
    if (r.chance(0.01)) p[r.next() % 13] = non_finite(r);
    if (r.chance(0.005)) m.contents[r.next() % 6] = non_finite(r);
    return m;
}

// FNV-1a over bytes.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (size_t k = 0; k < n; ++k) h = (h ^ c[k]) * 1099511628211ull;
    }
};

// Series filled with a pattern that no result has, so that a write past a
// member's stop shows.
std::vector<double> unwritten(size_t n) {
    const uint64_t pattern = 0xc3dead000000beefull;  // finite, so never alike to a NaN
    double x;
    memcpy(&x, &pattern, sizeof x);
    return std::vector<double>(n, x);
}

struct Tally {
    long members = 0, batches = 0, stopped = 0, warned = 0, floods = 0, nonfinite_inputs = 0;
    long staggered_batches = 0;  // batches whose members stopped at two or more different points
    long nan_patterns = 0;  // equal but for which NaN a result holds
    long differing = 0;
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Equal bits, or both NaN: which NaN an operation on two NaNs keeps is the
// compiler's choice of operand order (IEEE 754 leaves it open), and two
// compilations of one sum may choose differently.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(isnan(a[i]) && isnan(b[i]))) return false;
    return true;
}

// Where two series first differ, for the report.
std::string first_difference(const char* name, const std::vector<double>& alone, const std::vector<double>& together) {
    for (size_t i = 0; i < alone.size(); ++i)
        if (memcmp(&alone[i], &together[i], sizeof(double)) != 0) {
            char text[160];
            snprintf(text, sizeof text, "; %s[%zu] %a alone, %a together", name, i, alone[i], together[i]);
            return text;
        }
    return "";
}

// One run_catchments call's results.
struct Together {
    std::vector<std::vector<double>> quick, daily, base;
    std::vector<CatchmentStop> stops;
    std::vector<CatchmentConsole> console;
};

Together together(CatchmentLanes lanes, bool with_console, int32_t days, const std::vector<const double*>& params,
                  const std::vector<const double*>& contents, const std::vector<double>& forcing) {
    const size_t members = params.size(), n = static_cast<size_t>(days);
    Together t{std::vector<std::vector<double>>(members, unwritten(4 * n)),
               std::vector<std::vector<double>>(members, unwritten(6 * n)),
               std::vector<std::vector<double>>(members, unwritten(4 * n)),
               std::vector<CatchmentStop>(members, CatchmentStop{-1, -1}), std::vector<CatchmentConsole>(members)};
    std::vector<double*> quick(members), daily(members), base(members);
    for (size_t m = 0; m < members; ++m) {
        quick[m] = t.quick[m].data();
        daily[m] = t.daily[m].data();
        base[m] = t.base[m].data();
    }
    run_catchments_in(lanes, static_cast<int32_t>(members), days, params.data(), contents.data(), forcing.data(),
                      quick.data(), daily.data(), base.data(), t.stops.data(), with_console ? t.console.data() : nullptr);
    return t;
}

void check_batch(Random& r, Tally& tally, Hash& hash) {
    const int32_t days = r.chance(0.05) ? r.count(0, 1) : r.count(1, 400);
    const int32_t members = r.chance(0.1) ? r.count(1, 3) : r.count(4, 24);
    const size_t n = static_cast<size_t>(days);

    std::vector<double> forcing(5 * n);
    bool flood = false;
    for (size_t d = 0; d < n; ++d) {
        forcing[d] = r.chance(0.1) ? 0.0 : r.between(0, 12);
        for (size_t k = 1; k <= 4; ++k) {
            forcing[k * n + d] = r.chance(0.5) ? 0.0 : rain(r);
            flood = flood || forcing[k * n + d] > 1000;
        }
    }
    const bool nonfinite_forcing = days > 0 && r.chance(0.03);
    if (nonfinite_forcing) forcing[r.next() % forcing.size()] = non_finite(r);

    std::vector<Member> batch(members);
    for (Member& m : batch) m = random_member(r);

    std::vector<const double*> params(members), contents(members);
    for (int32_t m = 0; m < members; ++m) {
        params[m] = batch[m].params;
        contents[m] = batch[m].contents;
    }
    // All members at once: in the SSE2 lanes, in the AVX2 lanes where the
    // processor has them, and without consoles.
    const Together sse2 = together(CatchmentLanes::sse2, true, days, params, contents, forcing);
    const Together best = together(CatchmentLanes::best, true, days, params, contents, forcing);
    const Together quiet = together(CatchmentLanes::best, false, days, params, contents, forcing);

    // Each member alone.
    std::vector<int64_t> stop_points;
    for (int32_t m = 0; m < members; ++m) {
        std::vector<double> q = unwritten(4 * n), dl = unwritten(6 * n), b = unwritten(4 * n);
        std::string text;
        single_console = &text;
        const CatchmentStop stop = run_catchment(days, batch[m].params, batch[m].contents, forcing.data(), q.data(),
                                                 dl.data(), b.data());
        single_console = nullptr;

        bool equal = true, nan_patterns = false;
        for (const Together* t : {&best, &sse2, &quiet}) {
            equal = equal && stop.day == t->stops[m].day && stop.substep == t->stops[m].substep &&
                    same(q, t->quick[m]) && same(dl, t->daily[m]) && same(b, t->base[m]) &&
                    (t == &quiet ? t->console[m].text.empty() : text == t->console[m].text);
            nan_patterns = nan_patterns ||
                           !(same_bits(q, t->quick[m]) && same_bits(dl, t->daily[m]) && same_bits(b, t->base[m]));
        }
        tally.nan_patterns += equal && nan_patterns;
        if (!equal) {
            ++tally.differing;
            const Together& t = best;
            if (tally.differing <= 10)
                printf("member %d of batch %ld (%d members, %d days) differs: stop %d.%d alone, %d.%d together%s%s%s%s\n",
                       m, tally.batches, members, days, stop.day, stop.substep, t.stops[m].day, t.stops[m].substep,
                       first_difference("quick", q, t.quick[m]).c_str(),
                       first_difference("daily", dl, t.daily[m]).c_str(),
                       first_difference("base", b, t.base[m]).c_str(),
                       text == t.console[m].text ? "" : "; console lines differ (best lanes)");
        }
        hash.bytes(&stop, sizeof stop);
        hash.bytes(q.data(), q.size() * sizeof(double));
        hash.bytes(dl.data(), dl.size() * sizeof(double));
        hash.bytes(b.data(), b.size() * sizeof(double));
        hash.bytes(text.data(), text.size());

        ++tally.members;
        if (stop.day != 0) {
            ++tally.stopped;
            const int64_t point = 4 * int64_t{stop.day} + stop.substep;
            bool seen = false;
            for (int64_t p : stop_points) seen = seen || p == point;
            if (!seen) stop_points.push_back(point);
        }
        tally.warned += !text.empty() && text.compare(0, 4, "defr") != 0;
        tally.floods += flood;
        bool nonfinite = nonfinite_forcing;
        for (double x : batch[m].params) nonfinite = nonfinite || !isfinite(x);
        for (double x : batch[m].contents) nonfinite = nonfinite || !isfinite(x);
        tally.nonfinite_inputs += nonfinite;
    }
    tally.staggered_batches += stop_points.size() >= 2;
    ++tally.batches;
}

}  // namespace

extern "C" int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    if (single_console) *single_console += text;
    return static_cast<int>(text.size());
}

int main(int argc, char** argv) {
    const long wanted = argc > 1 ? atol(argv[1]) : 100000;
    Random r{argc > 2 ? strtoull(argv[2], nullptr, 10) : 11};
    Tally tally;
    Hash hash;
    while (tally.members < wanted) check_batch(r, tally, hash);
    printf("%ld members in %ld batches: %ld stopped (%ld batches with stops at different points), %ld with rate "
           "warnings,\n%ld in batches with a flood of more than 64 increments, %ld with NaN or infinite inputs\n",
           tally.members, tally.batches, tally.stopped, tally.staggered_batches, tally.warned, tally.floods,
           tally.nonfinite_inputs);
    printf("hash %016llx; %ld members equal but for the sign or payload of a NaN\n", (unsigned long long)hash.h,
           tally.nan_patterns);
    if (tally.differing) {
        printf("%ld members differ from their single calls\n", tally.differing);
        return 1;
    }
    const bool avx2 = strcmp(catchment_lanes_taken(CatchmentLanes::best), "avx2") == 0;
    printf("every member equals its single call, bit for bit but for which NaN, in the SSE2 lanes%s\n",
           avx2 ? " and the AVX2 lanes" : " (the AVX2 lanes not run: this processor has no AVX2)");
    return 0;
}
