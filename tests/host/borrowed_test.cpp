// The adapter's borrowed arrays: inputs over the caller's own values, as the
// Python modules hand NumPy buffers to a gateway without copying them.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "host/adapter.h"

using adapter::Owned;

namespace {

const std::vector<double> kParams = {50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2};
const std::vector<double> kContents = {10, 30, 60, 10, 50, 30};

std::vector<double> forcing(size_t days) {
    std::vector<double> f(5 * days);
    for (size_t d = 0; d < days; ++d) {
        f[d] = 2.0 + 0.1 * static_cast<double>(d % 7);
        for (size_t k = 1; k <= 4; ++k) f[k * days + d] = (d % 3 == 0) ? 9.0 : 0.25 * static_cast<double>(k);
    }
    return f;
}

TEST(BorrowedArrays, ReadTheCallersValuesInPlace) {
    std::vector<double> data = {1, 2, 3, 4, 5, 6};
    const long before = adapter::live_arrays();
    {
        Owned a(adapter::borrowed(2, 3, data.data()));
        EXPECT_EQ(mxGetPr(a.get()), data.data());
        EXPECT_EQ(mxGetM(a.get()), 2u);
        EXPECT_EQ(mxGetN(a.get()), 3u);
        EXPECT_TRUE(mxIsDouble(a.get()));
        EXPECT_EQ(adapter::values(a.get()), data);
        EXPECT_EQ(adapter::take_values(a.get()), data);  // a copy: the values are not the array's
        Owned empty(adapter::borrowed(0, 4, data.data()));
        EXPECT_EQ(mxGetPr(empty.get()), nullptr);        // as for any empty array
    }
    EXPECT_EQ(adapter::live_arrays(), before);
    EXPECT_EQ(data, (std::vector<double>{1, 2, 3, 4, 5, 6}));  // never freed nor written
}

TEST(BorrowedArrays, GiveTheResultsOfOwnedInputsBitForBit) {
    const size_t n = 30;
    const std::vector<double> f = forcing(n);
    const std::vector<double> days(n, 1.0);
    Owned od(adapter::row(days)), oc(adapter::row(kContents)), op(adapter::row(kParams)), of(adapter::matrix(n, 5, f));
    Owned bd(adapter::borrowed(1, n, days.data())), bc(adapter::borrowed(1, 6, kContents.data())),
        bp(adapter::borrowed(1, 13, kParams.data())), bf(adapter::borrowed(n, 5, f.data()));
    adapter::CallResult owned = adapter::call(mexFunction, 3, {od.get(), oc.get(), op.get(), of.get()});
    adapter::CallResult borrowed = adapter::call(mexFunction, 3, {bd.get(), bc.get(), bp.get(), bf.get()});
    ASSERT_FALSE(owned.raised);
    ASSERT_FALSE(borrowed.raised) << borrowed.error_message;
    EXPECT_EQ(borrowed.arrays_leaked, 0);
    for (int k = 0; k < 3; ++k) {
        const std::vector<double> a = adapter::values(owned.outputs[k].get());
        const std::vector<double> b = adapter::values(borrowed.outputs[k].get());
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(0, memcmp(a.data(), b.data(), a.size() * sizeof(double))) << "result " << k + 1;
    }
    // A result's values move out without a copy.
    const double* before = mxGetPr(borrowed.outputs[0].get());
    std::vector<double> moved = adapter::take_values(borrowed.outputs[0].get());
    EXPECT_EQ(moved.data(), before);
}

TEST(BorrowedArrays, ClassChecksNeedNoValues) {
    const size_t n = 4;
    const std::vector<double> f = forcing(n);
    Owned days(adapter::row(std::vector<double>(n, 1.0))), contents(adapter::row(kContents)),
        params(adapter::borrowed(1, 13, nullptr)), force(adapter::borrowed(n, 5, f.data()));
    params->complex = true;
    adapter::CallResult r = adapter::call(mexFunction, 1, {days.get(), contents.get(), params.get(), force.get()});
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.error_id, "kelvora:class");
    EXPECT_EQ(r.arrays_leaked, 0);
}

}  // namespace
