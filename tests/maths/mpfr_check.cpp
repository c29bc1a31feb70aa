// exact_exp and exact_pow against MPFR: every result must be the correctly
// rounded double (to nearest, ties to even) of the exact value, which MPFR
// computes at 256 bits. Three sources of arguments:
//   mpfr_check random <count> [--seed S] [--threads T]
//       <count> arguments drawn over the whole range of both functions, in
//       families (any bit pattern, results in range, x near 1, ...); each
//       argument depends on the seed and its index alone, so any split over
//       threads checks the same ones;
//   mpfr_check hard [--search N] [--threads T]
//       arguments hard to round: exact results and exact ties of pow,
//       arguments built so that the result lies within a tiny fraction of an
//       ulp of a midpoint, the limits of overflow and underflow, and the
//       closest to a midpoint among N random candidates of each function;
//   mpfr_check kernels <basin folder> [--days D] [--sets K] [--threads T]
//       every distinct argument the kernels meet running the basins
//       (mpfr_kernel_arguments.cpp);
//   mpfr_check cases <folder> [--threads T]
//       the published hard cases of a folder of lists (one case a line: the
//       inputs' bits in hex, then, where the list gives one, the result),
//       files exp_*.txt and pow_*.txt; each result against MPFR, and MPFR
//       against the list's.
// Each takes --path best|portable|fma|pairs|fours|all (exact_paths.h,
// exact_lanes.h): the functions as the process chooses them, one build
// forced, lanes of four arguments at a time, or every path the processor
// runs, each against the one MPFR value (MPFR is nearly all of the time);
// a single path the processor cannot run is skipped (exit status 77). Prints, per family, the arguments
// checked and those misrounded (the first of each in full, as hexadecimal
// doubles); fails on any.
#include <dirent.h>
#include <inttypes.h>
#include <math.h>
#include <mpfr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "maths/bits.h"
#include "maths/exact_lanes.h"
#include "maths/exact_math.h"
#include "maths/exact_paths.h"
#include "tests/maths/mpfr_check.h"

namespace {

// A counter-based generator: the n-th value of a stream is a function of
// (seed, stream, n) alone.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
struct Stream {
    uint64_t state;
    Stream(uint64_t seed, uint64_t family, uint64_t index)
        : state(mix(mix(seed ^ (family << 56)) + index * 0x9e3779b97f4a7c15ull)) {}
    uint64_t next() { return mix(state += 0x9e3779b97f4a7c15ull); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
    double in(double low, double high) { return low + (high - low) * unit(); }
    double sign() { return (next() & 1) ? -1.0 : 1.0; }
};

struct Argument {
    bool is_pow;
    double x, y;
};

// The exact value at 256 bits, and the correctly rounded double.
struct Oracle {
    mpfr_t x, y, v, t;
    Oracle() {
        mpfr_inits2(53, x, y, (mpfr_ptr)0);
        mpfr_inits2(256, v, t, (mpfr_ptr)0);
    }
    ~Oracle() { mpfr_clears(x, y, v, t, (mpfr_ptr)0); }
    Oracle(const Oracle&) = delete;
    Oracle& operator=(const Oracle&) = delete;

    // v = exp(x) or pow(x, y); the ternary value says on which side the exact value lies.
    int evaluate(const Argument& a) {
        mpfr_set_d(x, a.x, MPFR_RNDN);
        mpfr_set_d(y, a.y, MPFR_RNDN);
        return a.is_pow ? mpfr_pow(v, x, y, MPFR_RNDN) : mpfr_exp(v, x, MPFR_RNDN);
    }

    // Bits a double has at v's magnitude (53 for normal numbers, fewer for
    // subnormal ones; 0 or less below half the smallest subnormal).
    long double_bits() const {
        const long e = mpfr_get_exp(v);  // |v| in [2^(e-1), 2^e)
        return std::min(53L, e + 1074);
    }

    double correctly_rounded(const Argument& a) {
        const int ternary = evaluate(a);
        if (mpfr_nan_p(v)) return NAN;
        // A 256-bit value on a midpoint of two doubles whose exact value is not:
        // the exact value's side decides, not the tie rule.
        if (ternary != 0 && mpfr_regular_p(v) && mpfr_min_prec(v) == double_bits() + 1)
            return mpfr_get_d(v, ternary > 0 ? MPFR_RNDD : MPFR_RNDU);
        return mpfr_get_d(v, MPFR_RNDN);
    }

    // How far the exact value lies from the nearest midpoint, in ulp
    // (0.5: on a double; 0: on a midpoint). 1 for results out of range.
    double midpoint_distance(const Argument& a) {
        evaluate(a);
        if (!mpfr_regular_p(v) || double_bits() < 1 || mpfr_get_exp(v) > 1024) return 1.0;
        // t = |v| / ulp, its fraction against 1/2.
        mpfr_abs(t, v, MPFR_RNDN);
        mpfr_mul_2si(t, t, double_bits() - mpfr_get_exp(v), MPFR_RNDN);
        mpfr_frac(t, t, MPFR_RNDN);
        mpfr_sub_d(t, t, 0.5, MPFR_RNDN);
        return fabs(mpfr_get_d(t, MPFR_RNDN));
    }
};

bool same(double got, double want) { return bits_of(got) == bits_of(want) || (isnan(got) && isnan(want)); }

// Which of our functions are checked (--path).
enum class Path { best, portable, fma, pairs, fours };
const char* const path_names[] = {"best", "portable", "fma", "pairs", "fours"};
// Set once in main, before any thread starts.
std::vector<Path> paths_checked = {Path::best};

// The lanes of one function among a[0..n) (n <= 4), four at a time, the
// spare lanes on copies of the first.
void lanes_of(Path path, bool is_pow, const Argument* a, int n, double* out) {
    double x[4], y[4], r[4];
    int at[4], count = 0;
    for (int i = 0; i < n; ++i)
        if (a[i].is_pow == is_pow) {
            at[count] = i;
            x[count] = a[i].x;
            y[count] = a[i].y;
            ++count;
        }
    if (count == 0) return;
    for (int k = count; k < 4; ++k) x[k] = x[0], y[k] = y[0];
    const ExactLanes lanes = path == Path::pairs ? ExactLanes::pairs : ExactLanes::fours;
    if (is_pow)
        exact_pow_four_in(lanes, x, y, r);
    else
        exact_exp_four_in(lanes, x, r);
    for (int k = 0; k < count; ++k) out[at[k]] = r[k];
}

// Our results for a[0..n), n <= 4, on one path.
void ours(Path path, const Argument* a, int n, double* out) {
    if (path == Path::pairs || path == Path::fours) {
        lanes_of(path, false, a, n, out);
        lanes_of(path, true, a, n, out);
        return;
    }
    const ExactPath forced = path == Path::fma ? ExactPath::fma : ExactPath::portable;
    for (int i = 0; i < n; ++i) {
        if (path == Path::best)
            out[i] = a[i].is_pow ? exact_pow(a[i].x, a[i].y) : exact_exp(a[i].x);
        else
            out[i] = a[i].is_pow ? exact_pow_in(forced, a[i].x, a[i].y) : exact_exp_in(forced, a[i].x);
    }
}

// The tally of one family, shared by the threads that check it.
struct Tally {
    std::string name;
    std::atomic<int64_t> checked{0}, misrounded{0};
    std::mutex lock;
    std::vector<std::string> shown;
    explicit Tally(std::string n) : name(std::move(n)) {}
    // where: the path that gave got, or null where one path is checked.
    void fail(const Argument& a, double got, double want, const char* where = nullptr) {
        ++misrounded;
        char line[256];
        const char* on = where ? " on the path " : "";
        if (a.is_pow)
            snprintf(line, sizeof line, "pow(%a, %a) = %a, correctly rounded %a%s%s", a.x, a.y, got, want, on,
                     where ? where : "");
        else
            snprintf(line, sizeof line, "exp(%a) = %a, correctly rounded %a%s%s", a.x, got, want, on,
                     where ? where : "");
        std::lock_guard<std::mutex> g(lock);
        if (shown.size() < 20) shown.push_back(line);
    }
};

// a[0..n), n <= 4: one group of lanes, on every path checked. An argument
// misrounded on several paths counts once.
void check_group(Oracle& o, Tally& t, const Argument* a, int n) {
    double got[5][4];
    for (size_t p = 0; p < paths_checked.size(); ++p) ours(paths_checked[p], a, n, got[p]);
    for (int i = 0; i < n; ++i) {
        const double want = o.correctly_rounded(a[i]);
        ++t.checked;
        for (size_t p = 0; p < paths_checked.size(); ++p)
            if (!same(got[p][i], want)) {
                const char* where = path_names[static_cast<int>(paths_checked[p])];
                t.fail(a[i], got[p][i], want, paths_checked.size() > 1 ? where : nullptr);
                break;
            }
    }
}

int threads_wanted = 1;

// Runs body(oracle, i) for i in [0, n) over the threads, in chunks (of a
// multiple of 4: groups of lanes stay in one).
template <typename Body>
void parallel(int64_t n, Body body) {
    std::atomic<int64_t> next{0};
    const int64_t chunk = 1 << 14;
    auto work = [&]() {
        Oracle o;
        for (int64_t start; (start = next.fetch_add(chunk)) < n;)
            for (int64_t i = start; i < std::min(n, start + chunk); ++i) body(o, i);
        mpfr_free_cache();
    };
    std::vector<std::thread> pool;
    for (int k = 1; k < threads_wanted; ++k) pool.emplace_back(work);
    work();
    for (auto& th : pool) th.join();
}

// Runs group(oracle, first, count) over [0, n) in groups of 4 (the last
// one shorter).
template <typename Group>
void parallel_groups(int64_t n, Group group) {
    parallel((n + 3) / 4, [&](Oracle& o, int64_t g) { group(o, 4 * g, static_cast<int>(std::min<int64_t>(4, n - 4 * g))); });
}

void check_all(Tally& t, const std::vector<Argument>& args) {
    parallel_groups(static_cast<int64_t>(args.size()),
                    [&](Oracle& o, int64_t first, int count) { check_group(o, t, &args[first], count); });
}

int report(const std::vector<Tally*>& tallies) {
    int64_t all = 0, bad = 0;
    for (Tally* t : tallies) {
        printf("%-58s %12" PRId64 " checked, %" PRId64 " misrounded\n", t->name.c_str(), t->checked.load(),
               t->misrounded.load());
        for (const std::string& s : t->shown) printf("  MISROUNDED %s\n", s.c_str());
        all += t->checked;
        bad += t->misrounded;
    }
    printf("total: %" PRId64 " arguments, %" PRId64 " misrounded\n", all, bad);
    return bad ? 1 : 0;
}

// ---- random arguments over the whole range ----

// log2 of |x|, for generators only: they need no exactness.
double lg(double x) { return log2(fabs(x)); }

// A double of any magnitude: random exponent field (subnormals included), mantissa and sign.
double any_magnitude(Stream& s, int lowest_field, int highest_field) {
    const uint64_t field = static_cast<uint64_t>(lowest_field) +
                           s.next() % static_cast<uint64_t>(highest_field - lowest_field + 1);
    return from_bits((s.next() & 0x800fffffffffffffull) | (field << 52));
}

// A target for log2 of a result in range, subnormals and the edges included.
double target(Stream& s) { return s.in(-1076, 1025); }

struct Family {
    const char* name;
    int weight;
    Argument (*draw)(Stream&);
};

const Family families[] = {
    {"exp: any bit pattern", 2, [](Stream& s) { return Argument{false, from_bits(s.next()), 0}; }},
    {"exp: results in range, x in [-746, 710]", 4, [](Stream& s) { return Argument{false, s.in(-746, 710), 0}; }},
    {"exp: x of every magnitude below 2^10, both signs", 2,
     [](Stream& s) { return Argument{false, any_magnitude(s, 0, 1032), 0}; }},
    {"pow: any bit patterns", 1, [](Stream& s) { return Argument{true, from_bits(s.next()), from_bits(s.next())}; }},
    {"pow: x > 0 of every magnitude, y such that x^y is in range", 4,
     [](Stream& s) {
         double x = fabs(any_magnitude(s, 0, 2046));
         if (x == 1) x = 2;
         return Argument{true, x, target(s) / lg(x)};
     }},
    {"pow: x < 0 of every magnitude, integer y, x^y in range", 2,
     [](Stream& s) {
         double x = -fabs(any_magnitude(s, 0, 2046));
         if (x == -1) x = -3;
         return Argument{true, x, nearbyint(target(s) / lg(x))};
     }},
    {"pow: x within 2^-20 of 1, x^y in range", 2,
     [](Stream& s) {
         // Drawn in this order: the sign, the exponent, k.
         const double sign = s.sign();
         const int e = -52 - static_cast<int>(s.next() % 2);
         const double k = static_cast<double>(1 + (s.next() >> 34));
         const double x = 1 + sign * ldexp(k, e);
         return Argument{true, x, target(s) / lg(x)};
     }},
    {"pow: y of every magnitude and sign, x > 0 random", 1,
     [](Stream& s) { return Argument{true, fabs(any_magnitude(s, 0, 2046)), any_magnitude(s, 0, 1100)}; }},
    {"pow: y in {+-1/2, +-1, 3/2, 2, 3, 1/3, 10}, x of every magnitude, both signs", 2,
     [](Stream& s) {
         static const double ys[] = {0.5, -0.5, 1, -1, 1.5, 2, 3, 1.0 / 3, 10, -2};
         return Argument{true, any_magnitude(s, 0, 2046), ys[s.next() % 10]};
     }},
};

int run_random(int64_t count, uint64_t seed) {
    int weights = 0;
    for (const Family& f : families) weights += f.weight;
    std::vector<std::unique_ptr<Tally>> owned;
    std::vector<Tally*> tallies;
    for (size_t k = 0; k < sizeof families / sizeof families[0]; ++k) {
        const Family& f = families[k];
        owned.push_back(std::make_unique<Tally>(f.name));
        Tally* t = owned.back().get();
        tallies.push_back(t);
        const int64_t n = count / weights * f.weight + (k == 0 ? count % weights : 0);
        parallel_groups(n, [&](Oracle& o, int64_t first, int count) {
            Argument group[4];
            for (int i = 0; i < count; ++i) {
                Stream s(seed, k, static_cast<uint64_t>(first + i));
                group[i] = f.draw(s);
            }
            check_group(o, *t, group, count);
        });
        printf("done: %s: %" PRId64 " checked, %" PRId64 " misrounded\n", f.name, t->checked.load(),
               t->misrounded.load());  // progress of a long run
    }
    printf("random arguments, seed %" PRIu64 ", %d threads:\n", seed, threads_wanted);
    return report(tallies);
}

// ---- arguments hard to round ----

// pow's exact ties: a^k of an odd a with exactly 54 significant bits, and
// its scaled copies, negative bases with odd k, and ties in the subnormal
// range (a^k 2^-1075).
void exact_ties(std::vector<Argument>& out) {
    for (int k = 2; k <= 8; ++k) {
        const double low = ceil(pow(2.0, 53.0 / k)), high = pow(2.0, 54.0 / k);
        const double step = std::max(2.0, 2 * floor((high - low) / 4000));
        for (double a = low + (fmod(low, 2) == 0); a < high; a += step)
            for (int e : {0, -30, 17}) {
                const double x = ldexp(a, e);
                if (fabs(lg(x) * k) > 1020) continue;
                out.push_back({true, x, static_cast<double>(k)});
                if (k % 2) out.push_back({true, -x, static_cast<double>(k)});
            }
    }
    // Half-integer y: (a^2)^(3/2) = a^3, (a^2)^(5/2) = a^5.
    for (double a = ceil(pow(2.0, 53.0 / 3)) + 1; a < pow(2.0, 18); a += 2) out.push_back({true, a * a, 1.5});
    for (double a = ceil(pow(2.0, 53.0 / 5)) + 1; a < pow(2.0, 54.0 / 5); a += 2) out.push_back({true, a * a, 2.5});
    // Subnormal ties: k e = -1075.
    for (auto ke : {std::pair<int, int>{5, -215}, {25, -43}, {43, -25}, {215, -5}})
        for (double a = 1; pow(a, ke.first) < 0x1p53; a += 1) {
            out.push_back({true, ldexp(a, ke.second), static_cast<double>(ke.first)});
            out.push_back({true, -ldexp(a, ke.second), static_cast<double>(ke.first)});
        }
}

// pow's exact results that are not ties: powers of two, perfect squares and
// fourth powers under roots, small integers to integer powers.
void exact_results(std::vector<Argument>& out) {
    for (int n = -1080; n <= 1030; ++n) {
        out.push_back({true, 2, static_cast<double>(n)});
        out.push_back({true, 0.5, static_cast<double>(n)});
        out.push_back({true, -2, static_cast<double>(n)});
    }
    for (int j = -1074; j <= 1023; j += 7)
        for (int n : {-3, -2, -1, 2, 3, 5}) out.push_back({true, ldexp(1, j), static_cast<double>(n)});
    for (int j = -1074; j <= 1022; j += 2)
        for (double y : {0.5, -0.5, 1.5, 0.25, 0.75, -0.25}) out.push_back({true, ldexp(1, j), y});
    Stream s(1, 99, 0);
    for (int i = 0; i < 20000; ++i) {
        const double a = floor(s.in(2, 0x1p26));
        const int e = 2 * static_cast<int>(s.in(-500, 500));
        out.push_back({true, ldexp(a * a, e), 0.5});
        const double b = floor(s.in(2, 0x1p13));
        out.push_back({true, b * b * b * b, 0.25});
        out.push_back({true, b * b * b * b, 0.75});
        out.push_back({true, b * b, 1.5});
    }
    for (double a = 3; a <= 99; a += 2)
        for (int n = 1; pow(a, n) < 0x1p53; ++n) out.push_back({true, a, static_cast<double>(n)});
    for (int n = -30; n <= 30; ++n) out.push_back({true, 10, static_cast<double>(n)});
}

// Results within a tiny fraction of an ulp of a midpoint, by construction:
//  exp: x = RN(log m) for midpoints m = 1 + odd 2^-53 (and below 1), and
//       x = +-2^-n and its neighbours, where exp(x) = 1 + x + x^2/2 ...;
//  pow: y = 2^-j (and other small y), x = RN(m^(1/y)) for such m, and
//       (1 + k 2^-52)^(1/2), (1 + k 2^-52)^(3/2) and their kin.
void near_midpoints(std::vector<Argument>& out) {
    mpfr_t m, r;
    mpfr_inits2(256, m, r, (mpfr_ptr)0);
    mpfr_t x53;
    mpfr_init2(x53, 53);
    for (int odd = 1; odd < 1 << 14; odd += 2)
        for (int below = 0; below < 2; ++below) {
            // m = 1 + odd 2^-53, or 1 - odd 2^-54
            mpfr_set_ui(m, 1, MPFR_RNDN);
            if (below)
                mpfr_sub_d(m, m, ldexp(odd, -54), MPFR_RNDN);
            else
                mpfr_add_d(m, m, ldexp(odd, -53), MPFR_RNDN);
            mpfr_log(x53, m, MPFR_RNDN);
            out.push_back({false, mpfr_get_d(x53, MPFR_RNDN), 0});
            for (int j : {3, 10, 24, 40}) {
                // x = RN(m^(2^j)), y = 2^-j
                mpfr_mul_2si(r, m, 0, MPFR_RNDN);
                mpfr_log(r, r, MPFR_RNDN);
                mpfr_mul_2si(r, r, j, MPFR_RNDN);
                mpfr_exp(x53, r, MPFR_RNDN);
                const double x = mpfr_get_d(x53, MPFR_RNDN);
                if (isfinite(x) && x > 0) out.push_back({true, x, ldexp(1, -j)});
            }
        }
    for (int n = 50; n <= 62; ++n)
        for (int j = -4; j <= 4; ++j)
            for (double sign : {1.0, -1.0}) out.push_back({false, sign * ldexp(1 + ldexp(j, -52), -n), 0});
    for (int k = 1; k < 4000; ++k)
        for (double y : {0.5, 1.5, -0.5, 0.25, 2.5}) {
            out.push_back({true, 1 + ldexp(k, -52), y});
            out.push_back({true, 1 - ldexp(k, -53), y});
            out.push_back({true, ldexp(1 + ldexp(k, -52), 2 * (k % 400) - 400), y});
        }
    mpfr_clears(m, r, x53, (mpfr_ptr)0);
}

// Overflow, underflow and the subnormal onset, with their neighbours.
void limits(std::vector<Argument>& out) {
    auto around = [&](bool is_pow, double x, double y, bool step_x) {
        for (int j = -40; j <= 40; ++j) {
            double v = step_x ? x : y;
            for (int i = 0; i < abs(j); ++i) v = nextafter(v, j < 0 ? -INFINITY : INFINITY);
            out.push_back({is_pow, step_x ? v : x, step_x ? y : v});
        }
    };
    for (double x : {709.782712893384, -745.1332191019411, -745.1332191019412, -708.3964185322641, -708.39641853226408,
                     0.0, -0.0, 0x1p-1074, -0x1p-1074, 0x1p-54, -0x1p-54, 0x1p-53, -0x1p-53})
        around(false, x, 0, true);
    around(true, 2, 1024, false);
    around(true, 2, -1074, false);
    around(true, 2, -1075, false);
    around(true, 2, -1022, false);
    around(true, 0.5, -1024, false);
    around(true, 10, 308.25471555991675, false);
    around(true, 10, -323.3062153431158, false);
    around(true, 1.7976931348623157e308, 1, false);
    around(true, 1.7976931348623157e308, 1, true);
    around(true, 1 - 0x1p-53, 0x1p53 * 744.44007192138126, false);
    around(true, 1 + 0x1p-52, 0x1p52 * 709.78271289338397, false);
    around(true, -1, 0x1p53, false);
    around(true, -2, 1023, false);
    around(true, -2, -1075, false);
}

// The closest to a midpoint among `n` candidates drawn by `draw`: the `keep` best.
void searched(std::vector<Argument>& out, int64_t n, size_t keep, uint64_t family, Argument (*draw)(Stream&)) {
    std::mutex lock;
    using Scored = std::pair<double, Argument>;
    std::vector<Scored> best;
    double worst_kept = INFINITY;  // once there are `keep`: none farther is wanted
    auto closer = [](const Scored& p, const Scored& q) { return p.first < q.first; };
    parallel(n, [&](Oracle& o, int64_t i) {
        Stream s(20261218, family, static_cast<uint64_t>(i));
        const Argument a = draw(s);
        const double d = o.midpoint_distance(a);
        std::lock_guard<std::mutex> g(lock);
        if (d >= worst_kept) return;
        best.emplace_back(d, a);
        if (best.size() >= 4 * keep) {
            std::sort(best.begin(), best.end(), closer);
            best.resize(keep);
            worst_kept = best.back().first;
        }
    });
    std::sort(best.begin(), best.end(), closer);
    for (size_t k = 0; k < std::min(keep, best.size()); ++k) out.push_back(best[k].second);
    if (!best.empty())
        printf("searched %" PRId64 " candidates of family %" PRIu64
               ": closest to a midpoint by %.3g ulp, the %zuth by %.3g\n", n,
               family, best.front().first, std::min(keep, best.size()), best[std::min(keep, best.size()) - 1].first);
}

// The reference itself, where the answer is known without it: exact ties
// a^k rounded to even by integer arithmetic, normal (k = 2) and subnormal
// (k = 5, scaled by 2^-1075). Guards the midpoint handling of Oracle.
int64_t oracle_faults() {
    Oracle o;
    int64_t faults = 0;
    auto even = [](unsigned __int128 n) {  // n odd: n/2 rounded to even
        const uint64_t q = static_cast<uint64_t>(n >> 1);
        return static_cast<double>(q + (q & 1));
    };
    for (uint64_t a = 94906267; a < 94906267 + 20000; a += 2) {
        const double want = 2 * even(static_cast<unsigned __int128>(a) * a);
        faults += bits_of(o.correctly_rounded({true, static_cast<double>(a), 2})) != bits_of(want);
    }
    for (uint64_t a = 1; a < 1552; a += 2) {
        const double want = ldexp(even(static_cast<unsigned __int128>(a) * a * a * a * a), -1074);
        faults += bits_of(o.correctly_rounded({true, ldexp(static_cast<double>(a), -215), 5})) != bits_of(want);
    }
    return faults;
}

// How deep the hard arguments reach: the exact value within 2^-11 ulp of a
// midpoint, which the first step (about 2^-63 relative) cannot decide, or
// within 2^-21 ulp, beyond the second too (2^-74 for exp; pow's bound grows
// with |y log x|), as the published worst cases and exact ties are.
struct Depths {
    std::atomic<int64_t> second[2] = {{0}, {0}}, accurate[2] = {{0}, {0}};  // [is_pow]
};

void count_depths(Depths& d, const std::vector<Argument>& args) {
    parallel(static_cast<int64_t>(args.size()), [&](Oracle& o, int64_t i) {
        const double distance = o.midpoint_distance(args[i]);
        if (distance <= 0x1p-11) ++d.second[args[i].is_pow];
        if (distance <= 0x1p-21) ++d.accurate[args[i].is_pow];
    });
}

// False when the generator found no argument of a function that reaches
// the accurate path: it no longer makes cases of the published kinds.
bool print_depths(const Depths& d) {
    bool deep = true;
    for (int is_pow = 0; is_pow < 2; ++is_pow) {
        printf("%s: %" PRId64 " of the hard arguments within 2^-11 ulp of a midpoint (past the first step), %" PRId64
               " within 2^-21 ulp (to the accurate path)\n",
               is_pow ? "pow" : "exp", d.second[is_pow].load(), d.accurate[is_pow].load());
        if (d.accurate[is_pow] == 0) {
            printf("FAIL no %s argument needs the accurate path: the hard cases have lost their hardest kind\n",
                   is_pow ? "pow" : "exp");
            deep = false;
        }
    }
    return deep;
}

int run_hard(int64_t search) {
    if (const int64_t faults = oracle_faults()) {
        printf("FAIL the reference rounds %" PRId64 " exact ties otherwise than integer arithmetic\n", faults);
        return 1;
    }
    struct Group {
        const char* name;
        void (*make)(std::vector<Argument>&);
    };
    const Group groups[] = {{"pow: exact ties (results on a midpoint)", exact_ties},
                            {"pow: exact results (powers of two, squares, roots)", exact_results},
                            {"exp and pow: within a tiny fraction of an ulp of a midpoint", near_midpoints},
                            {"exp and pow: overflow and underflow limits", limits}};
    std::vector<std::unique_ptr<Tally>> owned;
    std::vector<Tally*> tallies;
    auto tally = [&](const char* name) {
        owned.push_back(std::make_unique<Tally>(name));
        tallies.push_back(owned.back().get());
        return tallies.back();
    };
    Depths depths;
    for (const Group& g : groups) {
        std::vector<Argument> args;
        g.make(args);
        check_all(*tally(g.name), args);
        count_depths(depths, args);
    }
    std::vector<Argument> args;
    searched(args, search, 2000, 1, families[1].draw);
    searched(args, search, 2000, 4, families[4].draw);
    searched(args, search, 2000, 6, families[6].draw);
    check_all(*tally("exp and pow: the closest to a midpoint of random ones"), args);
    count_depths(depths, args);
    printf("hard arguments, %d threads:\n", threads_wanted);
    const int status = report(tallies);
    return print_depths(depths) ? status : 1;
}

// ---- published lists of hard cases ----

bool signaling_nan(double v) {
    const uint64_t u = bits_of(v);
    return (u & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (u & 0x000fffffffffffffull) != 0 &&
           !(u & 0x0008000000000000ull);
}

// One list: exp_*.txt (x [result]) or pow_*.txt (x y [result]), the bits in
// hex; # starts a comment line. False, with `error`, if it cannot be read.
bool read_cases(const std::string& file, bool is_pow, std::vector<Argument>& args, std::vector<double>& stated,
                std::vector<bool>& has_stated, std::string& error) {
    FILE* f = fopen(file.c_str(), "r");
    if (!f) {
        error = file + ": cannot be read";
        return false;
    }
    char line[512];
    int number = 0;
    while (fgets(line, sizeof line, f)) {
        ++number;
        if (line[0] == '#' || line[0] == '\n') continue;
        unsigned long long v[3];
        const int n = sscanf(line, "%llx %llx %llx", &v[0], &v[1], &v[2]);
        const int inputs = is_pow ? 2 : 1;
        if (n < inputs || n > inputs + 1) {
            fclose(f);
            error = file + ":" + std::to_string(number) + ": expected " + (is_pow ? "two" : "one") +
                    " hexadecimal input(s) and at most one result";
            return false;
        }
        args.push_back({is_pow, from_bits(v[0]), is_pow ? from_bits(v[1]) : 0.0});
        has_stated.push_back(n > inputs);
        stated.push_back(n > inputs ? from_bits(v[inputs]) : 0.0);
    }
    fclose(f);
    return true;
}

int run_cases(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            const bool listed = (name.rfind("exp_", 0) == 0 || name.rfind("pow_", 0) == 0) && name.size() > 4 &&
                                name.compare(name.size() - 4, 4, ".txt") == 0;
            if (listed) files.push_back(name);
        }
        closedir(d);
    } else {
        fprintf(stderr, "mpfr_check: %s: not a folder of case lists\n", dir.c_str());
        return 2;
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        fprintf(stderr, "mpfr_check: %s holds no exp_*.txt or pow_*.txt\n", dir.c_str());
        return 2;
    }
    std::vector<std::unique_ptr<Tally>> owned;
    std::vector<Tally*> tallies;
    int64_t signaling = 0, list_wrong = 0;
    for (const std::string& name : files) {
        std::vector<Argument> args;
        std::vector<double> stated;
        std::vector<bool> has_stated;
        std::string error;
        if (!read_cases(dir + "/" + name, name[0] == 'p', args, stated, has_stated, error)) {
            fprintf(stderr, "mpfr_check: %s\n", error.c_str());
            return 2;
        }
        owned.push_back(std::make_unique<Tally>(name));
        tallies.push_back(owned.back().get());
        check_all(*tallies.back(), args);
        Tally listed(name + ": its stated results");
        // A signaling NaN input is open in C99 (C11 F.2.1): pow(1, sNaN) may
        // be a NaN, as some lists state, or 1, as MPFR and ours give.
        auto open = [](const Argument& a) { return signaling_nan(a.x) || (a.is_pow && signaling_nan(a.y)); };
        parallel(static_cast<int64_t>(args.size()), [&](Oracle& o, int64_t i) {
            if (!has_stated[i] || open(args[i])) return;
            const double want = o.correctly_rounded(args[i]);
            if (!same(stated[i], want)) listed.fail(args[i], stated[i], want);
        });
        const int64_t wrong = listed.misrounded;
        for (const std::string& shown : listed.shown) printf("  LIST STATES %s\n", shown.c_str());
        for (const Argument& a : args) signaling += open(a);
        if (wrong) printf("%s: %" PRId64 " stated results differ from MPFR's\n", name.c_str(), wrong);
        list_wrong += wrong;
    }
    printf("published cases in %s, %d threads (%" PRId64
           " rows with a signaling NaN input, which C99 leaves open: any NaN counts, and their stated results are "
           "not compared):\n",
           dir.c_str(), threads_wanted, signaling);
    const int status = report(tallies);
    if (list_wrong) printf("the lists state %" PRId64 " results MPFR does not give\n", list_wrong);
    return status;
}

// ---- the kernels' own arguments ----

struct KernelTallies {
    Tally exp{"exp: the kernels' distinct arguments"}, pow{"pow: the kernels' distinct arguments"};
};

void check_batch(ArgumentBatch& b, void* context) {
    auto* t = static_cast<KernelTallies*>(context);
    parallel_groups(static_cast<int64_t>(b.exp_x.size()), [&](Oracle& o, int64_t first, int count) {
        Argument group[4];
        for (int i = 0; i < count; ++i) group[i] = Argument{false, from_bits(b.exp_x[first + i]), 0};
        check_group(o, t->exp, group, count);
    });
    parallel_groups(static_cast<int64_t>(b.pow_xy.size()), [&](Oracle& o, int64_t first, int count) {
        Argument group[4];
        for (int i = 0; i < count; ++i)
            group[i] = Argument{true, from_bits(b.pow_xy[first + i].first), from_bits(b.pow_xy[first + i].second)};
        check_group(o, t->pow, group, count);
    });
}

int run_kernels(const std::string& dir, int32_t days, int sets, uint64_t seed) {
    KernelTallies t;
    KernelRunCounts counts;
    std::string error;
    if (!for_kernel_arguments(dir, days, sets, seed, 20000000, check_batch, &t, counts, error)) {
        fprintf(stderr, "mpfr_check: %s\n", error.c_str());
        return 2;
    }
    printf("the kernels' arguments: %d basins, %s, %d parameter sets, %d runs of kelvora and varnhal; "
           "%" PRId64 " exp and %" PRId64 " pow calls\n",
           counts.basins, days > 0 ? (std::to_string(days) + " days each").c_str() : "every day", sets,
           counts.runs, counts.exp_calls, counts.pow_calls);
    return report({&t.exp, &t.pow});
}

int usage() {
    fprintf(stderr,
            "usage: mpfr_check random <count> [--seed S] [--threads T] [--path P]\n"
            "       mpfr_check hard [--search N] [--threads T] [--path P]\n"
            "       mpfr_check kernels <basin folder> [--days D] [--sets K] [--seed S] [--threads T] [--path P]\n"
            "       mpfr_check cases <folder> [--threads T] [--path P]\n"
            "P: best (the default), portable, fma, pairs, fours, or all (every path this processor runs)\n");
    return 2;
}

// The path a --path names; false for an unknown name.
bool path_named(const std::string& name, Path& path) {
    for (int k = 0; k < 5; ++k)
        if (name == path_names[k]) {
            path = static_cast<Path>(k);
            return true;
        }
    return false;
}

// Why this processor cannot run the path, or null.
const char* cannot_run(Path path) {
    if (path == Path::fma && std::string(exact_path_taken(ExactPath::fma)) != "fma")
        return "this processor has no FMA";
    if (path == Path::fours && std::string(exact_lanes_taken(ExactLanes::fours)) != "fours")
        return "this processor has no AVX2 and FMA";
    return nullptr;
}

bool number(const char* text, int64_t& out) {
    char* end;
    const double v = strtod(text, &end);  // 1e9 as well as 1000000000
    if (*end || !(v >= 0) || v > 9e18 || v != floor(v)) return false;
    out = static_cast<int64_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    std::vector<std::string> positional;
    int64_t seed = 20261218, search = 200000, days = 0, sets = 3, threads = 1;
    std::string path_name = "best";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--path") {
            if (i + 1 >= argc) return usage();
            path_name = argv[++i];
            if (path_name != "all" && !path_named(path_name, paths_checked[0])) return usage();
            continue;
        }
        int64_t* target = a == "--seed" ? &seed : a == "--search" ? &search : a == "--days" ? &days
                        : a == "--sets" ? &sets : a == "--threads" ? &threads : nullptr;
        if (target) {
            if (i + 1 >= argc || !number(argv[++i], *target)) return usage();
        } else if (a.rfind("--", 0) == 0) {
            return usage();
        } else {
            positional.push_back(a);
        }
    }
    if (threads < 1 || threads > 256 || sets < 1) return usage();
    threads_wanted = static_cast<int>(threads);
    if (!mpfr_buildopt_tls_p()) threads_wanted = 1;  // MPFR's caches are not per thread
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (path_name == "all") {
        paths_checked.clear();
        std::string taken;
        for (Path p : {Path::portable, Path::fma, Path::pairs, Path::fours}) {
            if (const char* why = cannot_run(p)) {
                printf("path %s not checked: %s\n", path_names[static_cast<int>(p)], why);
                continue;
            }
            paths_checked.push_back(p);
            taken += std::string(taken.empty() ? "" : ", ") + path_names[static_cast<int>(p)];
        }
        printf("paths checked: %s\n", taken.c_str());
    } else if (const char* why = cannot_run(paths_checked[0])) {
        printf("SKIPPED: --path %s: %s\n", path_name.c_str(), why);
        return 77;
    }
    int64_t count;
    if (mode == "random" && positional.size() == 1 && number(positional[0].c_str(), count))
        return run_random(count, static_cast<uint64_t>(seed));
    if (mode == "hard" && positional.empty()) return run_hard(search);
    if (mode == "cases" && positional.size() == 1) return run_cases(positional[0]);
    if (mode == "kernels" && positional.size() == 1)
        return run_kernels(positional[0], static_cast<int32_t>(days), static_cast<int>(sets),
                           static_cast<uint64_t>(seed));
    return usage();
}
