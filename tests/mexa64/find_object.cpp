// The C library stand-ins linked into the .mexa64 files (mexa64/glibc_2_28.c,
// built here under other names) against glibc's own: the frame tables
// found for code in this program, in shared libraries and for addresses in
// no object; and the once, key and thread forwarders.
#include <dlfcn.h>
#include <link.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" int compat_dl_find_object(void* address, struct dl_find_object* result);
extern "C" int compat_pthread_once(pthread_once_t* once, void (*init)(void));
extern "C" int compat_pthread_key_create(pthread_key_t* key, void (*destroy)(void*));
extern "C" int compat_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                                     void* context);
extern "C" int compat_pthread_join(pthread_t thread, void** result);
extern "C" char compat_libc_single_threaded;

namespace {

int failures = 0;
int once_runs = 0;
void count_once() { ++once_runs; }
// Overwrites the id its context points at and returns that same pointer, so main can check that
// the body ran on the new thread and that join hands the pointer back.
void* on_its_thread(void* context) {
    *static_cast<pthread_t*>(context) = pthread_self();
    return context;
}

void expect(bool ok, const char* what) {
    if (!ok) {
        printf("FAIL %s\n", what);
        ++failures;
    }
}

// A return of 0 means an object was found. The frame tables must then be the same pointer, but our
// bounds need only hold the address, start included and end excluded.
void compare(const char* what, void* address) {
    struct dl_find_object ours = {}, glibc = {};
    const int a = compat_dl_find_object(address, &ours), b = _dl_find_object(address, &glibc);
    printf("%-24s glibc %d, ours %d", what, b, a);
    if (a == 0 && b == 0)
        printf("; frame table %p, ours %p; object %p-%p, ours %p-%p", glibc.dlfo_eh_frame, ours.dlfo_eh_frame,
               glibc.dlfo_map_start, glibc.dlfo_map_end, ours.dlfo_map_start, ours.dlfo_map_end);
    printf("\n");
    expect(a == b, "found where glibc finds");
    if (a == 0 && b == 0) {
        expect(ours.dlfo_eh_frame == glibc.dlfo_eh_frame, "the same frame table");
        expect(ours.dlfo_map_start <= address && address < ours.dlfo_map_end, "an object holding the address");
    }
}

}  // namespace

int main() {
    int on_stack = 0;
    void* libm = dlopen("libm.so.6", RTLD_NOW);
    compare("this program", reinterpret_cast<void*>(&compare));
    compare("libc", dlsym(RTLD_DEFAULT, "printf"));
    compare("libm", libm ? dlsym(libm, "cos") : nullptr);
    compare("libstdc++ (operator new)", reinterpret_cast<void*>(static_cast<void* (*)(size_t)>(&operator new)));
    compare("the stack", &on_stack);
    compare("the heap", malloc(16));

    pthread_once_t once = PTHREAD_ONCE_INIT;
    // Both calls share one control, so the second must succeed without adding to once_runs.
    expect(compat_pthread_once(&once, count_once) == 0 && compat_pthread_once(&once, count_once) == 0,
           "pthread_once succeeds");
    expect(once_runs == 1, "pthread_once runs its function once");
    pthread_key_t key;
    expect(compat_pthread_key_create(&key, nullptr) == 0, "__pthread_key_create makes a key");
    expect(pthread_setspecific(key, &on_stack) == 0 && pthread_getspecific(key) == &on_stack, "the key works");
    // seen starts as main's own id, so it equals thread below only once the new thread has
    // overwritten it; the join is evaluated first, so that write is done when seen is read.
    pthread_t thread, seen = pthread_self();
    void* result = nullptr;
    expect(compat_pthread_create(&thread, nullptr, on_its_thread, &seen) == 0, "pthread_create starts a thread");
    expect(compat_pthread_join(thread, &result) == 0 && result == &seen && pthread_equal(seen, thread),
           "pthread_join waits for it and hands back its result");
    expect(compat_libc_single_threaded == 0, "strings never skip their atomic operations");
    printf("%s\n", failures ? "DIFFERENCES" : "the stand-ins agree with glibc");
    return failures ? 1 : 0;
}
