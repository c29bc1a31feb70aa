// One sub-step of the soil-moisture water balance. The order of operations
// and of every sum fixes the rounding; keep it as written.
#include <math.h>
#include <stdint.h>

#include "../host/mex_api.h"
#include "../maths/kernel_math.h"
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

IncrementFractions increment_fractions(const CatchmentRecord& r, int32_t ninc) {
    const double dinc = (1.0 / ninc) * r.dt;  // increment length in days
    IncrementFractions f;
    f.duz = 1.0 - kernel_pow(1.0 - r.uzk, dinc);
    f.dlzp = 1.0 - kernel_pow(1.0 - r.lzpk, dinc);
    f.dlzs = 1.0 - kernel_pow(1.0 - r.lzsk, dinc);
    f.percm = r.lzfpm * f.dlzp + r.lzfsm * f.dlzs;
    return f;
}

}  // namespace

void prepare_run(const CatchmentRecord& r, RunConstants& c) {
    c.tension_capacity = r.lztwm + r.uztwm;
    c.saved = (r.lzfsm + r.lzfpm) * r.rserv;
    c.lower_net = r.lzfpm + r.lztwm + r.lzfsm - c.saved;
    c.lower_capacity = r.lzfpm + r.lztwm + r.lzfsm;
    c.parea = 1.0 - r.adimp - r.pctim;
    c.z = r.zperc < 0.0 ? 0.0 : r.zperc;
    c.tension_share = 1.0 - r.pfree;
    c.primary_weight = 2.0 * (r.lzfpm / (r.lzfsm + r.lzfpm));
    c.channel_share = 1.0 / (1.0 + r.side);
    for (bool& f : c.filled) f = false;
}

bool land_substep(CatchmentRecord& r) {
    RunConstants c;
    prepare_run(r, c);
    return land_substep(r, c);
}

bool land_substep(CatchmentRecord& r, RunConstants& c) {
    // The six contents are carried in locals through the sub-step and go
    // back into the record at its end.
    double uztwc = r.uztwc;
    double uzfwc = r.uzfwc;
    double lztwc = r.lztwc;
    double lzfsc = r.lzfsc;
    double lzfpc = r.lzfpc;
    double adimc = r.adimc;
    auto store_contents = [&] {
        r.uztwc = uztwc;
        r.uzfwc = uzfwc;
        r.lztwc = lztwc;
        r.lzfsc = lzfsc;
        r.lzfpc = lzfpc;
        r.adimc = adimc;
    };

    // Evapotranspiration from upper-zone tension water.
    double etuzt = (r.edmnd * uztwc) / r.uztwm;
    double edres = r.edmnd - etuzt;
    uztwc = uztwc - etuzt;
    snap(uztwc);
    double etuzf = 0.0;

    // Overdraft: the rest of the demand falls on upper-zone free water.
    if (uztwc < 0.0) {
        etuzt = etuzt + uztwc;
        uztwc = 0.0;
        edres = r.edmnd - etuzt;
        if (edres > uzfwc) {
            etuzf = uzfwc;
            uzfwc = 0.0;
            edres = edres - etuzf;
        } else {
            etuzf = edres;
            uzfwc = uzfwc - edres;
            edres = 0.0;
        }
    }

    // Free water is never left relatively fuller than tension water.
    if (uzfwc / r.uzfwm > uztwc / r.uztwm) {
        const double uzrat = (uzfwc + uztwc) / (r.uzfwm + r.uztwm);
        uztwc = r.uztwm * uzrat;
        uzfwc = r.uzfwm * uzrat;
    }

    // Evapotranspiration from lower-zone tension water.
    double etlzt = (edres * lztwc) / c.tension_capacity;
    lztwc = lztwc - etlzt;
    snap(lztwc);
    if (lztwc < 0.0) {
        etlzt = etlzt + lztwc;
        lztwc = 0.0;
    }

    // Refill of lower-zone tension water from free water, above the reserve.
    const double ratlzt = lztwc / r.lztwm;
    const double ratlz = (lzfpc + lztwc + lzfsc - c.saved) / c.lower_net;
    if (ratlz > ratlzt) {
        const double lzfill = (ratlz - ratlzt) * r.lztwm;
        lztwc = lztwc + lzfill;
        lzfsc = lzfsc - lzfill;
        if (lzfsc < 0.0) {
            lzfpc = lzfpc + lzfsc;
            lzfsc = 0.0;
        }
    }

    // Evapotranspiration from the additional impervious area.
    const double etadi = ((adimc - etuzt - uztwc) * (etuzf + edres)) / c.tension_capacity + etuzt;
    adimc = adimc - etadi;
    snap(adimc);
    if (adimc < 0.0) adimc = 0.0;

    // Precipitation into upper-zone tension water; twx is what it cannot hold.
    double twx = r.pxv + uztwc - r.uztwm;
    if (twx < 0.0) {
        uztwc = uztwc + r.pxv;
        twx = 0.0;
    } else {
        uztwc = r.uztwm;
    }
    adimc = adimc + (r.pxv - twx);
    const double roimp = r.pxv * r.pctim;

    // Increments.
    const int32_t ninc = increment_count(twx, uzfwc);

    if (r.uzk > 1.0) mexPrintf("uzk = %f\n", r.uzk);
    if (r.lzpk > 1.0) mexPrintf("lzpk = %f\n", r.lzpk);
    if (r.lzsk > 1.0) mexPrintf("lzsk = %f\n", r.lzsk);

    const double parea = c.parea;
    double sadro = 0.0;
    double ssur = 0.0;
    double sif = 0.0;
    double sbf = 0.0;

    if (ninc >= 1) {
        IncrementFractions f;
        if (ninc <= kTabledCounts) {
            if (!c.filled[ninc]) {
                c.fractions[ninc] = increment_fractions(r, ninc);
                c.filled[ninc] = true;
            }
            f = c.fractions[ninc];
        } else {
            f = increment_fractions(r, ninc);
        }
        const double pinc = twx / ninc;
        const double duz = f.duz;
        const double dlzp = f.dlzp;
        const double dlzs = f.dlzs;
        const double z = c.z;

        for (int32_t i = 0; i < ninc; ++i) {
            // Direct runoff of the additional impervious area.
            const double ratio = (adimc - uztwc) / r.lztwm;
            const double adro = ratio * ratio * pinc;
            sadro = sadro + adro * r.adimp;
            double adsur = 0.0;

            // Baseflow from primary, then supplementary free water.
            double bfp = dlzp * lzfpc;
            lzfpc = lzfpc - bfp;
            if (lzfpc <= 1e-4) {
                bfp = bfp + lzfpc;
                lzfpc = 0.0;
            }
            sbf = sbf + bfp;
            double bfs = dlzs * lzfsc;
            lzfsc = lzfsc - bfs;
            if (lzfsc <= 1e-4) {
                bfs = bfs + lzfsc;
                lzfsc = 0.0;
            }
            sbf = sbf + bfs;

            if (uzfwc + pinc <= 0.01) {
                // Too little free water to percolate or drain.
                uzfwc = uzfwc + pinc;
            } else {
                // Percolation demand, scaled by the lower zone's deficiency.
                const double percm = f.percm;
                const double lower = lztwc + lzfpc + lzfsc;
                const double defr = 1.0 - lower / c.lower_capacity;
                if (defr < 0.0) {
                    mexPrintf("defr = %f\n", defr);
                    mexPrintf("%f  %f  %f\n", lztwc, lzfpc, lzfsc);
                    mexPrintf("%f  %f  %f\n", r.lztwm, r.lzfpm, r.lzfsm);
                    store_contents();
                    return false;
                }

                // Percolation, never more than the free water nor than the
                // lower zone can take.
                double perc = ((percm * uzfwc) / r.uzfwm) * (1.0 + z * kernel_pow(defr, r.rexp));
                if (perc >= uzfwc) perc = uzfwc;
                uzfwc = uzfwc - perc;
                const double overfill = perc + lower - r.lztwm - r.lzfpm - r.lzfsm;
                if (overfill > 0.0) {
                    perc = perc - overfill;
                    uzfwc = uzfwc + overfill;
                }

                // Interflow.
                const double intf = duz * uzfwc;
                sif = sif + intf;
                uzfwc = uzfwc - intf;

                // Percolation into lower-zone tension water, the excess to free water.
                const double t = lztwc + c.tension_share * perc;
                double percf;
                if (t <= r.lztwm) {
                    lztwc = t;
                    percf = 0.0;
                } else {
                    lztwc = r.lztwm;
                    percf = t - r.lztwm;
                }
                percf = percf + r.pfree * perc;

                // Split between supplementary and primary free water.
                if (percf != 0.0) {
                    const double ratlp = lzfpc / r.lzfpm;
                    const double ratls = lzfsc / r.lzfsm;
                    double fracp = c.primary_weight * (1.0 - ratlp) / ((1.0 - ratlp) + 1.0 - ratls);
                    if (fracp > 1.0) fracp = 1.0;
                    double percs = percf - fracp * percf;
                    lzfsc = lzfsc + percs;
                    if (lzfsc > r.lzfsm) {
                        percs = percs + (r.lzfsm - lzfsc);
                        lzfsc = r.lzfsm;
                    }
                    lzfpc = lzfpc + (percf - percs);
                    if (lzfpc > r.lzfpm) {
                        lztwc = lztwc + (lzfpc - r.lzfpm);
                        lzfpc = r.lzfpm;
                    }
                }

                // The increment's water fills free water; the rest runs off.
                if (pinc != 0.0) {
                    const double s = uzfwc + pinc;
                    if (s <= r.uzfwm) {
                        uzfwc = s;
                    } else {
                        const double sur = s - r.uzfwm;
                        uzfwc = r.uzfwm;
                        adsur = (1.0 - adro / pinc) * sur;
                        ssur = ssur + sur * parea + adsur * r.adimp;
                    }
                }
            }

            // Additional impervious store; water above its cap leaves the balance.
            adimc = adimc + ((pinc - adro) - adsur);
            if (adimc > c.tension_capacity) adimc = c.tension_capacity;
        }
    }

    // Results of the sub-step.
    r.baseflow = c.channel_share * (parea * sbf);
    const double etrip = (r.edmnd - (etuzf + etuzt + etlzt)) * r.riva;
    r.quickflow = sadro + roimp + ssur + parea * sif - etrip;
    if (r.quickflow < 0.0) r.quickflow = 0.0;

    if (uztwc > adimc) adimc = uztwc;
    store_contents();
    return true;
}
