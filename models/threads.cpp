#include "threads.h"

#include <vector>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

namespace {

struct Task {
    const std::function<void(int)>* work;
    int index;
};

#if defined(_WIN32)
// _beginthreadex rather than CreateThread: the C runtime sets up and frees
// its own per-thread data with it.
unsigned __stdcall thread_body(void* context) {
    const Task* task = static_cast<const Task*>(context);
    (*task->work)(task->index);
    return 0;
}
using Handle = HANDLE;
bool start(Task& task, Handle& h) {
    const uintptr_t started = _beginthreadex(nullptr, 0, thread_body, &task, 0, nullptr);
    h = reinterpret_cast<HANDLE>(started);
    return started != 0;
}
void finish(Handle h) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}
#else
void* thread_body(void* context) {
    const Task* task = static_cast<const Task*>(context);
    (*task->work)(task->index);
    return nullptr;
}
using Handle = pthread_t;
bool start(Task& task, Handle& h) { return pthread_create(&h, nullptr, thread_body, &task) == 0; }
void finish(Handle h) { pthread_join(h, nullptr); }
#endif

}  // namespace

int run_on_threads(int count, const std::function<void(int)>& work) {
    if (count < 1) return 0;
    std::vector<Task> tasks;
    tasks.reserve(static_cast<size_t>(count));
    for (int k = 1; k < count; ++k) tasks.push_back(Task{&work, k});
    std::vector<Handle> started;
    started.reserve(tasks.size());
    for (Task& task : tasks) {
        Handle h;
        if (!start(task, h)) break;
        started.push_back(h);
    }
    work(0);
    for (Handle h : started) finish(h);
    return 1 + static_cast<int>(started.size());
}

int available_cores() {
    int n = 0;
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1) ++n;
    if (n < 1) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        n = static_cast<int>(info.dwNumberOfProcessors);
    }
#else
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
#endif
    if (n < 1) n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
#endif
    return n < 1 ? 1 : n;
}
