// A MEX file made as the deliverables are, whose gateway throws C++
// exceptions and catches them inside the file, through the gateways' own
// guard: the file's own hidden libstdc++ and unwinder must handle them, on
// the calling thread and on another one.
#include <stdexcept>
#include <string>
#include <thread>

#include "host/gateway.h"

namespace {

__attribute__((noinline)) void deep(int levels) {
    std::string kept = "unwound through " + std::to_string(levels) + " frames";
    if (levels == 0) throw std::runtime_error("thrown inside the file");
    deep(levels - 1);
}

}  // namespace

extern "C" KERNELS_EXPORT void mexFunction(int, mxArray*[], int, const mxArray*[]) {
    HostMessage err{};
    bool caught_on_thread = false;
    std::thread other([&] {
        try {
            deep(8);
        } catch (const std::runtime_error&) {
            caught_on_thread = true;
        }
    });
    other.join();
    if (caught_on_thread) mexPrintf("caught on another thread\n");
    run_guarded("throwing", err, [] { deep(8); });
    raise_error(err);
}
