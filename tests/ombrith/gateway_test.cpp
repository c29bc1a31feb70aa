// ombrith's gateway through our own host: shapes, result slots, errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/adapter.h"
#include "tests/support/bad_calls.h"

using adapter::Owned;

namespace {

// Calls ombrith's mexFunction through the host adapter and checks what a caller sees: result
// shapes, how many results come back, untouched inputs and error texts. Inputs builds a valid call
// for n days and owns its arrays, while all() lends out raw pointers, so the Inputs object must
// outlive the call. The error test starts from such a valid call and spoils one thing per table
// row.
adapter::CallResult ombrith(int nlhs, const std::vector<const mxArray*>& inputs) {
    return adapter::call(mexFunction, nlhs, inputs);
}

struct Inputs {
    Owned days, inflow, contents, k;
    explicit Inputs(size_t n)
        : days(adapter::row(std::vector<double>(n, 0.0))),
          inflow(adapter::column(std::vector<double>(4 * n, 1.5))),
          contents(adapter::row({1, 2, 3})),
          k(adapter::row({0.5, 0.25, 0.125})) {}
    std::vector<const mxArray*> all() const { return {days.get(), inflow.get(), contents.get(), k.get()}; }
};

TEST(OmbrithGateway, ResultShapesAndNoDays) {
    for (size_t n : {0, 1, 7}) {
        Inputs in(n);
        adapter::CallResult r = ombrith(2, in.all());
        ASSERT_FALSE(r.raised) << r.error_message;
        EXPECT_EQ(mxGetM(r.outputs[0].get()), 4 * n);
        EXPECT_EQ(mxGetN(r.outputs[0].get()), 1u);
        EXPECT_EQ(mxGetM(r.outputs[1].get()), 3u);
        EXPECT_EQ(mxGetN(r.outputs[1].get()), 1u);
        // No days gives zeros as the closing contents, not the opening 1, 2, 3.
        if (n == 0) {
            EXPECT_EQ(adapter::values(r.outputs[1].get()), std::vector<double>({0, 0, 0}));
        }
        EXPECT_EQ(r.arrays_leaked, 0);
    }
}

TEST(OmbrithGateway, HandsOutOnlyTheRequestedResults) {
    for (int nlhs = 0; nlhs <= 2; ++nlhs) {
        Inputs in(3);
        adapter::CallResult r = ombrith(nlhs, in.all());
        ASSERT_FALSE(r.raised);
        // Asking for no results still yields one, so the expected count is 1, 1, 2 for nlhs 0, 1,
        // 2.
        ASSERT_EQ(r.outputs.size(), static_cast<size_t>(nlhs < 1 ? 1 : nlhs));
        for (const Owned& out : r.outputs) EXPECT_NE(out, nullptr);
        EXPECT_EQ(r.arrays_leaked, 0) << "nlhs " << nlhs;
    }
}

TEST(OmbrithGateway, LeavesInitialContentsUnchanged) {
    Inputs in(5);
    ombrith(2, in.all());
    // The contents change during routing, so this shows that the work is not done in the caller's
    // own array.
    EXPECT_EQ(adapter::values(in.contents.get()), std::vector<double>({1, 2, 3}));
}

TEST(OmbrithGateway, RejectsBadCallsWithClearErrors) {
    // The valid call has 3 days and so needs 12 inflow values, which makes 11 one too few. The
    // last row passes a 0 x 2^29 array, which has no elements but still counts as 2^29 days: 4 *
    // 2^29 = 2^31 is one more than a signed 32-bit integer can hold.
    const BadCall cases[] = {
        {"three inputs", 1, 1, 0, nullptr, "ombrith:nargin", "expected 4 inputs"},
        {"three results", 3, 0, 0, nullptr, "ombrith:nargout", "at most 2"},
        {"char inflow", 1, 0, 2, [] { return adapter::other("char", 1, 12); }, "ombrith:class", "input 2 (inflow)"},
        {"complex coefficients", 1, 0, 4, [] { return adapter::complex_matrix(1, 3); }, "ombrith:class",
         "complex"},
        {"logical days", 1, 0, 1, [] { return adapter::other("logical", 1, 3); }, "ombrith:class", "logical"},
        {"inflow one short of 4N", 1, 0, 2, [] { return adapter::column(std::vector<double>(11, 1)); },
         "ombrith:size", "at least 4N = 12 values"},
        {"two contents", 1, 0, 3, [] { return adapter::row({1, 2}); }, "ombrith:size",
         "input 3 (initial contents) must hold at least 3 values; found 2"},
        {"two coefficients", 1, 0, 4, [] { return adapter::row({0.5, 0.5}); }, "ombrith:size",
         "input 4 (release coefficients)"},
        {"4N beyond 32 bits", 1, 0, 1, [] { return adapter::matrix(0, size_t(1) << 29); }, "ombrith:toolarge",
         "32-bit"},
    };
    for (const BadCall& c : cases) {
        Inputs in(3);
        // A failed ASSERT inside expect_rejected leaves only that helper, so the remaining rows
        // still run.
        expect_rejected(mexFunction, in.all(), c);
    }
}

}  // namespace
