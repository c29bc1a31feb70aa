// The model's own inputs from a user's request, then its batch.
#include "ensemble.h"

#include <algorithm>

#include "scheduler.h"

namespace {

// The sets one a row of `width` values, `first` values of each from the
// request (kelvora's runner takes kroute apart).
std::vector<double> sets_by_row(const EnsembleRequest& r, size_t width) {
    std::vector<double> rows(static_cast<size_t>(r.members) * width);
    for (size_t m = 0; m < static_cast<size_t>(r.members); ++m)
        for (size_t j = 0; j < width; ++j) rows[m * width + j] = r.sets[m * r.member_stride + j * r.value_stride];
    return rows;
}

void run_kelvora(const EnsembleRequest& r, EnsembleResult& out) {
    const size_t count = static_cast<size_t>(r.members);
    const std::vector<double> sets = sets_by_row(r, 14);
    std::vector<double> params(count * 13), contents(count * 6), kroute(count);
    for (size_t m = 0; m < count; ++m) {
        std::copy_n(&sets[m * 14], 13, &params[m * 13]);
        kroute[m] = sets[m * 14 + 13];
        kelvora_initial_contents(&sets[m * 14], &contents[m * 6]);
    }
    const size_t days = static_cast<size_t>(r.days);
    std::vector<double> forcing(days * 5), spin_forcing(static_cast<size_t>(r.spinup) * 5);
    kelvora_forcing(r.days, r.P, r.Ep, forcing.data());
    kelvora_forcing(r.spinup, r.P, r.Ep, spin_forcing.data());

    KelvoraBatch b{};
    b.days = r.days;
    b.spinup = r.spinup;
    b.forcing = forcing.data();
    b.spin_forcing = spin_forcing.data();
    b.params = params.data();
    b.contents = contents.data();
    b.kroute = kroute.data();
    b.flow = out.flow.data();
    b.lanes = r.lanes;
    std::vector<double> cost(count);
    kelvora_predicted_cost(r.members, cost.data());
    const int32_t block = block_for(r.members, r.threads, kKelvoraModel.block, kKelvoraModel.most_block);
    const MemberPlan plan = plan_members(cost.data(), r.members, r.threads, block, kKelvoraModel.lane_cost,
                                         refilled_lanes(kKelvoraModel.block, kKelvoraModel.most_block));
    run_kelvora_batch(b, r.members, plan.order.data(), plan.block, plan.alone, r.threads, out.status.data(),
                      out.cost.data(), out.notes);
}

void run_varnhal(const EnsembleRequest& r, EnsembleResult& out) {
    const size_t count = static_cast<size_t>(r.members);
    const std::vector<double> sets = sets_by_row(r, 8);
    std::vector<double> initial(count * 5);
    for (size_t m = 0; m < count; ++m) varnhal_initial_state(&sets[m * 8], &initial[m * 5]);
    std::vector<double> times(static_cast<size_t>(r.days) + 1);
    for (size_t d = 0; d < times.size(); ++d) times[d] = static_cast<double>(d);

    VarnhalBatch b{};
    b.days = r.days;
    b.spinup = r.spinup;
    b.times = times.data();
    b.P = r.P;
    b.Ep = r.Ep;
    b.options = StepOptions{r.steps[0], r.steps[1], r.steps[2], r.steps[3], r.abs_tol, r.steps[4]};
    b.params = sets.data();
    b.initial = initial.data();
    b.trials_per_day = r.budget;
    b.flow = out.flow.data();
    std::vector<double> cost(count);
    varnhal_predicted_cost(r.members, sets.data(), cost.data());
    const int32_t block = block_for(r.members, r.threads, kVarnhalModel.block, kVarnhalModel.most_block);
    const MemberPlan plan = plan_members(cost.data(), r.members, r.threads, block, kVarnhalModel.lane_cost,
                                         refilled_lanes(kVarnhalModel.block, kVarnhalModel.most_block));
    run_varnhal_batch(b, r.members, plan.order.data(), plan.block, plan.alone, r.threads, out.status.data(),
                      out.cost.data(), out.notes);
}

}  // namespace

void run_ensemble(const EnsembleRequest& request, EnsembleResult& result) {
    const size_t count = static_cast<size_t>(request.members);
    result.flow.assign(count * static_cast<size_t>(request.days), 0.0);
    result.status.assign(count, kMemberRan);
    result.cost.assign(count, 0);
    result.notes = BatchNotes();
    if (request.model == &kVarnhalModel)
        run_varnhal(request, result);
    else
        run_kelvora(request, result);
}
