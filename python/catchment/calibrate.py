"""Calibration of a model against observed flow.

Shuffled complex evolution (SCE-UA, :mod:`catchment.sce`; the default) or
SciPy's ``differential_evolution`` searches the model's parameter bounds
(see :mod:`catchment.models`), each batch of trial sets one ensemble call
on the thread pool (DE: a generation's whole population; SCE-UA: one
evolution step of all complexes). Only the record
up to the end of the calibration period is simulated while searching; the
best set is then run over the whole record and judged on both periods.

A parameter set the kernel refuses (for example ``kelvora:deficiency``) or
that gives NaN scores the worst objective, so the search goes on past it.
"""

import dataclasses
import sys
import time

import numpy as np
from scipy.optimize import differential_evolution

from . import metrics
from .data import Periods
from .models import get_model

__all__ = ["OBJECTIVES", "METHODS", "CalibrationResult", "calibrate", "objective_values", "judge"]

WORST = 1e10

OBJECTIVES = {
    "nse": "1 - NSE",
    "kge": "1 - KGE",
    "lognse": "1 - logNSE",
    "nse+lognse": "1 - (NSE + logNSE) / 2",
}

METHODS = {"de": "differential evolution", "sce": "shuffled complex evolution (SCE-UA)"}


def objective_values(objective, sim, obs, mask):
    """The objective (to minimise) of each member: sim shape (P, N)."""
    if objective == "nse":
        value = 1.0 - metrics.nse(sim, obs, mask)
    elif objective == "kge":
        value = 1.0 - metrics.kge(sim, obs, mask)[0]
    elif objective == "lognse":
        value = 1.0 - metrics.log_nse(sim, obs, mask)
    elif objective == "nse+lognse":
        value = 1.0 - (metrics.nse(sim, obs, mask) + metrics.log_nse(sim, obs, mask)) / 2.0
    else:
        raise ValueError(f"no objective {objective!r}; the objectives are {', '.join(OBJECTIVES)}")
    return np.where(np.isfinite(value), value, WORST)


def judge(sim, basin, periods):
    """The metrics of a simulated flow on both periods, a dict of dicts."""
    return {which: metrics.evaluate(sim, basin.Q, periods.mask(basin.dates, which))
            for which in ("calibration", "validation")}


@dataclasses.dataclass
class CalibrationResult:
    """What a calibration found.

    Attributes:
        model, basin: their names.
        parameters: the best set, {name: value}.
        metrics: {"calibration": {...}, "validation": {...}}, each with NSE,
            KGE, r, alpha, beta, logNSE, PBIAS and days.
        periods: the Periods used.
        objective: its name, and ``best``, its value at the best set.
        generations, evaluations, failed, warned: the search's counts
            (failed: sets the kernel refused, stopped at the cost budget
            (``settings["over_budget"]`` of them) or that gave NaN; warned:
            runs with a kernel warning, such as varnhal:minstep, gathered
            quietly).
        seconds: wall time of the search and the final run.
        simulation: the best set's Simulation over the whole record.
    """

    model: str
    basin: str
    parameters: dict
    metrics: dict
    periods: Periods
    objective: str
    best: float
    generations: int
    evaluations: int
    failed: int
    warned: int
    seconds: float
    message: str
    settings: dict
    simulation: object = None

    def to_dict(self):
        m = get_model(self.model)
        return {
            "model": self.model,
            "basin": self.basin,
            "parameters": self.parameters,
            "units": {p.name: p.unit for p in m.parameters},
            "bounds": {p.name: [p.low, p.high] for p in m.parameters},
            "metrics": self.metrics,
            "periods": self.periods.as_dict(),
            "objective": self.objective,
            "objective_value": self.best,
            "search": {"generations": self.generations, "evaluations": self.evaluations,
                       "failed": self.failed, "warned": self.warned, "seconds": round(self.seconds, 2),
                       "message": self.message,
                       **self.settings},
        }

    def columns(self, basin):
        """The basin's forcing, observed and simulated flow, and the best
        set's further series, as :class:`catchment.outputs.Column`."""
        from .outputs import basin_columns, simulation_columns

        return basin_columns(basin) + simulation_columns(self.simulation)

    def to_frame(self, basin):
        """The series over the basin's record as a pandas DataFrame indexed
        by date, the parameters and metrics in ``.attrs``."""
        from .outputs import frame

        return frame(basin.dates, self.columns(basin), {"basin_id": self.basin, "model": self.model,
                                                        "parameters": dict(self.parameters), "metrics": self.metrics})

    def to_netcdf(self, path, basin):
        """Writes the series as a CF NetCDF file (see :mod:`catchment.outputs`)."""
        from .outputs import metric_attributes, write_series

        return write_series(path, basin, self.columns(basin), f"{self.model} calibrated on basin {self.basin}",
                            {"model": self.model, "objective": self.objective,
                             **metric_attributes(self.parameters, self.metrics),
                             **{f"{w}_period": f"{a} to {b}" for w, (a, b) in
                                (("calibration", self.periods.calibration), ("validation", self.periods.validation))},
                             "warmup_days": self.periods.warmup})

    def report(self):
        """A few lines for a person: the periods, the metrics, the parameters."""
        m = get_model(self.model)
        steps = "shuffles" if self.settings.get("method") == "sce" else "generations"
        lines = [f"{self.model} calibrated on basin {self.basin} ({OBJECTIVES[self.objective]} minimised by "
                 f"{METHODS[self.settings.get('method', 'de')]}, {self.generations} {steps}, "
                 f"{self.evaluations} runs, {self.failed} refused, "
                 f"{self.warned} with warnings, "
                 + (f"{self.settings['over_budget']} of the refused over the cost budget, "
                    if self.settings.get("over_budget") else "")
                 + f"{self.seconds:.1f} s)"]
        names = ("NSE", "KGE", "r", "alpha", "beta", "logNSE", "PBIAS")
        lines.append(f"{'period':<12} {'from':<10} {'to':<10} {'days':>5} " + " ".join(f"{n:>7}" for n in names))
        for which in ("calibration", "validation"):
            first, last = getattr(self.periods, which)
            row = self.metrics[which]
            lines.append(f"{which:<12} {str(first):<10} {str(last):<10} {row['days']:>5} "
                         + " ".join(f"{row[n]:>7.3f}" for n in names))
        lines.append("parameters:")
        for p in m.parameters:
            lines.append(f"  {p.name:<7} {self.parameters[p.name]:>10.4g} {p.unit:<7} "
                         f"[{p.low:g}, {p.high:g}]  {p.meaning}")
        return "\n".join(lines)


class _Progress:
    def __init__(self, out, maxiter, objective, every):
        self.out, self.maxiter, self.objective, self.every = out, maxiter, objective, every
        self.start = time.monotonic()
        self.last = -np.inf
        self.generation = 0
        self.unit = "generation"

    def line(self, best, evaluations, failed, final=False):
        now = time.monotonic()
        if self.out is None or (not final and now - self.last < self.every):
            return
        self.last = now
        label = "done" if final else f"{self.unit} {self.generation}/{self.maxiter}"
        self.out.write(f"  {label}: best {OBJECTIVES[self.objective]} = {best:.4f}, {evaluations} runs, "
                       f"{failed} refused, {now - self.start:.1f} s\n")
        self.out.flush()


def calibration_task(basin, threads, progress, model, periods, **settings):
    """One basin's calibration, as the command line and its Dask tasks run
    it: ``periods`` {basin id: Periods}."""
    return calibrate(basin, model, periods=periods.get(basin.id), threads=threads, progress=progress, **settings)


def calibrate(basin, model, periods=None, objective="nse", popsize=15, maxiter=200, tol=0.001, seed=1,
              threads=None, spinup=365, progress=sys.stderr, progress_every=2.0, polish=False, method="sce",
              complexes=8, max_evaluations=30000, bounds=None, budget="default"):
    """Calibrates ``model`` ("kelvora" or "varnhal") on a Basin.

    Arguments:
        basin: a :class:`catchment.data.Basin`.
        periods: a :class:`catchment.data.Periods`; by default
            ``Periods.split(basin.dates)`` (a year's warm-up, then the rest
            halved into calibration and validation).
        objective: one of OBJECTIVES.
        popsize, maxiter, tol, seed, polish: as for differential_evolution
            (a population of popsize times the number of parameters; the
            search stops when the spread of the population's objective falls
            below ``tol`` times its mean, or after ``maxiter`` generations;
            ``seed`` makes a run repeatable).
        threads: the thread pool's size (default: all cores).
        spinup: days run once before the record starts (see models).
        progress: a stream for progress lines (None for silence), at most
            one every ``progress_every`` seconds.
        method: "sce" (SCE-UA, see :mod:`catchment.sce`: ``complexes``
            complexes, at most ``max_evaluations`` runs or ``maxiter``
            shuffles, stopping when the best objective improved less than
            ``tol`` of itself in five shuffles; ``popsize`` and ``polish``
            are not used) or "de" (differential evolution). SCE-UA is the
            default: on five basins it reached the same NSE as
            differential evolution with a quarter to a third of the runs
            (python/bench/compare_methods.py).
        bounds: {name: (low, high)} narrowing some parameters' bounds
            (within the model's; see :func:`catchment.studies.search_bounds`).
        budget: a member's cost budget ("default": the model's, see
            :mod:`catchment.models`; None or 0: none). A member over it is
            stopped and scored worst, and counted among the refused and in
            ``over_budget``.

    Returns a :class:`CalibrationResult`.
    """
    if objective not in OBJECTIVES:
        raise ValueError(f"no objective {objective!r}; the objectives are {', '.join(OBJECTIVES)}")
    if method not in METHODS:
        raise ValueError(f"no method {method!r}; the methods are {', '.join(METHODS)}")
    m = get_model(model)
    from .studies import calibration_inputs, search_bounds

    inputs = calibration_inputs(basin, m, periods, spinup, budget)
    periods = inputs.periods
    bounds = [tuple(b) for b in search_bounds(m, bounds)]

    state = {"evaluations": 0, "failed": 0, "warned": 0, "over_budget": 0, "best": np.inf}
    shown = _Progress(progress, maxiter, objective, progress_every)
    start = time.monotonic()

    def population(x):
        thetas = np.ascontiguousarray(np.atleast_2d(x.T) if x.ndim == 2 else x[None, :])
        Q, ok, warned, over = inputs.simulate(thetas, threads)
        state["warned"] += warned
        state["over_budget"] += over
        values = objective_values(objective, Q, inputs.obs, inputs.mask)
        values[~ok] = WORST
        state["evaluations"] += thetas.shape[0]
        state["failed"] += int(np.count_nonzero(values >= WORST))
        state["best"] = min(state["best"], float(values.min()))
        return values if x.ndim == 2 else float(values[0])

    def generation(xk, convergence):
        shown.generation += 1
        shown.line(state["best"], state["evaluations"], state["failed"])

    if method == "sce":
        from . import sce

        if progress is not None:
            progress.write(f"calibrating {m.name} on basin {basin.id} by SCE-UA: {len(bounds)} parameters, "
                           f"{complexes} complexes of {2 * len(bounds) + 1}, at most {max_evaluations} runs, "
                           f"{OBJECTIVES[objective]} on {periods.calibration[0]} to {periods.calibration[1]}\n")
        shown.unit = "shuffle"

        def shuffled(x, value, shuffles, evaluations):
            shown.generation = shuffles
            shown.line(state["best"], state["evaluations"], state["failed"])

        found = sce.minimize(lambda x: population(x.T), bounds, complexes=complexes, max_evaluations=max_evaluations,
                             max_shuffles=maxiter, tol=tol, seed=seed, callback=shuffled)
        settings = {"method": method, "complexes": complexes, "max_evaluations": max_evaluations, "maxiter": maxiter,
                    "tol": tol, "seed": seed, "spinup_days": spinup}
    else:
        if progress is not None:
            progress.write(f"calibrating {m.name} on basin {basin.id}: {len(bounds)} parameters, population "
                           f"{popsize * len(bounds)}, at most {maxiter} generations, {OBJECTIVES[objective]} on "
                           f"{periods.calibration[0]} to {periods.calibration[1]}\n")
        found = differential_evolution(population, bounds, popsize=popsize, maxiter=maxiter, tol=tol, seed=seed,
                                       polish=polish, vectorized=True, updating="deferred", callback=generation)
        settings = {"method": method, "popsize": popsize, "maxiter": maxiter, "tol": tol, "seed": seed,
                    "spinup_days": spinup}
    shown.line(state["best"], state["evaluations"], state["failed"], final=True)

    best = np.asarray(found.x, dtype=np.float64)
    sim = m.run(best, m.prepare(basin.P, basin.Ep, spinup), series=True)
    names = [p.name for p in m.parameters]
    return CalibrationResult(
        model=m.name, basin=basin.id, parameters={n: float(v) for n, v in zip(names, best)},
        metrics=judge(sim.Q, basin, periods), periods=periods, objective=objective, best=float(found.fun),
        generations=int(found.nit), evaluations=state["evaluations"], failed=state["failed"], warned=state["warned"],
        seconds=time.monotonic() - start, message=str(found.message),
        settings=dict(settings, bounds=[list(b) for b in bounds], budget=m.budget_of(budget),
                      over_budget=state["over_budget"]),
        simulation=sim)
