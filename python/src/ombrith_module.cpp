// The Python module of ombrith's gateway.
#include "bridge.h"

PYBIND11_MODULE(_ombrith, m) { bridge::define(m, mexFunction, "ombrith"); }
