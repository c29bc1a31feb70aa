// Linked into every .mexa64 file: hidden definitions of the C library
// symbols that the static libgcc unwinder would otherwise take at versions
// newer than glibc 2.28 (a file that names such a version does not load on
// an older system at all).
//
//  - pthread_once and __pthread_key_create: glibc 2.34 moved them into
//    libc.so.6 under a new version; they forward to the original GLIBC_2.2.5
//    ones (libpthread.so.0 before 2.34, libc.so.6 since). Where neither is
//    loaded the process has no threads, and a plain once is enough.
//  - pthread_create and pthread_join, which glibc 2.34 moved likewise; the
//    ensemble function starts its threads with them. Where neither library
//    is loaded none can be started: the calling thread does all the work.
//  - __libc_single_threaded (glibc 2.32), which libstdc++'s strings ask
//    whether they may skip atomic operations: here never, as before 2.32.
//  - _dl_find_object (glibc 2.35), which the unwinder asks for the frame
//    tables of the object holding an address: the same found through
//    dl_iterate_phdr, which every glibc has.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>

#define HIDDEN __attribute__((visibility("hidden")))

extern int glibc_pthread_once(pthread_once_t* once, void (*init)(void)) __attribute__((weak));
extern int glibc_pthread_key_create(pthread_key_t* key, void (*destroy)(void*)) __attribute__((weak));
__asm__(".symver glibc_pthread_once,pthread_once@GLIBC_2.2.5");
__asm__(".symver glibc_pthread_key_create,__pthread_key_create@GLIBC_2.2.5");
extern int glibc_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                                void* context) __attribute__((weak));
extern int glibc_pthread_join(pthread_t thread, void** result) __attribute__((weak));
__asm__(".symver glibc_pthread_create,pthread_create@GLIBC_2.2.5");
__asm__(".symver glibc_pthread_join,pthread_join@GLIBC_2.2.5");

HIDDEN int pthread_once(pthread_once_t* once, void (*init)(void)) {
    if (glibc_pthread_once) return glibc_pthread_once(once, init);
    if (*once == PTHREAD_ONCE_INIT) {
        *once = PTHREAD_ONCE_INIT + 1;
        init();
    }
    return 0;
}

HIDDEN int __pthread_key_create(pthread_key_t* key, void (*destroy)(void*)) {
    return glibc_pthread_key_create ? glibc_pthread_key_create(key, destroy) : ENOSYS;
}

HIDDEN char __libc_single_threaded = 0;

HIDDEN int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*), void* context) {
    return glibc_pthread_create ? glibc_pthread_create(thread, attributes, body, context) : EAGAIN;
}

HIDDEN int pthread_join(pthread_t thread, void** result) {
    return glibc_pthread_join ? glibc_pthread_join(thread, result) : ESRCH;
}

struct search {
    uintptr_t address;
    struct dl_find_object* result;
    int found;
};

static int visit(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct search* s = data;
    uintptr_t low = UINTPTR_MAX, high = 0;
    void* eh_frame = NULL;
    int inside = 0;
    for (ElfW(Half) k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr)* p = &info->dlpi_phdr[k];
        const uintptr_t start = info->dlpi_addr + p->p_vaddr;
        if (p->p_type == PT_LOAD) {
            if (s->address >= start && s->address - start < p->p_memsz) inside = 1;
            if (start < low) low = start;
            if (start + p->p_memsz > high) high = start + p->p_memsz;
        } else if (p->p_type == PT_GNU_EH_FRAME) {
            eh_frame = (void*)start;
        }
    }
    if (!inside) return 0;
    s->result->dlfo_flags = 0;
    s->result->dlfo_map_start = (void*)low;
    s->result->dlfo_map_end = (void*)high;
    s->result->dlfo_link_map = NULL;
    s->result->dlfo_eh_frame = eh_frame;
    s->found = 1;
    return 1;
}

HIDDEN int _dl_find_object(void* address, struct dl_find_object* result) {
    struct search s = {(uintptr_t)address, result, 0};
    dl_iterate_phdr(visit, &s);
    return s.found ? 0 : -1;
}
