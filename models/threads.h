// The threads a batch runs on, straight over the system's own: POSIX
// threads, or Windows' threads on Windows. Not std::thread: the MinGW-w64
// compilers of the win32 thread model have none, and the MEX files, which
// carry their own static C++ library, import nothing but the system's
// libraries and the host's (libstdc++'s thread support would bring C
// library versions newer than the Linux files may ask for).
#pragma once

#include <stdint.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

// Runs work(0) on the calling thread and work(1), ..., work(count - 1) on
// threads of their own, and returns once all have returned: the number of
// them that ran. An index whose thread the system refuses is not run, so
// work must share its tasks through a common queue rather than depend on
// every index running. work must not throw.
int run_on_threads(int count, const std::function<void(int)>& work);

// The processors this process may run on (its affinity where the system
// has one), at least 1.
int available_cores();

// What a pool's thread keeps from one task to the next: a scratch of some
// type, made for a key (a model's series length and block, say), reused
// while the key is the same.
struct WorkerScratch {
    const std::type_info* kind = nullptr;
    std::array<int64_t, 2> key{};
    std::shared_ptr<void> data;
};

// Threads started once and kept waiting for tasks, so that a caller
// making many short calls pays for starting them and for their scratch
// once. Several callers may run tasks on one pool at once: their tasks
// share one queue, taken in the order the calls came, so a thread that
// has finished its part of one call takes the next call's tasks instead
// of waiting. Each caller takes its own call's tasks too (a pool for n
// threads of work has n - 1 of its own), keeping its caches and needing
// no waking for them. Made by start_thread_pool and freed by
// stop_thread_pool; it holds no state but its own.
struct ThreadPool;

// A pool of up to `count` threads of its own: those the system gives;
// may_start(k), when given, says whether thread k is asked for at all (a
// stand-in for the system's refusal). With none, callers run their tasks
// alone.
ThreadPool* start_thread_pool(int count, const std::function<bool(int)>& may_start = nullptr);

// Stops and frees a pool once the calls running on it have returned; a
// call made after is refused. In a process forked from the pool's own the
// threads are not there to stop, so only that process's copy of the pool
// is left unfreed.
void stop_thread_pool(ThreadPool* pool);

// The threads of the pool's own (0 if the system refused all).
int thread_pool_size(const ThreadPool* pool);

// Whether this process may run tasks on the pool: the process that
// started its threads (not a fork of it).
bool thread_pool_usable(const ThreadPool* pool);

// Runs task(worker, t) for t = 0, ..., tasks - 1, each once, on the pool's
// threads and the calling thread, and returns once every one of them has
// ended: the message of the first that threw, its later tasks then not
// run, or "" when all ran. worker is the pool's thread (0, ..., size - 1)
// or, for the calling thread, size + a slot that no other call running at
// the same time has. Only a usable pool runs tasks.
std::string run_on_pool(ThreadPool* pool, int64_t tasks, const std::function<void(int worker, int64_t task)>& task);

// What worker `worker` (as run_on_pool names it) keeps between tasks;
// only that worker, in a task, may touch it.
WorkerScratch& pool_scratch(ThreadPool* pool, int worker);
