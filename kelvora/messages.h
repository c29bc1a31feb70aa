// The messages of kelvora's refusals, shared by the gateway and the study
// layer's runner so that a member refused in an ensemble reads exactly as
// the MEX function's error.
#pragma once

#include "../host/gateway.h"
#include "catchment.h"

inline void deficiency_message(HostMessage& err, CatchmentStop stop) {
    set_message(err, "kelvora", "deficiency",
                "deficiency stop on day %d, sub-step %d: the lower zone holds more water than its "
                "capacities; no results are returned.",
                (int)stop.day, (int)stop.substep);
}
