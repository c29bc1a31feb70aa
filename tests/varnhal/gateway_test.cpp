// varnhal's gateway through our own host.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/adapter.h"
#include "tests/support/bad_calls.h"

// Drives varnhal's mexFunction through the host adapter, from valid calls to rejected ones, and
// checks the reported interface version through this entry point, declared here by hand. Field
// lists become the model and options structures, Inputs owns them along with times and initial
// state, and varnhal() turns a call into results, warnings or an error. Tests alter one part of a
// valid set, often through with(), before calling.
extern "C" void mexfilerequiredapiversion(uint32_t*, uint32_t*);

using adapter::Owned;

namespace {

using Fields = std::vector<std::pair<std::string, mxArray*>>;

// P and Ep hold one value per interval, one fewer than there are times. The list holds raw
// pointers and frees nothing itself.
Fields model_fields(size_t intervals) {
    return {{"P", adapter::row(std::vector<double>(intervals, 3.0))},
            {"Ep", adapter::row(std::vector<double>(intervals, 2.0))},
            {"Imax", adapter::row({2})},
            {"Sumax", adapter::row({200})},
            {"Qsmax", adapter::row({3})},
            {"aE", adapter::row({2.5})},
            {"aF", adapter::row({-1.5})},
            {"aS", adapter::row({3})},
            {"Kf", adapter::row({3})},
            {"Ks", adapter::row({60})}};
}

// AbsTol needs five values, one for each state, and is the only option here that is not a single
// number.
Fields option_fields() {
    return {{"InitialStep", adapter::row({0.1})},
            {"MaxStep", adapter::row({1})},
            {"MinStep", adapter::row({1e-4})},
            {"RelTol", adapter::row({1e-4})},
            {"AbsTol", adapter::column(std::vector<double>(5, 1e-6))},
            {"Order", adapter::row({2})}};
}

// Replaces (or, with a null value, removes) one field.
Fields with(Fields fields, const std::string& name, mxArray* value) {
    // The name should match an existing field; otherwise the list comes back as it was and value
    // is attached to nothing.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it->first == name) {
            // The list is about to lose its pointer to the old array, so the array must be
            // destroyed first.
            mxDestroyArray(it->second);
            if (value)
                it->second = value;
            else
                fields.erase(it);
            // Erasing invalidates the iterator, so the loop has to end here before it is advanced.
            break;
        }
    }
    return fields;
}

std::vector<double> range(size_t n) {
    std::vector<double> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i);
    return t;
}

// Describes a valid call with n times, 0 to n - 1. Its n - 1 intervals need a guard at n = 0,
// where the unsigned subtraction would wrap to a huge size. all() lends pointers that are good
// only while this object lives.
struct Inputs {
    Owned times, initial, model, options;
    explicit Inputs(size_t n)
        : times(adapter::row(range(n))),
          initial(adapter::column({0.5, 120, 3, 40, 0})),
          model(adapter::structure(model_fields(n > 0 ? n - 1 : 0))),
          options(adapter::structure(option_fields())) {}
    std::vector<const mxArray*> all() const { return {times.get(), initial.get(), model.get(), options.get()}; }
};

adapter::CallResult varnhal(int nlhs, const std::vector<const mxArray*>& inputs) {
    return adapter::call(mexFunction, nlhs, inputs);
}

TEST(VarnhalGateway, OutputShapes) {
    // The times are made by a function so that each array comes into being only when its case runs
    // and at once gets an owner.
    struct {
        const char* why;
        mxArray* (*times)();
        size_t columns;
    } cases[] = {
        {"a row of 4 times", [] { return adapter::row({0, 1, 2, 3}); }, 4},
        {"a column counts as one time", [] { return adapter::column({0, 1, 2, 3}); }, 1},
        {"no times", [] { return adapter::matrix(1, 0); }, 0},
    };
    // The number of times is the number of columns, so a 4 x 1 array yields one result column and
    // a 1 x 0 array yields none, still with 5 rows.
    for (const auto& c : cases) {
        Inputs in(4);
        in.times.reset(c.times());
        adapter::CallResult r = varnhal(1, in.all());
        ASSERT_FALSE(r.raised) << c.why << ": " << r.error_message;
        EXPECT_EQ(mxGetM(r.outputs[0].get()), 5u) << c.why;
        EXPECT_EQ(mxGetN(r.outputs[0].get()), c.columns) << c.why;
        EXPECT_EQ(r.arrays_leaked, 0) << c.why;
    }
}

TEST(VarnhalGateway, OneTimeNeedsNoModelFieldsAndIgnoresExtraInputs) {
    Inputs in(1);
    // A single time has no interval to integrate, so an empty model structure is accepted and the
    // initial state comes straight back. A fifth input is tolerated, although fewer than four are
    // an error.
    in.model.reset(adapter::structure({}));
    Owned extra(adapter::row({1, 2}));
    std::vector<const mxArray*> args = in.all();
    args.push_back(extra.get());
    adapter::CallResult r = varnhal(0, args);
    ASSERT_FALSE(r.raised) << r.error_message;
    EXPECT_EQ(adapter::values(r.outputs[0].get()), std::vector<double>({0.5, 120, 3, 40, 0}));
}

TEST(VarnhalGateway, SeveralInitialColumnsUseTheFirst) {
    Inputs in(3);
    adapter::CallResult one = varnhal(1, in.all());
    // Values are stored column by column, so the nines fill the second column and would change the
    // result if they were read.
    in.initial.reset(adapter::matrix(5, 2, {0.5, 120, 3, 40, 0, 9, 9, 9, 9, 9}));
    adapter::CallResult two = varnhal(1, in.all());
    EXPECT_EQ(adapter::values(one.outputs[0].get()), adapter::values(two.outputs[0].get()));
}

TEST(VarnhalGateway, RejectsBadCallsWithClearErrors) {
    const size_t n = 4;
    // Four times make three intervals, which is why P with two values must be reported as needing
    // at least 3. The state is judged by shape and not by count: a 1 x 5 row has five values and
    // is still refused. Bad fields are reported under the structure they belong to, as
    // varnhal:model or varnhal:options.
    const BadCall cases[] = {
        {"three inputs", 1, 1, 0, nullptr, "varnhal:nargin", "expected 4 inputs"},
        {"two results", 2, 0, 0, nullptr, "varnhal:nargout", "at most 1"},
        {"char times", 1, 0, 1, [] { return adapter::other("char", 1, 4); }, "varnhal:class", "input 1"},
        {"complex state", 1, 0, 2, [] { return adapter::complex_matrix(5, 1); }, "varnhal:class", "complex"},
        {"model not a struct", 1, 0, 3, [] { return adapter::row({1}); }, "varnhal:class",
         "input 3 (model) must be a structure"},
        {"options a cell", 1, 0, 4, [] { return adapter::other("cell", 1, 1); }, "varnhal:class", "cell"},
        {"times with no rows", 1, 0, 1, [] { return adapter::matrix(0, 4); }, "varnhal:size", "4 columns"},
        {"state as a row", 1, 0, 2, [] { return adapter::row({0.5, 120, 3, 40, 0}); }, "varnhal:state", "1 x 5"},
        {"state with 5 rows, no column", 1, 0, 2, [] { return adapter::matrix(5, 0); }, "varnhal:state", "5 x 0"},
        {"four states", 1, 0, 2, [] { return adapter::column({1, 2, 3, 4}); }, "varnhal:state", "4 x 1"},
        {"missing Ks", 1, 0, 3, [n] { return adapter::structure(with(model_fields(n - 1), "Ks", nullptr)); },
         "varnhal:model", "\"Ks\" is missing"},
        {"P too short", 1, 0, 3,
         [n] { return adapter::structure(with(model_fields(n - 1), "P", adapter::row({1, 2}))); },
         "varnhal:model", "\"P\" must hold at least 3 values"},
        {"char Imax", 1, 0, 3,
         [n] { return adapter::structure(with(model_fields(n - 1), "Imax", adapter::other("char", 1, 1))); },
         "varnhal:model", "\"Imax\" must be a real double array; found class char"},
        {"empty Sumax", 1, 0, 3,
         [n] { return adapter::structure(with(model_fields(n - 1), "Sumax", adapter::matrix(0, 0))); },
         "varnhal:model", "\"Sumax\" must hold at least 1 value"},
        {"missing Order", 1, 0, 4, [] { return adapter::structure(with(option_fields(), "Order", nullptr)); },
         "varnhal:options", "\"Order\" is missing"},
        {"AbsTol with three values", 1, 0, 4,
         [] { return adapter::structure(with(option_fields(), "AbsTol", adapter::row({1, 1, 1}))); },
         "varnhal:options", "\"AbsTol\" must hold at least 5 values"},
        {"sparse RelTol", 1, 0, 4,
         [] { return adapter::structure(with(option_fields(), "RelTol", adapter::sparse_matrix(1, 1))); },
         "varnhal:options", "sparse"},
        {"a zero step stalls", 1, 0, 4,
         [] {
             // Both steps must be 0: with no minimum to lift it, a step of 0 never moves time on,
             // and the run has to stop with an error at t = 0.
             Fields f = with(option_fields(), "InitialStep", adapter::row({0}));
             // with() works on a copy, so f still holds the MinStep pointer that was destroyed;
             // only the returned list may be used from here.
             return adapter::structure(with(f, "MinStep", adapter::row({0})));
         },
         "varnhal:stalled", "interval 1 at t = 0 with step 0"},
    };
    for (const BadCall& c : cases) {
        // Each row gets fresh inputs, so one bad call cannot affect the next.
        Inputs in(n);
        expect_rejected(mexFunction, in.all(), c);
    }
}

TEST(VarnhalGateway, ForcedAcceptancesWarnOnceAndReturnResults) {
    Inputs in(3);
    // Tolerances of 1e-14 are too strict for steps held at 0.25 or more, so steps are accepted by
    // force. Two unit intervals at 0.25 take 2 / 0.25 = 8 steps, the count the warning must give.
    Fields f = with(option_fields(), "RelTol", adapter::row({1e-14}));
    f = with(f, "AbsTol", adapter::column(std::vector<double>(5, 1e-14)));
    f = with(f, "MinStep", adapter::row({0.25}));
    in.options.reset(adapter::structure(f));
    adapter::CallResult r = varnhal(1, in.all());
    ASSERT_FALSE(r.raised) << r.error_message;
    // One warning covers all eight steps and names the place of the first. This has to be an
    // ASSERT, since the lines below index the first warning.
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].id, "varnhal:minstep");
    EXPECT_NE(r.warnings[0].message.find("8 trial steps"), std::string::npos) << r.warnings[0].message;
    EXPECT_NE(r.warnings[0].message.find("interval 1 at t = 0"), std::string::npos) << r.warnings[0].message;
    EXPECT_NE(r.outputs[0], nullptr);
}

TEST(VarnhalGateway, ReportsInterfaceVersion7) {
    // The second round shows that the answer is the same on a repeated call. Both variables
    // restart from 0, so values left from the first cannot pass.
    for (int call = 0; call < 2; ++call) {
        uint32_t release = 0, api = 0;
        mexfilerequiredapiversion(&release, &api);
        EXPECT_EQ(release, 0x0002016Bu);
        EXPECT_EQ(api, 0x07000000u);
    }
}

}  // namespace
