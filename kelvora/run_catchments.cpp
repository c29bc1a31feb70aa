// Several members advanced together: groups of four in the lanes of two
// SSE2 registers, a pair in one, a last member alone, all through the one
// water balance of land_substep.h. Independent members do not share a chain
// of divisions or pows, so the lanes and the two registers overlap them.
#include <stddef.h>
#include <stdio.h>

#include <string>

#include "catchments.h"
#include "land_substep.h"
#include "sse2_lanes.h"

namespace {

constexpr int kMostLanes = 4;

// CatchmentRecord and RunConstants with a lane per member.
template <typename V>
struct RecordLanes {
    V uztwm, uzfwm, uzk, pctim, adimp, riva, zperc, rexp, lztwm, lzfsm, lzfpm, lzsk, lzpk, pfree, rserv, side, pxadj;
    V uztwc, uzfwc, lztwc, lzfsc, lzfpc, adimc;
    V dt, pxv, edmnd, edfrac, quickflow, baseflow;
};

template <typename V>
struct ConstantsLanes {
    V tension_capacity, saved, lower_net, lower_capacity, parea, z, tension_share, primary_weight, channel_share;
};

template <typename V, typename S, typename T>
void gather(V& x, const S* members, T S::*field) {
    double lanes[Lanes<V>::count];
    for (int k = 0; k < Lanes<V>::count; ++k) lanes[k] = members[k].*field;
    load(x, lanes);
}

// Appends each lane's lines to its member's console, if it has one.
template <int L>
struct MemberConsoles {
    std::string* text[L];
    template <typename... Values>
    void operator()(int k, const char* format, Values... values) {
        if (!text[k]) return;
        char line[256];
        const int length = snprintf(line, sizeof line, format, values...);
        if (length < 0) return;
        if (static_cast<size_t>(length) < sizeof line) {
            text[k]->append(line, static_cast<size_t>(length));
        } else {
            std::string longer(static_cast<size_t>(length) + 1, '\0');
            snprintf(&longer[0], longer.size(), format, values...);
            text[k]->append(longer, 0, static_cast<size_t>(length));
        }
    }
};

// Members 0..count-1 of the arrays (count <= the lanes of V); the lanes
// beyond count repeat member 0 and are never live.
template <typename V>
void run_group(int count, int32_t days, const double* const* params, const double* const* contents,
               const double* forcing, double* const* quick, double* const* daily, double* const* base,
               CatchmentStop* stops, CatchmentConsole* console) {
    using M = typename Lanes<V>::Mask;
    constexpr int L = Lanes<V>::count;

    CatchmentRecord one[L];
    RunConstants tables[L];
    RunConstants* table_of[L];
    const CatchmentRecord* member_of[L];
    MemberConsoles<L> print;
    double lane_numbers[L];
    for (int k = 0; k < L; ++k) {
        const int m = k < count ? k : 0;
        one[k] = catchment_record(params[m], contents[m]);
        prepare_run(one[k], tables[k]);
        table_of[k] = &tables[k];
        member_of[k] = &one[k];
        print.text[k] = k < count && console ? &console[m].text : nullptr;
        lane_numbers[k] = k;
    }

    RecordLanes<V> r{};
    gather(r.uztwm, one, &CatchmentRecord::uztwm);
    gather(r.uzfwm, one, &CatchmentRecord::uzfwm);
    gather(r.uzk, one, &CatchmentRecord::uzk);
    gather(r.pctim, one, &CatchmentRecord::pctim);
    gather(r.adimp, one, &CatchmentRecord::adimp);
    gather(r.riva, one, &CatchmentRecord::riva);
    gather(r.zperc, one, &CatchmentRecord::zperc);
    gather(r.rexp, one, &CatchmentRecord::rexp);
    gather(r.lztwm, one, &CatchmentRecord::lztwm);
    gather(r.lzfsm, one, &CatchmentRecord::lzfsm);
    gather(r.lzfpm, one, &CatchmentRecord::lzfpm);
    gather(r.lzsk, one, &CatchmentRecord::lzsk);
    gather(r.lzpk, one, &CatchmentRecord::lzpk);
    gather(r.pfree, one, &CatchmentRecord::pfree);
    gather(r.rserv, one, &CatchmentRecord::rserv);
    gather(r.side, one, &CatchmentRecord::side);
    gather(r.pxadj, one, &CatchmentRecord::pxadj);
    gather(r.uztwc, one, &CatchmentRecord::uztwc);
    gather(r.uzfwc, one, &CatchmentRecord::uzfwc);
    gather(r.lztwc, one, &CatchmentRecord::lztwc);
    gather(r.lzfsc, one, &CatchmentRecord::lzfsc);
    gather(r.lzfpc, one, &CatchmentRecord::lzfpc);
    gather(r.adimc, one, &CatchmentRecord::adimc);
    gather(r.dt, one, &CatchmentRecord::dt);
    gather(r.edfrac, one, &CatchmentRecord::edfrac);
    ConstantsLanes<V> c;
    gather(c.tension_capacity, tables, &RunConstants::tension_capacity);
    gather(c.saved, tables, &RunConstants::saved);
    gather(c.lower_net, tables, &RunConstants::lower_net);
    gather(c.lower_capacity, tables, &RunConstants::lower_capacity);
    gather(c.parea, tables, &RunConstants::parea);
    gather(c.z, tables, &RunConstants::z);
    gather(c.tension_share, tables, &RunConstants::tension_share);
    gather(c.primary_weight, tables, &RunConstants::primary_weight);
    gather(c.channel_share, tables, &RunConstants::channel_share);

    V numbers;
    load(numbers, lane_numbers);
    M live = numbers < static_cast<double>(count);

    const size_t n = static_cast<size_t>(days);
    for (size_t d = 0; d < n; ++d) {
        r.edmnd = r.edfrac * V(forcing[d]);
        for (size_t k = 1; k <= 4; ++k) {
            r.pxv = r.pxadj * V(forcing[k * n + d]);
            const M before = live;
            land_substep_lanes(r, c, member_of, table_of, print, live);
            double q[L], b[L];
            store(q, r.quickflow);
            store(b, r.baseflow);
            for (int j = 0; j < count; ++j) {
                if (on(live, j)) {
                    quick[j][4 * d + k - 1] = q[j];
                    base[j][4 * d + k - 1] = b[j];
                } else if (on(before, j)) {
                    stops[j] = CatchmentStop{static_cast<int32_t>(d + 1), static_cast<int32_t>(k)};
                }
            }
            if (!any(live)) return;
        }
        double uztwc[L], uzfwc[L], lztwc[L], lzfsc[L], lzfpc[L], adimc[L];
        store(uztwc, r.uztwc);
        store(uzfwc, r.uzfwc);
        store(lztwc, r.lztwc);
        store(lzfsc, r.lzfsc);
        store(lzfpc, r.lzfpc);
        store(adimc, r.adimc);
        for (int j = 0; j < count; ++j) {
            if (!on(live, j)) continue;
            daily[j][d] = uztwc[j];
            daily[j][n + d] = uzfwc[j];
            daily[j][2 * n + d] = lztwc[j];
            daily[j][3 * n + d] = lzfsc[j];
            daily[j][4 * n + d] = lzfpc[j];
            daily[j][5 * n + d] = adimc[j];
        }
    }
}

}  // namespace

void run_catchments(int32_t members, int32_t days, const double* const* params, const double* const* contents,
                    const double* forcing, double* const* quick, double* const* daily, double* const* base,
                    CatchmentStop* stops, CatchmentConsole* console) {
    for (int32_t m = 0; m < members; ++m) stops[m] = CatchmentStop{0, 0};
    if (days <= 0) return;
    for (int32_t first = 0; first < members;) {
        const int32_t left = members - first;
        const int count = left >= kMostLanes ? kMostLanes : static_cast<int>(left);
        CatchmentConsole* group_console = console ? console + first : nullptr;
        auto run = [&](auto lanes) {
            using V = decltype(lanes);
            run_group<V>(count, days, params + first, contents + first, forcing, quick + first, daily + first,
                         base + first, stops + first, group_console);
        };
        // Three members take a group of four with one idle lane.
        if (count >= 3)
            run(Lanes4());
        else if (count == 2)
            run(Lanes2());
        else
            run(0.0);
        first += count;
    }
}
