// One sub-step of the soil-moisture water balance, written once for a
// single member (V = double) and for several members in the lanes of a
// vector type (sse2_lanes.h). The order of operations and of every sum fixes
// the rounding; keep it as written.
//
// A branch of the single-member balance is, for lanes, a mask: the branch
// runs when any lane takes it, and a content is assigned only in the lanes
// that do (`set`); for one member the mask is a bool and the code is the
// plain branch. What cannot be a lane operation is done lane by lane: the
// increment count and its fractions (each member's own table), the pow of
// percolation, the printed lines and the deficiency stop.
//
// V provides + - * / and comparisons (also against a double), fabs, and
// the functions below with its mask type; Lanes<V> names the mask type and
// the number of lanes.
#pragma once

#include <math.h>
#include <stdint.h>

#include "../maths/kernel_math.h"
#include "catchment.h"

// One member: a double, with bool as its mask.
template <typename V>
struct Lanes {
    using Mask = bool;
    static constexpr int count = 1;
    // Whether increment i runs, where counts hold the lanes' increment
    // counts: for one member the loop stops at its own count.
    static bool below(int32_t, const V&) { return true; }
};

inline bool any(bool m) { return m; }
inline bool on(bool m, int) { return m; }
inline bool andnot(bool a, bool b) { return !a && b; }
inline void set(bool m, double& x, double v) {
    if (m) x = v;
}
inline double select(bool m, double a, double b) { return m ? a : b; }
inline void load(double& x, const double* p) { x = p[0]; }
inline void store(double* p, double x) { p[0] = x; }

// Contents within 1e-5 of zero count as empty.
template <typename V>
inline void snap(V& x) {
    set(fabs(x) < 1e-5, x, 0.0);
}

// Increments for the water entering upper-zone free water: one, plus one per
// 5 depth units. A value that cannot be a 32-bit count (NaN, huge, below 1)
// gives none.
inline int32_t increment_count(double twx, double uzfwc) {
    const double v = (twx + uzfwc) * 0.2 + 1.0;
    if (!(v >= 1.0 && v < 2147483648.0)) return 0;
    return static_cast<int32_t>(v);
}

inline IncrementFractions increment_fractions(double uzk, double lzpk, double lzsk, double lzfpm, double lzfsm,
                                              double dt, int32_t ninc) {
    const double dinc = (1.0 / ninc) * dt;  // increment length in days
    IncrementFractions f;
    f.duz = 1.0 - kernel_pow(1.0 - uzk, dinc);
    f.dlzp = 1.0 - kernel_pow(1.0 - lzpk, dinc);
    f.dlzs = 1.0 - kernel_pow(1.0 - lzsk, dinc);
    f.percm = lzfpm * f.dlzp + lzfsm * f.dlzs;
    return f;
}

// The fractions of a count, from the run's table where it holds the count.
inline IncrementFractions tabled_fractions(RunConstants& c, double uzk, double lzpk, double lzsk, double lzfpm,
                                           double lzfsm, double dt, int32_t ninc) {
    if (ninc > kTabledCounts) return increment_fractions(uzk, lzpk, lzsk, lzfpm, lzfsm, dt, ninc);
    if (!c.filled[ninc]) {
        c.fractions[ninc] = increment_fractions(uzk, lzpk, lzsk, lzfpm, lzfsm, dt, ninc);
        c.filled[ninc] = true;
    }
    return c.fractions[ninc];
}

// Advances the lanes of r by one sub-step. R has the fields of
// CatchmentRecord and C those of RunConstants as V; members[k] holds lane
// k's parameters as doubles, and tables[k] is its own RunConstants.
// print(k, format, ...) prints a line of lane k.
// Lanes outside `live` are not advanced meaningfully and print nothing; a
// lane that meets a deficiency prints its diagnostics and leaves `live`. When
// no lane is left the contents are stored and the sub-step ends there.
template <typename R, typename C, typename Print>
void land_substep_lanes(R& r, const C& c, const CatchmentRecord* const* members, RunConstants* const* tables, Print& print,
                        typename Lanes<decltype(R::uztwc)>::Mask& live) {
    using V = decltype(R::uztwc);
    using M = typename Lanes<V>::Mask;
    constexpr int L = Lanes<V>::count;

    // The six contents are carried in locals through the sub-step and go
    // back into the record at its end.
    V uztwc = r.uztwc;
    V uzfwc = r.uzfwc;
    V lztwc = r.lztwc;
    V lzfsc = r.lzfsc;
    V lzfpc = r.lzfpc;
    V adimc = r.adimc;
    auto store_contents = [&] {
        r.uztwc = uztwc;
        r.uzfwc = uzfwc;
        r.lztwc = lztwc;
        r.lzfsc = lzfsc;
        r.lzfpc = lzfpc;
        r.adimc = adimc;
    };

    // Evapotranspiration from upper-zone tension water.
    V etuzt = (r.edmnd * uztwc) / r.uztwm;
    V edres = r.edmnd - etuzt;
    uztwc = uztwc - etuzt;
    snap(uztwc);
    V etuzf = 0.0;

    // Overdraft: the rest of the demand falls on upper-zone free water.
    const M overdraft = uztwc < 0.0;
    if (any(overdraft)) {
        set(overdraft, etuzt, etuzt + uztwc);
        set(overdraft, uztwc, 0.0);
        set(overdraft, edres, r.edmnd - etuzt);
        const M exceeds = overdraft & (edres > uzfwc);
        const M within = andnot(exceeds, overdraft);
        if (any(exceeds)) {
            set(exceeds, etuzf, uzfwc);
            set(exceeds, uzfwc, 0.0);
            set(exceeds, edres, edres - etuzf);
        }
        if (any(within)) {
            set(within, etuzf, edres);
            set(within, uzfwc, uzfwc - edres);
            set(within, edres, 0.0);
        }
    }

    // Free water is never left relatively fuller than tension water.
    const M fuller = uzfwc / r.uzfwm > uztwc / r.uztwm;
    if (any(fuller)) {
        const V uzrat = (uzfwc + uztwc) / (r.uzfwm + r.uztwm);
        set(fuller, uztwc, r.uztwm * uzrat);
        set(fuller, uzfwc, r.uzfwm * uzrat);
    }

    // Evapotranspiration from lower-zone tension water.
    V etlzt = (edres * lztwc) / c.tension_capacity;
    lztwc = lztwc - etlzt;
    snap(lztwc);
    const M lower_overdraft = lztwc < 0.0;
    if (any(lower_overdraft)) {
        set(lower_overdraft, etlzt, etlzt + lztwc);
        set(lower_overdraft, lztwc, 0.0);
    }

    // Refill of lower-zone tension water from free water, above the reserve.
    const V ratlzt = lztwc / r.lztwm;
    const V ratlz = (lzfpc + lztwc + lzfsc - c.saved) / c.lower_net;
    const M refill = ratlz > ratlzt;
    if (any(refill)) {
        const V lzfill = (ratlz - ratlzt) * r.lztwm;
        set(refill, lztwc, lztwc + lzfill);
        set(refill, lzfsc, lzfsc - lzfill);
        const M short_supplementary = refill & (lzfsc < 0.0);
        if (any(short_supplementary)) {
            set(short_supplementary, lzfpc, lzfpc + lzfsc);
            set(short_supplementary, lzfsc, 0.0);
        }
    }

    // Evapotranspiration from the additional impervious area.
    const V etadi = ((adimc - etuzt - uztwc) * (etuzf + edres)) / c.tension_capacity + etuzt;
    adimc = adimc - etadi;
    snap(adimc);
    set(adimc < 0.0, adimc, 0.0);

    // Precipitation into upper-zone tension water; twx is what it cannot hold.
    V twx = r.pxv + uztwc - r.uztwm;
    const M held = twx < 0.0;
    uztwc = select(held, uztwc + r.pxv, r.uztwm);
    twx = select(held, 0.0, twx);
    adimc = adimc + (r.pxv - twx);
    const V roimp = r.pxv * r.pctim;

    // Increments, and the rate warnings, lane by lane.
    double twx_lanes[L], uzfwc_lanes[L];
    store(twx_lanes, twx);
    store(uzfwc_lanes, uzfwc);
    int32_t ninc[L];
    int32_t most = 0, least = 2147483647;
    for (int k = 0; k < L; ++k) {
        ninc[k] = 0;
        if (!on(live, k)) continue;
        const CatchmentRecord& p = *members[k];
        ninc[k] = increment_count(twx_lanes[k], uzfwc_lanes[k]);
        if (ninc[k] > most) most = ninc[k];
        if (ninc[k] < least) least = ninc[k];
        if (p.uzk > 1.0) print(k, "uzk = %f\n", p.uzk);
        if (p.lzpk > 1.0) print(k, "lzpk = %f\n", p.lzpk);
        if (p.lzsk > 1.0) print(k, "lzsk = %f\n", p.lzsk);
    }

    const V parea = c.parea;
    V sadro = 0.0;
    V ssur = 0.0;
    V sif = 0.0;
    V sbf = 0.0;

    if (most >= 1) {
        double counts[L], duz_lanes[L], dlzp_lanes[L], dlzs_lanes[L], percm_lanes[L];
        for (int k = 0; k < L; ++k) {
            IncrementFractions f{0.0, 0.0, 0.0, 0.0};
            const CatchmentRecord& p = *members[k];
            if (ninc[k] >= 1) f = tabled_fractions(*tables[k], p.uzk, p.lzpk, p.lzsk, p.lzfpm, p.lzfsm, p.dt, ninc[k]);
            counts[k] = ninc[k];
            duz_lanes[k] = f.duz;
            dlzp_lanes[k] = f.dlzp;
            dlzs_lanes[k] = f.dlzs;
            percm_lanes[k] = f.percm;
        }
        V n, duz, dlzp, dlzs, percm;
        load(n, counts);
        load(duz, duz_lanes);
        load(dlzp, dlzp_lanes);
        load(dlzs, dlzs_lanes);
        load(percm, percm_lanes);
        const V pinc = twx / n;
        const V z = c.z;

        for (int32_t i = 0; i < most; ++i) {
            // Lanes past their own count keep what they had.
            const M active = live & Lanes<V>::below(i, n);
            const V uzfwc0 = uzfwc, lztwc0 = lztwc, lzfsc0 = lzfsc, lzfpc0 = lzfpc, adimc0 = adimc;
            const V sadro0 = sadro, ssur0 = ssur, sif0 = sif, sbf0 = sbf;

            // Direct runoff of the additional impervious area.
            const V ratio = (adimc - uztwc) / r.lztwm;
            const V adro = ratio * ratio * pinc;
            sadro = sadro + adro * r.adimp;
            V adsur = 0.0;

            // Baseflow from primary, then supplementary free water.
            V bfp = dlzp * lzfpc;
            lzfpc = lzfpc - bfp;
            const M primary_empty = lzfpc <= 1e-4;
            bfp = select(primary_empty, bfp + lzfpc, bfp);
            lzfpc = select(primary_empty, 0.0, lzfpc);
            sbf = sbf + bfp;
            V bfs = dlzs * lzfsc;
            lzfsc = lzfsc - bfs;
            const M supplementary_empty = lzfsc <= 1e-4;
            bfs = select(supplementary_empty, bfs + lzfsc, bfs);
            lzfsc = select(supplementary_empty, 0.0, lzfsc);
            sbf = sbf + bfs;

            // Too little free water to percolate or drain: it takes the
            // increment's water; otherwise it percolates.
            const M dry = uzfwc + pinc <= 0.01;
            M percolating = andnot(dry, active);
            set(dry, uzfwc, uzfwc + pinc);
            if (any(percolating)) {
                // Percolation demand, scaled by the lower zone's deficiency.
                const V lower = lztwc + lzfpc + lzfsc;
                const V defr = 1.0 - lower / c.lower_capacity;
                const M deficient = percolating & (defr < 0.0);
                if (any(deficient)) {
                    double defr_lanes[L], lztwc_lanes[L], lzfpc_lanes[L], lzfsc_lanes[L];
                    store(defr_lanes, defr);
                    store(lztwc_lanes, lztwc);
                    store(lzfpc_lanes, lzfpc);
                    store(lzfsc_lanes, lzfsc);
                    for (int k = 0; k < L; ++k) {
                        if (!on(deficient, k)) continue;
                        const CatchmentRecord& p = *members[k];
                        print(k, "defr = %f\n", defr_lanes[k]);
                        print(k, "%f  %f  %f\n", lztwc_lanes[k], lzfpc_lanes[k], lzfsc_lanes[k]);
                        print(k, "%f  %f  %f\n", p.lztwm, p.lzfpm, p.lzfsm);
                    }
                    live = andnot(deficient, live);
                    if (!any(live)) {
                        store_contents();
                        return;
                    }
                    percolating = andnot(deficient, percolating);
                }

                // Percolation, never more than the free water nor than the
                // lower zone can take.
                double defr_lanes[L], power_lanes[L];
                store(defr_lanes, defr);
                for (int k = 0; k < L; ++k)
                    power_lanes[k] = on(percolating, k) ? kernel_pow(defr_lanes[k], members[k]->rexp) : 0.0;
                V power;
                load(power, power_lanes);
                V perc = ((percm * uzfwc) / r.uzfwm) * (1.0 + z * power);
                perc = select(perc >= uzfwc, uzfwc, perc);
                set(percolating, uzfwc, uzfwc - perc);
                const V overfill = perc + lower - r.lztwm - r.lzfpm - r.lzfsm;
                const M overfull = percolating & (overfill > 0.0);
                perc = select(overfull, perc - overfill, perc);
                set(overfull, uzfwc, uzfwc + overfill);

                // Interflow.
                const V intf = duz * uzfwc;
                set(percolating, sif, sif + intf);
                set(percolating, uzfwc, uzfwc - intf);

                // Percolation into lower-zone tension water, the excess to free water.
                const V t = lztwc + c.tension_share * perc;
                const M fits = t <= r.lztwm;
                set(percolating, lztwc, select(fits, t, r.lztwm));
                V percf = select(fits, 0.0, t - r.lztwm);
                percf = percf + r.pfree * perc;

                // Split between supplementary and primary free water.
                const M split = percolating & (percf != 0.0);
                if (any(split)) {
                    const V ratlp = lzfpc / r.lzfpm;
                    const V ratls = lzfsc / r.lzfsm;
                    V fracp = c.primary_weight * (1.0 - ratlp) / ((1.0 - ratlp) + 1.0 - ratls);
                    fracp = select(fracp > 1.0, 1.0, fracp);
                    V percs = percf - fracp * percf;
                    set(split, lzfsc, lzfsc + percs);
                    const M supplementary_full = split & (lzfsc > r.lzfsm);
                    percs = select(supplementary_full, percs + (r.lzfsm - lzfsc), percs);
                    set(supplementary_full, lzfsc, r.lzfsm);
                    set(split, lzfpc, lzfpc + (percf - percs));
                    const M primary_full = split & (lzfpc > r.lzfpm);
                    set(primary_full, lztwc, lztwc + (lzfpc - r.lzfpm));
                    set(primary_full, lzfpc, r.lzfpm);
                }

                // The increment's water fills free water; the rest runs off.
                const M wet = percolating & (pinc != 0.0);
                if (any(wet)) {
                    const V s = uzfwc + pinc;
                    const M spills = andnot(s <= r.uzfwm, wet);
                    set(andnot(spills, wet), uzfwc, s);
                    if (any(spills)) {
                        const V sur = s - r.uzfwm;
                        set(spills, uzfwc, r.uzfwm);
                        set(spills, adsur, (1.0 - adro / pinc) * sur);
                        set(spills, ssur, ssur + sur * parea + adsur * r.adimp);
                    }
                }
            }

            // Additional impervious store; water above its cap leaves the balance.
            adimc = adimc + ((pinc - adro) - adsur);
            set(adimc > c.tension_capacity, adimc, c.tension_capacity);

            if (i < least) continue;  // every live lane is within its count
            uzfwc = select(active, uzfwc, uzfwc0);
            lztwc = select(active, lztwc, lztwc0);
            lzfsc = select(active, lzfsc, lzfsc0);
            lzfpc = select(active, lzfpc, lzfpc0);
            adimc = select(active, adimc, adimc0);
            sadro = select(active, sadro, sadro0);
            ssur = select(active, ssur, ssur0);
            sif = select(active, sif, sif0);
            sbf = select(active, sbf, sbf0);
        }
    }

    // Results of the sub-step.
    r.baseflow = c.channel_share * (parea * sbf);
    const V etrip = (r.edmnd - (etuzf + etuzt + etlzt)) * r.riva;
    V quickflow = sadro + roimp + ssur + parea * sif - etrip;
    set(quickflow < 0.0, quickflow, 0.0);
    r.quickflow = quickflow;

    set(uztwc > adimc, adimc, uztwc);
    store_contents();
}
