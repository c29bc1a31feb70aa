// One sub-step of one member: the water balance of land_substep.h on
// doubles, printing through the host.
#include <stdint.h>

#include "../host/mex_api.h"
#include "catchment.h"
#include "land_substep.h"

namespace {

struct HostConsole {
    template <typename... Values>
    void operator()(int, const char* format, Values... values) {
        mexPrintf(format, values...);
    }
};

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
    const CatchmentRecord* members[1] = {&r};
    RunConstants* tables[1] = {&c};
    HostConsole console;
    bool live = true;
    land_substep_lanes(r, c, members, tables, console, live);
    return live;
}
