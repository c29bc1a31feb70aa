// kelvora's gateway through our own host: shapes, result slots, errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/adapter.h"
#include "tests/support/bad_calls.h"

using adapter::Owned;

namespace {

const std::vector<double> kParams = {50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2};
const std::vector<double> kContents = {10, 30, 60, 10, 50, 30};

std::vector<double> forcing(size_t days) {
    std::vector<double> f(5 * days);
    for (size_t d = 0; d < days; ++d) {
        f[d] = 3.0;
        for (size_t k = 1; k <= 4; ++k) f[k * days + d] = (d % 3 == 0) ? 12.0 : 0.5 * k;
    }
    return f;
}

// One ordinary call's inputs, owned.
struct Inputs {
    Owned days, contents, params, forcing;
    explicit Inputs(size_t n, size_t content_rows = 1)
        : days(adapter::row(std::vector<double>(n, 1.0))),
          contents(adapter::matrix(content_rows, kContents.size() / content_rows, kContents)),
          params(adapter::row(kParams)),
          forcing(adapter::matrix(n, 5, ::forcing(n))) {}
    std::vector<const mxArray*> all() const { return {days.get(), contents.get(), params.get(), forcing.get()}; }
};

adapter::CallResult kelvora(int nlhs, const std::vector<const mxArray*>& inputs) {
    return adapter::call(mexFunction, nlhs, inputs);
}

TEST(KelvoraGateway, ResultShapes) {
    struct {
        const char* why;
        size_t days, content_rows, content_cols;
        size_t daily_rows;
    } cases[] = {
        {"1 x 6 contents", 3, 1, 6, 18},
        {"6 x 1 contents: room for six contents anyway", 3, 6, 1, 18},
        {"1 x 8 contents: N x c values", 3, 1, 8, 24},
        {"no days", 0, 1, 6, 0},
    };
    for (const auto& c : cases) {
        Inputs in(c.days);
        std::vector<double> contents(kContents);
        contents.resize(c.content_rows * c.content_cols, 0.0);
        in.contents.reset(adapter::matrix(c.content_rows, c.content_cols, contents));
        adapter::CallResult r = kelvora(3, in.all());
        ASSERT_FALSE(r.raised) << c.why << ": " << r.error_message;
        ASSERT_EQ(r.outputs.size(), 3u);
        const size_t rows[3] = {4 * c.days, c.daily_rows, 4 * c.days};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(mxGetM(r.outputs[k].get()), rows[k]) << c.why << ", result " << k + 1;
            EXPECT_EQ(mxGetN(r.outputs[k].get()), 1u) << c.why << ", result " << k + 1;
        }
        const std::vector<double> daily = adapter::values(r.outputs[1].get());
        for (size_t i = 6 * c.days; i < daily.size(); ++i) EXPECT_EQ(daily[i], 0.0) << c.why;
        EXPECT_EQ(r.arrays_leaked, 0) << c.why;
    }
}

TEST(KelvoraGateway, HandsOutOnlyTheRequestedResults) {
    for (int nlhs = 0; nlhs <= 3; ++nlhs) {
        Inputs in(4);
        adapter::CallResult r = kelvora(nlhs, in.all());
        ASSERT_FALSE(r.raised) << r.error_message;
        const int slots = nlhs < 1 ? 1 : nlhs;
        ASSERT_EQ(r.outputs.size(), static_cast<size_t>(slots));
        for (int k = 0; k < slots; ++k) EXPECT_NE(r.outputs[k], nullptr) << "nlhs " << nlhs;
        EXPECT_EQ(r.arrays_leaked, 0) << "nlhs " << nlhs;
    }
}

TEST(KelvoraGateway, ResultsMatchTheDriverWhateverIsRequested) {
    Inputs in(6);
    adapter::CallResult all = kelvora(3, in.all());
    adapter::CallResult first = kelvora(1, in.all());
    ASSERT_FALSE(all.raised);
    EXPECT_EQ(adapter::values(all.outputs[0].get()), adapter::values(first.outputs[0].get()));
}

TEST(KelvoraGateway, LeavesInputsBitForBitUnchanged) {
    Inputs in(5);
    const std::vector<double> contents = adapter::values(in.contents.get());
    const std::vector<double> params = adapter::values(in.params.get());
    const std::vector<double> f = adapter::values(in.forcing.get());
    kelvora(3, in.all());
    EXPECT_EQ(adapter::values(in.contents.get()), contents);
    EXPECT_EQ(adapter::values(in.params.get()), params);
    EXPECT_EQ(adapter::values(in.forcing.get()), f);
}

// Each bad call: the identifier and words the message must contain.
TEST(KelvoraGateway, RejectsBadCallsWithClearErrors) {
    const BadCall cases[] = {
        {"three inputs", 1, 1, 0, nullptr, "kelvora:nargin", "expected 4 inputs"},
        {"no inputs", 1, 4, 0, nullptr, "kelvora:nargin", "found 0"},
        {"four results", 4, 0, 0, nullptr, "kelvora:nargout", "at most 3"},
        {"char days", 1, 0, 1, [] { return adapter::other("char", 1, 4); }, "kelvora:class", "input 1 (days)"},
        {"single contents", 1, 0, 2, [] { return adapter::other("single", 1, 6); }, "kelvora:class",
         "found class single"},
        {"complex parameters", 1, 0, 3, [] { return adapter::complex_matrix(1, 13); }, "kelvora:class",
         "complex"},
        {"sparse forcing", 1, 0, 4, [] { return adapter::sparse_matrix(4, 5); }, "kelvora:class", "sparse"},
        {"struct forcing", 1, 0, 4, [] { return adapter::structure({}); }, "kelvora:class", "struct"},
        {"five contents", 1, 0, 2, [] { return adapter::row({1, 2, 3, 4, 5}); }, "kelvora:size",
         "at least 6 values; found 5"},
        {"twelve parameters", 1, 0, 3, [] { return adapter::row(std::vector<double>(12, 0.1)); },
         "kelvora:size", "input 3 (parameters) must hold at least 13 values; found 12"},
        {"forcing one value short", 1, 0, 4, [] { return adapter::matrix(1, 19); }, "kelvora:size",
         "at least 5N = 20 values"},
        {"4N beyond 32 bits", 1, 0, 1, [] { return adapter::matrix(0, size_t(1) << 29); }, "kelvora:toolarge",
         "536870912 columns"},
    };
    for (const BadCall& c : cases) {
        Inputs in(4);
        expect_rejected(mexFunction, in.all(), c);
    }
}

TEST(KelvoraGateway, RejectsDailyContentsBeyond32Bits) {
    // 4N fits, but N x c with c = 8 does not.
    Owned days(adapter::matrix(0, size_t(1) << 28));
    Owned contents(adapter::row({1, 2, 3, 4, 5, 6, 7, 8}));
    Owned params(adapter::row(kParams));
    Owned f(adapter::matrix(0, 0));
    adapter::CallResult r = kelvora(3, {days.get(), contents.get(), params.get(), f.get()});
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.error_id, "kelvora:toolarge");
    EXPECT_NE(r.error_message.find("result 2"), std::string::npos) << r.error_message;
}

TEST(KelvoraGateway, DeficiencyStopRaisesAndTheNextCallWorks) {
    Inputs in(3);
    in.contents.reset(adapter::row({50, 0, 120, 30, 110, 50}));  // lower zone above its capacities
    adapter::CallResult r = kelvora(3, in.all());
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.error_id, "kelvora:deficiency");
    EXPECT_NE(r.error_message.find("day 1, sub-step 1"), std::string::npos) << r.error_message;
    EXPECT_EQ(r.console.rfind("defr = ", 0), 0u) << r.console;
    EXPECT_EQ(r.arrays_leaked, 0);
    for (const Owned& slot : r.outputs) EXPECT_EQ(slot, nullptr);

    Inputs fine(3);
    adapter::CallResult next = kelvora(3, fine.all());
    EXPECT_FALSE(next.raised) << next.error_message;
}

TEST(KelvoraGateway, WarningsReachTheConsole) {
    Inputs in(1);
    std::vector<double> params(kParams);
    params[2] = 1.25;  // uzk
    in.params.reset(adapter::row(params));
    adapter::CallResult r = kelvora(1, in.all());
    ASSERT_FALSE(r.raised);
    std::string expected;
    for (int k = 0; k < 4; ++k) expected += "uzk = 1.250000\n";
    EXPECT_EQ(r.console, expected);
}

}  // namespace
