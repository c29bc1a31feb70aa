"""Which parameters matter: Sobol variance-based sensitivity indices.

Saltelli's scheme: 2k-dimensional scrambled Sobol points
(``scipy.stats.qmc.Sobol``, n = a power of two) scaled to the bounds give
two matrices A and B of n parameter sets each (k parameters); AB_i is A
with its column i taken from B. With f the output, V the variance of f
over A and B together, the first-order index of parameter i (Saltelli et
al. 2010) and its total effect (Jansen 1999) are

    S_i  = mean(f(B) (f(AB_i) - f(A))) / V
    ST_i = mean((f(A) - f(AB_i))^2) / (2 V)

S_i is the share of the output's variance parameter i explains alone, ST_i
the share it has a hand in with all its interactions. The outputs are
centred on their mean over A and B first, which keeps the first-order
estimator's variance from growing with the output's distance from zero.
The cost is n (k + 2) runs.

Confidence intervals (``intervals``): by default from replicates, the
randomised quasi-Monte Carlo way (Owen): the n rows are R independent
scrambles of n / R Sobol points each (``replicates``, 16); the indices are
estimated on all rows together, and their standard error by the jackknife
over the replicates (each left out in turn), the interval Student's t with
R - 1 degrees of freedom about the estimate (about the logarithm of a
total effect, which is a ratio of sums of squares: never negative, and
skewed to the right where it is small). Resampling single rows (the
``bootstrap`` alternative, the percentile interval of resamples of the n
rows) treats the points as independent draws, which a scrambled Sobol set
is not: its intervals are several times too wide on smooth outputs and,
on a heavy-tailed one, too narrow.

For a model the outputs are NNSE = 1 / (2 - NSE), KGE and the total
simulated flow over the calibration period (mm); all are computed on the
record up to the end of the calibration period. NNSE ranks runs as NSE
does, but on (0, 1]: NSE over the bounds is heavy-tailed (on basin 231
from -4.6 to 0.77, the worst 1 % of the runs holding a third of its
variance), so that its indices are mostly the worst runs' and no interval
of a thousand rows holds them; NSE itself is there on request
(``outputs``). A row (one A, B and AB_i set of the same index)
where any run was refused by the kernel, stopped at the cost budget (see
:mod:`catchment.models`; varnhal's default 3000 trial steps a day) or
scored NaN is left out, and counted. Members over the budget are the
stiffest corners of the box (a tiny interception capacity), so their rows
are few; ``budget=0`` runs every member to its end, at their cost.
"""

import dataclasses
import json
import os
import sys
import time

import numpy as np
from scipy.stats import qmc

from . import metrics, morris
from .held_signals import held_back
from .models import get_model
from .studies import atomic_outputs, calibration_inputs, search_bounds

__all__ = ["saltelli_sample", "sobol_indices", "SensitivityResult", "sensitivity", "save_sensitivity", "OUTPUTS",
           "DEFAULT_OUTPUTS", "INTERVALS", "MorrisResult", "screening", "save_screening"]

OUTPUTS = {"NNSE": "normalised Nash-Sutcliffe efficiency, 1 / (2 - NSE)", "NSE": "Nash-Sutcliffe efficiency",
           "KGE": "Kling-Gupta efficiency", "volume": "total simulated flow over the calibration period (mm)"}
DEFAULT_OUTPUTS = ("NNSE", "KGE", "volume")
INTERVALS = ("replicates", "bootstrap")
REPLICATES = 16


def _power_of_two(n, what):
    n = int(n)
    if n < 2 or n & (n - 1):
        raise ValueError(f"{what} must be a power of two, at least 2; found {n}")
    return n


def saltelli_sample(bounds, n, seed=1, replicates=1):
    """(A, B, AB): A and B of shape (n, k), AB of shape (k, n, k), from
    scrambled Sobol points: ``replicates`` independent scrambles of
    n / replicates points each, one after another; each must be a power
    of two (their balance needs it)."""
    bounds = np.asarray(bounds, dtype=np.float64)
    n = _power_of_two(n, "the base sample")
    replicates = int(replicates)
    if replicates < 1 or n % replicates or n // replicates < 2 or (n // replicates) & (n // replicates - 1):
        raise ValueError(f"the base sample {n} must split into {replicates} replicates of a power of two "
                         f"(at least 2) points each: give a larger sample or fewer replicates")
    k = bounds.shape[0]
    rng = np.random.Generator(np.random.PCG64(seed))
    with held_back():  # the engine's Cython set-up would drop a Ctrl-C
        points = np.concatenate([qmc.Sobol(d=2 * k, scramble=True, seed=rng).random(n // replicates)
                                 for _ in range(replicates)])
    low, width = bounds[:, 0], bounds[:, 1] - bounds[:, 0]
    A = low + width * points[:, :k]
    B = low + width * points[:, k:]
    AB = np.repeat(A[None, :, :], k, axis=0)
    for i in range(k):
        AB[i, :, i] = B[:, i]
    return A, B, AB


def _estimate(fA, fB, fAB):
    """S and ST of shape (..., k) from fA, fB of shape (..., n) and fAB
    of shape (k, ..., n)."""
    both = np.concatenate([fA, fB], axis=-1)
    # Centring leaves the estimators' expectation alone but not their
    # variance: an output far from zero (a volume in mm) would otherwise
    # swamp S_i with the noise of mean(fAB - fA) times that offset.
    centre = both.mean(axis=-1, keepdims=True)
    fA, fB, fAB = fA - centre, fB - centre, fAB - centre
    V = np.var(both, axis=-1, ddof=1)
    first = np.mean(fB * (fAB - fA), axis=-1) / V
    total = 0.5 * np.mean((fA - fAB) ** 2, axis=-1) / V
    return np.moveaxis(first, 0, -1), np.moveaxis(total, 0, -1)


def sobol_indices(fA, fB, fAB, bootstrap=1000, level=0.90, seed=1, replicates=None):
    """First-order and total-effect indices from the outputs of Saltelli's
    sample: fA, fB shape (n,), fAB shape (k, n).

    Returns a dict of arrays of shape (k,): ``first``, ``total``, and their
    intervals at ``level`` (``first_low``, ``first_high``, ``total_low``,
    ``total_high``), and ``rows``, the rows used. Rows with a non-finite
    output are left out. With ``replicates`` R, the rows are R replicates
    one after another (see :func:`saltelli_sample`) and the intervals come
    from the jackknife over them; otherwise from ``bootstrap`` resamples of
    the rows.
    """
    _check_bootstrap(bootstrap)
    fA, fB, fAB = (np.asarray(a, dtype=np.float64) for a in (fA, fB, fAB))
    group = None if replicates is None else np.arange(fA.size) // (fA.size // int(replicates))
    keep = np.isfinite(fA) & np.isfinite(fB) & np.all(np.isfinite(fAB), axis=0)
    fA, fB, fAB = fA[keep], fB[keep], fAB[:, keep]
    n = fA.size
    if n < 2:
        raise ValueError(f"only {n} rows of the sample gave finite outputs; nothing to estimate from")
    if np.var(np.concatenate([fA, fB])) == 0.0:
        raise ValueError("the output does not vary over the sample; its indices are undefined")
    first, total = _estimate(fA, fB, fAB)
    out = {"first": first, "total": total, "rows": int(n)}
    if group is not None:
        out.update(_jackknife_intervals(fA, fB, fAB, group[keep], first, total, level))
        return out
    rng = np.random.Generator(np.random.PCG64(seed))
    firsts, totals = [], []
    for start in range(0, bootstrap, 100):
        idx = rng.integers(0, n, size=(min(100, bootstrap - start), n))
        f, t = _estimate(fA[idx], fB[idx], fAB[:, idx])
        firsts.append(f)
        totals.append(t)
    if bootstrap:
        tails = [50 * (1 - level), 50 * (1 + level)]
        out["first_low"], out["first_high"] = np.percentile(np.concatenate(firsts), tails, axis=0)
        out["total_low"], out["total_high"] = np.percentile(np.concatenate(totals), tails, axis=0)
    else:
        # No resamples, no intervals: NaN, so that reports and files keep their shape.
        for key in ("first_low", "first_high", "total_low", "total_high"):
            out[key] = np.full(first.shape, np.nan)
    return out


def _jackknife_intervals(fA, fB, fAB, group, first, total, level):
    """Student-t intervals about the estimates, their standard errors
    from the estimates with each replicate left out."""
    from scipy import stats

    ids = np.unique(group)
    if ids.size < 2:
        raise ValueError("intervals from replicates need rows of at least two replicates")
    firsts, totals = [], []
    for j in ids:
        other = group != j
        f, t = _estimate(fA[other], fB[other], fAB[:, other])
        firsts.append(f)
        totals.append(t)
    r = ids.size
    t_value = stats.t.ppf(0.5 * (1.0 + level), r - 1)

    def half_width(leave_one_out):
        return t_value * np.sqrt((r - 1) / r * np.sum((leave_one_out - leave_one_out.mean(axis=0)) ** 2, axis=0))

    out = {}
    half = half_width(np.array(firsts))
    out["first_low"], out["first_high"] = first - half, first + half
    # A total effect is a ratio of sums of squares, never negative and skewed to the right where it is
    # small: its interval is taken on its logarithm.
    with np.errstate(divide="ignore", invalid="ignore"):
        half = half_width(np.log(np.array(totals)))
    out["total_low"], out["total_high"] = total * np.exp(-half), total * np.exp(half)
    return out


def _check_bootstrap(bootstrap):
    if int(bootstrap) < 0:
        raise ValueError(f"bootstrap resamples must be 0 (no intervals) or more; found {bootstrap}")


def _number(x):
    """A JSON number, or null for an interval not estimated."""
    return float(x) if np.isfinite(x) else None


def _interval_words(settings):
    if settings["intervals"] == "replicates":
        return f"{100 * settings['level']:.0f} % intervals from {settings['replicates']} replicates"
    return f"{100 * settings['level']:.0f} % bootstrap intervals"


@dataclasses.dataclass
class SensitivityResult:
    model: str
    basin: str
    parameters: list
    bounds: list
    indices: dict       # {output: sobol_indices dict}
    runs: int
    failed: int
    warned: int
    over_budget: int
    seconds: float
    settings: dict
    periods: object

    def to_dict(self):
        return {
            "model": self.model, "basin": self.basin, "method": "sobol", "periods": self.periods.as_dict(),
            "bounds": {p: list(b) for p, b in zip(self.parameters, self.bounds)},
            "indices": {out: {"rows": ix["rows"],
                              **{p: {key: _number(ix[key][j]) for key in ix if key != "rows"}
                                 for j, p in enumerate(self.parameters)}}
                        for out, ix in self.indices.items()},
            "outputs": {out: OUTPUTS[out] for out in self.indices},
            "runs": self.runs, "failed": self.failed, "over_budget": self.over_budget, "warned": self.warned,
            "seconds": round(self.seconds, 2),
            **self.settings,
        }

    def report(self):
        lines = [f"Sobol indices of {self.model} on basin {self.basin}: {self.runs} runs "
                 f"({self.settings['base_sample']} x ({len(self.parameters)} + 2)), {self.failed} refused"
                 + (f" ({self.over_budget} over the cost budget)" if self.over_budget else "") + ", "
                 f"{self.seconds:.1f} s; {_interval_words(self.settings)}"]
        for out, ix in self.indices.items():
            lines.append(f"{out} ({OUTPUTS[out]}), {ix['rows']} rows; by total effect:")
            lines.append(f"  {'parameter':<9} {'first':>7} {'interval':>17} {'total':>7} {'interval':>17}")
            for j in np.argsort(-ix["total"], kind="stable"):
                lines.append(f"  {self.parameters[j]:<9} {ix['first'][j]:>7.3f} "
                             f"[{ix['first_low'][j]:>6.3f}, {ix['first_high'][j]:>6.3f}] {ix['total'][j]:>7.3f} "
                             f"[{ix['total_low'][j]:>6.3f}, {ix['total_high'][j]:>6.3f}]")
        return "\n".join(lines)


def _check_outputs(outputs):
    outputs = tuple(outputs)
    unknown = [o for o in outputs if o not in OUTPUTS]
    if unknown or not outputs:
        raise ValueError(f"no output {', '.join(unknown) or '(none given)'}; the outputs are {', '.join(OUTPUTS)}")
    return outputs


def _outputs(Q, inputs, outputs):
    mask = inputs.mask
    out = {}
    with np.errstate(invalid="ignore", over="ignore", divide="ignore"):
        if "NSE" in outputs or "NNSE" in outputs:
            nse = metrics.nse(Q, inputs.obs, mask)
            out["NNSE"], out["NSE"] = 1.0 / (2.0 - nse), nse
        if "KGE" in outputs:
            out["KGE"] = metrics.kge(Q, inputs.obs, mask)[0]
    if "volume" in outputs:
        out["volume"] = np.sum(Q[:, mask], axis=1)
    return {name: out[name] for name in outputs}


def _run_sets(inputs, thetas, outputs, threads, chunk, progress):
    """Each output of every set (NaN for a set that did not run), and the
    counts of refused, warned and over-budget runs."""
    start = time.monotonic()
    total = thetas.shape[0]
    values = {name: np.empty(total) for name in outputs}
    failed = warned = over = 0
    for first in range(0, total, chunk):
        Q, ok, w, o = inputs.simulate(thetas[first: first + chunk], threads)
        warned += w
        over += o
        failed += int(np.count_nonzero(~ok))
        for name, v in _outputs(Q, inputs, outputs).items():
            values[name][first: first + chunk] = np.where(ok, v, np.nan)
        if progress is not None:
            done = min(total, first + chunk)
            progress.write(f"  {done}/{total} runs, {failed} refused, {time.monotonic() - start:.1f} s\n")
            progress.flush()
    return values, {"failed": failed, "warned": warned, "over_budget": over, "seconds": time.monotonic() - start}


def sensitivity(basin, model, periods=None, n=1024, seed=1, threads=None, spinup=365, bounds=None, bootstrap=1000,
                level=0.90, progress=sys.stderr, chunk=512, budget="default", outputs=DEFAULT_OUTPUTS,
                intervals="replicates", replicates=REPLICATES):
    """Sobol indices of every parameter of ``model`` for each of
    ``outputs`` (NNSE, KGE and the flow volume by default) on a Basin's
    calibration period.

    Arguments:
        n: the base sample, a power of two; n (k + 2) runs.
        bounds: {name: (low, high)} narrowing the documented bounds.
        intervals, level: "replicates" (``replicates`` scrambles, the
            jackknife) or "bootstrap" (``bootstrap`` resamples of the rows),
            at ``level``.
        chunk: parameter sets an ensemble call (a progress line each).
        budget: a member's cost budget ("default": the model's; 0: none).

    Returns a :class:`SensitivityResult`.
    """
    m = get_model(model)
    box = search_bounds(m, bounds)
    outputs = _check_outputs(outputs)
    _check_bootstrap(bootstrap)
    if intervals not in INTERVALS:
        raise ValueError(f"no intervals {intervals!r}; the interval methods are {', '.join(INTERVALS)}")
    groups = int(replicates) if intervals == "replicates" else 1
    if intervals == "replicates" and groups < 2:
        raise ValueError(f"intervals from replicates need at least 2 of them; found {replicates}")
    inputs = calibration_inputs(basin, m, periods, spinup, budget)
    A, B, AB = saltelli_sample(box, n, seed, groups)
    k = box.shape[0]
    thetas = np.concatenate([A, B, AB.reshape(k * n, k)])
    if progress is not None:
        progress.write(f"Sobol sensitivity of {m.name} on basin {basin.id}: {k} parameters, base sample {n}, "
                       f"{thetas.shape[0]} runs on {inputs.periods.calibration[0]} to {inputs.periods.calibration[1]}\n")
    values, counts = _run_sets(inputs, thetas, outputs, threads, chunk, progress)
    indices = {}
    for name, v in values.items():
        indices[name] = sobol_indices(v[:n], v[n: 2 * n], v[2 * n:].reshape(k, n), bootstrap=bootstrap, level=level,
                                      seed=seed, replicates=groups if intervals == "replicates" else None)
    settings = {"base_sample": n, "seed": seed, "intervals": intervals, "level": level, "spinup_days": spinup,
                "budget": m.budget_of(budget)}
    settings.update({"replicates": groups} if intervals == "replicates" else {"bootstrap": bootstrap})
    return SensitivityResult(
        model=m.name, basin=basin.id, parameters=[p.name for p in m.parameters], bounds=box.tolist(),
        indices=indices, runs=thetas.shape[0], failed=counts["failed"], warned=counts["warned"],
        over_budget=counts["over_budget"], seconds=counts["seconds"], settings=settings, periods=inputs.periods)


def sensitivity_task(basin, threads, progress, model, periods, method="sobol", **settings):
    """One basin's study, as the command line and its Dask tasks run it:
    ``periods`` {basin id: Periods}; ``method`` "sobol" or "morris"."""
    study = screening if method == "morris" else sensitivity
    return study(basin, model, periods=periods.get(basin.id), threads=threads, progress=progress, **settings)


@dataclasses.dataclass
class MorrisResult:
    model: str
    basin: str
    parameters: list
    bounds: list
    effects: dict       # {output: elementary_effects dict}
    runs: int
    failed: int
    warned: int
    over_budget: int
    seconds: float
    settings: dict
    periods: object

    def to_dict(self):
        return {
            "model": self.model, "basin": self.basin, "method": "morris", "periods": self.periods.as_dict(),
            "bounds": {p: list(b) for p, b in zip(self.parameters, self.bounds)},
            "effects": {out: {p: {key: _number(ef[key][j]) for key in ("mu_star", "mu", "sigma")}
                              for j, p in enumerate(self.parameters)} for out, ef in self.effects.items()},
            "outputs": {out: OUTPUTS[out] for out in self.effects},
            "runs": self.runs, "failed": self.failed, "over_budget": self.over_budget, "warned": self.warned,
            "seconds": round(self.seconds, 2),
            **self.settings,
        }

    def report(self):
        r, k = self.settings["trajectories"], len(self.parameters)
        lines = [f"Morris screening of {self.model} on basin {self.basin}: {r} trajectories x ({k} + 1) = {self.runs} "
                 f"runs, {self.settings['levels']} levels, {self.failed} refused"
                 + (f" ({self.over_budget} over the cost budget)" if self.over_budget else "")
                 + f", {self.seconds:.1f} s; effects per whole range of a parameter"]
        for out, ef in self.effects.items():
            lines.append(f"{out} ({OUTPUTS[out]}); by mu*:")
            lines.append(f"  {'parameter':<9} {'mu*':>10} {'mu':>10} {'sigma':>10}")
            for j in np.argsort(-np.nan_to_num(ef["mu_star"], nan=-1.0), kind="stable"):
                lines.append(f"  {self.parameters[j]:<9} {ef['mu_star'][j]:>10.4g} {ef['mu'][j]:>10.4g} "
                             f"{ef['sigma'][j]:>10.4g}")
        return "\n".join(lines)


def screening(basin, model, periods=None, trajectories=40, levels=4, candidates=None, seed=1, threads=None,
              spinup=365, bounds=None, progress=sys.stderr, chunk=512, budget="default", outputs=DEFAULT_OUTPUTS):
    """Morris elementary effects of every parameter of ``model`` for each
    of ``outputs`` on a Basin's calibration period (see
    :mod:`catchment.morris`): ``trajectories`` (k + 1) runs.

    Returns a :class:`MorrisResult`.
    """
    m = get_model(model)
    box = search_bounds(m, bounds)
    outputs = _check_outputs(outputs)
    points, order = morris.trajectories(box.shape[0], trajectories, levels, candidates, seed)
    inputs = calibration_inputs(basin, m, periods, spinup, budget)
    r, steps, k = points.shape
    thetas = box[:, 0] + (box[:, 1] - box[:, 0]) * points.reshape(r * steps, k)
    if progress is not None:
        progress.write(f"Morris screening of {m.name} on basin {basin.id}: {k} parameters, {r} trajectories, "
                       f"{thetas.shape[0]} runs on {inputs.periods.calibration[0]} to "
                       f"{inputs.periods.calibration[1]}\n")
    values, counts = _run_sets(inputs, thetas, outputs, threads, chunk, progress)
    effects = {name: morris.elementary_effects(points, order, v.reshape(r, steps)) for name, v in values.items()}
    return MorrisResult(
        model=m.name, basin=basin.id, parameters=[p.name for p in m.parameters], bounds=box.tolist(),
        effects=effects, runs=thetas.shape[0], failed=counts["failed"], warned=counts["warned"],
        over_budget=counts["over_budget"], seconds=counts["seconds"],
        settings={"trajectories": r, "levels": int(levels), "candidates": int(candidates or 10 * r), "seed": seed,
                  "spinup_days": spinup, "budget": m.budget_of(budget)},
        periods=inputs.periods)


def _bar_axes(n_panels, names):
    from .plot import pyplot

    plt = pyplot()
    fig, axes = plt.subplots(n_panels, 1, figsize=(max(8, 0.7 * len(names)), 3.2 * n_panels), sharex=True,
                             squeeze=False)
    return plt, fig, axes[:, 0]


def plot_sensitivity(path, result, basin=None):
    from .plot import basin_title, legend_outside

    names = result.parameters
    x = np.arange(len(names))
    plt, fig, axes = _bar_axes(len(result.indices), names)
    for ax, (out, ix) in zip(axes, result.indices.items()):
        for offset, key, colour in ((-0.2, "first", "tab:blue"), (0.2, "total", "tab:orange")):
            err = np.vstack([ix[key] - ix[f"{key}_low"], ix[f"{key}_high"] - ix[key]]).clip(min=0)
            ax.bar(x + offset, ix[key], width=0.4, color=colour, yerr=err, capsize=2,
                   label="first order" if key == "first" else "total effect")
        ax.axhline(0, color="black", linewidth=0.6)
        ax.set_ylabel("index")
        ax.set_title(f"{out}: {OUTPUTS[out]}", fontsize=10)
        legend_outside(ax)
    axes[-1].set_xticks(x, names, rotation=45, ha="right")
    fig.suptitle(basin_title(f"Sobol indices of {result.model} on basin {result.basin} ({result.runs} runs, "
                             f"{_interval_words(result.settings)})", basin))
    fig.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(fig)


def plot_screening(path, result, basin=None):
    from .plot import basin_title, legend_outside

    names = result.parameters
    x = np.arange(len(names))
    plt, fig, axes = _bar_axes(len(result.effects), names)
    for ax, (out, ef) in zip(axes, result.effects.items()):
        ax.bar(x - 0.2, ef["mu_star"], width=0.4, color="tab:blue", label="mu* (mean |effect|)")
        ax.bar(x + 0.2, ef["sigma"], width=0.4, color="tab:orange", label="sigma (spread of the effects)")
        ax.set_ylabel("effect per range")
        ax.set_title(f"{out}: {OUTPUTS[out]}", fontsize=10)
        legend_outside(ax)
    axes[-1].set_xticks(x, names, rotation=45, ha="right")
    fig.suptitle(basin_title(f"Morris screening of {result.model} on basin {result.basin} ({result.runs} runs)",
                             basin))
    fig.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(fig)


def _write_study(result, stem, csv_header, csv_rows, plot, basin):
    paths = {"csv": stem + ".csv", "report": stem + "_report.txt", "plot": stem + ".png", "last": stem + ".json"}
    with atomic_outputs(paths) as tmp:
        with open(tmp["csv"], "w") as f:
            f.write(csv_header + "\n")
            for row in csv_rows:
                f.write(",".join(row) + "\n")
        with open(tmp["report"], "w") as f:
            f.write(result.report() + "\n")
        plot(tmp["plot"], result, basin)
        with open(tmp["last"], "w") as f:
            json.dump(result.to_dict(), f, indent=2)
            f.write("\n")
    return {"json": paths["last"], "csv": paths["csv"], "report": paths["report"], "plot": paths["plot"]}


def save_sensitivity(result, directory, basin=None):
    """<basin>_<model>_sensitivity.json, .csv, _report.txt and .png, all
    or none; a Morris screening's as <basin>_<model>_morris.*. ``basin``,
    the Basin studied, names its river in the plot."""
    if isinstance(result, MorrisResult):
        return save_screening(result, directory, basin)
    keys = ("first", "first_low", "first_high", "total", "total_low", "total_high")
    rows = ([out, p] + [repr(float(ix[key][j])) for key in keys]
            for out, ix in result.indices.items() for j, p in enumerate(result.parameters))
    return _write_study(result, os.path.join(directory, f"{result.basin}_{result.model}_sensitivity"),
                        "output,parameter," + ",".join(keys), rows, plot_sensitivity, basin)


def save_screening(result, directory, basin=None):
    keys = ("mu_star", "mu", "sigma")
    rows = ([out, p] + [repr(float(ef[key][j])) for key in keys]
            for out, ef in result.effects.items() for j, p in enumerate(result.parameters))
    return _write_study(result, os.path.join(directory, f"{result.basin}_{result.model}_morris"),
                        "output,parameter," + ",".join(keys), rows, plot_screening, basin)
