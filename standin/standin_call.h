// One case through a loaded MEX file's gateway under the stand-in host, as
// a host calls it: the loaders of the Windows and Linux files share this,
// and differ only in how they load the file and find its exports.
#pragma once

#include <stdint.h>

#include "standin/cases.h"
#include "standin/standin.h"

using StandinGateway = void (*)(int, mxArray*[], int, const mxArray*[]);
using StandinApiVersion = void (*)(uint32_t*, uint32_t*);

// The call's results, console, warnings, raised error and leaked arrays.
CaseResult run_standin_case(StandinGateway gateway, const Case& c);

// Prints what a module's mexfilerequiredapiversion reports, as a host asks
// it on loading ("none" where the module has no such export).
void print_api_version(StandinApiVersion query);
