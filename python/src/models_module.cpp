// The Python module of the whole-model runs (catchment.models uses it):
// a batch of members in, the GIL released once for all of them, the daily
// flows written straight into the caller's (P, N) array.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "models/scheduler.h"
#include "models/whole_models.h"
#ifdef KERNELS_MATH_EXACT
#include "maths/exact_paths.h"
#endif

namespace py = pybind11;

namespace {

// The longest record whose series of 6 values a day stay within 32 bits.
constexpr py::ssize_t kMostDays = 2147483647 / 6;

using CArray = py::array_t<double, py::array::c_style>;
using FArray = py::array_t<double, py::array::f_style>;

// A float64 array of the given shape, in the given order, or TypeError:
// the Python side prepares every array, so anything else is a fault there.
const double* input(const py::handle& obj, std::initializer_list<py::ssize_t> shape, bool fortran, const char* what) {
    const bool ok = fortran ? py::isinstance<FArray>(obj) : py::isinstance<CArray>(obj);
    const py::array a = py::reinterpret_borrow<py::array>(obj);
    if (!ok || a.ndim() != static_cast<py::ssize_t>(shape.size()) ||
        !(a.flags() & (fortran ? py::array::f_style : py::array::c_style)))
        throw py::type_error(std::string(what) + ": expected a float64 array in " + (fortran ? "F" : "C") + " order");
    size_t k = 0;
    for (const py::ssize_t extent : shape)
        if (a.shape(k++) != extent) throw py::value_error(std::string(what) + ": unexpected shape");
    return static_cast<const double*>(a.data());
}

double* output(const py::handle& obj, std::initializer_list<py::ssize_t> shape, const char* what) {
    input(obj, shape, false, what);
    py::array a = py::reinterpret_borrow<py::array>(obj);
    if (!a.writeable()) throw py::value_error(std::string(what) + ": not writeable");
    return static_cast<double*>(a.mutable_data());
}

const int64_t* member_order(const py::array_t<int64_t, py::array::c_style>& order, int64_t members) {
    if (order.ndim() != 1 || order.shape(0) != members) throw py::value_error("order: one entry per member");
    const int64_t* o = order.data();
    std::vector<bool> seen(static_cast<size_t>(members), false);
    for (int64_t i = 0; i < members; ++i) {
        if (o[i] < 0 || o[i] >= members || seen[static_cast<size_t>(o[i])])
            throw py::value_error("order: must be a permutation of the members");
        seen[static_cast<size_t>(o[i])] = true;
    }
    return o;
}

// The lanes kelvora's members share: those KERNELS_LANES names (sse2,
// avx2), else the best this processor runs. Read at every batch, so that
// a test or a user can switch between batches.
CatchmentLanes lanes_setting() {
    CatchmentLanes lanes = CatchmentLanes::best;
    std::string error;
    if (!catchment_lanes_named(getenv("KERNELS_LANES"), lanes, error)) throw py::value_error(error);
    return lanes;
}

// Which build of our exp and pow this process takes: "fma" or "portable"
// (KERNELS_FMA, read once per process; a value it refuses is a
// ValueError), or "libm" in a build with the C library's.
std::string maths_path() {
#ifdef KERNELS_MATH_EXACT
    ExactPath path = ExactPath::best;
    std::string error;
    if (!exact_path_named(getenv("KERNELS_FMA"), path, error)) throw py::value_error(error);
    return exact_path_taken(exact_path_chosen());
#else
    return "libm";
#endif
}

// A pool of the runner's threads (models/threads.h) that a Python caller
// makes once and passes to many batches, from several threads at once. A
// batch holds its own reference while it runs, so close() (or the pool's
// last reference going) stops the threads only once no batch runs on them.
struct Pool {
    std::shared_ptr<ThreadPool> threads;
    int asked;
};

Pool make_pool(int threads) {
    if (threads < 1) throw py::value_error("threads: at least 1; found " + std::to_string(threads));
    // A batch's caller is one of its threads of work.
    return Pool{std::shared_ptr<ThreadPool>(start_thread_pool(threads - 1), stop_thread_pool), threads};
}

// The pool a batch runs on, held for the batch; null for none.
std::shared_ptr<ThreadPool> pool_of(const py::object& pool) {
    if (pool.is_none()) return nullptr;
    if (!py::isinstance<Pool>(pool)) throw py::type_error("pool: expected a Pool or None");
    const Pool& p = pool.cast<const Pool&>();
    if (!p.threads) throw py::value_error("pool: closed; make a new one");
    return p.threads;
}

// The Box-Cox errors a batch works out beside its flows: None for none, or
// (days, offset, z, out) with days the judged days (int64, each within the
// record), z their observations' transforms and out a (members, days)
// float64 array the runner writes.
FlowErrors flow_errors_of(const py::object& wanted, py::ssize_t members, py::ssize_t record) {
    FlowErrors e{};
    if (wanted.is_none()) return e;
    const py::tuple t = py::reinterpret_borrow<py::tuple>(wanted);
    if (t.size() != 4) throw py::value_error("errors: expected (days, offset, z, out) or None");
    if (!py::isinstance<py::array_t<int64_t>>(t[0])) throw py::type_error("errors: days must be an int64 array");
    const py::array days = py::reinterpret_borrow<py::array>(t[0]);
    if (days.ndim() != 1 || !(days.flags() & py::array::c_style)) throw py::value_error("errors: days must be 1-D");
    const py::ssize_t count = days.shape(0);
    const int64_t* d = static_cast<const int64_t*>(days.data());
    for (py::ssize_t j = 0; j < count; ++j)
        if (d[j] < 0 || d[j] >= record) throw py::value_error("errors: a judged day outside the record");
    e.count = count;
    e.days = d;
    e.offset = py::cast<double>(t[1]);
    e.z = input(t[2], {count}, false, "errors' z");
    e.out = output(t[3], {members, count}, "errors' out");
    return e;
}

py::list notes_list(const std::vector<MemberNote>& notes, bool with_id) {
    py::list out;
    for (const MemberNote& n : notes) {
        if (with_id)
            out.append(py::make_tuple(n.member, n.id, n.text));
        else
            out.append(py::make_tuple(n.member, py::bytes(n.text)));
    }
    return out;
}

// (status, cost, errors, warnings, console): status uint8 per member (0
// ran, 1 refused, 2 over its budget), cost int64 per member, errors and
// warnings lists of (member, identifier, message), console a list of
// (member, bytes printed); members absent from a list left nothing there.
// `run(status, cost, notes)` runs the batch with the GIL released.
template <typename Run>
py::tuple run_released(py::ssize_t members, Run run) {
    py::array_t<uint8_t> status(members);
    py::array_t<int64_t> cost(members);
    BatchNotes notes;
    {
        py::gil_scoped_release release;
        run(status.mutable_data(), cost.mutable_data(), notes);
    }
    return py::make_tuple(status, cost, notes_list(notes.errors, true), notes_list(notes.warnings, true),
                          notes_list(notes.console, false));
}

py::tuple kelvora(const py::object& params, const py::object& contents, const py::object& kroute,
                  const py::object& forcing, const py::object& spin_forcing, const py::object& flow,
                  const py::object& series, const py::array_t<int64_t, py::array::c_style>& order, int block,
                  int64_t alone, int threads, const py::object& pool, const py::object& errors) {
    const py::array p = py::reinterpret_borrow<py::array>(params);
    const py::ssize_t members = p.ndim() == 2 ? p.shape(0) : -1;
    const py::ssize_t days = py::reinterpret_borrow<py::array>(flow).ndim() == 2
                                 ? py::reinterpret_borrow<py::array>(flow).shape(1)
                                 : -1;
    if (members < 0 || days < 0) throw py::value_error("params and flow: expected 2-D arrays");
    if (days > kMostDays) throw py::value_error("flow: too many days for the kernels' 32-bit counts");
    KelvoraBatch b{};
    b.lanes = lanes_setting();
    maths_path();
    b.days = static_cast<int32_t>(days);
    b.params = input(params, {members, 13}, false, "params");
    b.contents = input(contents, {members, 6}, false, "contents");
    b.kroute = input(kroute, {members}, false, "kroute");
    b.forcing = input(forcing, {days, 5}, true, "forcing");
    if (!spin_forcing.is_none()) {
        const py::array s = py::reinterpret_borrow<py::array>(spin_forcing);
        if (s.ndim() != 2) throw py::value_error("spin_forcing: expected shape (S, 5)");
        b.spinup = static_cast<int32_t>(s.shape(0));
        b.spin_forcing = input(spin_forcing, {s.shape(0), 5}, true, "spin_forcing");
    }
    b.flow = output(flow, {members, days}, "flow");
    if (!series.is_none()) {
        const py::tuple t = py::reinterpret_borrow<py::tuple>(series);
        b.quick_sum = output(t[0], {members, days}, "quick");
        b.routed_sum = output(t[1], {members, days}, "routed");
        b.base_sum = output(t[2], {members, days}, "base");
        b.stores = output(t[3], {members, 6, days}, "stores");
    }
    b.errors = flow_errors_of(errors, members, days);
    const int64_t* o = member_order(order, members);
    const std::shared_ptr<ThreadPool> on = pool_of(pool);
    return run_released(members, [&](uint8_t* status, int64_t* cost, BatchNotes& notes) {
        run_kelvora_batch(b, members, o, block, alone, threads, status, cost, notes, on.get());
    });
}

py::tuple varnhal(const py::object& params, const py::object& initial, const py::object& times, const py::object& P,
                  const py::object& Ep, const py::object& steps, const py::object& abs_tol, int spinup,
                  int64_t trials_per_day, const py::object& flow, const py::object& stores,
                  const py::array_t<int64_t, py::array::c_style>& order, int block, int64_t alone,
                  int threads, const py::object& pool, const py::object& errors) {
    const py::array p = py::reinterpret_borrow<py::array>(params);
    const py::array f = py::reinterpret_borrow<py::array>(flow);
    if (p.ndim() != 2 || f.ndim() != 2) throw py::value_error("params and flow: expected 2-D arrays");
    const py::ssize_t members = p.shape(0);
    const py::ssize_t days = f.shape(1);
    if (days > kMostDays) throw py::value_error("flow: too many days for the kernels' 32-bit counts");
    if (spinup < 0 || spinup > days) throw py::value_error("spinup: between 0 and the record's days");
    VarnhalBatch b{};
    maths_path();
    b.days = static_cast<int32_t>(days);
    b.spinup = spinup;
    b.params = input(params, {members, 8}, false, "params");
    b.initial = input(initial, {members, 5}, false, "initial");
    b.times = input(times, {days + 1}, false, "times");
    b.P = input(P, {days}, false, "P");
    b.Ep = input(Ep, {days}, false, "Ep");
    // InitialStep, MaxStep, MinStep, RelTol, Order, as the gateway reads them.
    const double* v = input(steps, {5}, false, "steps");
    b.options = StepOptions{v[0], v[1], v[2], v[3], input(abs_tol, {5}, false, "abs_tol"), v[4]};
    b.trials_per_day = trials_per_day;
    b.flow = output(flow, {members, days}, "flow");
    if (!stores.is_none()) b.stores = output(stores, {members, 4, days}, "stores");
    b.errors = flow_errors_of(errors, members, days);
    const int64_t* o = member_order(order, members);
    const std::shared_ptr<ThreadPool> on = pool_of(pool);
    return run_released(members, [&](uint8_t* status, int64_t* cost, BatchNotes& notes) {
        run_varnhal_batch(b, members, o, block, alone, threads, status, cost, notes, on.get());
    });
}

// The plan of a batch (models/scheduler.h): (order, block, alone) for
// members of predicted costs `cost` on `threads` threads, in blocks of
// `block` (0: the model's choice for the batch); most_block above
// model_block where the model's lanes refill from their block.
py::tuple plan(const py::array_t<double, py::array::c_style | py::array::forcecast>& cost, int threads, int block,
               int model_block, double lane_cost, int most_block) {
    if (cost.ndim() != 1) throw py::value_error("cost: one value per member");
    const int64_t count = cost.shape(0);
    const int32_t taken = block > 0 ? block : block_for(count, threads, model_block, most_block);
    MemberPlan p = plan_members(cost.data(), count, threads, taken, lane_cost, refilled_lanes(model_block, most_block));
    py::array_t<int64_t> order(count);
    std::copy(p.order.begin(), p.order.end(), order.mutable_data());
    return py::make_tuple(order, p.block, p.alone);
}

// A function of the library over the sets (rows of `width` values) into
// rows of `out` values.
template <typename Each>
py::array_t<double> per_set(const py::array_t<double, py::array::c_style | py::array::forcecast>& sets,
                            py::ssize_t width, py::ssize_t out, Each each) {
    if (sets.ndim() != 2 || sets.shape(1) != width)
        throw py::value_error("sets: expected shape (P, " + std::to_string(width) + ")");
    py::array_t<double> result({sets.shape(0), out});
    const double* in = sets.data();
    double* o = result.mutable_data();
    for (py::ssize_t m = 0; m < sets.shape(0); ++m) each(in + m * width, o + m * out);
    return result;
}

py::dict traits(const ModelTraits& t) {
    py::dict d;
    d["parameters"] = t.parameters;
    d["block"] = t.block;
    d["lane_cost"] = t.lane_cost;
    d["budget"] = t.budget;
    d["most_block"] = t.most_block;
    return d;
}

}  // namespace

PYBIND11_MODULE(_models, m) {
    m.doc() = "Whole-model runs of many members; use catchment.models and catchment.ensemble instead.";
    m.def("kelvora", &kelvora, py::arg("params"), py::arg("contents"), py::arg("kroute"), py::arg("forcing"),
          py::arg("spin_forcing"), py::arg("flow"), py::arg("series"), py::arg("order"), py::arg("block"),
          py::arg("alone"), py::arg("threads"), py::arg("pool") = py::none(), py::arg("errors") = py::none());
    m.def("varnhal", &varnhal, py::arg("params"), py::arg("initial"), py::arg("times"), py::arg("P"), py::arg("Ep"),
          py::arg("steps"), py::arg("abs_tol"), py::arg("spinup"), py::arg("trials_per_day"), py::arg("flow"),
          py::arg("stores"), py::arg("order"), py::arg("block"), py::arg("alone"), py::arg("threads"),
          py::arg("pool") = py::none(), py::arg("errors") = py::none());
    py::class_<Pool>(m, "Pool",
                     "Threads of the runner kept between batches: Pool(threads), passed as pool= to many batches "
                     "(from several Python threads at once, their blocks sharing the threads); close() or the "
                     "last reference stops them once no batch runs. Also a context manager.")
        .def(py::init(&make_pool), py::arg("threads"))
        .def_property_readonly("threads", [](const Pool& p) { return p.asked; })
        .def_property_readonly("started", [](const Pool& p) { return p.threads ? thread_pool_size(p.threads.get()) : 0; },
                               "The threads of the pool's own that the system gave: threads - 1 when it gave all, "
                               "each batch's calling thread being the other (0 once closed).")
        .def("close", [](Pool& p) { p.threads.reset(); })
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Pool& p, const py::args&) { p.threads.reset(); });
    m.def("plan", &plan, py::arg("cost"), py::arg("threads"), py::arg("block"), py::arg("model_block"),
          py::arg("lane_cost"), py::arg("most_block"));
    m.def("kelvora_initial_contents", [](const py::array_t<double, py::array::c_style | py::array::forcecast>& sets) {
        return per_set(sets, 14, 6, kelvora_initial_contents);
    });
    m.def("varnhal_initial_state", [](const py::array_t<double, py::array::c_style | py::array::forcecast>& sets) {
        return per_set(sets, 8, 5, varnhal_initial_state);
    });
    m.def("varnhal_predicted_cost", [](const py::array_t<double, py::array::c_style | py::array::forcecast>& sets) {
        return per_set(sets, 8, 1, [](const double* set, double* cost) { varnhal_predicted_cost(1, set, cost); });
    });
    m.attr("KELVORA") = traits(kKelvoraModel);
    m.attr("VARNHAL") = traits(kVarnhalModel);
    m.attr("INITIAL_FILL") = kInitialFill;
    m.attr("SPINUP") = kDefaultSpinup;
    m.attr("VARNHAL_STEPS") = py::make_tuple(kVarnhalSteps[0], kVarnhalSteps[1], kVarnhalSteps[2], kVarnhalSteps[3],
                                             kVarnhalSteps[4]);
    m.attr("VARNHAL_ABS_TOL") = kVarnhalAbsTol;
    m.def(
        "lanes", [] { return std::string(catchment_lanes_taken(lanes_setting())); },
        "The lanes kelvora's batches take now: 'avx2' or 'sse2' (KERNELS_LANES, else the best the processor runs).");
    m.def("maths_path", &maths_path,
          "The build of our exp and pow this process takes: 'fma' or 'portable' (KERNELS_FMA, read once), or "
          "'libm' in a build with the C library's.");
}
