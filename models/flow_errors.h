// The Box-Cox errors of a member's daily flow against observed flow on the
// days a likelihood judges, worked out by the thread that ran the member,
// right after its flow: for a posterior's calls of a few dozen members,
// transforming every member's series on the caller's one thread took about
// as long as running the members on all the others.
//
//     e_j = ((Q[days_j] + offset)^(1/4) - 1) / (1/4) - z_j
//
// The fourth root is two square roots, and each operation is rounded once
// in this order, as the same steps over NumPy arrays round them (square
// roots, sums and quotients are correctly rounded either way), so the
// errors are the same bits as the study layer's own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../maths/square_root.h"

struct FlowErrors {
    int64_t count;        // judged days; 0 or a null `out`: none worked out
    const int64_t* days;  // their places in the flow, each below the record's days
    double offset;        // added to the flow before the transform
    const double* z;      // the observations' transforms, one a judged day
    double* out;          // members x count, a member a row
};

inline bool flow_errors_wanted(const FlowErrors& e) { return e.out != nullptr && e.count > 0; }

// Row `member` of e.out from that member's flow (NaN where the flow is).
inline void flow_errors(const FlowErrors& e, int64_t member, const double* flow) {
    double* row = e.out + static_cast<size_t>(member) * static_cast<size_t>(e.count);
    for (int64_t j = 0; j < e.count; ++j) {
        double v = flow[e.days[j]] + e.offset;
        v = square_root(v);
        v = square_root(v);
        v = v - 1.0;
        v = v / 0.25;
        row[j] = v - e.z[j];
    }
}
