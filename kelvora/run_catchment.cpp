// The daily driver: four sub-steps a day, the day's demand spread evenly.
#include <stddef.h>

#include "catchment.h"

CatchmentRecord catchment_record(const double* params, const double* contents) {
    CatchmentRecord r{};
    r.uztwm = params[0];
    r.uzfwm = params[1];
    r.uzk = params[2];
    r.pctim = params[3];
    r.adimp = params[4];
    r.riva = 0.0;
    r.zperc = params[5];
    r.rexp = params[6];
    r.lztwm = params[7];
    r.lzfsm = params[8];
    r.lzfpm = params[9];
    r.lzsk = params[10];
    r.lzpk = params[11];
    r.pfree = params[12];
    r.rserv = 0.3;
    r.side = 0.0;
    r.pxadj = 1.0;
    r.uztwc = contents[0];
    r.uzfwc = contents[1];
    r.lztwc = contents[2];
    r.lzfsc = contents[3];
    r.lzfpc = contents[4];
    r.adimc = contents[5];
    r.dt = 0.25;
    r.edfrac = 0.25;
    return r;
}

CatchmentStop run_catchment(int32_t days, const double* params, const double* contents, const double* forcing,
                            double* quick, double* daily, double* base) {
    CatchmentRecord r = catchment_record(params, contents);
    if (days <= 0) return CatchmentStop{0, 0};

    RunConstants constants;
    prepare_run(r, constants);

    // Indices in size_t: 5N and 6N may exceed the 32-bit range even where 4N does not.
    const size_t n = static_cast<size_t>(days);
    for (size_t d = 0; d < n; ++d) {
        r.edmnd = r.edfrac * forcing[d];
        for (size_t k = 1; k <= 4; ++k) {
            r.pxv = r.pxadj * forcing[k * n + d];
            if (!land_substep(r, constants)) return CatchmentStop{static_cast<int32_t>(d + 1), static_cast<int32_t>(k)};
            quick[4 * d + k - 1] = r.quickflow;
            base[4 * d + k - 1] = r.baseflow;
        }
        daily[d] = r.uztwc;
        daily[n + d] = r.uzfwc;
        daily[2 * n + d] = r.lztwc;
        daily[3 * n + d] = r.lzfsc;
        daily[4 * n + d] = r.lzfpc;
        daily[5 * n + d] = r.adimc;
    }
    return CatchmentStop{0, 0};
}
