// Several members of one series advanced together on one thread.
#include "heun.h"

void integrate_members(int32_t members, int32_t n, const double* times, const double* const* initial,
                       const FourStoreModel* models, const StepOptions& options, double* const* out,
                       int64_t trial_budget, IntegrationReport* reports) {
    for (int32_t m = 0; m < members; ++m)
        reports[m] = integrate_series(n, times, initial[m], models[m], options, out[m], trial_budget);
}
