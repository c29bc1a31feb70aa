// Inputs of the benchmarks: 30-year daily series of real basins when the
// data set is beside the checkout, a synthetic series otherwise, and each
// kernel's arguments built from them with plausible parameters.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Basin {
    std::string name;        // site number, or "synthetic"
    bool real;               // false: generated, not observed
    std::vector<double> P;   // daily precipitation, mm
    std::vector<double> Ep;  // daily potential evaporation, mm
    int32_t days() const { return static_cast<int32_t>(P.size()); }
};

// The data set's folder: <source>/data/mopex unless overridden.
std::string default_data_dir();

// The named basins from `dir`; when the folder or a file is missing, one
// synthetic basin of `synthetic_days` days instead (and `why` says so).
std::vector<Basin> load_basins(const std::string& dir, const std::vector<std::string>& sites, int32_t synthetic_days,
                               std::string& why);

// A synthetic daily climate: seasonal evaporation, storms clustered in wet
// spells, from a generator of our own so that every machine draws the same.
Basin synthetic_basin(int32_t days, uint32_t seed);

// kelvora: the day's precipitation spread evenly over its four sub-steps.
struct KelvoraCase {
    int32_t days;
    double params[13];
    double contents[6];
    std::vector<double> forcing;  // days x 5, column-major
};
KelvoraCase kelvora_case(const Basin& b);

// ombrith: the quick flow kelvora produces for the same basin.
struct OmbrithCase {
    int32_t days;
    std::vector<double> inflow;  // 4 * days
    double contents[3];
    double coefficients[3];
};
OmbrithCase ombrith_case(const Basin& b);

// varnhal: daily output times, each day's precipitation and demand as the
// rates of its interval. Raw values, so that each build of the kernel makes
// its own model and options records from them.
struct VarnhalCase {
    std::vector<double> times;  // days + 1 output times
    std::vector<double> P, Ep;  // one per interval
    double initial[5];
    double Imax, Sumax, Qsmax, aE, aF, aS, Kf, Ks;
    double InitialStep, MaxStep, MinStep, RelTol, Order;
    std::vector<double> AbsTol;
    int32_t n() const { return static_cast<int32_t>(times.size()); }
};
VarnhalCase varnhal_case(const Basin& b);
