"""Calibration of a model against observed flow.

DDS chains then CMA-ES from the best of them (:mod:`catchment.ddscma`, the
default), dynamically dimensioned search alone (DDS, :mod:`catchment.dds`),
IPOP-CMA-ES (:mod:`catchment.cmaes`), shuffled complex evolution (SCE-UA,
:mod:`catchment.sce`) or SciPy's ``differential_evolution`` searches the
model's parameter bounds (see :mod:`catchment.models`), each batch of
trial sets one ensemble call on the thread pool (the default: an
iteration of a group of chains, or a CMA-ES generation, two such calls at
once; DDS: one iteration of every chain; CMA-ES: a generation of every
restart sequence; DE: a generation's whole population; SCE-UA: one
evolution step of all complexes). Only the record
up to the end of the calibration period is simulated while searching; the
best set is then run over the whole record and judged on both periods.

A parameter set the kernel refuses (for example ``kelvora:deficiency``) or
that gives NaN scores the worst objective, so the search goes on past it.

With a checkpoint, the search's calls are kept on disk as it goes
(:mod:`catchment.search_journal`), and a stopped search resumed from them
ends where one never stopped would.
"""

import dataclasses
import sys
import threading
import time

import numpy as np
from scipy.optimize import differential_evolution

from . import metrics
from .checkpoint import fingerprint, study_path
from .data import Periods
from .ensemble import available_threads
from .models import get_model, pool as runner_pool
from .search_journal import Journal

__all__ = ["OBJECTIVES", "METHODS", "CalibrationResult", "calibrate", "objective_values", "judge", "stop_reason",
           "checkpoint_path"]

WORST = 1e10

# A best value this close to an end of its range (a share of the range's
# width) is reported as held by the bound.
NEAR_BOUND = 0.01

OBJECTIVES = {
    "nse": "1 - NSE",
    "kge": "1 - KGE",
    "lognse": "1 - logNSE",
    "nse+lognse": "1 - (NSE + logNSE) / 2",
}

METHODS = {"dds-cma": "DDS chains, then CMA-ES from the best", "dds": "dynamically dimensioned search (DDS)",
           "cma": "IPOP-CMA-ES",
           "sce": "shuffled complex evolution (SCE-UA)", "de": "differential evolution"}

# Each method's run budget when none is given, a parameter searched (SCE-UA:
# in all, as it has been; it stops by its own test first); DE stops by its
# generations.
RUNS_A_PARAMETER = {"dds-cma": 5600, "dds": 4000, "cma": 3000}
SCE_RUNS = 30000

# Seconds of search between checkpoints.
CHECKPOINT_EVERY = 30.0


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
    stopped: str = ""

    def at_bounds(self):
        """The parameters within ``NEAR_BOUND`` of their searched range's
        width of one of its ends: [{parameter, value, bound, limit,
        message}]. A best set there may be held by the bound, not by the
        data."""
        m = get_model(self.model)
        searched = self.settings.get("bounds") or [[p.low, p.high] for p in m.parameters]
        out = []
        for p, (low, high) in zip(m.parameters, searched):
            value = self.parameters[p.name]
            near = NEAR_BOUND * (high - low)
            for bound, limit, documented in (("lower", low, p.low), ("upper", high, p.high)):
                if abs(value - limit) > near:
                    continue
                said = f"{p.name} {value:.4g} is at its {bound} bound {limit:g}"
                if limit != documented:
                    wider = f"{p.low:g}:{high:g}" if bound == "lower" else f"{low:g}:{p.high:g}"
                    said += f": widen --bounds {p.name}={wider} (its whole range)"
                else:
                    # --bounds only narrows: past the model's own range nothing can be widened.
                    said += ", the end of its range: the best fit may lie beyond what the model allows; doubt it"
                out.append({"parameter": p.name, "value": value, "bound": bound, "limit": limit, "message": said})
        return out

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
                       "stopped": self.stopped, "message": self.message,
                       **self.settings},
            "at_bounds": self.at_bounds(),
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
        steps = {"sce": "shuffles", "dds": "iterations", "dds-cma": "steps"}.get(self.settings.get("method"),
                                                                                 "generations")
        lines = [f"{self.model} calibrated on basin {self.basin} ({OBJECTIVES[self.objective]} minimised by "
                 f"{METHODS[self.settings.get('method', 'de')]}, {self.generations} {steps}, "
                 f"{self.evaluations} runs, {self.failed} refused, "
                 f"{self.warned} with warnings, "
                 + (f"{self.settings['over_budget']} of the refused over the cost budget, "
                    if self.settings.get("over_budget") else "")
                 + f"{self.seconds:.1f} s)"]
        lines.append(f"the search stopped: {self.stopped or 'see below'} ({self.message})")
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
        for flagged in self.at_bounds():
            lines.append(f"at a bound: {flagged['message']}")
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
        of = f"/{self.maxiter}" if self.maxiter else ""
        label = "done" if final else f"{self.unit} {self.generation}{of}"
        self.out.write(f"  {label}: best {OBJECTIVES[self.objective]} = {best:.4f}, {evaluations} runs, "
                       f"{failed} refused, {now - self.start:.1f} s\n")
        self.out.flush()


def checkpoint_path(directory, basin_id, model):
    """Where the command line keeps a calibration's checkpoint."""
    return study_path(directory, basin_id, model, "calibration")


def calibration_task(basin, threads, progress, model, periods, checkpoints_in=None, **settings):
    """One basin's calibration, as the command line and its Dask tasks run
    it: ``periods`` {basin id: Periods}; with ``checkpoints_in`` a folder,
    its checkpoint is kept there."""
    path = checkpoint_path(checkpoints_in, basin.id, model) if checkpoints_in else None
    return calibrate(basin, model, periods=periods.get(basin.id), threads=threads, progress=progress,
                     checkpoint=path, **settings)


def calibrate(basin, model, periods=None, objective="nse", popsize=15, maxiter=200, tol=0.001, seed=1,
              threads=None, spinup=365, progress=sys.stderr, progress_every=2.0, polish=False, method="dds-cma",
              complexes=8, max_evaluations=None, bounds=None, budget="default", chains=None, checkpoint=None,
              resume=False, checkpoint_every=None):
    """Calibrates ``model`` ("kelvora" or "varnhal") on a Basin.

    Arguments:
        basin: a :class:`catchment.data.Basin`.
        periods: a :class:`catchment.data.Periods`; by default
            ``Periods.split(basin.dates)`` (a year's warm-up, then the rest
            halved into calibration and validation).
        objective: one of OBJECTIVES.
        method: one of METHODS:
            "dds-cma" (the default, :mod:`catchment.ddscma`): ``chains``
            (64) DDS chains side by side, then CMA-ES from the best four,
            in at most ``max_evaluations`` runs (default 5,600 a
            parameter: 78,400 for kelvora, 44,800 for varnhal). It
            reaches better optima than SCE-UA and DE on many of the
            shipped basins, the best fit known on most (docs/best_fits.md,
            bench/README.md).
            "dds" (:mod:`catchment.dds`): ``chains`` (32) chains, then
            the best 4 polished with 8 candidates an iteration, in about
            ``max_evaluations`` runs (4,000 a parameter).
            "cma" (:mod:`catchment.cmaes`): ``chains`` (4) IPOP restart
            sequences side by side, ``max_evaluations`` runs (3,000 a
            parameter).
            "sce" (:mod:`catchment.sce`): ``complexes`` complexes, at most
            ``max_evaluations`` runs (30,000) or ``maxiter`` shuffles,
            stopping when the best objective improved less than ``tol`` of
            itself in five shuffles.
            "de" (differential evolution): ``popsize``, ``maxiter``,
            ``tol`` and ``polish`` as for SciPy's differential_evolution (a
            population of popsize times the number of parameters; it stops
            when the spread of the population's objective falls below
            ``tol`` times its mean, or after ``maxiter`` generations).
        seed: makes a run repeatable, whatever the thread count.
        threads: the thread pool's size (default: all cores).
        spinup: days run once before the record starts (see models).
        progress: a stream for progress lines (None for silence), at most
            one every ``progress_every`` seconds.
        bounds: {name: (low, high)} narrowing some parameters' bounds
            (within the model's; see :func:`catchment.studies.search_bounds`).
        budget: a member's cost budget ("default": the model's, see
            :mod:`catchment.models`; None or 0: none). A member over it is
            stopped and scored worst, and counted among the refused and in
            ``over_budget``.
        checkpoint: a file the search's calls are kept in, every
            ``checkpoint_every`` seconds (default 30) and when it stops
            early; with ``resume``, a stopped search's checkpoint there is
            taken up and the search ends as if it had never stopped (its
            ``seconds`` the stopped runs' too). A checkpoint of other data
            or settings is refused (catchment.checkpoint.CheckpointError).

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
    judged = judged_window(inputs.obs, inputs.mask)

    runs = int(max_evaluations or (SCE_RUNS if method == "sce" else RUNS_A_PARAMETER.get(method, 0) * len(bounds)))
    journal = Journal(checkpoint, _fingerprint(basin, m, periods, objective, method, seed, spinup, bounds,
                                               m.budget_of(budget), runs, chains, complexes, maxiter, tol, popsize,
                                               polish),
                      resume, CHECKPOINT_EVERY if checkpoint_every is None else checkpoint_every)
    state = {"evaluations": 0, "failed": 0, "warned": 0, "over_budget": 0, "best": np.inf}
    shown = _Progress(progress, maxiter, objective, progress_every)

    counted = threading.Lock()  # the default search calls from two threads at once
    threads = available_threads() if threads is None else int(threads)

    def population(thetas):
        """The objective of each row of thetas (P, k)."""
        thetas = np.ascontiguousarray(thetas, dtype=np.float64)
        answered = journal.answer(thetas)
        if answered is None:
            Q, ok, warned, over = inputs.simulate(thetas, threads, pool)
            values = objective_values(objective, Q[:, judged], inputs.obs[judged], None)
            values[~ok] = WORST
            journal.record(thetas, values, warned, over)
        else:
            values, warned, over = answered
        with counted:
            state["warned"] += warned
            state["over_budget"] += over
            state["evaluations"] += thetas.shape[0]
            state["failed"] += int(np.count_nonzero(values >= WORST))
            state["best"] = min(state["best"], float(values.min()))
        return values

    def stepped(steps, of=None):
        with counted:
            shown.generation = steps
            if of is not None:
                shown.maxiter = of
            shown.line(state["best"], state["evaluations"], state["failed"])

    def announce(how):
        if progress is not None:
            progress.write(f"calibrating {m.name} on basin {basin.id} by {how}: {len(bounds)} parameters, "
                           f"{OBJECTIVES[objective]} on {periods.calibration[0]} to {periods.calibration[1]}\n")
            if journal.missing:
                progress.write(f"  no checkpoint at {checkpoint} to resume; starting afresh\n")
            if journal.replayable:
                progress.write(f"  resuming {checkpoint}: its {journal.replayable} runs are taken from it, then the "
                               f"search goes on\n")
    # One pool of threads for every call of the search: its threads start
    # once, keep their scratch, and take the blocks of every call in flight.
    pool = runner_pool(threads)
    with pool, journal:
        if method == "dds-cma":
            shown.unit = "step"
            found, settings = _by_dds_cma(population, bounds, runs, chains or 64, seed, announce, stepped)
        elif method == "dds":
            shown.unit = "iteration"
            found, settings = _by_dds(population, bounds, runs, chains or 32, seed, announce, stepped)
        elif method == "cma":
            found, settings = _by_cma(population, bounds, runs, chains or 4, seed, announce, stepped)
        elif method == "sce":
            shown.unit = "shuffle"
            found, settings = _by_sce(population, bounds, runs, complexes, maxiter, tol, seed, announce, stepped)
        else:
            found, settings = _by_de(population, bounds, popsize, maxiter, tol, polish, seed, announce, stepped)
    shown.line(state["best"], state["evaluations"], state["failed"], final=True)

    best = np.asarray(found.x, dtype=np.float64)
    sim = m.run(best, m.prepare(basin.P, basin.Ep, spinup), series=True)
    names = [p.name for p in m.parameters]
    return CalibrationResult(
        model=m.name, basin=basin.id, parameters={n: float(v) for n, v in zip(names, best)},
        metrics=judge(sim.Q, basin, periods), periods=periods, objective=objective, best=float(found.fun),
        generations=int(found.nit), evaluations=state["evaluations"], failed=state["failed"], warned=state["warned"],
        seconds=journal.seconds(), message=str(found.message),
        settings=dict(settings, seed=seed, spinup_days=spinup, bounds=[list(b) for b in bounds],
                      budget=m.budget_of(budget), over_budget=state["over_budget"]),
        simulation=sim, stopped=stop_reason(method, found, runs, maxiter))


def _fingerprint(basin, m, periods, objective, method, seed, spinup, bounds, budget, runs, chains, complexes,
                 maxiter, tol, popsize, polish):
    """What a calibration's checkpoint must agree with: the data and what
    shapes the method's search (the threads do not)."""
    from . import _build

    settings = {"objective": objective, "method": method, "seed": int(seed), "spinup": int(spinup),
                "bounds": [list(map(float, b)) for b in bounds], "budget": budget, "maths": _build.MATH}
    if method in ("dds-cma", "dds", "cma"):
        settings.update(max_evaluations=runs, chains=None if chains is None else int(chains))
    elif method == "sce":
        settings.update(max_evaluations=runs, complexes=int(complexes), maxiter=int(maxiter), tol=float(tol))
    else:
        settings.update(popsize=int(popsize), maxiter=int(maxiter), tol=float(tol), polish=bool(polish))
    return fingerprint(basin, m, periods, settings)


def stop_reason(method, found, runs, maxiter):
    """Why a search ended, in a few words: "converged" (its own test of
    convergence), "run limit" (the budget of runs spent), "generation
    limit" or "shuffle limit" (``maxiter``)."""
    if method == "de":
        return "converged" if found.success and found.nit < maxiter else "generation limit"
    if method == "sce":
        if found.nfev >= runs:
            return "run limit"
        return "shuffle limit" if found.nit >= maxiter else "converged"
    if method == "dds":
        return "run limit"  # DDS has no test of convergence: it spends its budget
    # CMA-ES (alone, or the climb after DDS): converged when every run met its own tests
    return "run limit" if "reached the budget" in str(found.message) else "converged"


def judged_window(obs, mask):
    """The days judged as a slice when they are one unbroken run (as a
    calibration period without missing flows is), so that the objective
    reads the simulated flows in place; else the days' indices."""
    days = np.flatnonzero(np.asarray(mask, dtype=bool) & ~np.isnan(obs))
    if days.size and days[-1] - days[0] + 1 == days.size:
        return slice(int(days[0]), int(days[-1]) + 1)
    return days


def _by_dds_cma(population, bounds, runs, chains, seed, announce, stepped):
    from . import ddscma

    chains, iterations, climb = ddscma.plan(runs, chains)
    announce(f"DDS then CMA-ES: {chains} DDS chains of {iterations} iterations, then CMA-ES from the best "
             f"{ddscma.POLISHED} in at most {climb} runs")
    found = ddscma.minimize(population, bounds, max_evaluations=runs, chains=chains, seed=seed,
                            callback=lambda x, value, i, evaluations: stepped(i, 0))
    return found, {"method": "dds-cma", "chains": chains, "iterations": iterations, "max_evaluations": runs}


def _by_dds(population, bounds, runs, chains, seed, announce, stepped):
    from . import dds

    chains = max(1, min(chains, runs // 16))  # a small budget feeds fewer chains
    iterations, polish = dds.plan(runs, chains)
    announce(f"DDS, {chains} chains of {iterations} iterations, then the best 4 for {polish} more with 8 "
             f"candidates each ({runs} runs)")
    found = dds.minimize(population, bounds, iterations=iterations, chains=chains, polish=polish, seed=seed,
                         callback=lambda x, value, i, evaluations: stepped(i, iterations + polish))
    return found, {"method": "dds", "chains": chains, "iterations": iterations, "polish": polish,
                   "max_evaluations": runs}


def _by_cma(population, bounds, runs, sequences, seed, announce, stepped):
    from . import cmaes

    announce(f"IPOP-CMA-ES, {sequences} restart sequences, {runs} runs")
    found = cmaes.minimize(population, bounds, max_evaluations=runs, sequences=sequences, seed=seed,
                           callback=lambda x, value, g, evaluations: stepped(g, 0))
    return found, {"method": "cma", "chains": sequences, "max_evaluations": runs}


def _by_sce(population, bounds, runs, complexes, maxiter, tol, seed, announce, stepped):
    from . import sce

    announce(f"SCE-UA, {complexes} complexes of {2 * len(bounds) + 1}, at most {runs} runs")
    found = sce.minimize(population, bounds, complexes=complexes, max_evaluations=runs, max_shuffles=maxiter,
                         tol=tol, seed=seed, callback=lambda x, value, shuffles, evaluations: stepped(shuffles))
    return found, {"method": "sce", "complexes": complexes, "max_evaluations": runs, "maxiter": maxiter, "tol": tol}


def _by_de(population, bounds, popsize, maxiter, tol, polish, seed, announce, stepped):
    announce(f"differential evolution, population {popsize * len(bounds)}, at most {maxiter} generations")
    generations = [0]

    def one(x):
        # SciPy hands the population as (k, P), or one point (k,) to polish.
        values = population(np.atleast_2d(x.T) if x.ndim == 2 else x[None, :])
        return values if x.ndim == 2 else float(values[0])

    def generation(xk, convergence):
        generations[0] += 1
        stepped(generations[0])

    found = differential_evolution(one, bounds, popsize=popsize, maxiter=maxiter, tol=tol, seed=seed,
                                   polish=polish, vectorized=True, updating="deferred", callback=generation)
    return found, {"method": "de", "popsize": popsize, "maxiter": maxiter, "tol": tol}
