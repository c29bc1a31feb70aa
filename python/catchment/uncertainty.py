"""How uncertain the parameters and the simulated flow are: the posterior
distribution of a model's parameters by Markov chain Monte Carlo, run
until it has converged.

Likelihood: one of the error models of :mod:`catchment.error_models`
(``errors``), on the calibration period's observed days; its own
parameters are sampled with the model's. Priors: uniform on the
parameters' bounds (the documented ones or narrower ``bounds``) and on the
error model's. A member the kernel refuses, or stops at the cost budget
(see :mod:`catchment.models`; ``budget``), has likelihood 0: the posterior
is that of the runs that finish within the budget.

Sampler (``sampler``): DREAM(ZS) (:mod:`catchment.dream`, the default),
4 chains in two groups of 2 whose calls overlap, each chain looking 16
generations ahead, an ensemble call of 32 runs a group (a chain stuck in
a mode of its own is moved to the best chain's state, the burn-in then
covering the move), or emcee's ensemble sampler
(``moves`` "de": differential evolution and snooker, or "stretch"), a
part of the walkers a call. DREAM(ZS)'s
chains start from the ends of 32 DDS searches of the log density
(``start_runs``, 2,000 runs a sampled dimension): the best end and those a
valley parts from it and from each other, in turn (see
:func:`catchment.samplers.search_ends`), so that the chains begin in the
posterior's region, each mode the searches found holding some, instead of
making their way there from the prior, and every jump on every
coordinate (``start_runs`` 0: from the archive's prior draws, the
crossover adapting on the way in); emcee's walkers in a small ball about
the best set of a short SCE-UA search (``start_runs``). Both move the
probits of the bounded parameters (see :mod:`catchment.samplers`).

Run until converged: the chains grow until, after the burn-in (the first
quarter, at least the generations the sampler adapted in, and every step
before the chains settled in the region they sample: see ``_settled``), every
parameter's chain is at least 50 times its integrated autocorrelation time
tau and the split R-hat across chains is at most 1.1 (see
:mod:`catchment.convergence`), checked each time the chains have grown by
a twentieth; or until ``max_runs`` runs (all of the study's, a resumed run
counting its earlier ones) or ``max_seconds`` of this call, and the result
says which. A run stopped at a limit is reported as not converged: its
intervals are not to be trusted.

Checkpoints: with ``checkpoint`` a path, the sampler's whole state is
saved there (:mod:`catchment.checkpoint`) every ``checkpoint_every``
seconds and when the chains stop; ``resume`` continues from it, and the
chains are then the same, bit for bit, as those of a run never stopped.

Predictive band: ``draws`` sets of the posterior, each run over the whole
record, with the error model's noise drawn about its flow; the 5-95 % band
of these flows each day, and the share of the validation (and
calibration) period's observations inside it.
"""

import concurrent.futures
import dataclasses
import json
import os
import sys
import threading
import time

import numpy as np

from . import checkpoint as checkpoints
from . import convergence, dream, error_models
from .ensemble import available_threads
from .error_models import LAMBDA, box_cox, inverse_box_cox
from .models import flow_errors, get_model, pool as runner_pool
from .samplers import (EMCEE_MOVES, SAMPLERS, SEARCHES, new_sampler, probit, restore_sampler, search_ends,
                       uniform_prior_on_probits)
from .studies import atomic_outputs, calibration_inputs, search_bounds

__all__ = ["LAMBDA", "DEFAULT_ERRORS", "DEFAULT_MAX_RUNS", "UncertaintyResult", "uncertainty", "save_uncertainty",
           "box_cox", "inverse_box_cox", "checkpoint_path"]

DEFAULT_ERRORS = "independent"
DEFAULT_SAMPLER = "dream"
DEFAULT_MAX_RUNS = 8_000_000
BURN_SHARE = 0.25
# Chains have settled once no chain's log density falls more than this
# many times the dimension below the lowest of the latest quarter.
SETTLE_MARGIN = 1.0
# DREAM(ZS) adapts its crossover choice over this many generations, and
# the chains are first judged when the burn-in holds them all.
ADAPT_GENERATIONS = 200
CHECK_GROWTH = 1.05
# The steps, the latter half of those since the last move, on which chains
# stuck in a mode of their own are judged.
OUTLIER_WINDOW = 100
CHECKPOINT_EVERY = 30.0
DEFAULT_CHAINS = 4
# The searches DREAM(ZS)'s chains start from: runs a sampled dimension
# (0: from the archive of the prior); emcee's SCE-UA search: runs.
START_RUNS_A_DIMENSION = 2000
EMCEE_START_RUNS = 5000
# DREAM(ZS)'s chains sample in two groups whose calls overlap (see
# samplers.DreamSampler), meeting every EPOCH_CALLS calls of each: where
# the archives are shared, the chains judged and saved.
GROUPS = 2
EPOCH_CALLS = 16
# A judgement of long chains takes longer than an epoch: it is acted on
# once the chains have grown by this share of the steps it judged.
JUDGED_LAG = 0.01
EMCEE_WALKERS = 96


@dataclasses.dataclass
class UncertaintyResult:
    model: str
    basin: str
    names: list            # the free parameters, then the error model's
    bounds: list
    samples: np.ndarray    # (S, d) after the burn-in, thinned
    table: dict            # {name: {"median", "p05", "p95"}}
    acceptance: float
    tau: np.ndarray        # (d,) steps
    rhat: np.ndarray       # (d,)
    steps: int
    burn: int
    chains: int
    converged: bool
    stopped_by: str        # "convergence", "max_runs" or "max_seconds"
    verdict: str
    runs: int
    failed: int
    over_budget: int
    seconds: float
    band: dict             # {"dates", "Q_obs", "p05", "p50", "p95"} over the whole record
    coverage: dict         # {"calibration": share, "validation": share}
    fixed: dict            # parameters held at a value
    periods: object
    settings: dict

    @property
    def effective_samples(self):
        return (self.steps - self.burn) * self.chains / self.tau

    def to_dict(self):
        em = error_models.error_model(self.settings["errors"])
        return {
            "model": self.model, "basin": self.basin, "converged": self.converged, "stopped_by": self.stopped_by,
            "verdict": self.verdict, "periods": self.periods.as_dict(),
            "likelihood": {"errors": em.name, "description": em.description,
                           "box_cox": {"lambda": self.settings["lambda"],
                                       "offset_mm_per_day": self.settings["offset"]}},
            "priors": {n: {"uniform": list(b)} for n, b in zip(self.names, self.bounds)},
            "fixed": self.fixed,
            "posterior": self.table,
            "acceptance_fraction": self.acceptance,
            "autocorrelation_time_steps": {n: _number(t) for n, t in zip(self.names, self.tau)},
            "rhat": {n: _number(r) for n, r in zip(self.names, self.rhat)},
            "effective_samples": {n: _number(e) for n, e in zip(self.names, self.effective_samples)},
            "chain": {"sampler": self.settings["sampler"], "chains": self.chains, "steps": self.steps,
                      "burn": self.burn},
            "predictive_band_coverage": self.coverage,
            "runs": self.runs, "failed": self.failed, "over_budget": self.over_budget,
            "seconds": round(self.seconds, 2),
            **{k: v for k, v in self.settings.items() if k not in ("lambda", "offset", "errors", "sampler")},
        }

    def band_columns(self):
        """The observed flow and the predictive band as
        :class:`catchment.outputs.Column`."""
        from .outputs import Column

        b = self.band
        return [Column("Q_obs", b["Q_obs"], "mm/day", "observed streamflow, as depth over the basin")] + [
            Column(k, b[k], "mm/day", f"{k[1:]} % quantile of the predictive distribution of streamflow")
            for k in ("p05", "p50", "p95")]

    def to_frame(self):
        """The predictive band as a pandas DataFrame indexed by date; the
        posterior's table and the band's coverage in ``.attrs``."""
        from .outputs import frame

        return frame(self.band["dates"], self.band_columns(), {"basin_id": self.basin, "model": self.model,
                                                              "posterior": self.table, "coverage": self.coverage})

    def to_netcdf(self, path, basin):
        """Writes the band as a CF NetCDF file (see :mod:`catchment.outputs`)."""
        from .outputs import write_series

        attributes = {"model": self.model, "converged": self.converged,
                      **{f"posterior_{n}_{q}": v for n, row in self.table.items() for q, v in row.items()},
                      **{f"{w}_coverage": v for w, v in self.coverage.items()}}
        return write_series(path, basin, self.band_columns(), f"{self.model} on basin {self.basin}: predictive band",
                            attributes)

    def report(self):
        head = "CONVERGED" if self.converged else "NOT CONVERGED"
        lines = [f"{self.model} on basin {self.basin}: posterior by {_sampler_name(self.settings)}, {self.chains} "
                 f"chains x {self.steps} steps ({self.burn} burn-in), {self.settings['errors']} errors, "
                 f"{self.runs} runs, {self.failed} refused"
                 + (f" ({self.over_budget} over the cost budget)" if self.over_budget else "")
                 + f", {self.seconds:.1f} s",
                 f"{head}: {self.verdict}",
                 f"acceptance fraction {self.acceptance:.3f}; predictive 5-95 % band holds "
                 f"{100 * self.coverage['validation']:.1f} % of the validation observations "
                 f"({100 * self.coverage['calibration']:.1f} % of the calibration ones)",
                 f"  {'parameter':<9} {'median':>10} {'5 %':>10} {'95 %':>10} {'tau':>7} {'R-hat':>6}   prior"]
        for n, b, t, r in zip(self.names, self.bounds, self.tau, self.rhat):
            row = self.table[n]
            lines.append(f"  {n:<9} {row['median']:>10.4g} {row['p05']:>10.4g} {row['p95']:>10.4g} {t:>7.1f} "
                         f"{r:>6.3f}   [{b[0]:g}, {b[1]:g}]")
        return "\n".join(lines)


def _number(x):
    return float(x) if np.isfinite(x) else None


def _sampler_name(settings):
    if settings["sampler"] == "emcee":
        return f"emcee ({settings['moves']} moves)"
    return "DREAM(ZS)"


def checkpoint_path(directory, basin_id, model):
    """Where the command line keeps a study's checkpoint."""
    return checkpoints.study_path(directory, basin_id, model, "uncertainty")


@dataclasses.dataclass
class _Posterior:
    """The posterior of the free parameters and error parameters, on the
    probits of their places in their bounds (see :mod:`.samplers`), and the
    runs it made."""

    inputs: object
    data: object
    errors: str
    base: np.ndarray
    free: np.ndarray
    low: np.ndarray
    width: np.ndarray
    threads: object
    counts: dict
    lock: object = dataclasses.field(default_factory=threading.Lock)   # the counts, kept by each group's thread
    pool: object = None    # the runner's threads, kept between calls and shared by the calls in flight

    @property
    def k(self):
        return int(self.free.sum())

    def physical(self, y):
        from scipy import special

        return self.low + self.width * special.ndtr(y)

    def probits(self, x):
        return probit((x - self.low) / self.width)

    def prior_draws(self, count, rng):
        """Latin-hypercube draws of the uniform priors, as probits."""
        from scipy.stats import qmc

        return self.probits(self.physical_of_unit(qmc.LatinHypercube(d=self.low.size, seed=rng).random(count)))

    def physical_of_unit(self, u):
        return self.low + self.width * u

    def whole_sets(self, x):
        out = np.tile(self.base, (x.shape[0], 1))
        out[:, self.free] = x
        return out

    def flows(self, x, flow_errors=None):
        Q, ok, _, over = self.inputs.simulate(self.whole_sets(x), self.threads, self.pool, flow_errors)
        with self.lock:
            self.counts["runs"] += x.shape[0]
            self.counts["over_budget"] += over
            self.counts["failed"] += int(np.count_nonzero(~ok))
        return Q, ok

    def log_density(self, y):
        y = np.atleast_2d(y)
        x = self.physical(y)
        # The Box-Cox errors, where the error model takes them, are worked
        # out by the runner's threads beside the flows.
        wanted = None
        if error_models.runner_errors(self.errors, self.data):
            wanted = flow_errors(self.data.days, self.data.offset, self.data.z, y.shape[0])
        Q, ok = self.flows(x[:, :self.k], wanted)
        logl = self.log_likelihood(Q, x[:, self.k:], None if wanted is None else wanted[-1])
        return np.where(ok & np.isfinite(logl), logl + uniform_prior_on_probits(y), -np.inf)

    def log_likelihood(self, Q, theta, errors=None):
        # On the caller's thread: for a call's few dozen members, handing row blocks to other threads cost
        # more than it saved.
        with np.errstate(invalid="ignore", divide="ignore", over="ignore"):
            return error_models.log_likelihood(self.errors, Q, theta, self.data, errors)


def _check_settings(sampler, chains, d, errors, moves, max_runs, max_seconds, draws, start_runs):
    if sampler not in SAMPLERS:
        raise ValueError(f"no sampler {sampler!r}; the samplers are {', '.join(SAMPLERS)}")
    error_models.error_model(errors)
    if moves not in EMCEE_MOVES:
        raise ValueError(f"no moves {moves!r}; emcee's moves here are {', '.join(EMCEE_MOVES)}")
    if sampler == "emcee" and (chains < 2 * d or chains % 2):
        raise ValueError(f"emcee's walkers (--chains) must be even and at least twice the {d} sampled dimensions; "
                         f"found {chains}")
    if sampler == "dream" and chains < 3:
        raise ValueError(f"DREAM(ZS) needs at least 3 chains; found {chains}")
    if int(max_runs) < 1:
        raise ValueError(f"the run limit must be at least 1; found {max_runs}")
    if max_seconds is not None and not float(max_seconds) > 0:
        raise ValueError(f"the time limit must be positive; found {max_seconds}")
    if int(draws) < 1:
        raise ValueError(f"the predictive band needs at least one draw; found {draws}")
    if int(start_runs) < (1 if sampler == "emcee" else 0):
        raise ValueError(f"the start's search runs must be at least {1 if sampler == 'emcee' else 0} for {sampler}; "
                         f"found {start_runs}")
    if int(start_runs) >= int(max_runs):
        raise ValueError(f"the run limit ({max_runs}) leaves no runs after the start's search ({start_runs} runs): "
                         f"raise the limit or lower the start's runs")


def _free_parameters(m, bounds, fixed):
    names = [p.name for p in m.parameters]
    full = search_bounds(m, bounds)
    base = full.mean(axis=1)
    for name, value in (fixed or {}).items():
        if name not in names:
            raise ValueError(f"{m.name} has no parameter {name!r} to fix (its parameters: {', '.join(names)})")
        p = m.parameters[names.index(name)]
        if not p.low <= float(value) <= p.high:
            raise ValueError(f"{name} fixed at {float(value):g} leaves its range {p.low:g}:{p.high:g} ({p.unit})")
        base[names.index(name)] = float(value)
    free = np.array([n not in (fixed or {}) for n in names])
    if not free.any():
        raise ValueError("every parameter is fixed; nothing to sample")
    return names, full[free], base, free


def _search_start(post, box, chains, start_runs, seed):
    """emcee's walkers: a ball about the best set of an SCE-UA search of the
    Box-Cox errors' squares, with the error parameters that suit that set
    best; as probits."""
    from scipy import optimize

    from . import sce

    def squares(x):
        Q, ok = post.flows(x)
        r = box_cox(Q[:, post.data.days], post.data.offset, post.data.lam) - post.data.z
        return np.where(ok, np.sum(r * r, axis=1), np.inf)

    found = sce.minimize(squares, box, complexes=4, max_evaluations=start_runs, seed=seed)
    if not np.isfinite(found.fun):
        raise ValueError("no parameter set of the bounds ran on the basin; the sampler has nowhere to start")
    Q, _ = post.flows(found.x[None, :])
    k = post.k
    scale = post.width[k:]

    def minus_logl(v):
        e = post.low[k:] + scale * np.clip(v, 0.0, 1.0)
        with np.errstate(all="ignore"):
            value = error_models.log_likelihood(post.errors, Q, e[None, :], post.data)[0]
        return -value if np.isfinite(value) else 1e300

    errors_u = optimize.minimize(minus_logl, np.full(scale.size, 0.5), method="Nelder-Mead",
                                 options={"xatol": 1e-6, "fatol": 1e-6, "maxiter": 4000}).x
    centre = np.concatenate([(found.x - post.low[:k]) / post.width[:k], np.clip(errors_u, 0.0, 1.0)])
    rng = np.random.Generator(np.random.PCG64(seed))
    ball = np.clip(centre + 1e-3 * rng.standard_normal((chains, centre.size)), 1e-6, 1.0 - 1e-6)
    return post.probits(post.physical_of_unit(ball))


@dataclasses.dataclass
class _Run:
    """A run's whole state between steps: what a checkpoint holds."""

    sampler: object
    chain: np.ndarray      # (capacity, N, d) states as probits, chain i's first ``filled[i]`` steps
    logp: np.ndarray       # (capacity, N) their log densities
    filled: np.ndarray     # (N,)
    counts: dict
    next_check: int
    seconds: float         # the study's time so far, earlier sessions' included
    moved_at: int = 0      # the step after which no chain was moved (the burn-in covers it)
    moved: int = 0         # the times a chain stuck in a mode of its own was moved
    judging: int = 0       # the steps of a judgement under way (chains in groups), else 0
    session: float = 0.0   # of which this session's

    @property
    def steps(self):
        """The steps every chain has taken."""
        return int(self.filled.min())

    def grow(self, pieces):
        for states, taken, logps in pieces:
            end = self.filled + taken
            if end.max() > self.chain.shape[0]:
                size = max(2 * self.chain.shape[0], int(end.max()))
                self.chain = _grown(self.chain, size)
                self.logp = _grown(self.logp, size)
            for i in range(self.chain.shape[1]):
                self.chain[self.filled[i]:end[i], i] = states[:taken[i], i]
                self.logp[self.filled[i]:end[i], i] = logps[:taken[i], i]
            self.filled = end

    def move_outliers(self):
        """Moves the chains stuck in a mode of their own, judged on the
        latter half of the steps since the last move; the burn-in then
        covers every chain's steps so far."""
        since = self.moved_at + (self.steps - self.moved_at) // 2
        if self.steps - since < OUTLIER_WINDOW:
            return 0
        moved = self.sampler.move_outliers(self.logp[since:self.steps])
        if moved:
            self.moved_at, self.moved = int(self.filled.max()), self.moved + moved
        return moved

    def save(self, path, fingerprint):
        counts = dict(self.counts, next_check=self.next_check, seconds=self.seconds, moved_at=self.moved_at,
                      moved=self.moved, judging=self.judging)
        end = self.filled.max()
        checkpoints.save(path, {"chain": self.chain[:end], "logp": self.logp[:end], "filled": self.filled,
                                "counts": np.array(json.dumps(counts)), **self.sampler.arrays()}, fingerprint)


def _grown(a, size):
    bigger = np.empty((size,) + a.shape[1:])
    bigger[:a.shape[0]] = a
    return bigger


def _restore(path, fingerprint, name):
    arrays, found = checkpoints.load(path)
    checkpoints.check_settings(path, found, fingerprint)
    counts = json.loads(str(arrays.pop("counts")))
    next_check, seconds = counts.pop("next_check"), counts.pop("seconds")
    moved_at, moved, judging = counts.pop("moved_at"), counts.pop("moved"), counts.pop("judging")
    chain, logp, filled = arrays.pop("chain"), arrays.pop("logp"), arrays.pop("filled")
    return _Run(restore_sampler(name, arrays), chain, logp, filled, counts, next_check, seconds, moved_at, moved,
                judging)


def _next_check(steps):
    """The step of the judgement after one at ``steps``: once the chains
    have grown by CHECK_GROWTH, at least 50 steps on."""
    return max(int(np.ceil(CHECK_GROWTH * steps)), steps + 50)


def _settled(logp, steps, d):
    """The step after the last at which any chain's log density lay more
    than SETTLE_MARGIN x d below the lowest any chain took in the latest
    quarter of the first ``steps``: before it the chains were still on
    their way (all of them can linger in a lesser region for long and find
    the posterior's bulk late, when a quarter of the chain no longer
    covers the way there). A d-dimensional posterior's log density spreads
    about d / 2 below its top: chains sampling it have no real chance of
    falling that far below their latest lowest point."""
    floor = np.min(logp[steps - max(steps // 4, 1):steps]) - SETTLE_MARGIN * d
    below = np.flatnonzero(np.any(logp[:steps] < floor, axis=1))
    return int(below[-1]) + 1 if below.size else 0


def _judge(chain, logp, steps, adapt, moved_at=0):
    """(burn, tau, rhat, converged) of the chain's first ``steps``, the
    burn-in covering at least the first ``moved_at``."""
    burn = min(max(int(BURN_SHARE * steps), adapt, moved_at, _settled(logp, steps, chain.shape[2])), steps - 1)
    kept = chain[burn:steps]
    tau = convergence.autocorrelation_time(kept)
    rhat = convergence.split_rhat(kept)
    length = steps - burn
    converged = bool(np.all(np.isfinite(tau)) and np.all(np.isfinite(rhat)) and length >= convergence.MIN_TAUS *
                     np.max(tau) and np.max(rhat) <= convergence.MAX_RHAT)
    return burn, tau, rhat, converged


def _verdict(names, steps, burn, tau, rhat, converged, stopped_by, limits):
    length = steps - burn
    if not np.all(np.isfinite(tau)):
        return ("the autocorrelation time could not be estimated (a chain never moved?); give a larger "
                "--max-runs or check the bounds")
    worst = int(np.argmax(tau))
    taus = length / tau[worst]
    where = (f"the chains after the burn-in ({length} steps) are {taus:.0f} times the longest autocorrelation "
             f"time ({tau[worst]:.1f} steps, of {names[worst]}), R-hat at most {np.nanmax(rhat):.3f}")
    if converged:
        return where
    reason = {"max_runs": f"stopped at the limit of {limits['max_runs']} runs (--max-runs)",
              "max_seconds": f"stopped at the time limit of {limits['max_seconds'] or 0:g} s (--max-minutes)"}[stopped_by]
    need = []
    if taus < convergence.MIN_TAUS:
        need.append(f"{convergence.MIN_TAUS} autocorrelation times")
    if not np.nanmax(rhat) <= convergence.MAX_RHAT:
        need.append(f"R-hat at most {convergence.MAX_RHAT}")
    return (f"{reason}; {where}, short of {' and '.join(need)}; until then the intervals are not to be trusted. "
            f"--resume with a larger limit continues the chains, or fix parameters the data do not inform")


def uncertainty(basin, model, periods=None, errors=DEFAULT_ERRORS, sampler=DEFAULT_SAMPLER, chains=None, moves="de",
                max_runs=DEFAULT_MAX_RUNS, max_seconds=None, seed=1, threads=None, spinup=365, bounds=None,
                fixed=None, draws=200, start_runs=None, progress=sys.stderr, progress_every=5.0, lam=LAMBDA,
                budget="default", checkpoint=None, resume=False, checkpoint_every=None):
    """The posterior of ``model``'s parameters on a Basin's calibration
    period, run until converged, and the predictive band over its whole
    record.

    Arguments:
        errors: the error model, "independent", "ar1" or "generalized".
        sampler: "dream" (DREAM(ZS)) or "emcee" (``moves`` "de" or
            "stretch").
        chains: chains (default ``DEFAULT_CHAINS``; emcee: walkers, at
            least twice the sampled dimensions, even, default
            ``EMCEE_WALKERS``).
        max_runs, max_seconds: the limits the chains stop at if they have
            not converged before.
        bounds: {name: (low, high)} narrowing the documented bounds (the
            uniform priors).
        fixed: {name: value} parameters held at a value, not sampled.
        draws: posterior sets run for the predictive band.
        start_runs: the runs of the search the chains start from
            (default ``START_RUNS_A_DIMENSION`` a sampled dimension for
            DREAM(ZS), 0 for its archive of the prior;
            ``EMCEE_START_RUNS`` for emcee's SCE-UA search).
        seed: seeds the start, the sampler and the band's draws.
        budget: a member's cost budget ("default": the model's; 0: none).
        checkpoint, resume, checkpoint_every: where and how often (default
            ``CHECKPOINT_EVERY`` seconds) to save the sampler's state, and
            whether to go on from it.

    Returns an :class:`UncertaintyResult`; check ``converged``.
    """
    m = get_model(model)
    names, box, base, free = _free_parameters(m, bounds, fixed)
    em = error_models.error_model(errors)
    d = box.shape[0] + len(em.parameters)
    chains = int(chains or (DEFAULT_CHAINS if sampler == "dream" else max(EMCEE_WALKERS, 2 * d + 2)))
    if start_runs is None:
        start_runs = START_RUNS_A_DIMENSION * d if sampler == "dream" else EMCEE_START_RUNS
    _check_settings(sampler, chains, d, errors, moves, max_runs, max_seconds, draws, start_runs)
    inputs = calibration_inputs(basin, m, periods, spinup, budget)
    data = error_models.observations(inputs.obs, inputs.mask, lam)
    full_box = np.vstack([box, np.array(em.bounds)])
    post = _Posterior(inputs, data, errors, base, free, full_box[:, 0], full_box[:, 1] - full_box[:, 0], threads,
                      {"runs": 0, "failed": 0, "over_budget": 0})
    sampled = [n for n, f in zip(names, free) if f] + list(em.parameters)
    settings = {"errors": errors, "sampler": sampler, "moves": moves if sampler == "emcee" else None,
                "chains": chains, "groups": GROUPS if sampler == "dream" and chains >= 2 * GROUPS else 1, "seed": seed,
                "spinup_days": spinup, "lambda": lam,
                "bounds": full_box.tolist(), "fixed": {n: float(base[j]) for j, n in enumerate(names) if not free[j]},
                "start_runs": start_runs, "budget": m.budget_of(budget)}
    fingerprint = checkpoints.fingerprint(basin, m, inputs.periods, settings)
    say = (lambda text: (progress.write(text + "\n"), progress.flush())) if progress is not None else (lambda text: 0)
    # Chains started at the searches' ends jump on every coordinate: the crossover's adaptation, which learns
    # from the two chains of a group, had nothing but their first refusals to learn from.
    adapt = ADAPT_GENERATIONS if sampler == "dream" and not start_runs else 0

    clock = time.monotonic()
    with runner_pool(threads or available_threads()) as post.pool:
        run = _start_or_resume(post, m, basin, box, settings, fingerprint, checkpoint, resume, start_runs, say,
                               adapt, f"{len(sampled) - len(em.parameters)} parameters and {len(em.parameters)} of the "
                                      f"{errors} error model, until converged or {max_runs} runs")
        every = CHECKPOINT_EVERY if checkpoint_every is None else float(checkpoint_every)
        stopped_by, (burn, tau, rhat, converged) = _sample(run, post, checkpoint, fingerprint, max_runs, max_seconds,
                                                           every, adapt, progress_every, say, clock)
        chain = post.physical(run.chain[burn:run.steps])
        flat = chain.reshape(-1, d)
        band, coverage = _band(post, m, basin, flat, draws, spinup, budget, seed)
    verdict = _verdict(sampled, run.steps, burn, tau, rhat, converged, stopped_by,
                       {"max_runs": max_runs, "max_seconds": max_seconds})
    q = np.percentile(flat, [5, 50, 95], axis=0)
    table = {n: {"median": float(q[1, j]), "p05": float(q[0, j]), "p95": float(q[2, j])} for j, n in enumerate(sampled)}
    # Samples a few steps apart hold the posterior as well as all of them do, in a smaller file.
    thin = max(1, int(np.nanmax(tau) // 2)) if np.all(np.isfinite(tau)) else 1
    return UncertaintyResult(
        model=m.name, basin=basin.id, names=sampled, bounds=full_box.tolist(),
        samples=chain[(chain.shape[0] - 1) % thin::thin].reshape(-1, d), table=table,
        acceptance=float(run.sampler.acceptance), tau=np.asarray(tau, dtype=np.float64),
        rhat=np.asarray(rhat, dtype=np.float64), steps=run.steps, burn=burn, chains=chains, converged=converged,
        stopped_by=stopped_by, verdict=verdict, runs=post.counts["runs"], failed=post.counts["failed"],
        over_budget=post.counts["over_budget"], seconds=run.seconds + (time.monotonic() - clock) - run.session,
        band=band, coverage=coverage, fixed=settings["fixed"], periods=inputs.periods,
        settings={**{k: v for k, v in settings.items() if k not in ("bounds", "fixed")}, "offset": data.offset,
                  "draws": draws, "thin": thin, "max_runs": int(max_runs), "max_seconds": max_seconds,
                  "moved_chains": run.moved})


def _start_or_resume(post, m, basin, box, settings, fingerprint, checkpoint, resume, start_runs, say, adapt, what):
    """The run's state: from the checkpoint when resuming one, else the
    sampler at its start."""
    sampler, chains = settings["sampler"], settings["chains"]
    if resume and checkpoint and os.path.exists(checkpoint):
        run = _restore(checkpoint, fingerprint, sampler)
        post.counts = run.counts
        say(f"posterior of {m.name} on basin {basin.id}: resuming {checkpoint} at step {run.steps}, "
            f"{run.counts['runs']} runs")
        return run
    if resume and checkpoint:
        say(f"no checkpoint at {checkpoint} to resume; starting afresh")
    d = post.low.size
    say(f"posterior of {m.name} on basin {basin.id}: {d} dimensions ({what}), {_sampler_name(settings)} with "
        f"{chains} chains")
    if sampler == "emcee":
        initial = _search_start(post, box, chains, start_runs, settings["seed"])
    else:
        initial = None
        if start_runs:
            say(f"  {SEARCHES} DDS searches of the posterior for the chains' start, {start_runs} runs")
            initial = search_ends(post.log_density, probit, d, chains, start_runs, settings["seed"])
            say(f"  the chains start from {len(np.unique(initial, axis=0))} of their ends")
    s = new_sampler(sampler, post.log_density, post.prior_draws, d, chains, settings["seed"], initial,
                    settings["moves"], settings["groups"], None if initial is None else dream.WHOLE_CROSSOVER)
    return _Run(s, np.empty((1024, chains, d)), np.empty((1024, chains)), np.zeros(chains, dtype=np.int64),
                post.counts, max(100, int(np.ceil(adapt / BURN_SHARE))), 0.0)


def _sample(run, post, checkpoint, fingerprint, max_runs, max_seconds, checkpoint_every, adapt, progress_every, say,
            clock):
    """Steps the chains until they converge or reach a limit, judging them
    each time they have grown by a twentieth; (stopped_by, judgement).

    The chains of groups (see samplers.DreamSampler) are judged on a
    thread of their own while they grow on, and the judgement is acted on
    (chains moved, or the chains stopped where they were judged) at the
    first epoch's end after they have grown by JUDGED_LAG of the steps
    judged: a fixed point, so that the chains do not depend on how long a
    judgement took. A checkpoint holds the step of a judgement under way,
    which a resumed run judges again."""
    saved = last_line = time.monotonic()
    earlier = run.seconds
    seen = ""
    grouped = len(getattr(run.sampler, "states", ())) > 1

    def stopped(by):
        if checkpoint:
            run.save(checkpoint, fingerprint)
        return by, _judge(run.chain, run.logp, run.steps, adapt, run.moved_at)

    # A run resumed from its stop at the run limit (killed before its
    # results were written) ends there, as the run never stopped did.
    if post.counts["runs"] >= max_runs:
        return stopped("max_runs")
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as judges:
        def judgement(steps):
            return steps, judges.submit(_judge, run.chain, run.logp, steps, adapt, run.moved_at)

        pending = judgement(run.judging) if run.judging else None
        while True:
            calls = EPOCH_CALLS if grouped else max(1, min(run.next_check - run.steps, 10))
            run.grow(run.sampler.advance(post.log_density, calls, adapt))
            judged = None
            if pending is not None and run.steps >= pending[0] * (1.0 + JUDGED_LAG):
                (at, future), pending, run.judging = pending, None, 0
                judged = future.result()
            elif run.steps >= run.next_check and not grouped:
                at, judged = run.steps, _judge(run.chain, run.logp, run.steps, adapt, run.moved_at)
                run.next_check = _next_check(run.steps)
            if judged is not None:
                burn, tau, rhat, converged = judged
                if converged:
                    # The chains end where they were judged to have converged.
                    run.filled = np.minimum(run.filled, at)
                    return "convergence", judged
                if np.all(np.isfinite(tau)):
                    seen = (f"; at step {at} {(at - burn) / np.max(tau):.1f} of {convergence.MIN_TAUS} "
                            f"autocorrelation times, R-hat {np.nanmax(rhat):.3f}")
                # Only chains that disagree are looked at: a move costs the steps since the last.
                if not np.all(np.asarray(rhat) <= convergence.MAX_RHAT):
                    moved = run.move_outliers()
                    if moved:
                        say(f"  step {run.steps}: moved {moved} chain{'s' if moved > 1 else ''} stuck in a mode of "
                            f"its own to the best chain's state; the burn-in now runs to step {run.moved_at}")
            if grouped and pending is None and run.steps >= run.next_check:
                pending, run.judging = judgement(run.steps), run.steps
                run.next_check = _next_check(run.steps)
            now = time.monotonic()
            run.session = now - clock
            run.seconds = earlier + run.session
            stopped_by = ("max_runs" if post.counts["runs"] >= max_runs else
                          "max_seconds" if max_seconds is not None and run.session >= max_seconds else None)
            if stopped_by is not None:
                return stopped(stopped_by)
            if checkpoint and now - saved >= checkpoint_every:
                run.save(checkpoint, fingerprint)
                saved = now
            if now - last_line >= progress_every:
                last_line = now
                say(f"  step {run.steps}: acceptance {run.sampler.acceptance:.3f}, {post.counts['runs']} runs, "
                    f"{run.seconds:.1f} s{seen}")


def _band(post, m, basin, flat, draws, spinup, budget, seed):
    """The predictive band over the whole record, and its coverage of each
    period's observations."""
    from . import ensemble

    rng = np.random.Generator(np.random.PCG64([seed, 2]))
    picks = flat[rng.integers(0, flat.shape[0], size=draws)]
    k = post.k
    run = ensemble.simulate(m, post.whole_sets(picks[:, :k]), None, None, threads=post.threads, errors="keep",
                            prepared=m.prepare(basin.P, basin.Ep, spinup), warn=False, budget=budget)
    post.counts["runs"] += draws
    sims = run["Q"][run.ok]
    noisy = error_models.add_noise(post.errors, sims, picks[run.ok, k:], post.data, rng)
    p05, p50, p95 = np.percentile(noisy, [5, 50, 95], axis=0)
    coverage = {}
    for which in ("calibration", "validation"):
        mask = post.inputs.periods.mask(basin.dates, which) & ~np.isnan(basin.Q)
        inside = (basin.Q[mask] >= p05[mask]) & (basin.Q[mask] <= p95[mask])
        coverage[which] = float(np.mean(inside)) if inside.size else float("nan")
    return {"dates": basin.dates, "Q_obs": basin.Q, "p05": p05, "p50": p50, "p95": p95}, coverage


def uncertainty_task(basin, threads, progress, model, periods, checkpoints_in=None, **settings):
    """One basin's study, as the command line and its Dask tasks run it;
    with ``checkpoints_in`` a folder, its checkpoint is kept there."""
    path = checkpoint_path(checkpoints_in, basin.id, model) if checkpoints_in else None
    return uncertainty(basin, model, periods=periods.get(basin.id), threads=threads, progress=progress,
                       checkpoint=path, **settings)


def plot_posterior(path, result, basin=None, points=3000):
    """Each parameter's marginal and the most correlated pairs."""
    from .plot import basin_title, plot_posterior_samples

    state = "converged" if result.converged else f"NOT CONVERGED: stopped by {result.stopped_by}"
    title = basin_title(f"posterior of {result.model} on basin {result.basin} ({state})", basin)
    plot_posterior_samples(path, result.names, result.samples, result.table, title, points=points)


def plot_band(path, result, basin, window=None):
    """The first two years of the validation period: observations, the
    median and the 5-95 % predictive band, and the band's coverage."""
    from .plot import pyplot, basin_title, date_axis, legend_outside, note_outside

    plt = pyplot()
    dates = basin.dates
    first = result.periods.validation[0]
    last = min(first + np.timedelta64(730, "D"), result.periods.validation[1])
    if window is not None:
        first, last = (np.datetime64(w, "D") for w in window)
    shown = (dates >= first) & (dates <= last)
    d = dates[shown].astype(object)
    fig, ax = plt.subplots(figsize=(12, 5))
    b = result.band
    ax.fill_between(d, b["p05"][shown], b["p95"][shown], color="tab:red", alpha=0.25, linewidth=0,
                    label="5-95 % predictive band (parameters and error)")
    ax.plot(d, b["p50"][shown], color="tab:red", linewidth=0.8, label="median")
    ax.plot(d, basin.Q[shown], ".", color="black", markersize=2.5, label="observed")
    ax.set_ylabel("Q (mm/day)")
    ax.set_xlabel(f"{d[0]} to {d[-1]}" + ("" if window is not None else ", the first two years of the validation "
                                                                         "period"))
    date_axis(ax)
    cov = result.coverage
    note_outside(ax, f"inside the band:\n{100 * cov['validation']:5.1f} % of the validation days\n"
                     f"{100 * cov['calibration']:5.1f} % of the calibration days")
    state = "" if result.converged else " (NOT CONVERGED)"
    ax.set_title(basin_title(f"{result.model} on basin {result.basin}: predictive band, {result.settings['errors']} "
                             f"errors{state}", basin))
    legend_outside(ax)
    fig.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(fig)


def save_uncertainty(result, basin, directory):
    """<basin>_<model>_uncertainty.json, _uncertainty.csv (the table),
    _posterior.csv (the samples), _band.csv, _report.txt, _posterior.png
    and _band.png, all or none."""
    stem = os.path.join(directory, f"{result.basin}_{result.model}")
    paths = {"table": stem + "_uncertainty.csv", "samples": stem + "_posterior.csv", "band": stem + "_band.csv",
             "report": stem + "_uncertainty_report.txt", "posterior_plot": stem + "_posterior.png",
             "band_plot": stem + "_band.png", "last": stem + "_uncertainty.json"}
    from .outputs import netcdf_available

    if netcdf_available():
        paths["band_netcdf"] = stem + "_band.nc"
    with atomic_outputs(paths) as tmp:
        with open(tmp["table"], "w") as f:
            f.write("parameter,median,p05,p95,tau_steps,rhat,prior_low,prior_high,converged\n")
            for n, b, t, r in zip(result.names, result.bounds, result.tau, result.rhat):
                row = result.table[n]
                f.write(f"{n},{row['median']!r},{row['p05']!r},{row['p95']!r},{float(t)!r},{float(r)!r},{b[0]!r},"
                        f"{b[1]!r},{str(result.converged).lower()}\n")
        np.savetxt(tmp["samples"], result.samples, delimiter=",", header=",".join(result.names), comments="")
        with open(tmp["band"], "w") as f:
            f.write("date,Q_obs,p05,p50,p95\n")
            b = result.band
            for i, day in enumerate(b["dates"]):
                obs = "" if np.isnan(b["Q_obs"][i]) else repr(float(b["Q_obs"][i]))
                f.write(f"{day},{obs},{float(b['p05'][i])!r},{float(b['p50'][i])!r},{float(b['p95'][i])!r}\n")
        with open(tmp["report"], "w") as f:
            f.write(result.report() + "\n")
        plot_posterior(tmp["posterior_plot"], result, basin)
        plot_band(tmp["band_plot"], result, basin)
        if "band_netcdf" in tmp:
            result.to_netcdf(tmp["band_netcdf"], basin)
        with open(tmp["last"], "w") as f:
            json.dump(result.to_dict(), f, indent=2)
            f.write("\n")
    return {"json": paths["last"], **{k: v for k, v in paths.items() if k != "last"}}
