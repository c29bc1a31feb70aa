#include "threads.h"

#include <algorithm>
#include <deque>
#include <exception>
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
// A process cannot fork on Windows: every pool is its own process's.
using Process = int;
Process this_process() { return 0; }

struct Lock {
    SRWLOCK lock = SRWLOCK_INIT;
    void hold() { AcquireSRWLockExclusive(&lock); }
    void release() { ReleaseSRWLockExclusive(&lock); }
};
struct Signal {
    CONDITION_VARIABLE signal = CONDITION_VARIABLE_INIT;
    void wait(Lock& l) { SleepConditionVariableSRW(&signal, &l.lock, INFINITE, 0); }
    void wake_all() { WakeAllConditionVariable(&signal); }
};
#else
void* thread_body(void* context) {
    const Task* task = static_cast<const Task*>(context);
    (*task->work)(task->index);
    return nullptr;
}
using Handle = pthread_t;
bool start(Task& task, Handle& h) { return pthread_create(&h, nullptr, thread_body, &task) == 0; }
void finish(Handle h) { pthread_join(h, nullptr); }
using Process = pid_t;
Process this_process() { return getpid(); }

struct Lock {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    void hold() { pthread_mutex_lock(&lock); }
    void release() { pthread_mutex_unlock(&lock); }
};
struct Signal {
    pthread_cond_t signal = PTHREAD_COND_INITIALIZER;
    void wait(Lock& l) { pthread_cond_wait(&signal, &l.lock); }
    void wake_all() { pthread_cond_broadcast(&signal); }
};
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

namespace {

// One caller's tasks in a pool's queue.
struct PoolCall {
    const std::function<void(int, int64_t)>* task;
    int64_t tasks;
    int64_t next = 0;     // the next task to hand out
    int64_t running = 0;  // tasks handed out and not yet ended
    std::string failure;
    bool ended = false;
};

}  // namespace

struct ThreadPool {
    Lock lock;
    Signal work;   // a call queued, or the pool stopping
    Signal ended;  // a call's last task ended, or a caller left
    std::deque<PoolCall*> queue;  // calls with tasks not yet handed out, first come first
    bool stopping = false;
    int callers = 0;  // calls not yet returned
    Process owner = this_process();
    std::vector<Handle> threads;
    std::vector<Task> bodies;
    std::vector<WorkerScratch> scratch;  // one a thread of the pool's own
    // The callers' scratch, a slot each while their call runs; slots are
    // reused by later callers, so a caller's scratch lives on too.
    std::vector<std::unique_ptr<WorkerScratch>> caller_scratch;
    std::vector<int> free_slots;
    std::function<void(int)> loop;
};

namespace {

// Hands out the call's next task (the lock held): the call leaves the
// queue with its last.
int64_t take_task(ThreadPool& pool, PoolCall& call) {
    const int64_t t = call.next++;
    ++call.running;
    if (call.next >= call.tasks) pool.queue.erase(std::find(pool.queue.begin(), pool.queue.end(), &call));
    return t;
}

// Runs a task taken (the lock released) and records its end (the lock
// held again): a failure stops the call's other tasks.
void run_task(ThreadPool& pool, PoolCall& call, int worker, int64_t t) {
    std::string failure;
    try {
        (*call.task)(worker, t);
    } catch (const std::exception& e) {
        failure = *e.what() ? e.what() : "unknown failure";
    } catch (...) {
        failure = "unknown failure";
    }
    pool.lock.hold();
    --call.running;
    if (!failure.empty() && call.failure.empty()) {
        call.failure = failure;
        if (call.next < call.tasks) {  // the call's other tasks are not run
            call.next = call.tasks;
            pool.queue.erase(std::find(pool.queue.begin(), pool.queue.end(), &call));
        }
    }
    if (call.next >= call.tasks && call.running == 0) {
        call.ended = true;
        pool.ended.wake_all();
    }
}

void pool_loop(ThreadPool& pool, int worker) {
    pool.lock.hold();
    for (;;) {
        while (!pool.stopping && pool.queue.empty()) pool.work.wait(pool.lock);
        if (pool.queue.empty()) break;  // stopping, and nothing left to run
        PoolCall& call = *pool.queue.front();
        const int64_t t = take_task(pool, call);
        pool.lock.release();
        run_task(pool, call, worker, t);
    }
    pool.lock.release();
}

}  // namespace

ThreadPool* start_thread_pool(int count, const std::function<bool(int)>& may_start) {
    ThreadPool* pool = new ThreadPool;
    const size_t n = static_cast<size_t>(std::max(count, 0));
    pool->loop = [pool](int worker) { pool_loop(*pool, worker); };
    pool->bodies.reserve(n);  // each thread holds the address of its own
    pool->threads.reserve(n);
    pool->scratch.resize(n);
    for (size_t k = 0; k < n; ++k) {
        if (may_start && !may_start(static_cast<int>(k))) continue;
        // A thread's index is its place among those started, so that the
        // indices are 0, ..., size - 1 whatever the system refused.
        pool->bodies.push_back(Task{&pool->loop, static_cast<int>(pool->threads.size())});
        Handle h;
        if (!start(pool->bodies.back(), h)) {
            pool->bodies.pop_back();
            continue;
        }
        pool->threads.push_back(h);
    }
    return pool;
}

void stop_thread_pool(ThreadPool* pool) {
    if (pool == nullptr) return;
    if (pool->owner != this_process()) return;  // a fork's copy: its threads are the parent's
    pool->lock.hold();
    pool->stopping = true;
    pool->work.wake_all();
    while (pool->callers > 0) pool->ended.wait(pool->lock);
    pool->lock.release();
    for (Handle h : pool->threads) finish(h);
    delete pool;
}

int thread_pool_size(const ThreadPool* pool) { return pool ? static_cast<int>(pool->threads.size()) : 0; }

bool thread_pool_usable(const ThreadPool* pool) { return pool != nullptr && pool->owner == this_process(); }

std::string run_on_pool(ThreadPool* pool, int64_t tasks, const std::function<void(int, int64_t)>& task) {
    if (!thread_pool_usable(pool)) return "the thread pool cannot run tasks in this process";
    if (tasks <= 0) return std::string();
    PoolCall call;
    call.task = &task;
    call.tasks = tasks;
    pool->lock.hold();
    if (pool->stopping) {
        pool->lock.release();
        return "the thread pool is stopping";
    }
    int slot;
    try {
        if (pool->free_slots.empty()) {
            pool->caller_scratch.push_back(std::make_unique<WorkerScratch>());
            // Room for every slot, so that giving one back cannot fail.
            pool->free_slots.reserve(pool->caller_scratch.size());
            pool->free_slots.push_back(static_cast<int>(pool->caller_scratch.size()) - 1);
        }
        pool->queue.push_back(&call);
    } catch (...) {
        pool->lock.release();
        throw;
    }
    slot = pool->free_slots.back();
    pool->free_slots.pop_back();
    ++pool->callers;
    pool->work.wake_all();
    // The caller takes its own call's tasks too, beside the pool's threads,
    // and so keeps its caches and needs no waking for the first of them.
    const int me = static_cast<int>(pool->threads.size()) + slot;
    while (!call.ended) {
        if (call.next < call.tasks) {
            const int64_t t = take_task(*pool, call);
            pool->lock.release();
            run_task(*pool, call, me, t);
            continue;
        }
        pool->ended.wait(pool->lock);
    }
    pool->free_slots.push_back(slot);
    --pool->callers;
    pool->ended.wake_all();  // a stop may be waiting for the callers
    pool->lock.release();
    return call.failure;
}

WorkerScratch& pool_scratch(ThreadPool* pool, int worker) {
    const size_t own = pool->threads.size();
    if (static_cast<size_t>(worker) < own) return pool->scratch[static_cast<size_t>(worker)];
    pool->lock.hold();  // another caller may be adding a slot
    WorkerScratch& kept = *pool->caller_scratch[static_cast<size_t>(worker) - own];
    pool->lock.release();
    return kept;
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
