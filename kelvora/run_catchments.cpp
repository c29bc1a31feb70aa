// Several members advanced together.
#include "catchments.h"

void run_catchments(int32_t members, int32_t days, const double* const* params, const double* const* contents,
                    const double* forcing, double* const* quick, double* const* daily, double* const* base,
                    CatchmentStop* stops, CatchmentConsole* console) {
    (void)console;
    for (int32_t m = 0; m < members; ++m)
        stops[m] = run_catchment(days, params[m], contents[m], forcing, quick[m], daily[m], base[m]);
}
