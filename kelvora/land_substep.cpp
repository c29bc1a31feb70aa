// One sub-step of the soil-moisture water balance. The order of operations
// and of every sum fixes the rounding; keep it as written.
#include <math.h>
#include <stdint.h>

#include "../host/mex_api.h"
#include "catchment.h"

namespace {

// Contents within 1e-5 of zero count as empty.
inline void snap(double& x) {
    if (fabs(x) < 1e-5) x = 0.0;
}

// Increments for the water entering upper-zone free water: one, plus one per
// 5 depth units. A value that cannot be a 32-bit count (NaN, huge, below 1)
// gives none.
inline int32_t increment_count(double twx, double uzfwc) {
    const double v = (twx + uzfwc) * 0.2 + 1.0;
    if (!(v >= 1.0 && v < 2147483648.0)) return 0;
    return static_cast<int32_t>(v);
}

}  // namespace

bool land_substep(CatchmentRecord& r) {
    // Evapotranspiration from upper-zone tension water.
    double etuzt = (r.edmnd * r.uztwc) / r.uztwm;
    double edres = r.edmnd - etuzt;
    r.uztwc = r.uztwc - etuzt;
    snap(r.uztwc);
    double etuzf = 0.0;

    // Overdraft: the rest of the demand falls on upper-zone free water.
    if (r.uztwc < 0.0) {
        etuzt = etuzt + r.uztwc;
        r.uztwc = 0.0;
        edres = r.edmnd - etuzt;
        if (edres > r.uzfwc) {
            etuzf = r.uzfwc;
            r.uzfwc = 0.0;
            edres = edres - etuzf;
        } else {
            etuzf = edres;
            r.uzfwc = r.uzfwc - edres;
            edres = 0.0;
        }
    }

    // Free water is never left relatively fuller than tension water.
    if (r.uzfwc / r.uzfwm > r.uztwc / r.uztwm) {
        const double uzrat = (r.uzfwc + r.uztwc) / (r.uzfwm + r.uztwm);
        r.uztwc = r.uztwm * uzrat;
        r.uzfwc = r.uzfwm * uzrat;
    }

    // Evapotranspiration from lower-zone tension water.
    double etlzt = (edres * r.lztwc) / (r.lztwm + r.uztwm);
    r.lztwc = r.lztwc - etlzt;
    snap(r.lztwc);
    if (r.lztwc < 0.0) {
        etlzt = etlzt + r.lztwc;
        r.lztwc = 0.0;
    }

    // Refill of lower-zone tension water from free water, above the reserve.
    const double ratlzt = r.lztwc / r.lztwm;
    const double saved = (r.lzfsm + r.lzfpm) * r.rserv;
    const double ratlz = (r.lzfpc + r.lztwc + r.lzfsc - saved) / (r.lzfpm + r.lztwm + r.lzfsm - saved);
    if (ratlz > ratlzt) {
        const double lzfill = (ratlz - ratlzt) * r.lztwm;
        r.lztwc = r.lztwc + lzfill;
        r.lzfsc = r.lzfsc - lzfill;
        if (r.lzfsc < 0.0) {
            r.lzfpc = r.lzfpc + r.lzfsc;
            r.lzfsc = 0.0;
        }
    }

    // Evapotranspiration from the additional impervious area.
    const double etadi = ((r.adimc - etuzt - r.uztwc) * (etuzf + edres)) / (r.lztwm + r.uztwm) + etuzt;
    r.adimc = r.adimc - etadi;
    snap(r.adimc);
    if (r.adimc < 0.0) r.adimc = 0.0;

    // Precipitation into upper-zone tension water; twx is what it cannot hold.
    double twx = r.pxv + r.uztwc - r.uztwm;
    if (twx < 0.0) {
        r.uztwc = r.uztwc + r.pxv;
        twx = 0.0;
    } else {
        r.uztwc = r.uztwm;
    }
    r.adimc = r.adimc + (r.pxv - twx);
    const double roimp = r.pxv * r.pctim;

    // Increments.
    const int32_t ninc = increment_count(twx, r.uzfwc);

    if (r.uzk > 1.0) mexPrintf("uzk = %f\n", r.uzk);
    if (r.lzpk > 1.0) mexPrintf("lzpk = %f\n", r.lzpk);
    if (r.lzsk > 1.0) mexPrintf("lzsk = %f\n", r.lzsk);

    const double parea = 1.0 - r.adimp - r.pctim;
    double sadro = 0.0;
    double ssur = 0.0;
    double sif = 0.0;
    double sbf = 0.0;

    if (ninc >= 1) {
        const double dinc = (1.0 / ninc) * r.dt;
        const double pinc = twx / ninc;
        const double duz = 1.0 - pow(1.0 - r.uzk, dinc);
        const double dlzp = 1.0 - pow(1.0 - r.lzpk, dinc);
        const double dlzs = 1.0 - pow(1.0 - r.lzsk, dinc);
        const double z = r.zperc < 0.0 ? 0.0 : r.zperc;

        for (int32_t i = 0; i < ninc; ++i) {
            // Direct runoff of the additional impervious area.
            const double ratio = (r.adimc - r.uztwc) / r.lztwm;
            const double adro = ratio * ratio * pinc;
            sadro = sadro + adro * r.adimp;
            double adsur = 0.0;

            // Baseflow from primary, then supplementary free water.
            double bfp = dlzp * r.lzfpc;
            r.lzfpc = r.lzfpc - bfp;
            if (r.lzfpc <= 1e-4) {
                bfp = bfp + r.lzfpc;
                r.lzfpc = 0.0;
            }
            sbf = sbf + bfp;
            double bfs = dlzs * r.lzfsc;
            r.lzfsc = r.lzfsc - bfs;
            if (r.lzfsc <= 1e-4) {
                bfs = bfs + r.lzfsc;
                r.lzfsc = 0.0;
            }
            sbf = sbf + bfs;

            if (r.uzfwc + pinc <= 0.01) {
                // Too little free water to percolate or drain.
                r.uzfwc = r.uzfwc + pinc;
            } else {
                // Percolation demand, scaled by the lower zone's deficiency.
                const double percm = r.lzfpm * dlzp + r.lzfsm * dlzs;
                const double lower = r.lztwc + r.lzfpc + r.lzfsc;
                const double defr = 1.0 - lower / (r.lzfpm + r.lztwm + r.lzfsm);
                if (defr < 0.0) {
                    mexPrintf("defr = %f\n", defr);
                    mexPrintf("%f  %f  %f\n", r.lztwc, r.lzfpc, r.lzfsc);
                    mexPrintf("%f  %f  %f\n", r.lztwm, r.lzfpm, r.lzfsm);
                    return false;
                }

                // Percolation, never more than the free water nor than the
                // lower zone can take.
                double perc = ((percm * r.uzfwc) / r.uzfwm) * (1.0 + z * pow(defr, r.rexp));
                if (perc >= r.uzfwc) perc = r.uzfwc;
                r.uzfwc = r.uzfwc - perc;
                const double overfill = perc + lower - r.lztwm - r.lzfpm - r.lzfsm;
                if (overfill > 0.0) {
                    perc = perc - overfill;
                    r.uzfwc = r.uzfwc + overfill;
                }

                // Interflow.
                const double intf = duz * r.uzfwc;
                sif = sif + intf;
                r.uzfwc = r.uzfwc - intf;

                // Percolation into lower-zone tension water, the excess to free water.
                const double t = r.lztwc + (1.0 - r.pfree) * perc;
                double percf;
                if (t <= r.lztwm) {
                    r.lztwc = t;
                    percf = 0.0;
                } else {
                    r.lztwc = r.lztwm;
                    percf = t - r.lztwm;
                }
                percf = percf + r.pfree * perc;

                // Split between supplementary and primary free water.
                if (percf != 0.0) {
                    const double ratlp = r.lzfpc / r.lzfpm;
                    const double ratls = r.lzfsc / r.lzfsm;
                    double fracp =
                        2.0 * (r.lzfpm / (r.lzfsm + r.lzfpm)) * (1.0 - ratlp) / ((1.0 - ratlp) + 1.0 - ratls);
                    if (fracp > 1.0) fracp = 1.0;
                    double percs = percf - fracp * percf;
                    r.lzfsc = r.lzfsc + percs;
                    if (r.lzfsc > r.lzfsm) {
                        percs = percs + (r.lzfsm - r.lzfsc);
                        r.lzfsc = r.lzfsm;
                    }
                    r.lzfpc = r.lzfpc + (percf - percs);
                    if (r.lzfpc > r.lzfpm) {
                        r.lztwc = r.lztwc + (r.lzfpc - r.lzfpm);
                        r.lzfpc = r.lzfpm;
                    }
                }

                // The increment's water fills free water; the rest runs off.
                if (pinc != 0.0) {
                    const double s = r.uzfwc + pinc;
                    if (s <= r.uzfwm) {
                        r.uzfwc = s;
                    } else {
                        const double sur = s - r.uzfwm;
                        r.uzfwc = r.uzfwm;
                        adsur = (1.0 - adro / pinc) * sur;
                        ssur = ssur + sur * parea + adsur * r.adimp;
                    }
                }
            }

            // Additional impervious store; water above its cap leaves the balance.
            r.adimc = r.adimc + ((pinc - adro) - adsur);
            if (r.adimc > r.lztwm + r.uztwm) r.adimc = r.lztwm + r.uztwm;
        }
    }

    // Results of the sub-step.
    r.baseflow = (1.0 / (1.0 + r.side)) * (parea * sbf);
    const double etrip = (r.edmnd - (etuzf + etuzt + etlzt)) * r.riva;
    r.quickflow = sadro + roimp + ssur + parea * sif - etrip;
    if (r.quickflow < 0.0) r.quickflow = 0.0;

    if (r.uztwc > r.adimc) r.adimc = r.uztwc;
    return true;
}
