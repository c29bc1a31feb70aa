// Bit-identity check of the kernels' cores: thousands of random calls per
// kernel, each result hashed bit by bit (console lines included), one hash
// per kernel. Built from the sources of two commits, equal hashes show that
// a change kept every bit; bitcheck.sh does that.
//
//   bitcheck [calls per kernel] [--any-nan]
//
// --any-nan hashes every NaN alike, whatever its sign and payload: IEEE 754
// leaves to the implementation which NaN a sum of two NaNs keeps, and
// compilers order such operands as they see fit.
//
// Compiles against the cores alone (no host), so it builds at any commit
// whose drivers keep their signatures.
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kelvora/catchment.h"
#include "ombrith/cascade.h"
#include "varnhal/heun.h"

namespace {

bool any_nan = false;  // hash every NaN alike

// FNV-1a over bytes.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        for (size_t k = 0; k < n; ++k) h = (h ^ c[k]) * 1099511628211ull;
    }
    void doubles(const std::vector<double>& v) {
        for (double x : v) value(any_nan && isnan(x) ? NAN : x);
    }
    template <typename T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
};

Hash* console = nullptr;  // where kelvora's console lines go (single-threaded tool)
long console_lines = 0;

// How many calls took each telling path, so that a reader sees the cases
// reach them.
struct Tally {
    long stopped = 0, nonfinite = 0, forced = 0, stalled = 0;
};

bool any_nonfinite(const std::vector<double>& v) {
    for (double x : v)
        if (!isfinite(x)) return true;
    return false;
}

// splitmix64: a fixed stream on every machine.
struct Random {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
    double in(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double log_in(double lo, double hi) { return lo * pow(hi / lo, uniform()); }
    bool chance(double p) { return uniform() < p; }
    int32_t count(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(next() % (uint64_t)(hi - lo + 1)); }
    // One of a few telling values, or a draw from [lo, hi].
    double pick(double lo, double hi, std::initializer_list<double> special, double p_special) {
        if (special.size() && chance(p_special)) return special.begin()[next() % special.size()];
        return in(lo, hi);
    }
};

// A day's precipitation: mostly dry, some storms, the odd flood.
double rain(Random& r) {
    if (r.chance(0.55)) return 0.0;
    if (r.chance(0.02)) return r.in(100, 3000);  // hundreds of increments
    return -log(1.0 - r.uniform()) * r.in(1, 15);
}

uint64_t check_kelvora(int calls, Tally& tally) {
    Random r{1};
    Hash hash;
    console = &hash;
    for (int c = 0; c < calls; ++c) {
        const int32_t days = r.chance(0.05) ? r.count(0, 1) : r.count(1, 400);
        double p[13];
        p[0] = r.in(1, 150);                                      // uztwm
        p[1] = r.in(1, 150);                                      // uzfwm
        p[2] = r.pick(0.1, 0.75, {0.0, 1.0, 1.2}, 0.03);          // uzk
        p[3] = r.pick(0, 0.1, {0.0}, 0.1);                        // pctim
        p[4] = r.pick(0, 0.4, {0.0}, 0.1);                        // adimp
        p[5] = r.pick(1, 350, {0.0, -3.0}, 0.05);                 // zperc
        p[6] = r.pick(0, 5, {0.0, 1.0, 2.0, 3.0}, 0.3);           // rexp
        p[7] = r.in(1, 500);                                      // lztwm
        p[8] = r.in(1, 1000);                                     // lzfsm
        p[9] = r.in(1, 1000);                                     // lzfpm
        p[10] = r.pick(0.01, 0.35, {0.0, 1.0, 1.5}, 0.03);        // lzsk
        p[11] = r.pick(0.001, 0.05, {0.0, 1.0, 2.0}, 0.03);       // lzpk
        p[12] = r.pick(0, 0.8, {0.0, 1.0}, 0.1);                  // pfree
        double contents[6];
        const double caps[6] = {p[0], p[1], p[7], p[8], p[9], p[0] + p[7]};
        // Mostly within the capacities; now and then over them, which may
        // end in a deficiency stop.
        for (int j = 0; j < 6; ++j) contents[j] = r.chance(0.1) ? 0.0 : caps[j] * r.in(0, r.chance(0.1) ? 1.3 : 1.0);
        std::vector<double> forcing(5 * static_cast<size_t>(days));
        for (int32_t d = 0; d < days; ++d) {
            forcing[d] = r.chance(0.1) ? 0.0 : r.in(0, 12);
            for (int k = 1; k <= 4; ++k) forcing[k * days + d] = r.chance(0.5) ? 0.0 : rain(r) / 4;
        }
        if (days > 0 && r.chance(0.01)) forcing[r.next() % forcing.size()] = NAN;
        std::vector<double> quick(4 * days), daily(6 * days), base(4 * days);
        const CatchmentStop stop =
            run_catchment(days, p, contents, forcing.data(), quick.data(), daily.data(), base.data());
        hash.value(stop.day);
        hash.value(stop.substep);
        tally.stopped += stop.day != 0;
        tally.nonfinite += stop.day == 0 && (any_nonfinite(quick) || any_nonfinite(daily));
        if (stop.day == 0) {
            hash.doubles(quick);
            hash.doubles(daily);
            hash.doubles(base);
        }
    }
    console = nullptr;
    return hash.h;
}

uint64_t check_ombrith(int calls, Tally& tally) {
    Random r{2};
    Hash hash;
    for (int c = 0; c < calls; ++c) {
        const int32_t days = r.chance(0.05) ? 0 : r.count(1, 800);
        double k[3], s[3];
        for (int j = 0; j < 3; ++j) {
            k[j] = r.pick(0.01, 0.99, {0.0, 0.5, 1.0, 1.2, -0.1}, 0.05);
            s[j] = r.chance(0.3) ? 0.0 : r.in(0, 200);
        }
        std::vector<double> inflow(4 * static_cast<size_t>(days));
        for (double& q : inflow) q = r.chance(0.6) ? 0.0 : rain(r);
        if (days > 0 && r.chance(0.01)) inflow[r.next() % inflow.size()] = NAN;
        std::vector<double> routed(inflow.size(), -1.0);
        double final_contents[3] = {-1, -1, -1};
        route_cascade(days, inflow.data(), s, k, routed.data(), final_contents);
        hash.doubles(routed);
        hash.bytes(final_contents, sizeof final_contents);
        tally.nonfinite += any_nonfinite(routed);
    }
    return hash.h;
}

double shape(Random& r) {
    return r.pick(-20, 20, {0.0, 1e-7, -1e-7, 1e-6, -1e-6, 50.0, -50.0, 299.0, -301.0, -1000.0, 1000.0}, 0.2);
}

uint64_t check_varnhal(int calls, Tally& tally) {
    Random r{3};
    Hash hash;
    for (int c = 0; c < calls; ++c) {
        const int32_t n = r.chance(0.03) ? 1 : r.count(2, 60);
        std::vector<double> times(n), P(n), Ep(n);
        double t = r.in(-5, 5);
        for (int32_t i = 0; i < n; ++i) {
            times[i] = t;
            // Mostly days; some uneven, equal or backward steps.
            t += r.chance(0.9) ? 1.0 : r.pick(0, 3, {0.0, -0.5, 1e-9}, 0.3);
            P[i] = rain(r) / (r.chance(0.5) ? 1 : 4);
            Ep[i] = r.chance(0.05) ? -r.in(0, 1) : r.in(0, 6);
        }
        // Now and then a non-finite forcing value, whose NaN spreads.
        if (n > 1 && r.chance(0.03)) (r.chance(0.5) ? P : Ep)[r.next() % (n - 1)] = r.chance(0.7) ? NAN : INFINITY;
        const double Imax = r.pick(0.2, 5, {0.0, -1.0}, 0.15);
        const double Sumax = r.in(20, 500);
        const FourStoreModel model = make_model(P.data(), Ep.data(), Imax, Sumax, r.in(0, 10), shape(r), shape(r),
                                                shape(r), r.pick(0.5, 20, {0.0}, 0.01), r.pick(5, 200, {0.0}, 0.01));
        std::vector<double> abstol(kStates);
        for (double& a : abstol) a = r.chance(0.05) ? 0.0 : r.log_in(1e-8, 1e-3);
        const double max_step = r.pick(0.05, 2, {1.0}, 0.3);
        const StepOptions options{r.pick(1e-3, 1, {0.1, 5.0}, 0.3),
                                  max_step,
                                  r.chance(0.1) ? r.pick(0, 0, {0.5, 0.1, 2.0 * max_step}, 1) : r.log_in(1e-9, 1e-3),
                                  r.chance(0.3) ? 1e-4 : r.log_in(1e-6, 1e-2),
                                  abstol.data(),
                                  r.pick(0.5, 4, {1.0, 2.0, 3.0}, 0.6)};
        const double initial[kStates] = {r.pick(-0.1, Imax > 0 ? 1.2 * Imax : 1, {0.0}, 0.2),
                                         r.pick(-5, 1.2 * Sumax, {0.0}, 0.1), r.in(0, 50), r.in(0, 300),
                                         r.pick(0, 100, {0.0}, 0.5)};
        std::vector<double> out(kStates * static_cast<size_t>(n), -1.0);
        const IntegrationReport rep = integrate_series(n, times.data(), initial, model, options, out.data());
        hash.doubles(out);
        tally.nonfinite += any_nonfinite(out);
        tally.forced += rep.forced > 0;
        tally.stalled += rep.stalled;
        hash.value(rep.forced);
        hash.value(rep.stalled);
        if (rep.forced) {
            hash.value(rep.first_forced_interval);
            hash.value(rep.first_forced_time);
        }
        if (rep.stalled) {
            hash.value(rep.stalled_interval);
            hash.value(rep.stalled_time);
            hash.value(rep.stalled_step);
        }
    }
    return hash.h;
}

}  // namespace

// kelvora's console lines join its hash.
extern "C" int mexPrintf(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (console) console->bytes(text, strlen(text));
    ++console_lines;
    return length;
}

int main(int argc, char** argv) {
    const int calls = argc > 1 ? atoi(argv[1]) : 10000;
    any_nan = argc > 2 && strcmp(argv[2], "--any-nan") == 0;
    Tally k, o, v;
    printf("kelvora %d calls: %016llx\n", calls, (unsigned long long)check_kelvora(calls, k));
    printf("ombrith %d calls: %016llx\n", calls, (unsigned long long)check_ombrith(calls, o));
    printf("varnhal %d calls: %016llx\n", calls, (unsigned long long)check_varnhal(calls, v));
    fprintf(stderr,
            "paths: kelvora %ld deficiency stops, %ld console lines, %ld with non-finite results; "
            "ombrith %ld with non-finite results; varnhal %ld with forced steps, %ld stalled, %ld with "
            "non-finite results\n",
            k.stopped, console_lines, k.nonfinite, o.nonfinite, v.forced, v.stalled, v.nonfinite);
    return 0;
}
