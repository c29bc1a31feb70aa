// ensemble's gateway through our own host: the results and their layout,
// members reported rather than raised, and every wrong input refused with
// its identifier before any member runs.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/adapter.h"
#include "tests/support/bad_calls.h"

using adapter::Owned;

namespace {

const std::vector<double> kSet = {50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2, 0.55};

// `count` kelvora sets as columns; member 1 (0-based) has a negative
// capacity, which the kernel refuses on its first day.
std::vector<double> sets(size_t count) {
    std::vector<double> v;
    for (size_t m = 0; m < count; ++m)
        for (size_t j = 0; j < kSet.size(); ++j) v.push_back(kSet[j] * (1.0 + 0.01 * m) * (m == 1 && j == 7 ? -1 : 1));
    return v;
}

std::vector<double> rain(size_t days) {
    std::vector<double> p(days);
    for (size_t d = 0; d < days; ++d) p[d] = d % 5 == 0 ? 14.0 : 0.5;
    return p;
}

struct Inputs {
    Owned model, sets, P, Ep, options;
    Inputs(size_t members, size_t days)
        : model(adapter::text("kelvora")),
          sets(adapter::matrix(14, members, ::sets(members))),
          P(adapter::column(rain(days))),
          Ep(adapter::column(std::vector<double>(days, 2.5))),
          options(adapter::structure({{"Spinup", adapter::row({30})}, {"Threads", adapter::row({3})}})) {}
    std::vector<const mxArray*> all() const { return {model.get(), sets.get(), P.get(), Ep.get(), options.get()}; }
};

adapter::CallResult ensemble(int nlhs, const std::vector<const mxArray*>& inputs) {
    return adapter::call(mexFunction, nlhs, inputs);
}

const mxArray* field(const mxArray* s, const char* name) { return mxGetField(s, 0, name); }

TEST(EnsembleGateway, MembersAlongTheSetsDimensionAndRefusalsReported) {
    for (const bool rows : {false, true}) {
        Inputs in(3, 90);
        if (rows) {
            std::vector<double> by_row(3 * 14), by_column = sets(3);
            for (size_t m = 0; m < 3; ++m)
                for (size_t j = 0; j < 14; ++j) by_row[j * 3 + m] = by_column[m * 14 + j];
            in.sets.reset(adapter::matrix(3, 14, by_row));
        }
        adapter::CallResult r = ensemble(4, in.all());
        ASSERT_FALSE(r.raised) << r.error_message;
        EXPECT_EQ(r.arrays_leaked, 0);
        EXPECT_EQ(r.console, "") << "nothing is printed";
        const mxArray* Q = r.outputs[0].get();
        EXPECT_EQ(mxGetM(Q), rows ? 3u : 90u);
        EXPECT_EQ(mxGetN(Q), rows ? 90u : 3u);
        const std::vector<double> q = adapter::values(Q);
        auto flow = [&](size_t m, size_t d) { return rows ? q[d * 3 + m] : q[m * 90 + d]; };
        EXPECT_TRUE(isnan(flow(1, 0)) && isnan(flow(1, 89))) << "a refused member's flow";
        EXPECT_TRUE(isfinite(flow(0, 89)) && isfinite(flow(2, 89)));
        EXPECT_EQ(adapter::values(r.outputs[1].get()), (std::vector<double>{0, 1, 0}));
        const mxArray* message = r.outputs[2].get();
        EXPECT_EQ(mxGetM(message), rows ? 3u : 1u);
        EXPECT_EQ(adapter::text_of(adapter::cell_of(message, 0)), "");
        EXPECT_EQ(adapter::text_of(adapter::cell_of(message, 1)).rfind("deficiency stop on day 1, sub-step", 0), 0u);
        const mxArray* info = r.outputs[3].get();
        EXPECT_EQ(adapter::text_of(adapter::cell_of(field(info, "identifier"), 1)), "kelvora:deficiency");
        EXPECT_FALSE(adapter::text_of(adapter::cell_of(field(info, "console"), 1)).empty()) << "its diagnostics";
        EXPECT_EQ(adapter::values(field(info, "cost")), (std::vector<double>{0, 0, 0}));
        EXPECT_EQ(mxGetM(field(info, "cost")), rows ? 3u : 1u);
        const std::string lanes = adapter::text_of(field(info, "lanes"));
        EXPECT_TRUE(lanes == "avx2" || lanes == "sse2") << lanes;
    }
}

TEST(EnsembleGateway, HandsOutOnlyTheRequestedResults) {
    for (int nlhs = 0; nlhs <= 4; ++nlhs) {
        Inputs in(2, 20);
        adapter::CallResult r = ensemble(nlhs, {in.model.get(), in.sets.get(), in.P.get(), in.Ep.get()});
        ASSERT_FALSE(r.raised) << r.error_message;
        ASSERT_EQ(r.outputs.size(), static_cast<size_t>(nlhs < 1 ? 1 : nlhs));
        for (const Owned& out : r.outputs) EXPECT_NE(out, nullptr) << "nlhs " << nlhs;
        EXPECT_EQ(r.arrays_leaked, 0) << "nlhs " << nlhs;
    }
}

TEST(EnsembleGateway, WrongInputsAreRefusedWithTheirIdentifier) {
    auto options = [](const char* name, mxArray* value) { return adapter::structure({{name, value}}); };
    const BadCall cases[] = {
        {"three inputs", 1, 2, 0, nullptr, "ensemble:nargin", "expected 4 inputs"},
        {"five results", 5, 0, 0, nullptr, "ensemble:nargout", "at most 4"},
        {"an unknown model", 1, 0, 1, [] { return adapter::text("kelvin"); }, "ensemble:model", "found 'kelvin'"},
        {"a model name too long to read", 1, 0, 1, [] { return adapter::text("kelvora-with-routing"); },
         "ensemble:model", "1 x 20 char array"},
        {"a number for the model", 1, 0, 1, [] { return adapter::row({1}); }, "ensemble:model", "found class double"},
        {"single sets", 1, 0, 2, [] { return adapter::other("single", 14, 3); }, "ensemble:class",
         "input 2 (parameter sets)"},
        {"complex sets", 1, 0, 2, [] { return adapter::complex_matrix(14, 3); }, "ensemble:class", "complex"},
        {"sets of 13 values", 1, 0, 2, [] { return adapter::matrix(13, 3); }, "ensemble:size", "found 13 x 3"},
        {"P as a matrix", 1, 0, 3, [] { return adapter::matrix(2, 45); }, "ensemble:size", "found 2 x 45"},
        {"Ep shorter than P", 1, 0, 4, [] { return adapter::column(std::vector<double>(89, 1.0)); }, "ensemble:size",
         "as many of each"},
        {"sparse P", 1, 0, 3, [] { return adapter::sparse_matrix(90, 1); }, "ensemble:class", "sparse"},
        {"options as a cell", 1, 0, 5, [] { return adapter::other("cell", 1, 1); }, "ensemble:class", "structure"},
        {"a misspelt option", 1, 0, 5, [&] { return options("Thread", adapter::row({2})); }, "ensemble:options",
         "\"Thread\" is not an option"},
        {"no thread", 1, 0, 5, [&] { return options("Threads", adapter::row({0})); }, "ensemble:options",
         "\"Threads\" must be one whole number"},
        {"half a thread", 1, 0, 5, [&] { return options("Threads", adapter::row({1.5})); }, "ensemble:options", "1.5"},
        {"a negative spin-up", 1, 0, 5, [&] { return options("Spinup", adapter::row({-1})); }, "ensemble:options",
         "Spinup"},
        {"a NaN budget", 1, 0, 5, [&] { return options("Budget", adapter::row({NAN})); }, "ensemble:options", "Budget"},
        {"two budgets", 1, 0, 5,
         [&] {
             return options("Budget", adapter::row({1, 2}));
         },
         "ensemble:options", "an array starting"},
        {"an empty option", 1, 0, 5, [&] { return options("RelTol", adapter::matrix(0, 0)); }, "ensemble:options",
         "leave it out"},
        {"a text step", 1, 0, 5, [&] { return options("MaxStep", adapter::text("1")); }, "ensemble:options",
         "class char"},
        {"three tolerances", 1, 0, 5,
         [&] {
             return options("AbsTol", adapter::row({1, 2, 3}));
         },
         "ensemble:options", "one per state"},
        {"sets neither way", 1, 0, 5, [&] { return options("Sets", adapter::text("diagonal")); }, "ensemble:options",
         "found 'diagonal'"},
        {"sets said to be rows", 1, 0, 5, [&] { return options("Sets", adapter::text("rows")); }, "ensemble:size",
         "14 columns (a set a row, as options.Sets says)"},
    };
    for (const BadCall& c : cases) {
        Inputs in(3, 90);
        expect_rejected(mexFunction, in.all(), c);
    }
}

TEST(EnsembleGateway, ALanesSettingOfNoKnownLanesIsRefused) {
    Inputs in(2, 10);
    setenv("KERNELS_LANES", "avx512", 1);
    adapter::CallResult r = ensemble(1, in.all());
    unsetenv("KERNELS_LANES");
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.error_id, "ensemble:lanes");
    EXPECT_EQ(r.error_message,
              "KERNELS_LANES=avx512: expected sse2 or avx2, or unset for the best lanes the processor runs.");
    setenv("KERNELS_LANES", "sse2", 1);
    r = ensemble(4, in.all());
    unsetenv("KERNELS_LANES");
    ASSERT_FALSE(r.raised) << r.error_message;
    EXPECT_EQ(adapter::text_of(field(r.outputs[3].get(), "lanes")), "sse2");
}

}  // namespace
