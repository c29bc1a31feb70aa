// The Python module of kelvora's gateway.
#include "bridge.h"

PYBIND11_MODULE(_kelvora, m) { bridge::define(m, mexFunction, "kelvora"); }
