// A counting allocator for checks of memory use: malloc and its family are
// replaced in the executable that links counting_allocator.cpp (and with
// them new and delete, which glibc's libstdc++ builds on malloc), and each
// thread counts what it allocates. Check builds only.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct AllocationCount {
    int64_t allocations;      // calls that obtained memory since the last reset
    int64_t requested_bytes;  // what they asked for
    int64_t live_bytes;       // held now, as the allocator rounds blocks
    int64_t peak_bytes;       // most held at once since the last reset
};

// This thread's counts; reset_allocation_count starts a new measurement
// with the memory held now as its zero.
AllocationCount allocation_count();
void reset_allocation_count();
