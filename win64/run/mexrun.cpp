// mexrun.exe: loads a MEX file by file name, as a host does, and calls its
// mexFunction on every case of a case file, under the stand-in host
// (libmx.dll, libmex.dll beside this program). Writes each call's results,
// console, warnings and raised error to a results file.
//
//   mexrun.exe <file.mexw64> <cases> <results> [--maths <table> <most> | --stream]
//   mexrun.exe <file.mexw64> --api-version
//
// The second form prints what the module's mexfilerequiredapiversion
// reports, as a host asks it on loading ("none" without that export).
//
// Both options route the module's imported pow and exp through recorders
// that pass every value on unchanged (one call at a time: the ensemble
// function calls them from several threads):
//  --maths logs distinct arguments, at most <most> of each function (those
//    of the smallest hashes: a uniform sample of the run's distinct ones),
//    each with the module's result and, for comparison, this program's (the
//    compiler's own libm);
//  --stream writes every call, in call order, to standard output as
//    records of four 64-bit words: kind (2 pow, 1 exp), x, y, result; and
//    after each case a record 0, <number of calls in the case>, 0, 0.
#include <windows.h>

#include <fcntl.h>
#include <inttypes.h>
#include <io.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "standin/cases.h"
#include "standin/standin.h"
#include "standin/standin_call.h"

namespace {

// A Unix path under Wine's drive Z:, or a path as given.
std::string windows_path(const std::string& path) {
    std::string p = path[0] == '/' ? "Z:" + path : path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// Recorders for --maths and --stream.
using Pow = double (*)(double, double);
using Exp = double (*)(double);
Pow module_pow = nullptr;
Exp module_exp = nullptr;
enum class Recording { Sample, Stream } recording = Recording::Sample;
size_t sample_most = 1;
std::map<std::tuple<uint64_t, uint64_t, uint64_t>, std::string> sample[2];  // exp, pow; by hash first
uint64_t case_calls = 0;
CRITICAL_SECTION recorder;


void stream_record(uint64_t kind, uint64_t x, uint64_t y, uint64_t r) {
    const uint64_t record[4] = {kind, x, y, r};
    fwrite(record, sizeof record, 1, stdout);
}

// splitmix64's finaliser, to pick a sample of arguments.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

void log_call(const char* name, double x, double y, bool binary, double module_result, double (*own)(double, double)) {
    if (recording == Recording::Stream) {
        ++case_calls;
        stream_record(binary ? 2 : 1, bits_of(x), bits_of(y), bits_of(module_result));
        return;
    }
    auto& kept = sample[binary ? 1 : 0];
    const auto key = std::make_tuple(mix(bits_of(x) ^ mix(bits_of(y))), bits_of(x), bits_of(y));
    if (kept.size() >= sample_most && !(key < kept.rbegin()->first)) return;
    if (kept.count(key)) return;
    const double own_result = own(x, y);
    char line[160];
    if (binary)
        snprintf(line, sizeof line, "%s %016" PRIx64 " %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", name,
                 bits_of(x), bits_of(y), bits_of(module_result), bits_of(own_result));
    else
        snprintf(line, sizeof line, "%s %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", name, bits_of(x),
                 bits_of(module_result), bits_of(own_result));
    kept.emplace(key, line);
    if (kept.size() > sample_most) kept.erase(std::prev(kept.end()));
}

// This program's own pow and exp: the compiler's replacements.
double own_pow(double x, double y) { return pow(x, y); }
double own_exp(double x, double) { return exp(x); }

double recording_pow(double x, double y) {
    const double r = module_pow(x, y);
    EnterCriticalSection(&recorder);
    log_call("pow", x, y, true, r, own_pow);
    LeaveCriticalSection(&recorder);
    return r;
}

double recording_exp(double x) {
    const double r = module_exp(x);
    EnterCriticalSection(&recorder);
    log_call("exp", x, 0.0, false, r, own_exp);
    LeaveCriticalSection(&recorder);
    return r;
}

// Points the module's import slots of pow and exp at the recorders.
bool hook_maths(HMODULE module, std::string& error) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return true;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            ULONGLONG target;
            if (strcmp(name, "pow") == 0) {
                module_pow = reinterpret_cast<Pow>(slots->u1.Function);
                target = reinterpret_cast<ULONGLONG>(&recording_pow);
            } else if (strcmp(name, "exp") == 0) {
                module_exp = reinterpret_cast<Exp>(slots->u1.Function);
                target = reinterpret_cast<ULONGLONG>(&recording_exp);
            } else {
                continue;
            }
            DWORD old;
            if (!VirtualProtect(&slots->u1.Function, sizeof target, PAGE_READWRITE, &old)) {
                error = "cannot write the import slot of " + std::string(name);
                return false;
            }
            slots->u1.Function = target;
            VirtualProtect(&slots->u1.Function, sizeof target, old, &old);
        }
    }
    return true;
}

int usage() {
    fprintf(stderr, "usage: mexrun.exe <file.mexw64> <cases> <results> [--maths <table> <most> | --stream]\n"
                    "       mexrun.exe <file.mexw64> --api-version\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool maths = argc == 7 && strcmp(argv[4], "--maths") == 0;
    const bool stream = argc == 5 && strcmp(argv[4], "--stream") == 0;
    const bool api_version = argc == 3 && strcmp(argv[2], "--api-version") == 0;
    if (argc != 4 && !maths && !stream && !api_version) return usage();
    InitializeCriticalSection(&recorder);
    if (maths) {
        sample_most = strtoull(argv[6], nullptr, 10);
        if (sample_most == 0) return usage();
    }
    if (stream) {
        recording = Recording::Stream;
        _setmode(_fileno(stdout), _O_BINARY);
        setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
    }
    const std::string module_path = windows_path(argv[1]);
    std::vector<Case> cases;
    std::string error;
    if (!api_version && !read_cases(argv[2], cases, error)) {
        fprintf(stderr, "mexrun: %s\n", error.c_str());
        return 1;
    }

    // Loaded by file name, its own folder searched for what it needs, as a host does.
    HMODULE module = LoadLibraryExA(module_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        fprintf(stderr, "mexrun: cannot load %s (error %lu)\n", module_path.c_str(), GetLastError());
        return 1;
    }
    if (api_version) {
        print_api_version(reinterpret_cast<StandinApiVersion>(
            reinterpret_cast<void*>(GetProcAddress(module, "mexfilerequiredapiversion"))));
        return 0;
    }
    auto gateway = reinterpret_cast<StandinGateway>(reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
    if (!gateway) {
        fprintf(stderr, "mexrun: %s exports no mexFunction\n", module_path.c_str());
        return 1;
    }
    if ((maths || stream) && !hook_maths(module, error)) {
        fprintf(stderr, "mexrun: %s\n", error.c_str());
        return 1;
    }

    std::vector<CaseResult> results;
    for (const Case& c : cases) {
        case_calls = 0;
        results.push_back(run_standin_case(gateway, c));
        if (stream) stream_record(0, case_calls, 0, 0);
    }
    if (stream && fflush(stdout) != 0) {
        fprintf(stderr, "mexrun: cannot write the stream\n");
        return 1;
    }
    if (!write_results(argv[3], results, error)) {
        fprintf(stderr, "mexrun: %s\n", error.c_str());
        return 1;
    }
    std::string maths_log;
    for (const auto& kept : sample)
        for (const auto& entry : kept) maths_log += entry.second;
    if (maths && !write_file(argv[5], maths_log)) {
        fprintf(stderr, "mexrun: cannot write %s\n", argv[5]);
        return 1;
    }
    FreeLibrary(module);
    if (standin_live_arrays() != 0) {
        fprintf(stderr, "mexrun: %ld arrays still alive after the last case\n", standin_live_arrays());
        return 1;
    }
    return 0;
}
