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
the share it has a hand in with all its interactions. Confidence intervals
come from the bootstrap: the n rows resampled with replacement, the
percentile interval of the estimates. The outputs are centred on their
mean over A and B first, which keeps the first-order estimator's variance
from growing with the output's distance from zero. The cost is n (k + 2)
runs.

For a model the outputs are NSE, KGE and the total simulated flow over the
calibration period (mm); all are computed on the record up to the end of
the calibration period. A row (one A, B and AB_i set of the same index)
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

from . import metrics
from .models import get_model
from .studies import atomic_outputs, calibration_inputs, search_bounds

__all__ = ["saltelli_sample", "sobol_indices", "SensitivityResult", "sensitivity", "save_sensitivity", "OUTPUTS"]

OUTPUTS = {"NSE": "Nash-Sutcliffe efficiency", "KGE": "Kling-Gupta efficiency",
           "volume": "total simulated flow over the calibration period (mm)"}


def saltelli_sample(bounds, n, seed=1):
    """(A, B, AB): A and B of shape (n, k), AB of shape (k, n, k), from
    scrambled Sobol points; n must be a power of two (their balance
    needs it)."""
    bounds = np.asarray(bounds, dtype=np.float64)
    n = int(n)
    if n < 2 or n & (n - 1):
        raise ValueError(f"the base sample must be a power of two, at least 2; found {n}")
    k = bounds.shape[0]
    points = qmc.Sobol(d=2 * k, scramble=True, seed=np.random.Generator(np.random.PCG64(seed))).random(n)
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


def sobol_indices(fA, fB, fAB, bootstrap=1000, level=0.90, seed=1):
    """First-order and total-effect indices from the outputs of Saltelli's
    sample: fA, fB shape (n,), fAB shape (k, n).

    Returns a dict of arrays of shape (k,): ``first``, ``total``, and their
    bootstrap intervals at ``level`` (``first_low``, ``first_high``,
    ``total_low``, ``total_high``), and ``rows``, the rows used. Rows with a
    non-finite output are left out.
    """
    _check_bootstrap(bootstrap)
    fA, fB, fAB = (np.asarray(a, dtype=np.float64) for a in (fA, fB, fAB))
    keep = np.isfinite(fA) & np.isfinite(fB) & np.all(np.isfinite(fAB), axis=0)
    fA, fB, fAB = fA[keep], fB[keep], fAB[:, keep]
    n = fA.size
    if n < 2:
        raise ValueError(f"only {n} rows of the sample gave finite outputs; nothing to estimate from")
    if np.var(np.concatenate([fA, fB])) == 0.0:
        raise ValueError("the output does not vary over the sample; its indices are undefined")
    first, total = _estimate(fA, fB, fAB)
    out = {"first": first, "total": total, "rows": int(n)}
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


def _check_bootstrap(bootstrap):
    if int(bootstrap) < 0:
        raise ValueError(f"bootstrap resamples must be 0 (no intervals) or more; found {bootstrap}")


def _number(x):
    """A JSON number, or null for an interval not estimated."""
    return float(x) if np.isfinite(x) else None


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
            "model": self.model, "basin": self.basin, "periods": self.periods.as_dict(),
            "bounds": {p: list(b) for p, b in zip(self.parameters, self.bounds)},
            "indices": {out: {"rows": ix["rows"],
                              **{p: {key: _number(ix[key][j]) for key in ix if key != "rows"}
                                 for j, p in enumerate(self.parameters)}}
                        for out, ix in self.indices.items()},
            "outputs": OUTPUTS,
            "runs": self.runs, "failed": self.failed, "over_budget": self.over_budget, "warned": self.warned,
            "seconds": round(self.seconds, 2),
            **self.settings,
        }

    def report(self):
        lines = [f"Sobol indices of {self.model} on basin {self.basin}: {self.runs} runs "
                 f"({self.settings['base_sample']} x ({len(self.parameters)} + 2)), {self.failed} refused"
                 + (f" ({self.over_budget} over the cost budget)" if self.over_budget else "") + ", "
                 f"{self.seconds:.1f} s; intervals {100 * self.settings['level']:.0f} % bootstrap"]
        for out, ix in self.indices.items():
            lines.append(f"{out} ({OUTPUTS[out]}), {ix['rows']} rows; by total effect:")
            lines.append(f"  {'parameter':<9} {'first':>7} {'interval':>17} {'total':>7} {'interval':>17}")
            for j in np.argsort(-ix["total"], kind="stable"):
                lines.append(f"  {self.parameters[j]:<9} {ix['first'][j]:>7.3f} "
                             f"[{ix['first_low'][j]:>6.3f}, {ix['first_high'][j]:>6.3f}] {ix['total'][j]:>7.3f} "
                             f"[{ix['total_low'][j]:>6.3f}, {ix['total_high'][j]:>6.3f}]")
        return "\n".join(lines)


def _outputs(Q, inputs):
    mask = inputs.mask
    with np.errstate(invalid="ignore", over="ignore"):
        nse = metrics.nse(Q, inputs.obs, mask)
        kge = metrics.kge(Q, inputs.obs, mask)[0]
    volume = np.sum(Q[:, mask], axis=1)
    return {"NSE": nse, "KGE": kge, "volume": volume}


def sensitivity(basin, model, periods=None, n=1024, seed=1, threads=None, spinup=365, bounds=None, bootstrap=1000,
                level=0.90, progress=sys.stderr, chunk=512, budget="default"):
    """Sobol indices of every parameter of ``model`` for NSE, KGE and the
    flow volume on a Basin's calibration period.

    Arguments:
        n: the base sample, a power of two; n (k + 2) runs.
        bounds: {name: (low, high)} narrowing the documented bounds.
        bootstrap, level: resamples and level of the intervals.
        chunk: parameter sets an ensemble call (a progress line each).
        budget: a member's cost budget ("default": the model's; 0: none).

    Returns a :class:`SensitivityResult`.
    """
    m = get_model(model)
    box = search_bounds(m, bounds)
    _check_bootstrap(bootstrap)
    inputs = calibration_inputs(basin, m, periods, spinup, budget)
    A, B, AB = saltelli_sample(box, n, seed)
    k = box.shape[0]
    thetas = np.concatenate([A, B, AB.reshape(k * n, k)])
    total = thetas.shape[0]
    if progress is not None:
        progress.write(f"Sobol sensitivity of {m.name} on basin {basin.id}: {k} parameters, base sample {n}, "
                       f"{total} runs on {inputs.periods.calibration[0]} to {inputs.periods.calibration[1]}\n")
    start = time.monotonic()
    values = {name: np.empty(total) for name in OUTPUTS}
    failed = warned = over = 0
    for first in range(0, total, chunk):
        Q, ok, w, o = inputs.simulate(thetas[first: first + chunk], threads)
        warned += w
        over += o
        failed += int(np.count_nonzero(~ok))
        for name, v in _outputs(Q, inputs).items():
            values[name][first: first + chunk] = np.where(ok, v, np.nan)
        if progress is not None:
            done = min(total, first + chunk)
            progress.write(f"  {done}/{total} runs, {failed} refused, {time.monotonic() - start:.1f} s\n")
            progress.flush()
    indices = {}
    for name, v in values.items():
        indices[name] = sobol_indices(v[:n], v[n: 2 * n], v[2 * n:].reshape(k, n), bootstrap=bootstrap, level=level,
                                      seed=seed)
    return SensitivityResult(
        model=m.name, basin=basin.id, parameters=[p.name for p in m.parameters], bounds=box.tolist(),
        indices=indices, runs=total, failed=failed, warned=warned, over_budget=over,
        seconds=time.monotonic() - start,
        settings={"base_sample": n, "seed": seed, "bootstrap": bootstrap, "level": level, "spinup_days": spinup,
                  "budget": m.budget_of(budget)},
        periods=inputs.periods)


def sensitivity_task(basin, threads, progress, model, periods, **settings):
    """One basin's study, as the command line and its Dask tasks run it:
    ``periods`` {basin id: Periods}."""
    return sensitivity(basin, model, periods=periods.get(basin.id), threads=threads, progress=progress, **settings)


def plot_sensitivity(path, result, basin=None):
    from .plot import pyplot, basin_title, legend_outside

    plt = pyplot()

    names = result.parameters
    x = np.arange(len(names))
    fig, axes = plt.subplots(len(result.indices), 1, figsize=(max(8, 0.7 * len(names)), 3.2 * len(result.indices)),
                             sharex=True, squeeze=False)
    for ax, (out, ix) in zip(axes[:, 0], result.indices.items()):
        for offset, key, colour in ((-0.2, "first", "tab:blue"), (0.2, "total", "tab:orange")):
            err = np.vstack([ix[key] - ix[f"{key}_low"], ix[f"{key}_high"] - ix[key]]).clip(min=0)
            ax.bar(x + offset, ix[key], width=0.4, color=colour, yerr=err, capsize=2,
                   label="first order" if key == "first" else "total effect")
        ax.axhline(0, color="black", linewidth=0.6)
        ax.set_ylabel("index")
        ax.set_title(f"{out}: {OUTPUTS[out]}", fontsize=10)
        legend_outside(ax)
    axes[-1, 0].set_xticks(x, names, rotation=45, ha="right")
    fig.suptitle(basin_title(f"Sobol indices of {result.model} on basin {result.basin} ({result.runs} runs, "
                             f"{100 * result.settings['level']:.0f} % bootstrap intervals)", basin))
    fig.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(fig)


def save_sensitivity(result, directory, basin=None):
    """<basin>_<model>_sensitivity.json, .csv, _report.txt and .png, all
    or none; ``basin``, the Basin studied, names its river in the plot."""
    stem = os.path.join(directory, f"{result.basin}_{result.model}_sensitivity")
    paths = {"csv": stem + ".csv", "report": stem + "_report.txt", "plot": stem + ".png", "last": stem + ".json"}
    with atomic_outputs(paths) as tmp:
        with open(tmp["csv"], "w") as f:
            f.write("output,parameter,first,first_low,first_high,total,total_low,total_high\n")
            for out, ix in result.indices.items():
                for j, p in enumerate(result.parameters):
                    f.write(",".join([out, p] + [repr(float(ix[key][j])) for key in
                                                 ("first", "first_low", "first_high", "total", "total_low",
                                                  "total_high")]) + "\n")
        with open(tmp["report"], "w") as f:
            f.write(result.report() + "\n")
        plot_sensitivity(tmp["plot"], result, basin)
        with open(tmp["last"], "w") as f:
            json.dump(result.to_dict(), f, indent=2)
            f.write("\n")
    return {"json": paths["last"], "csv": paths["csv"], "report": paths["report"], "plot": paths["plot"]}
