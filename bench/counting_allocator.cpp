/*
 * Passes each block obtained from glibc through counted, which updates four per-thread totals, and
 * takes it off the live total again in uncount or realloc. As the totals belong to the calling
 * thread, a block freed on another thread lowers that thread's live count, which can go below
 * zero.
 */
#include "bench/counting_allocator.h"

#include <errno.h>
#include <malloc.h>
#include <string.h>

// glibc's own allocator, under the names it exports for this purpose.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

thread_local int64_t allocations = 0;
thread_local int64_t requested = 0;
thread_local int64_t live = 0;
thread_local int64_t peak = 0;

void* counted(void* p, size_t n) {
    if (p) {
        ++allocations;
        requested += static_cast<int64_t>(n);
        // Uses the usable size rather than n, because uncount knows only the pointer and must
        // subtract the same amount.
        live += static_cast<int64_t>(malloc_usable_size(p));
        if (live > peak) peak = live;
    }
    return p;
}

void uncount(void* p) {
    if (p) live -= static_cast<int64_t>(malloc_usable_size(p));
}

}  // namespace

AllocationCount allocation_count() { return AllocationCount{allocations, requested, live, peak}; }

void reset_allocation_count() {
    allocations = 0;
    requested = 0;
    // live is kept, since blocks held now will still be subtracted when they are freed.
    peak = live;
}

extern "C" {

void* malloc(size_t n) { return counted(__libc_malloc(n), n); }
void* calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size), n * size); }
void free(void* p) {
    uncount(p);
    __libc_free(p);
}
void* realloc(void* p, size_t n) {
    // Read before the call, because p may no longer be valid after it.
    const int64_t before = p ? static_cast<int64_t>(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, n);
    if (q || n == 0) {  // on failure the old block stays
        live -= before;
        counted(q, n);
    }
    return q;
}
void* memalign(size_t alignment, size_t n) { return counted(__libc_memalign(alignment, n), n); }
void* aligned_alloc(size_t alignment, size_t n) { return counted(__libc_memalign(alignment, n), n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = counted(__libc_memalign(alignment, n), n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
