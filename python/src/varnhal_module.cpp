// The Python module of varnhal's gateway.
#include "bridge.h"

PYBIND11_MODULE(_varnhal, m) { bridge::define(m, mexFunction, "varnhal"); }
