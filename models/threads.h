// The threads a batch runs on, straight over the system's own: POSIX
// threads, or Windows' threads on Windows. Not std::thread: the MinGW-w64
// compilers of the win32 thread model have none, and the MEX files, which
// carry their own static C++ library, import nothing but the system's
// libraries and the host's (libstdc++'s thread support would bring C
// library versions newer than the Linux files may ask for).
#pragma once

#include <functional>

// Runs work(0) on the calling thread and work(1), ..., work(count - 1) on
// threads of their own, and returns once all have returned: the number of
// them that ran. An index whose thread the system refuses is not run, so
// work must share its tasks through a common queue rather than depend on
// every index running. work must not throw.
int run_on_threads(int count, const std::function<void(int)>& work);

// The processors this process may run on (its affinity where the system
// has one), at least 1.
int available_cores();
