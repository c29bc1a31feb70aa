// The messages of varnhal's stalls and forced steps, shared by the gateway
// and the study layer's runner so that a member of an ensemble reports
// exactly what the MEX function reports.
#pragma once

#include "../host/gateway.h"
#include "heun.h"

// Turns an IntegrationReport into the wording of an error or a warning, storing it in the caller's
// HostMessage through set_message. Both stall texts share the identifier "stalled";
// stalled_without_progress picks between them. The no-progress text quotes the constant
// kTrialsWithoutProgress, the other the report's own stalled_trials. Times and steps print with
// %.17g, enough digits to recover the exact double.
inline void stall_message(HostMessage& err, const IntegrationReport& report) {
    if (report.stalled_without_progress)
        set_message(err, "varnhal", "stalled",
                    "the integration stalled in interval %d at t = %.17g with step %.17g: time has not advanced "
                    "over %lld trials (check \"InitialStep\", \"MinStep\" and \"MaxStep\").",
                    (int)report.stalled_interval, report.stalled_time, report.stalled_step,
                    (long long)kTrialsWithoutProgress);
    else
        set_message(err, "varnhal", "stalled",
                    "the integration of interval %d was given up at t = %.17g with step %.17g after %lld trials "
                    "without reaching the interval's end (check \"MinStep\" and \"MaxStep\").",
                    (int)report.stalled_interval, report.stalled_time, report.stalled_step,
                    (long long)report.stalled_trials);
}

// Call only with forced above zero, or the text would announce 0 steps. The count also sets the
// grammar: 1 gives "step", "was" and "it", 3 gives "steps", "were" and "them".
inline void minstep_message(HostMessage& warning, const IntegrationReport& report) {
    set_message(warning, "varnhal", "minstep",
                "%lld trial step%s failing the tolerances at the shortest step allowed %s accepted, "
                "since a retry would repeat %s unchanged; the first in interval %d at t = %.17g. A smaller "
                "\"MinStep\" lets the step shrink further.",
                (long long)report.forced, report.forced == 1 ? "" : "s", report.forced == 1 ? "was" : "were",
                report.forced == 1 ? "it" : "them", (int)report.first_forced_interval, report.first_forced_time);
}
