// What each member of a batch came to besides its flows: ran, refused by a
// kernel, or stopped at its cost budget, with the kernels' own messages,
// warnings and console lines, so that a front end can report a member
// exactly as a single kernel call would have.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum MemberStatus : uint8_t {
    kMemberRan = 0,
    kMemberRefused = 1,     // a kernel refused it, as its gateway would
    kMemberOverBudget = 2,  // stopped at its cost budget
};

struct MemberNote {
    int64_t member;
    std::string id;  // empty for console text
    std::string text;
};

// What the members of a batch left besides their flows, in no particular
// member order.
struct BatchNotes {
    std::vector<MemberNote> errors;
    std::vector<MemberNote> warnings;
    std::vector<MemberNote> console;
};
