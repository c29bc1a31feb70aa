#include "threads.h"

#include <vector>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <system_error>
#include <thread>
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
#endif

}  // namespace

int run_on_threads(int count, const std::function<void(int)>& work) {
    if (count < 1) return 0;
    std::vector<Task> tasks;
    tasks.reserve(static_cast<size_t>(count));
    for (int k = 1; k < count; ++k) tasks.push_back(Task{&work, k});
    int ran = 1;
#if defined(_WIN32)
    std::vector<HANDLE> started;
    for (Task& task : tasks) {
        const uintptr_t h = _beginthreadex(nullptr, 0, thread_body, &task, 0, nullptr);
        if (h == 0) break;
        started.push_back(reinterpret_cast<HANDLE>(h));
    }
    work(0);
    for (HANDLE h : started) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    ran += static_cast<int>(started.size());
#else
    std::vector<std::thread> started;
    started.reserve(tasks.size());
    for (const Task& task : tasks) {
        try {
            started.emplace_back([&work, k = task.index] { work(k); });
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
    for (std::thread& t : started) t.join();
    ran += static_cast<int>(started.size());
#endif
    return ran;
}

int available_cores() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    int n = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1) ++n;
    if (n < 1) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        n = static_cast<int>(info.dwNumberOfProcessors);
    }
    return n < 1 ? 1 : n;
#else
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n < 1 ? 1 : static_cast<int>(n);
#endif
}
