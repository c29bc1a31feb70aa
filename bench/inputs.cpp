/*
 * Makes the series the benchmarks run on and turns one basin into the arguments of each kernel.
 * load_basins reads the named sites or falls back to one generated series, so its callers get at
 * least one basin. The three case builders then start from such a Basin; ombrith_case goes through
 * kelvora_case and runs run_catchment, since its inflow is that kernel's output.
 */
#include "bench/inputs.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "kelvora/catchment.h"

std::string default_data_dir() { return std::string(KERNELS_SOURCE_DIR) + "/data/mopex"; }

namespace {

// Columns P and Ep of a basin file (year,month,day,P,Ep,...); false if the
// file cannot be read or holds no day.
bool read_basin(const std::string& path, Basin& b) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    char line[512];
    bool header = true;
    while (fgets(line, sizeof line, f)) {
        if (header) {
            header = false;
            continue;
        }
        // Skip year, month and day.
        const char* p = line;
        // The ++p still runs after the third comma, so p ends on the first character of P: in
        // 1990,1,2,3.5,0.8 it stops at 3.5.
        for (int commas = 0; commas < 3 && *p; ++p)
            if (*p == ',') ++commas;
        char* end = nullptr;
        const double P = strtod(p, &end);
        // A row without a number and a comma here ends the reading; the days before it are kept.
        if (end == p || *end != ',') break;
        const double Ep = strtod(end + 1, nullptr);
        b.P.push_back(P);
        b.Ep.push_back(Ep);
    }
    fclose(f);
    return !b.P.empty();
}

}  // namespace

std::vector<Basin> load_basins(const std::string& dir, const std::vector<std::string>& sites, int32_t synthetic_days,
                               std::string& why) {
    std::vector<Basin> basins;
    for (const std::string& site : sites) {
        Basin b{site, true, {}, {}};
        if (!read_basin(dir + "/" + site + ".csv", b)) {
            why = "no basin file " + dir + "/" + site + ".csv";
            // One unreadable site drops those already read, so real and synthetic basins never
            // mix.
            basins.clear();
            break;
        }
        basins.push_back(b);
    }
    if (basins.empty()) basins.push_back(synthetic_basin(synthetic_days, 20261218u));
    return basins;
}

Basin synthetic_basin(int32_t days, uint32_t seed) {
    Basin b{"synthetic", false, std::vector<double>(days), std::vector<double>(days)};
    uint32_t state = seed;
    auto uniform = [&state]() {
        state = 1664525u * state + 1013904223u;
        // The half keeps the draw strictly between 0 and 1 (state 0 gives about 1.2e-10), so the
        // log below stays finite.
        return (state + 0.5) / 4294967296.0;
    };
    bool wet = false;
    for (int32_t d = 0; d < days; ++d) {
        const double doy = d % 365;
        const double season = 0.5 + 0.5 * cos(2 * M_PI * (doy - 10) / 365);
        b.Ep[d] = 0.4 + 2.8 * (1 - cos(2 * M_PI * (doy - 20) / 365)) / 2;
        // After a wet day the chance of rain is 0.62, after a dry one 0.18 to 0.32 by season; the
        // gap makes the spells.
        wet = uniform() < (wet ? 0.62 : 0.18 + 0.14 * season);
        if (wet) {
            // Exponential with a mean of 4 to 10 by season. Dry days skip these draws and keep the
            // 0 they were built with.
            double amount = -log(uniform()) * (4 + 6 * season);
            if (uniform() < 0.04) amount *= 6;
            b.P[d] = amount;
        }
    }
    return b;
}

KelvoraCase kelvora_case(const Basin& b) {
    KelvoraCase c{b.days(), {50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2}, {10, 10, 60, 10, 50, 10}, {}};
    const size_t n = static_cast<size_t>(c.days);
    c.forcing.resize(5 * n);
    for (size_t d = 0; d < n; ++d) {
        c.forcing[d] = b.Ep[d];
        // Column 0 is Ep, columns 1 to 4 the sub-steps: with n = 365, sub-step 2 of day 0 is at
        // 730.
        for (size_t k = 1; k <= 4; ++k) c.forcing[k * n + d] = b.P[d] / 4;
    }
    return c;
}

OmbrithCase ombrith_case(const Basin& b) {
    const KelvoraCase k = kelvora_case(b);
    const size_t n = static_cast<size_t>(k.days);
    OmbrithCase c{k.days, std::vector<double>(4 * n), {0, 0, 0}, {0.55, 0.55, 0.55}};
    std::vector<double> daily(6 * n), base(4 * n);
    // Only the quick flow is kept; daily and base just give the other outputs room.
    run_catchment(k.days, k.params, k.contents, k.forcing.data(), c.inflow.data(), daily.data(), base.data());
    return c;
}

VarnhalCase varnhal_case(const Basin& b) {
    VarnhalCase c{};
    const int32_t days = b.days();
    // One more time than days, as interval d runs from times[d] to times[d + 1].
    for (int32_t d = 0; d <= days; ++d) c.times.push_back(d);
    c.P = b.P;
    c.Ep = b.Ep;
    const double initial[5] = {0, 100, 1, 40, 0};
    for (int j = 0; j < 5; ++j) c.initial[j] = initial[j];
    c.Imax = 2; c.Sumax = 250; c.Qsmax = 2.5; c.aE = 2.5; c.aF = -1.5; c.aS = 3; c.Kf = 3; c.Ks = 60;
    c.InitialStep = 0.1; c.MaxStep = 1; c.MinStep = 1e-6; c.RelTol = 1e-4; c.Order = 2;
    c.AbsTol.assign(5, 1e-6);
    return c;
}
