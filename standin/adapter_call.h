// One case through a gateway linked into the program, over our adapter:
// the native side of the comparisons with the shipped MEX files.
#pragma once

#include "host/adapter.h"
#include "standin/cases.h"

CaseResult run_adapter_case(adapter::Gateway gateway, const Case& c);
