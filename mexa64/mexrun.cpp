// mexrun: loads a .mexa64 file by file name with dlopen, as MATLAB does, so
// that the libmx.so and libmex.so it names resolve to the stand-in host
// this program is linked with, and calls its mexFunction on every case of a
// case file. Writes each call's results, console, warnings and raised error
// to a results file.
//
//   mexrun <file.mexa64> <cases> <results>
//   mexrun <file.mexa64> --api-version
//
// The second form prints what the module's mexfilerequiredapiversion
// reports, as a host asks it on loading ("none" without that export).
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "standin/cases.h"
#include "standin/standin.h"
#include "standin/standin_call.h"

int main(int argc, char** argv) {
    const bool api_version = argc == 3 && strcmp(argv[2], "--api-version") == 0;
    if (argc != 4 && !api_version) {
        fprintf(stderr, "usage: mexrun <file.mexa64> <cases> <results>\n"
                        "       mexrun <file.mexa64> --api-version\n");
        return 2;
    }
    // A name without a slash would be searched for on the library path.
    const std::string module_path = strchr(argv[1], '/') ? argv[1] : std::string("./") + argv[1];
    std::vector<Case> cases;
    std::string error;
    if (!api_version && !read_cases(argv[2], cases, error)) {
        fprintf(stderr, "mexrun: %s\n", error.c_str());
        return 1;
    }

    // Every symbol bound now: a missing host operation or C library
    // version fails here rather than inside a call.
    void* module = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "mexrun: cannot load %s: %s\n", module_path.c_str(), dlerror());
        return 1;
    }
    if (api_version) {
        print_api_version(reinterpret_cast<StandinApiVersion>(dlsym(module, "mexfilerequiredapiversion")));
        return 0;
    }
    auto gateway = reinterpret_cast<StandinGateway>(dlsym(module, "mexFunction"));
    if (!gateway) {
        fprintf(stderr, "mexrun: %s exports no mexFunction\n", module_path.c_str());
        return 1;
    }

    std::vector<CaseResult> results;
    for (const Case& c : cases) results.push_back(run_standin_case(gateway, c));
    if (!write_results(argv[3], results, error)) {
        fprintf(stderr, "mexrun: %s\n", error.c_str());
        return 1;
    }
    dlclose(module);
    if (standin_live_arrays() != 0) {
        fprintf(stderr, "mexrun: %ld arrays still alive after the last case\n", standin_live_arrays());
        return 1;
    }
    return 0;
}
