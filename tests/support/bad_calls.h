// A table row for the gateways' error tests: one bad call, made from a good
// one by dropping or replacing inputs, and what its raised error must say.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/adapter.h"

struct BadCall {
    const char* why;
    int nlhs;
    int drop_inputs;                 // inputs removed from the end
    int replace;                     // 1-based input to replace, 0 for none
    std::function<mxArray*()> make;  // its replacement
    const char* id;
    const char* words;               // the message must contain these
};

inline void expect_rejected(adapter::Gateway gateway, std::vector<const mxArray*> args, const BadCall& c) {
    adapter::Owned replacement;
    if (c.replace) {
        replacement.reset(c.make());
        args[c.replace - 1] = replacement.get();
    }
    args.resize(args.size() - c.drop_inputs);
    adapter::CallResult r = adapter::call(gateway, c.nlhs, args);
    ASSERT_TRUE(r.raised) << c.why;
    EXPECT_EQ(r.error_id, c.id) << c.why;
    EXPECT_NE(r.error_message.find(c.words), std::string::npos) << c.why << ": " << r.error_message;
    EXPECT_EQ(r.arrays_leaked, 0) << c.why;
}
