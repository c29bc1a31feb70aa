// Writes the generated call cases of one kernel, the same on every machine:
//   make_cases <kernel> <count> <seed> <mopex folder or -> <cases file>
// Most cases are realistic runs, with forcing windows of the MOPEX
// catchments when the folder is there (synthetic weather otherwise); the
// rest exercise the gateway's edges and errors.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standin/cases.h"
#include "standin/random.h"

namespace {

// Daily precipitation and evaporation demand of one catchment.
struct Series {
    std::string name;
    // The two vectors run in parallel: load_mopex appends to both for each row it accepts, so
    // index d is the same day in either and p.size() serves as the length of the series.
    std::vector<double> p, ep;
};

// Reads the CSV files of the folder into one Series per usable file. An empty result is not an
// error: it comes from "-", a missing folder or files that all fall short, and makes weather()
// generate its own forcing.
std::vector<Series> load_mopex(const std::string& folder) {
    std::vector<Series> all;
    if (folder == "-" || !std::filesystem::is_directory(folder)) return all;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".csv") files.push_back(entry.path());
    // Directory iteration comes in no specified order, and weather() picks a catchment by its
    // index, so without the sort one seed could select different catchments on different machines.
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream in(path);
        std::string line;
        if (!std::getline(in, line)) continue;
        // Columns by header name.
        std::vector<std::string> names;
        std::stringstream header(line);
        for (std::string cell; std::getline(header, cell, ',');) names.push_back(cell);
        // The position is an index into the header cells. When the name is not found, std::find
        // returns end() and the index equals names.size(), which the check below uses to skip the
        // file.
        const auto p_col = std::find(names.begin(), names.end(), "P") - names.begin();
        const auto ep_col = std::find(names.begin(), names.end(), "Ep") - names.begin();
        if (p_col == (long)names.size() || ep_col == (long)names.size()) continue;
        Series s;
        s.name = path.stem().string();
        while (std::getline(in, line)) {
            std::vector<std::string> cells;
            std::stringstream row(line);
            for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
            // A row must reach the further of the two columns. With P in column 3 and Ep in column
            // 5, a row of five cells (indices 0 to 4) is dropped whole, so the days on either side
            // of it become neighbours in the series.
            if ((long)cells.size() <= std::max(p_col, ep_col)) continue;
            // With no end pointer, a cell that does not start with a number reads as 0.0 rather
            // than being rejected.
            s.p.push_back(strtod(cells[p_col].c_str(), nullptr));
            s.ep.push_back(strtod(cells[ep_col].c_str(), nullptr));
        }
        // The minimum length keeps the subtraction s.p.size() - n in weather() above zero. The
        // longest window asked for below is 30 + 699 = 729 days; anyone raising the run lengths
        // has to keep them under this limit.
        if (s.p.size() >= 800) all.push_back(std::move(s));
    }
    return all;
}

// A window of n days: from a catchment when there are any, otherwise wet
// and dry spells of our own.
struct Weather {
    std::vector<double> p, ep;
};

// Drawing from a catchment takes two random numbers, while synthetic weather takes three or four
// for each day. The same seed therefore leads to different parameters as well as different
// weather, depending on whether climate is empty.
Weather weather(Random& rng, const std::vector<Series>& climate, size_t n) {
    Weather w;
    if (!climate.empty()) {
        const Series& s = climate[rng.below(climate.size())];
        // The size is unsigned, so n must be smaller than the series: an equal length would ask
        // for a number below 0, and a longer window would wrap around to a huge value.
        const size_t start = rng.below(s.p.size() - n);
        w.p.assign(s.p.begin() + start, s.p.begin() + start + n);
        w.ep.assign(s.ep.begin() + start, s.ep.begin() + start + n);
        return w;
    }
    bool wet = false;
    for (size_t d = 0; d < n; ++d) {
        // The spell flips with probability 0.2 a day, which makes wet and dry spells five days
        // long on average.
        if (rng.uniform() < 0.2) wet = !wet;
        const double u = rng.uniform();
        // Rain falls on about 70 % of the days in a wet spell, with exponentially distributed
        // depths of mean 8: a draw of 0.5 gives -8 * log(0.5), about 5.5. Taking 1 - uniform()
        // turns a draw of 0 into log(1) instead of the logarithm of zero. The third draw happens
        // only on rainy days.
        w.p.push_back(wet && u < 0.7 ? -8.0 * log(1.0 - rng.uniform()) : 0.0);
        // Demand follows a yearly sine between 0.5 and 4.5, to which the random term is added.
        w.ep.push_back(2.5 + 2.0 * sin(6.283185307179586 * d / 365.0) + rng.uniform());
    }
    return w;
}

std::vector<double> ones(size_t n) { return std::vector<double>(n, 1.0); }

// ---- kelvora(days, contents, params, forcing) ----

std::vector<double> kelvora_params(Random& rng) {
    return {rng.between(10, 300),     // uztwm
            rng.between(5, 150),      // uzfwm
            rng.between(0.1, 0.75),   // uzk
            rng.between(0, 0.1),      // pctim
            rng.between(0, 0.4),      // adimp
            rng.between(5, 350),      // zperc
            rng.uniform() < 0.3 ? 1.0 + rng.below(5) : rng.between(1.1, 5),  // rexp, often whole
            rng.between(10, 500),     // lztwm
            rng.between(5, 400),      // lzfsm
            rng.between(10, 1000),    // lzfpm
            rng.between(0.01, 0.35),  // lzsk
            rng.between(0.001, 0.05), // lzpk
            rng.between(0, 0.8)};     // pfree
}

// Each store starts at a random fraction of its own capacity, found by position in the list of
// kelvora_params: 0 is uztwm, 1 uzfwm, 7 lztwm, 8 lzfsm and 9 lzfpm. The sixth content is bounded
// by uztwm + lztwm together. Reordering the parameters would silently break these bounds.
std::vector<double> kelvora_contents(Random& rng, const std::vector<double>& p) {
    return {rng.uniform() * p[0], rng.uniform() * p[1], rng.uniform() * p[7],
            rng.uniform() * p[8], rng.uniform() * p[9], rng.uniform() * (p[0] + p[7])};
}

// N x 5: the day's demand, then its precipitation split over four sub-steps.
std::vector<double> kelvora_forcing(Random& rng, const Weather& w) {
    const size_t n = w.p.size();
    std::vector<double> f(5 * n);
    // The matrix is stored by columns, so column c of day d is at c * n + d: demand fills the
    // first n values and sub-step k the block starting at (k + 1) * n.
    for (size_t d = 0; d < n; ++d) {
        f[d] = w.ep[d];
        double share[4], sum = 0.0;
        for (double& s : share) sum += (s = rng.uniform() < 0.3 ? 0.0 : rng.uniform());
        // The shares are normalised to add up to the day's precipitation: shares 0.2, 0, 0.6, 0
        // with 8 of rain give 2, 0, 6, 0. Each share is zero three times in ten, so all four can
        // be; the test on sum then avoids 0 / 0 and the day gets no rain at all.
        for (size_t k = 0; k < 4; ++k) f[(k + 1) * n + d] = sum > 0.0 ? w.p[d] * (share[k] / sum) : 0.0;
    }
    return f;
}

// Builds the fixed edge cases first, then adds runs until count is reached. The edge cases are not
// cut short: there are 43 of them, so a smaller count still yields 43.
std::vector<Case> kelvora_cases(Random& rng, const std::vector<Series>& climate, int count) {
    std::vector<Case> cases;
    auto add = [&](const std::string& why, int nlhs, std::vector<CaseArray> inputs) {
        // The suffix is the index the case is about to take, as in "nlhs-0", so names stay unique
        // although many cases share one reason. The reason itself must hold no white space, as
        // Case::name requires.
        cases.push_back({why + "-" + std::to_string(cases.size()), nlhs, std::move(inputs)});
    };
    // Four inputs that agree with each other: n days, six contents, thirteen parameters and an n x
    // 5 forcing. Parameters and contents come from the caller because some cases below alter them
    // first.
    auto ordinary = [&](size_t n, std::vector<double> params, std::vector<double> contents) {
        const Weather w = weather(rng, climate, n);
        return std::vector<CaseArray>{case_matrix(1, n, ones(n)), case_matrix(1, 6, contents),
                                      case_matrix(1, 13, params), case_matrix(n, 5, kelvora_forcing(rng, w))};
    };

    // Edges and errors of the gateway.
    const std::vector<double> p0 = kelvora_params(rng);
    const std::vector<double> c0 = kelvora_contents(rng, p0);
    // The cases up to the non-finite forcing are copies of this 20-day base with one thing
    // changed, so a difference in behaviour points at that change.
    std::vector<CaseArray> base = ordinary(20, p0, c0);
    for (int nlhs : {0, 1, 2, 4}) add("nlhs", nlhs, base);
    add("nargin", 3, {base[0], base[1], base[2]});
    add("extra-input", 3, {base[0], base[1], base[2], base[3], case_matrix(1, 1, {7})});
    for (int k = 0; k < 4; ++k) {
        const CaseArray wrong[] = {case_other("char", 1, 5), case_other("single", 1, 20), case_struct({})};
        for (const CaseArray& w : wrong) {
            std::vector<CaseArray> in = base;
            in[k] = w;
            add("class", 3, in);
        }
        std::vector<CaseArray> in = base;
        // Inputs 0 and 2 are flagged complex, 1 and 3 sparse. Only the flags change; size and
        // values remain those of the base.
        in[k].complex = k % 2 == 0;
        in[k].sparse = k % 2 == 1;
        add("complex-sparse", 3, in);
    }
    for (int k = 1; k < 4; ++k) {
        std::vector<CaseArray> in = base;
        // One element too few for the 20 days and the model: 5 contents, 12 parameters, or 99
        // forcing values instead of 100. The forcing also loses its 20 x 5 shape and becomes a
        // row. The days input is left out of this loop; its empty form follows below.
        in[k] = case_matrix(1, in[k].values.size() - 1, in[k].values);
        add("short", 3, in);
    }
    {
        std::vector<CaseArray> in = base;
        in[0] = case_matrix(1, 0, {});
        add("no-days", 3, in);
        in = base;
        in[1] = case_matrix(6, 1, c0);
        add("contents-column", 3, in);
        in = base;
        std::vector<double> wide = c0;
        wide.push_back(3.0);
        wide.push_back(4.0);
        in[1] = case_matrix(1, 8, wide);
        add("contents-wide", 3, in);
        in = base;
        // In the 20 x 5 matrix, index 3 is the demand of day 3, index 27 (20 + 7) the first
        // sub-step of day 7, and index 50 (2 * 20 + 10) the second sub-step of day 10, counting
        // days from 0.
        in[3].values[3] = NAN;
        in[3].values[27] = INFINITY;
        in[3].values[50] = -5.0;
        add("nonfinite-forcing", 3, in);
    }
    // Rates above 1: console lines, and NaN flows where pow has no real value.
    for (int k = 0; k < 6; ++k) {
        std::vector<double> p = kelvora_params(rng);
        // Cycles through uzk (2), lzsk (10) and lzpk (11), so six rounds raise each rate twice,
        // with the other parameters left in their usual ranges.
        p[k % 3 == 0 ? 2 : k % 3 == 1 ? 10 : 11] = rng.between(1.0, 2.5);
        add("rate-above-1", 3, ordinary(3 + rng.below(5), p, kelvora_contents(rng, p)));
    }
    // Deficiency stops: the lower zone starts above its capacities.
    for (int k = 0; k < 8; ++k) {
        std::vector<double> p = kelvora_params(rng);
        std::vector<double> c = kelvora_contents(rng, p);
        // lztwm is exceeded by half to three times its size, while the other two lower stores are
        // set exactly full. The contents have to be drawn first, since these lines overwrite three
        // of them.
        c[2] = p[7] * rng.between(1.5, 3.0);
        c[3] = p[8];
        c[4] = p[9];
        add("deficiency", 3, ordinary(5 + rng.below(30), p, c));
    }
    // Realistic runs, up to two years each.
    while (static_cast<int>(cases.size()) < count) {
        const std::vector<double> p = kelvora_params(rng);
        add("run", 1 + static_cast<int>(rng.below(3)), ordinary(30 + rng.below(700), p, kelvora_contents(rng, p)));
    }
    return cases;
}

// ---- ombrith(days, inflow, contents, coefficients) ----

// A sub-step series shaped like a quick-flow series: a share of each day's
// precipitation, spread over its four sub-steps.
std::vector<double> substep_series(Random& rng, const Weather& w) {
    const double share = rng.between(0.05, 0.6);
    std::vector<double> q(4 * w.p.size());
    // Sub-steps of a day lie next to each other at 4 * d + k, unlike the kelvora forcing, where
    // each sub-step is a column. The factors are not normalised: with 10 of rain, a share of 0.4
    // and factors 0.1, 0.2, 0.3, 0.4 the day gets 0.4, 0.8, 1.2, 1.6.
    for (size_t d = 0; d < w.p.size(); ++d)
        for (size_t k = 0; k < 4; ++k) q[4 * d + k] = share * w.p[d] * rng.between(0.0, 0.5);
    return q;
}

// Same scheme as kelvora_cases: 32 fixed edge cases, then runs up to count.
std::vector<Case> ombrith_cases(Random& rng, const std::vector<Series>& climate, int count) {
    std::vector<Case> cases;
    auto add = [&](const std::string& why, int nlhs, std::vector<CaseArray> inputs) {
        cases.push_back({why + "-" + std::to_string(cases.size()), nlhs, std::move(inputs)});
    };
    // The inflow must hold four values for each day, hence 4 * n rows. The coefficients are passed
    // in so that the cases below can put them outside their usual range.
    auto ordinary = [&](size_t n, std::vector<double> k) {
        return std::vector<CaseArray>{
            case_matrix(1, n, ones(n)), case_matrix(4 * n, 1, substep_series(rng, weather(rng, climate, n))),
            case_matrix(1, 3, {rng.between(0, 50), rng.between(0, 50), rng.between(0, 50)}), case_matrix(1, 3, k)};
    };
    auto coefficients = [&]() {
        return std::vector<double>{rng.between(0.01, 0.9), rng.between(0.01, 0.9), rng.between(0.01, 0.9)};
    };

    const std::vector<CaseArray> base = ordinary(15, coefficients());
    for (int nlhs : {0, 1, 3}) add("nlhs", nlhs, base);
    add("nargin", 2, {base[0], base[1], base[2]});
    add("extra-input", 2, {base[0], base[1], base[2], base[3], case_matrix(1, 2, {1, 2})});
    for (int k = 0; k < 4; ++k) {
        for (const CaseArray& w : {case_other("char", 1, 3), case_other("cell", 1, 60), case_struct({})}) {
            std::vector<CaseArray> in = base;
            in[k] = w;
            add("class", 2, in);
        }
        std::vector<CaseArray> in = base;
        in[k].complex = k % 2 == 0;
        in[k].sparse = k % 2 == 1;
        add("complex-sparse", 2, in);
    }
    for (int k = 1; k < 4; ++k) {
        std::vector<CaseArray> in = base;
        in[k] = case_matrix(1, in[k].values.size() - 1, in[k].values);
        add("short", 2, in);
    }
    {
        std::vector<CaseArray> in = base;
        in[0] = case_matrix(1, 0, {});
        add("no-days", 2, in);
        in = base;
        // Six days as a 3 x 2 matrix, while the inflow still covers the 15 days of the base.
        in[0] = case_matrix(3, 2, std::vector<double>(6, 1.0));
        add("days-matrix", 2, in);
        in = base;
        // Ten values more than the 4 * 15 = 60 that the days call for.
        in[1] = case_matrix(1, 70, std::vector<double>(70, 2.0));
        add("inflow-longer", 2, in);
        in = base;
        in[1].values[5] = NAN;
        in[1].values[17] = -INFINITY;
        in[1].values[30] = -3.0;
        add("nonfinite-inflow", 2, in);
    }
    // Only the first coefficient leaves the range of ordinary runs, to its limits 0 and 1 and
    // beyond them on both sides; the other two stay at 0.3 and 0.5.
    for (double k : {0.0, 1.0, 1.5, -0.2}) add("coefficient", 2, ordinary(10, {k, 0.3, 0.5}));
    while (static_cast<int>(cases.size()) < count)
        add("run", 1 + static_cast<int>(rng.below(2)), ordinary(30 + rng.below(700), coefficients()));
    return cases;
}

// ---- varnhal(times, initial, model, options) ----

using Fields = std::vector<std::pair<std::string, CaseArray>>;

CaseArray scalar(double v) { return case_matrix(1, 1, {v}); }

// The order of the fields matters here: varnhal_cases takes Imax and Sumax by position, as fields
// 2 and 3, when it draws the initial state. One model in ten has Imax 0, and one in ten aF 0.
Fields varnhal_model(Random& rng, const Weather& w) {
    const size_t n = w.p.size();
    return {{"P", case_matrix(1, n, w.p)},
            {"Ep", case_matrix(1, n, w.ep)},
            {"Imax", scalar(rng.uniform() < 0.1 ? 0.0 : rng.between(0.5, 5))},
            {"Sumax", scalar(rng.between(50, 500))},
            {"Qsmax", scalar(rng.between(0.5, 10))},
            {"aE", scalar(rng.between(-3, 5))},
            {"aF", scalar(rng.uniform() < 0.1 ? 0.0 : rng.between(-3, 3))},
            {"aS", scalar(rng.between(-3, 5))},
            {"Kf", scalar(rng.between(1, 10))},
            {"Ks", scalar(rng.between(20, 200))}};
}

// The ranges keep MinStep < InitialStep <= MaxStep: MinStep is at most 1e-4, InitialStep lies from
// 0.01 to 0.5 and MaxStep from 0.5 up. AbsTol, MinStep and RelTol are picked independently, and
// AbsTol repeats one value for the five states. Order 2 is listed twice and so comes up half the
// time.
Fields varnhal_options(Random& rng) {
    const double tolerances[] = {1e-3, 1e-4, 1e-5, 1e-6};
    const double abs_tol = tolerances[rng.below(4)] * 1e-2;
    const double orders[] = {2, 2, 3, 1.5};
    return {{"InitialStep", scalar(rng.between(0.01, 0.5))},
            {"MaxStep", scalar(rng.between(0.5, 2))},
            {"MinStep", scalar(tolerances[rng.below(4)] * 0.1)},
            {"RelTol", scalar(tolerances[rng.below(4)])},
            {"AbsTol", case_matrix(5, 1, std::vector<double>(5, abs_tol))},
            {"Order", scalar(orders[rng.below(4)])}};
}

// Replaces a field that is already there; an unknown name leaves the fields as they were, unlike
// setting(), which appends it. The fields are taken by value, so the caller's base stays intact.
Fields with(Fields f, const std::string& name, CaseArray value) {
    for (auto& field : f)
        if (field.first == name) field.second = std::move(value);
    return f;
}

Fields without(Fields f, const std::string& name) {
    Fields kept;
    for (auto& field : f)
        if (field.first != name) kept.push_back(std::move(field));
    return kept;
}

// Same scheme again, with 24 fixed edge cases before the runs.
std::vector<Case> varnhal_cases(Random& rng, const std::vector<Series>& climate, int count) {
    std::vector<Case> cases;
    auto add = [&](const std::string& why, int nlhs, std::vector<CaseArray> inputs) {
        cases.push_back({why + "-" + std::to_string(cases.size()), nlhs, std::move(inputs)});
    };
    auto times = [](size_t n) {
        std::vector<double> t(n);
        for (size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i);
        return case_matrix(1, n, t);
    };
    auto initial = [&](const Fields& model) {
        // The first two states are random fractions of this model's own Imax and Sumax, so the
        // model has to exist first. An Imax of 0 starts the first state at 0.
        return case_matrix(5, 1, {rng.uniform() * model[2].second.values[0], rng.uniform() * model[3].second.values[0],
                                  rng.between(0, 20), rng.between(0, 100), 0.0});
    };
    auto ordinary = [&](size_t n) {
        // The n times 0 to n - 1 enclose n - 1 intervals, and the weather has one day for each. A
        // call needs n of at least 1, or the unsigned subtraction wraps; the runs below start at
        // 2.
        const Fields model = varnhal_model(rng, weather(rng, climate, n - 1));
        return std::vector<CaseArray>{times(n), initial(model), case_struct(model),
                                      case_struct(varnhal_options(rng))};
    };

    const std::vector<CaseArray> base = ordinary(12);
    const Fields model = base[2].fields, options = base[3].fields;
    for (int nlhs : {0, 2}) add("nlhs", nlhs, base);
    add("nargin", 1, {base[0], base[1], base[2]});
    add("extra-input", 1, {base[0], base[1], base[2], base[3], scalar(1)});
    for (int k = 0; k < 4; ++k) {
        std::vector<CaseArray> in = base;
        // Times and state keep their shape but change to single; model and options, which should
        // be structs, become a plain number.
        in[k] = k < 2 ? case_other("single", in[k].rows, in[k].cols) : scalar(1);
        add("class", 1, in);
    }
    {
        std::vector<CaseArray> in = base;
        in[1] = case_matrix(1, 5, base[1].values);
        add("state-row", 1, in);
        in = base;
        in[1] = case_matrix(5, 2, base[1].values);
        add("state-columns", 1, in);
        in = base;
        in[0] = case_matrix(1, 0, {});
        add("no-times", 1, in);
        in = base;
        in[0] = case_matrix(12, 1, base[0].values);
        add("times-column", 1, in);
        in = base;
        in[0] = case_matrix(1, 6, {0, 1, 1, 0.5, 2, 3});
        // Holds both a repeated time (1, 1) and a step backwards (1, 0.5).
        add("times-not-increasing", 1, in);
        for (const char* name : {"P", "Kf", "aS"}) {
            in = base;
            in[2] = case_struct(without(model, name));
            add("model-missing", 1, in);
        }
        in = base;
        in[2] = case_struct(with(model, "Ep", case_matrix(1, 2, {1, 2})));
        add("model-short", 1, in);
        in = base;
        in[2] = case_struct(with(model, "aE", case_other("char", 1, 1)));
        add("model-class", 1, in);
        for (const char* name : {"MaxStep", "Order"}) {
            in = base;
            in[3] = case_struct(without(options, name));
            add("options-missing", 1, in);
        }
        in = base;
        in[3] = case_struct(with(options, "AbsTol", case_matrix(1, 2, {1e-6, 1e-6})));
        add("options-short", 1, in);
        in = base;
        in[3] = case_struct(with(with(options, "InitialStep", scalar(0)), "MinStep", scalar(0)));
        add("stalled", 1, in);
        // Tolerances the shortest step cannot meet: forced acceptances, a warning.
        in = base;
        // All three names exist in varnhal_options, which with() relies on. MinStep is raised to
        // 0.25 so that steps cannot shrink far enough to meet 1e-14.
        in[3] = case_struct(with(with(with(options, "RelTol", scalar(1e-14)), "AbsTol",
                                      case_matrix(5, 1, std::vector<double>(5, 1e-14))),
                                 "MinStep", scalar(0.25)));
        add("forced", 1, in);
        in = base;
        // Eleven values match the eleven intervals of the 12 base times, so the length is right
        // and only the NaNs are unusual.
        in[2] = case_struct(with(model, "P", case_matrix(1, 11, std::vector<double>(11, NAN))));
        add("nonfinite-forcing", 1, in);
    }
    while (static_cast<int>(cases.size()) < count) add("run", 1, ordinary(2 + rng.below(180)));
    return cases;
}

// ---- ensemble(model, sets, P, Ep, options) ----

// The options with one set, replaced or added.
Fields setting(Fields f, const std::string& name, CaseArray value) {
    // Returning at the first match keeps names unique; the append after the loop is reached only
    // for a new name, such as Budget added to options that hold Spinup and Threads.
    for (auto& field : f)
        if (field.first == name) {
            field.second = std::move(value);
            return f;
        }
    f.emplace_back(name, std::move(value));
    return f;
}

// Sets within the calibration bounds of each model, a set a column.
std::vector<double> ensemble_sets(Random& rng, bool kelvora, size_t members) {
    static const double kelvora_low[14] = {10, 5, 0.1, 0, 0, 1, 1, 10, 5, 10, 0.01, 0.001, 0, 0.05};
    static const double kelvora_high[14] = {150, 100, 0.75, 0.1, 0.4, 250, 5, 500, 400, 1000, 0.35, 0.05, 0.8, 0.99};
    static const double varnhal_low[8] = {0.1, 20, 0.01, -5, -5, -5, 0.5, 10};
    static const double varnhal_high[8] = {5, 800, 20, 5, 5, 5, 30, 300};
    const size_t k = kelvora ? 14 : 8;
    std::vector<double> sets(k * members);
    for (size_t m = 0; m < members; ++m)
        for (size_t j = 0; j < k; ++j)
            sets[m * k + j] = kelvora ? rng.between(kelvora_low[j], kelvora_high[j])
                                      : rng.between(varnhal_low[j], varnhal_high[j]);
    return sets;
}

// Builds 43 fixed cases, then random ensembles up to count. Nearly all edge cases ask for four
// outputs and use small ensembles of either model.
std::vector<Case> ensemble_cases(Random& rng, const std::vector<Series>& climate, int count) {
    std::vector<Case> cases;
    auto add = [&](const std::string& why, int nlhs, std::vector<CaseArray> inputs) {
        cases.push_back({why + "-" + std::to_string(cases.size()), nlhs, std::move(inputs)});
    };
    // Sets as columns (or as rows), P and Ep of n days, and options.
    auto ordinary = [&](bool kelvora, size_t members, size_t n, Fields options, bool rows = false) {
        const Weather w = weather(rng, climate, n);
        const size_t k = kelvora ? 14 : 8;
        std::vector<double> sets = ensemble_sets(rng, kelvora, members);
        CaseArray matrix = case_matrix(k, members, sets);
        // Transposes the sets so that each becomes a row: value j of set m moves from m * k + j to
        // j * members + m. With 14 values and 3 members, value 2 of set 1 goes from index 16 to
        // index 7.
        if (rows) {
            std::vector<double> t(sets.size());
            for (size_t m = 0; m < members; ++m)
                for (size_t j = 0; j < k; ++j) t[j * members + m] = sets[m * k + j];
            matrix = case_matrix(members, k, t);
        }
        return std::vector<CaseArray>{case_text(kelvora ? "kelvora" : "varnhal"), matrix, case_matrix(n, 1, w.p),
                                      case_matrix(1, n, w.ep), case_struct(std::move(options))};
    };
    auto with_set = [](std::vector<CaseArray> in, size_t member, size_t value, double v) {
        // Relies on sets stored as columns, where rows is the number of values in a set; both
        // indices count from 0. The input list is a copy, so one member changes and the others
        // remain ordinary.
        in[1].values[member * in[1].rows + value] = v;
        return in;
    };

    // Edges and errors of the gateway, raised before any member runs.
    const Fields quick = {{"Spinup", scalar(10)}, {"Threads", scalar(2)}};
    const std::vector<CaseArray> base = ordinary(true, 3, 40, quick);
    for (int nlhs : {0, 1, 2, 3, 4, 5}) add("nlhs", nlhs, base);
    add("nargin", 4, {base[0], base[1], base[2]});
    add("no-options", 4, {base[0], base[1], base[2], base[3]});
    add("extra-input", 4, {base[0], base[1], base[2], base[3], base[4], scalar(1)});
    // Two of the texts resemble a valid name, one sharing its first letters and one starting with
    // all of it, which a comparison of prefixes would confuse.
    const CaseArray wrong[] = {case_text("kelvin"), case_text("kelvora-in-lanes"), scalar(1), case_other("cell", 1, 1)};
    for (const CaseArray& w : wrong) {
        std::vector<CaseArray> in = base;
        in[0] = w;
        add("model", 4, in);
    }
    for (int k = 1; k < 5; ++k) {
        std::vector<CaseArray> in = base;
        in[k] = case_other(k == 4 ? "cell" : "single", in[k].rows, in[k].cols);
        add("class", 4, in);
        // The options are a struct, and the complex and sparse flags apply to Double arrays only.
        if (k == 4) continue;
        in = base;
        in[k].complex = k % 2 == 0;
        in[k].sparse = k % 2 == 1;
        add("complex-sparse", 4, in);
    }
    {
        std::vector<CaseArray> in = base;
        // Neither dimension is 14, so the matrix fits the kelvora model neither by columns nor by
        // rows.
        in[1] = case_matrix(13, 3, std::vector<double>(39, 1.0));
        add("sets-size", 4, in);
        in = base;
        in[3] = case_matrix(1, 39, std::vector<double>(39, 1.0));
        add("series-lengths", 4, in);
        in = base;
        // Still 40 values, as many as Ep has, so the shape alone is at odds with the base.
        in[2] = case_matrix(8, 5, std::vector<double>(40, 1.0));
        add("series-matrix", 4, in);
    }
    // Each entry is laid over the valid quick options, one at a time. "Thread" is a new name and
    // gets appended, while "Threads" and "Spinup" replace the valid values. "rows" is a legal text
    // elsewhere, but here the sets are 14 x 3, with three columns instead of fourteen.
    const std::pair<const char*, CaseArray> bad_options[] = {
        {"Thread", scalar(2)},        {"Threads", scalar(0)},        {"Threads", scalar(2.5)},
        {"Spinup", scalar(-1)},       {"Budget", scalar(NAN)},      {"Sets", case_text("rows")},
        {"Sets", case_text("both")}, {"AbsTol", case_matrix(1, 3, {1, 2, 3})}, {"RelTol", case_other("char", 1, 2)},
        {"MaxStep", case_matrix(0, 0, {})},
    };
    for (const auto& o : bad_options) add("options", 4, ordinary(true, 3, 40, setting(quick, o.first, o.second)));
    add("options-unknown", 4, ordinary(true, 3, 40, {{"Thread", scalar(2)}}));
    add("no-members", 4, ordinary(true, 0, 40, quick));
    add("no-days", 4, ordinary(false, 2, 0, quick));
    add("square-sets", 4, ordinary(false, 8, 30, quick));
    // Eight sets of eight values make a square matrix whose shape cannot tell sets in columns from
    // sets in rows. The matrix is filled by columns in both cases; only the Sets option differs.
    add("square-sets-as-rows", 4, ordinary(false, 8, 30, setting(quick, "Sets", case_text("rows"))));

    // Hard members: refused (a negative capacity), lines every sub-step (a
    // rate above 1), stopped at the budget (a stiff threshold), forced steps
    // (a warning), stalls (no step advances time).
    add("refused", 4, with_set(ordinary(true, 5, 200, quick), 2, 7, -60.0));
    add("console", 4, with_set(ordinary(true, 5, 60, quick), 1, 2, 1.25));
    add("budget", 4, with_set(ordinary(false, 4, 60, {{"Spinup", scalar(20)}, {"Budget", scalar(100)}}), 2, 0, 0.004));
    // Equal MinStep and MaxStep pin the step at 0.5, so it cannot be shortened to meet the
    // tolerance of 1e-12.
    add("forced", 4,
        ordinary(false, 3, 30, {{"Spinup", scalar(5)}, {"MinStep", scalar(0.5)}, {"MaxStep", scalar(0.5)},
                                {"RelTol", scalar(1e-12)}}));
    add("stalled", 4, ordinary(false, 2, 5, {{"MaxStep", scalar(0)}, {"MinStep", scalar(0)}, {"Budget", scalar(0)}}));

    // Realistic ensembles: either model, a few members, sets as columns or
    // rows, any spin-up and thread count.
    while (static_cast<int>(cases.size()) < count) {
        const bool kelvora = rng.uniform() < 0.6;
        // At most 12 kelvora or 6 varnhal members, fewer than the 14 or 8 values of a set, so the
        // matrix is never square and its shape shows which way the sets run.
        const size_t members = 1 + rng.below(kelvora ? 12 : 6);
        const size_t n = kelvora ? 30 + rng.below(700) : 10 + rng.below(110);
        // Spinup reaches 365 for kelvora and 59 for varnhal and is drawn independently of n, so it
        // can be longer than the series.
        Fields options = {{"Spinup", scalar(static_cast<double>(rng.below(kelvora ? 366 : 60)))},
                          {"Threads", scalar(static_cast<double>(1 + rng.below(4)))}};
        add("run", 1 + static_cast<int>(rng.below(4)), ordinary(kelvora, members, n, options, rng.uniform() < 0.3));
    }
    return cases;
}

struct Kernel {
    const char* name;
    std::vector<Case> (*make)(Random&, const std::vector<Series>&, int);
};

// The names are what the first argument is matched against; a new kernel needs a generator of this
// signature and a row here.
const Kernel kKernels[] = {
    {"kelvora", kelvora_cases},
    {"ombrith", ombrith_cases},
    {"varnhal", varnhal_cases},
    {"ensemble", ensemble_cases},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: make_cases <kernel> <count> <seed> <mopex folder or -> <cases file>\n");
        return 2;
    }
    for (const Kernel& k : kKernels) {
        if (strcmp(k.name, argv[1]) != 0) continue;
        Random rng{strtoull(argv[3], nullptr, 10)};
        const std::vector<Series> climate = load_mopex(argv[4]);
        // The climate has to be loaded before this call. A count that is not a number reads as 0
        // through atoi and gives the edge cases alone.
        const std::vector<Case> cases = k.make(rng, climate, atoi(argv[2]));
        std::string error;
        if (!write_cases(argv[5], cases, error)) {
            fprintf(stderr, "make_cases: %s\n", error.c_str());
            return 1;
        }
        // Reports which forcing was used, since a mistyped folder falls back to synthetic weather
        // without an error. The temporary string lives until the end of the full expression, so
        // its c_str() stays valid during the printf.
        printf("%s: %zu cases, forcing from %s\n", k.name, cases.size(),
               climate.empty() ? "synthetic weather" : (std::to_string(climate.size()) + " MOPEX catchments").c_str());
        return 0;
    }
    fprintf(stderr, "make_cases: no generator for kernel '%s'\n", argv[1]);
    return 2;
}
