// The threads a batch runs on, over what the platform offers: std::thread
// where the C++ library has it, Windows' own threads on Windows (the
// MinGW-w64 compilers of the win32 thread model have no std::thread, and
// the MEX files import nothing but the system's DLLs and the host's).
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
