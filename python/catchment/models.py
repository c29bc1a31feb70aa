"""The two catchment models built on the kernels, with their parameters.

``kelvora`` runs the soil-moisture kernel on the day's demand and a quarter
of the day's precipitation in each sub-step, routes its quick flow through
ombrith's three reservoirs (one release share for all three) and adds the
baseflow: the total flow, summed over the four sub-steps, is the day's flow.

``varnhal`` integrates the four-store model with one output interval a day,
the day's P and Ep as the rates of the interval; the day's flow is the
increase of its cumulative outflow.

Both start from stores half full and, unless ``spinup`` is 0, first run the
opening ``spinup`` days once and start again from where that left the
stores, so that slow stores begin near their working range. Every flow is
in mm/day, every store in mm.

The bounds are the ranges calibration searches; they keep depths and rates
physical and the depletion rates below 1 per day. varnhal's interception
capacity starts at 0.1 mm: below it the smoothed interception threshold
grows so stiff that a run costs hundreds of times the median, while a store
of less than a tenth of a millimetre changes daily flows no more than
switching interception off (``Imax = 0``, which the kernel allows and which
costs least).

Many members run at once through :meth:`run_batch`, the C++ runner of the
extension: the members on threads of our own in blocks that the kernels'
multi-member cores advance together, the expensive ones first (see
``order``), the GIL released once for the batch; a :func:`pool` keeps those
threads for many batches. varnhal's members have a
cost budget (``budget``, trial steps a day simulated, counted in spin-up
and record each); a member over it is stopped and fails with
``varnhal:budget``. kelvora's work is bounded by its forcing and has none.
"""

import dataclasses
import warnings

import numpy as np

from . import _models
from .kernels import KernelError, KernelWarning

__all__ = ["Parameter", "Simulation", "Batch", "MODELS", "get_model", "KelvoraModel", "VarnhalModel", "Pool", "pool"]


@dataclasses.dataclass(frozen=True)
class Parameter:
    name: str
    low: float
    high: float
    unit: str
    meaning: str


@dataclasses.dataclass
class Simulation:
    """One member's run over a basin's record.

    Attributes:
        Q: shape (N,), simulated flow of each day (mm/day).
        series: further daily series by name, shape (N,) each (mm/day for
            flows, mm for end-of-day store contents).
        console: what the kernels printed.
        warnings: the KernelWarning the kernels issued.
    """

    Q: np.ndarray
    series: dict = dataclasses.field(default_factory=dict)
    console: str = ""
    warnings: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Batch:
    """Many members' runs over one record, as the runner leaves them.

    Attributes:
        Q: shape (P, N), each member's daily flow (mm/day); NaN rows for
            members that did not run.
        status: shape (P,), 0 for a member that ran, 1 for one a kernel
            refused, 2 for one stopped at its cost budget.
        cost: shape (P,), the kernel work each member took, in the
            model's unit of cost (varnhal: trial steps; kelvora counts
            none and gives 0).
        errors: {member: KernelError} of the members that did not run.
        warnings: {member: [KernelWarning]}.
        console: {member: text printed}.
        series: the further daily series by name, shape (P, N) each ((P,
            6, N) or (P, 4, N) for the stores), when asked for.
    """

    Q: np.ndarray
    status: np.ndarray
    cost: np.ndarray
    errors: dict
    warnings: dict
    console: dict
    series: dict


def _gathered(outcome, Q, series):
    status, cost, errors, warned, console = outcome
    failed = {int(i): KernelError(identifier, message) for i, identifier, message in errors}
    issued = {}
    for i, identifier, message in warned:
        issued.setdefault(int(i), []).append(KernelWarning(identifier, message))
    printed = {int(i): text.decode("utf-8", "replace") for i, text in console}
    return Batch(Q, status, cost, failed, issued, printed, series)


Pool = _models.Pool


def flow_errors(days, offset, z, members):
    """What a batch's runner works out beside the flows (``flow_errors=``
    of :meth:`run_batch`): each member's Box-Cox errors ((Q + offset)^(1/4)
    - 1) / (1/4) - z on the judged ``days`` (indices into the batch's
    record), written by the thread that ran the member into the last item
    of what this returns, a (members, days) array (NaN rows for a member that did not
    run). The same bits as those steps over NumPy arrays."""
    days = np.ascontiguousarray(days, dtype=np.int64)
    return (days, float(offset), np.ascontiguousarray(z, dtype=np.float64), np.empty((int(members), days.size)))


def pool(threads):
    """A :class:`Pool` for ``threads`` threads of work (``threads - 1`` of
    the runner's own, each batch's calling thread the other), for many
    batches (``pool=`` of :meth:`run_batch`): its threads start once and
    keep their scratch from one batch to the next, and batches run from
    several Python threads at once share them, so that a thread done with
    one batch's members takes the next batch's instead of waiting for the
    slowest member. Use it as a context manager (``with pool(8) as p:``);
    closing it stops the threads once no batch runs on them. Batches run
    on a pool plan for ``threads`` threads; the results are the same as
    without one."""
    return Pool(_threads(threads))


def _threads(threads):
    threads = int(threads)
    if threads < 1:
        raise ValueError(f"threads must be at least 1; found {threads}")
    return threads


class ForcingWarning(UserWarning):
    """Forcing a model cannot run through; ``identifier`` is e.g.
    ``"varnhal:forcing"``."""

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier
        self.message = message


def warn_nonfinite_forcing(model, **forcing):
    """A ForcingWarning for each series of ``forcing`` {name: values} with
    a NaN or infinite day, naming it, its first such day and their count.
    varnhal's step control cannot pass such a day: it keeps shrinking the
    step and reports varnhal:minstep, advice that points away from the
    forcing."""
    for name, values in forcing.items():
        values = np.asarray(values)
        bad = np.flatnonzero(~np.isfinite(values))
        if bad.size:
            warnings.warn(ForcingWarning(
                f"{model}:forcing",
                f"{name} is not finite on {bad.size} of {values.size} days, the first at index {bad[0]} "
                f"({values.flat[bad[0]]}): {model} cannot step through such a day (it warns {model}:minstep "
                f"there); fill or leave out those days"), stacklevel=3)


class _Model:
    def checked(self, thetas):
        """thetas as a C-ordered (P, k) float64 array, or ValueError."""
        thetas = np.ascontiguousarray(thetas, dtype=np.float64)
        k = len(self.parameters)
        if thetas.ndim != 2 or thetas.shape[1] != k:
            raise ValueError(f"{self.name} takes {k} parameters a set "
                             f"({', '.join(p.name for p in self.parameters)}); found shape {thetas.shape}")
        return thetas

    # The cost budget of a member, in the model's unit of cost a day
    # simulated; None: the model has none.
    budget = None
    # Members a thread takes at once (the cores advance a block together),
    # a member's time in a full block against its time alone, and the
    # members a block may hold (more than ``block`` where the lanes take
    # the block's next member as one ends).
    block = 1
    lane_cost = 1.0
    most_block = 1

    def predicted_cost(self, thetas):
        """Each member's expected work, relative; the base model expects
        members of equal cost."""
        return np.ones(thetas.shape[0])

    def plan(self, thetas, threads, block=None):
        """(order, block, alone) for the runner: the members most expensive
        first (ties in their own order); the first ``alone`` of them run
        one a block, the rest in blocks of ``block`` (default: the model's
        own when every thread gets a full block, else 1; where the model's
        lanes refill from their block, up to ``most_block`` members, as
        many as leave every thread several blocks).

        A block lasts as long as its dearest member, each of its steps
        costing ``block * lane_cost`` of a member's step alone, so a member
        far dearer than the rest holds up the batch's end unless it runs
        alone; but alone it takes its thread's time without sharing it.
        ``alone`` is the count that minimises the batch's expected end: the
        longest of the dearest member alone, the first block after the
        members alone, and the threads' mean load. The plan is the C++
        runner's own (models/scheduler.h), which the MEX function takes too.
        """
        cost = np.ascontiguousarray(self.predicted_cost(thetas), dtype=np.float64)
        order, block, alone = _models.plan(cost, int(threads), int(block or 0), self.block, self.lane_cost,
                                           self.most_block)
        return order, int(block), int(alone)

    def budget_of(self, budget):
        """The budget the runner takes: None for none, "default" for the
        model's, or a count a day simulated (0 for none)."""
        if budget is None:
            return 0
        budget = (self.budget or 0) if budget == "default" else int(budget)
        if budget < 0:
            raise ValueError(f"budget must be 0 (none) or positive; found {budget}")
        return budget

    def run(self, theta, prepared, series=False):
        """One member: theta of shape (k,). Returns a :class:`Simulation`;
        raises KernelError (for example kelvora:deficiency)."""
        theta = np.asarray(theta, dtype=np.float64)
        if theta.ndim != 1:
            raise ValueError(f"{self.name}: one parameter set is a vector; found shape {theta.shape}")
        (sim,) = self.run_many(theta[None, :], prepared, 1, series)
        if isinstance(sim, KernelError):
            raise sim
        return sim

    def run_many(self, thetas, prepared, threads, series=False, budget=None):
        """Members thetas of shape (P, k) on ``threads`` threads: a list of
        P Simulation, or the KernelError of a member that did not run."""
        b = self.run_batch(thetas, prepared, threads, series, budget)
        out = []
        for i in range(b.Q.shape[0]):
            if i in b.errors:
                out.append(b.errors[i])
                continue
            extra = {name: np.array(x[i]) for name, x in b.series.items()}
            extra = self._named_series(extra)
            out.append(Simulation(b.Q[i].copy(), extra, b.console.get(i, ""), b.warnings.get(i, [])))
        return out


class KelvoraModel(_Model):
    """kelvora with ombrith routing of its quick flow; 14 parameters."""

    name = "kelvora"
    parameters = (
        Parameter("uztwm", 10.0, 150.0, "mm", "upper-zone tension-water capacity"),
        Parameter("uzfwm", 5.0, 100.0, "mm", "upper-zone free-water capacity"),
        Parameter("uzk", 0.1, 0.75, "1/day", "upper-zone free-water depletion rate"),
        Parameter("pctim", 0.0, 0.1, "-", "permanently impervious fraction"),
        Parameter("adimp", 0.0, 0.4, "-", "additional impervious fraction"),
        Parameter("zperc", 1.0, 250.0, "-", "percolation demand multiplier"),
        Parameter("rexp", 1.0, 5.0, "-", "percolation demand exponent"),
        Parameter("lztwm", 10.0, 500.0, "mm", "lower-zone tension-water capacity"),
        Parameter("lzfsm", 5.0, 400.0, "mm", "lower-zone supplementary free-water capacity"),
        Parameter("lzfpm", 10.0, 1000.0, "mm", "lower-zone primary free-water capacity"),
        Parameter("lzsk", 0.01, 0.35, "1/day", "supplementary free-water depletion rate"),
        Parameter("lzpk", 0.001, 0.05, "1/day", "primary free-water depletion rate"),
        Parameter("pfree", 0.0, 0.8, "-", "share of percolation going straight to free water"),
        Parameter("kroute", 0.05, 0.99, "-", "share each of the three routing reservoirs releases per sub-step"),
    )
    # The demo's catchment.
    example = (50.0, 40.0, 0.3, 0.05, 0.1, 40.0, 2.0, 120.0, 30.0, 100.0, 0.1, 0.01, 0.2, 0.55)
    # Members of about equal cost: blocks of the core's four lanes, in order
    # (the C++ runner's figures, models/whole_models.h).
    block = _models.KELVORA["block"]
    lane_cost = _models.KELVORA["lane_cost"]
    most_block = _models.KELVORA["most_block"]
    initial_fill = _models.INITIAL_FILL

    def prepare(self, P, Ep, spinup=_models.SPINUP):
        """The kernels' inputs for a record, shared by all members."""
        from .data import kelvora_forcing

        P = np.asarray(P, dtype=np.float64)
        days = P.shape[0]
        spinup = min(int(spinup), days)
        forcing = kelvora_forcing(P, Ep)
        return {"days": days, "forcing": forcing, "spinup": spinup,
                "spin_forcing": kelvora_forcing(P[:spinup], Ep[:spinup]) if spinup else None}

    def initial_contents(self, theta):
        """The stores' initial contents of a set (shape (6,)) or of sets
        (shape (P, 6))."""
        theta = np.asarray(theta, dtype=np.float64)
        contents = _models.kelvora_initial_contents(theta.reshape(-1, theta.shape[-1]))
        return contents.reshape(theta.shape[:-1] + (6,))

    def run_batch(self, thetas, prepared, threads, series=False, budget=None, block=None, pool=None,
                  flow_errors=None):
        """Members thetas of shape (P, 14) on ``threads`` threads, the GIL
        released once for the whole batch: a :class:`Batch`; ``block``
        members a block (default: see :meth:`plan`); ``pool``: a
        :class:`Pool` to run on (see :func:`pool`); ``flow_errors``: see
        :func:`flow_errors`. kelvora has no cost budget: a member's work
        is bounded by the forcing (its increments grow with the water of a
        sub-step), so ``budget`` is ignored."""
        thetas = self.checked(thetas)
        count, n = thetas.shape[0], prepared["days"]
        params = np.ascontiguousarray(thetas[:, :13])
        contents = np.ascontiguousarray(self.initial_contents(thetas).reshape(count, 6))
        kroute = np.ascontiguousarray(thetas[:, 13])
        # The runner writes every row (NaN for a member that did not run),
        # in its own threads.
        Q = np.empty((count, n))
        extra = {}
        if series:
            extra = {"quick": np.empty((count, n)), "routed": np.empty((count, n)),
                     "base": np.empty((count, n)), "stores": np.empty((count, 6, n))}
        spin = prepared["spin_forcing"] if prepared["spinup"] else None
        threads = _threads(threads)
        order, block, alone = self.plan(thetas, threads, block)
        outcome = _models.kelvora(params, contents, kroute, prepared["forcing"], spin, Q,
                                  tuple(extra.values()) if series else None, order, block, alone, threads, pool,
                                  flow_errors)
        return _gathered(outcome, Q, extra)

    def _named_series(self, extra):
        if "stores" in extra:
            stores = extra.pop("stores")
            for j, name in enumerate(("uztwc", "uzfwc", "lztwc", "lzfsc", "lzfpc", "adimc")):
                extra[name] = stores[j].copy()
        return extra


class VarnhalModel(_Model):
    """The four-store model, daily output intervals; 8 parameters."""

    name = "varnhal"
    parameters = (
        Parameter("Imax", 0.1, 5.0, "mm", "interception capacity (<= 0 switches it off)"),
        Parameter("Sumax", 20.0, 800.0, "mm", "unsaturated-zone capacity"),
        Parameter("Qsmax", 0.01, 20.0, "mm/day", "largest percolation rate to the slow store"),
        Parameter("aE", -5.0, 5.0, "-", "shape of the evaporation threshold (> 0 concave, < 0 convex)"),
        Parameter("aF", -5.0, 5.0, "-", "shape of the fast-recharge threshold"),
        Parameter("aS", -5.0, 5.0, "-", "shape of the percolation threshold"),
        Parameter("Kf", 0.5, 30.0, "day", "residence time of the fast store"),
        Parameter("Ks", 10.0, 300.0, "day", "residence time of the slow store"),
    )
    example = (2.0, 250.0, 2.5, 2.5, -1.5, 3.0, 3.0, 60.0)
    # Trial steps a day simulated, over which a member is stopped (3000: see
    # models/whole_models.h for why), and the blocks of the cores' lanes,
    # which refill from blocks of up to most_block members: the C++
    # runner's figures.
    budget = _models.VARNHAL["budget"]
    block = _models.VARNHAL["block"]
    lane_cost = _models.VARNHAL["lane_cost"]
    most_block = _models.VARNHAL["most_block"]

    def predicted_cost(self, thetas):
        """Trial steps a day, roughly: about 100, and 130/Imax more with
        interception on (basin 231, see ``budget``)."""
        return _models.varnhal_predicted_cost(np.ascontiguousarray(thetas, dtype=np.float64))[:, 0]

    # Robust step control for daily intervals: times in days, stores in mm.
    options = dict(zip(("InitialStep", "MaxStep", "MinStep", "RelTol", "AbsTol", "Order"),
                       _models.VARNHAL_STEPS[:4] + (np.full((5, 1), _models.VARNHAL_ABS_TOL), _models.VARNHAL_STEPS[4])))
    initial_fill = _models.INITIAL_FILL

    def prepare(self, P, Ep, spinup=_models.SPINUP, options=None):
        P = np.ascontiguousarray(P, dtype=np.float64)
        Ep = np.ascontiguousarray(Ep, dtype=np.float64)
        warn_nonfinite_forcing("varnhal", P=P, Ep=Ep)
        days = P.shape[0]
        return {"days": days, "P": P, "Ep": Ep, "times": np.arange(days + 1, dtype=np.float64),
                "spinup": min(int(spinup), days), "options": dict(options or self.options)}

    def run_batch(self, thetas, prepared, threads, series=False, budget=None, block=None, pool=None,
                  flow_errors=None):
        """Members thetas of shape (P, 8) on ``threads`` threads, the GIL
        released once for the whole batch: a :class:`Batch`; ``block``
        members a block (default: see :meth:`plan`); ``pool``: a
        :class:`Pool` to run on (see :func:`pool`); ``flow_errors``: see
        :func:`flow_errors`. ``budget``: None for none, "default" for the
        model's, or trial steps a day simulated (0 for none)."""
        thetas = self.checked(thetas)
        count, n = thetas.shape[0], prepared["days"]
        steps, abs_tol = self.step_options(prepared["options"])
        initial = _models.varnhal_initial_state(thetas)
        Q = np.empty((count, n))
        extra = {"stores": np.empty((count, 4, n))} if series else {}
        threads = _threads(threads)
        order, block, alone = self.plan(thetas, threads, block)
        outcome = _models.varnhal(thetas, initial, prepared["times"], prepared["P"], prepared["Ep"], steps, abs_tol,
                                  prepared["spinup"], self.budget_of(budget), Q, extra.get("stores"),
                                  order, block, alone, threads, pool, flow_errors)
        return _gathered(outcome, Q, extra)

    def _named_series(self, extra):
        if "stores" in extra:
            stores = extra.pop("stores")
            for j, name in enumerate(("Si", "Su", "Sf", "Ss")):
                extra[name] = stores[j].copy()
        return extra

    def step_options(self, options):
        """The step control as the runner takes it: (InitialStep, MaxStep,
        MinStep, RelTol, Order) and AbsTol. The options go through the
        gateway's own checks first, so a faulty set is refused with its
        error and message (varnhal:options)."""
        from . import kernels

        kernels.varnhal(np.zeros(1), np.zeros((5, 1)), {}, options)
        first = [float(np.asarray(options[name], dtype=np.float64).reshape(-1, order="F")[0])
                 for name in ("InitialStep", "MaxStep", "MinStep", "RelTol", "Order")]
        abs_tol = np.asarray(options["AbsTol"], dtype=np.float64).reshape(-1, order="F")[:5]
        return np.array(first), np.ascontiguousarray(abs_tol)


MODELS = {"kelvora": KelvoraModel(), "varnhal": VarnhalModel()}


def get_model(name):
    try:
        return MODELS[name]
    except KeyError:
        raise ValueError(f"no model {name!r}; the models are {', '.join(MODELS)}") from None


def parameter_vector(model, values):
    """A parameter vector from a dict by name (all required) or a sequence."""
    names = [p.name for p in model.parameters]
    if isinstance(values, dict):
        missing = [n for n in names if n not in values]
        unknown = [n for n in values if n not in names]
        if missing or unknown:
            raise ValueError(f"{model.name} parameters: "
                             + (f"missing {', '.join(missing)}" if missing else "")
                             + ("; " if missing and unknown else "")
                             + (f"unknown {', '.join(unknown)}" if unknown else "")
                             + f" (expected {', '.join(names)})")
        out = []
        for n in names:
            try:
                out.append(float(values[n]))
            except (TypeError, ValueError):
                raise ValueError(f"{model.name} parameter {n}: expected a number; found {values[n]!r}") from None
        return np.array(out)
    theta = np.asarray(values, dtype=np.float64)
    if theta.shape != (len(names),):
        raise ValueError(f"{model.name} takes {len(names)} parameters ({', '.join(names)}); found shape {theta.shape}")
    return theta
