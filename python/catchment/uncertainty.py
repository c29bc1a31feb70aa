"""How uncertain the parameters and the simulated flow are: the posterior
distribution of a model's parameters by Markov chain Monte Carlo.

Likelihood. The flows are Box-Cox transformed, z(Q) = ((Q + c)^lambda - 1)
/ lambda with lambda = 0.25 and c = a hundredth of the mean observed flow,
which evens out the errors of high and low flows (raw flow errors grow
with the flow). The errors z(Q_obs) - z(Q_sim) of the calibration period's
observed days are taken as independent and Gaussian with mean 0 and
standard deviation sigma, a further parameter sampled with the model's:

    log L = -N/2 log(2 pi sigma^2) - sum (z(Q_obs) - z(Q_sim))^2 / (2 sigma^2)

(the Jacobian of z does not depend on the parameters and is left out).
The errors of successive days are in fact correlated, so the posterior is
narrower than the data warrant; the predictive band's coverage of the
validation observations shows how far that goes.

A member the kernel refuses, or stops at the cost budget (see
:mod:`catchment.models`; ``budget``), has likelihood 0: the posterior is
that of the runs that finish within the budget.

Priors: uniform on the parameters' bounds (the documented ones or narrower
``bounds``), sigma uniform on [0.001, 5] (in Box-Cox units).

Sampler: emcee's ensemble sampler in its vectorised mode: each move
updates the walkers in two halves, each half one ensemble call. By default
the proposals are emcee's affine-invariant stretch move; ``moves="de"``
takes its differential-evolution move (80 %) and snooker variant (20 %)
instead, which mixed twice as fast on a synthetic posterior of four
dimensions but no faster on basin 231's fifteen (autocorrelation time 174
steps against the stretch move's 154, acceptance 0.07 against 0.22).
The walkers start in a small ball around the best set of a short SCE-UA
search of the same likelihood, with sigma at its best value for it.
The first quarter of the chain (``burn``) is discarded. The integrated
autocorrelation time tau of each parameter is estimated on the rest; the
chain counts as converged only if it is at least 50 tau long for every
parameter. A shorter chain is reported as not converged, with the steps it
would need; its intervals are then not to be trusted.

Predictive band: ``draws`` sets of the posterior, each run over the whole
record, with a Gaussian error of its sigma added in Box-Cox space and
transformed back; the 5-95 % band of these flows each day, and the share
of the validation (and calibration) period's observations inside it.
"""

import dataclasses
import json
import os
import sys
import time

import numpy as np

from .models import get_model
from .studies import atomic_outputs, calibration_inputs, search_bounds

__all__ = ["LAMBDA", "SIGMA_BOUNDS", "MIN_TAUS", "UncertaintyResult", "uncertainty", "save_uncertainty",
           "box_cox", "inverse_box_cox"]

LAMBDA = 0.25
SIGMA_BOUNDS = (0.001, 5.0)
MIN_TAUS = 50
MOVES = ("stretch", "de")


def box_cox(Q, c, lam=LAMBDA):
    with np.errstate(invalid="ignore"):
        return ((np.asarray(Q) + c) ** lam - 1.0) / lam


def inverse_box_cox(z, c, lam=LAMBDA):
    return np.maximum(lam * np.asarray(z) + 1.0, 0.0) ** (1.0 / lam) - c


@dataclasses.dataclass
class UncertaintyResult:
    model: str
    basin: str
    names: list            # the model's parameters, then "sigma"
    bounds: list
    samples: np.ndarray    # (S, k + 1) after the burn-in
    table: dict            # {name: {"median", "p05", "p95"}}
    acceptance: float
    tau: np.ndarray        # (k + 1,) steps
    steps: int
    burn: int
    walkers: int
    converged: bool
    verdict: str
    runs: int
    failed: int
    over_budget: int
    seconds: float
    band: dict             # {"dates", "Q_obs", "p05", "p50", "p95"} over the whole record
    coverage: dict         # {"calibration": share, "validation": share}
    start: dict            # the SCE-UA start: parameters and its runs
    fixed: dict            # parameters held at a value
    periods: object
    settings: dict

    def to_dict(self):
        return {
            "model": self.model, "basin": self.basin, "converged": self.converged, "verdict": self.verdict,
            "periods": self.periods.as_dict(),
            "likelihood": {"transform": "Box-Cox", "lambda": self.settings["lambda"],
                           "offset_mm_per_day": self.settings["offset"],
                           "errors": "independent Gaussian, standard deviation sigma (sampled)"},
            "priors": {n: {"uniform": list(b)} for n, b in zip(self.names, self.bounds)},
            "fixed": self.fixed,
            "posterior": self.table,
            "acceptance_fraction": self.acceptance,
            "autocorrelation_time_steps": {n: float(t) for n, t in zip(self.names, self.tau)},
            "chain": {"walkers": self.walkers, "steps": self.steps, "burn": self.burn,
                      "needed_steps": int(np.ceil(self.burn + MIN_TAUS * np.nanmax(self.tau)))
                      if np.all(np.isfinite(self.tau)) else None},
            "predictive_band_coverage": self.coverage,
            "start": self.start,
            "runs": self.runs, "failed": self.failed, "over_budget": self.over_budget,
            "seconds": round(self.seconds, 2),
            **{k: v for k, v in self.settings.items() if k not in ("lambda", "offset")},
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
        lines = [f"{self.model} on basin {self.basin}: posterior by emcee, {self.walkers} walkers x {self.steps} "
                 f"steps ({self.burn} burn-in), {self.runs} runs, {self.failed} refused"
                 + (f" ({self.over_budget} over the cost budget)" if self.over_budget else "")
                 + f", {self.seconds:.1f} s",
                 f"{head}: {self.verdict}",
                 f"acceptance fraction {self.acceptance:.3f}; predictive 5-95 % band holds "
                 f"{100 * self.coverage['validation']:.1f} % of the validation observations "
                 f"({100 * self.coverage['calibration']:.1f} % of the calibration ones)",
                 f"  {'parameter':<9} {'median':>10} {'5 %':>10} {'95 %':>10} {'tau':>7}   prior"]
        for n, b, t in zip(self.names, self.bounds, self.tau):
            row = self.table[n]
            lines.append(f"  {n:<9} {row['median']:>10.4g} {row['p05']:>10.4g} {row['p95']:>10.4g} {t:>7.1f}   "
                         f"[{b[0]:g}, {b[1]:g}]")
        return "\n".join(lines)


def uncertainty(basin, model, periods=None, walkers=None, steps=2000, burn=None, seed=1, threads=None, spinup=365,
                bounds=None, fixed=None, draws=200, start_runs=5000, moves="stretch", progress=sys.stderr,
                progress_every=5.0, lam=LAMBDA, budget="default"):
    """The posterior of ``model``'s parameters on a Basin's calibration
    period, and the predictive band over its whole record.

    Arguments:
        walkers: emcee walkers, even, at least twice the sampled
            dimensions (default: that plus 2, 32 for kelvora).
        steps, burn: the chain's length, and the steps discarded (default
            a quarter).
        bounds: {name: (low, high)} narrowing the documented bounds (the
            uniform priors).
        fixed: {name: value} parameters held at a value, not sampled.
        draws: posterior sets run for the predictive band.
        start_runs: the SCE-UA search for the walkers' start.
        seed: seeds the start, the sampler and the band's draws.
        moves: "stretch" (default) or "de", see the module.
        budget: a member's cost budget ("default": the model's; 0: none).

    Returns an :class:`UncertaintyResult`; check ``converged``.
    """
    import emcee

    from . import sce

    if moves not in MOVES:
        raise ValueError(f"no moves {moves!r}; the moves are {', '.join(MOVES)}")
    m = get_model(model)
    all_names = [p.name for p in m.parameters]
    full = search_bounds(m, bounds)
    base = full.mean(axis=1)
    for name, value in (fixed or {}).items():
        if name not in all_names:
            raise ValueError(f"{m.name} has no parameter {name!r} to fix (its parameters: {', '.join(all_names)})")
        p = m.parameters[all_names.index(name)]
        if not p.low <= float(value) <= p.high:
            raise ValueError(f"{name} fixed at {float(value):g} leaves its range {p.low:g}:{p.high:g} ({p.unit})")
        base[all_names.index(name)] = float(value)
    free = np.array([n not in (fixed or {}) for n in all_names])
    if not free.any():
        raise ValueError("every parameter is fixed; nothing to sample")
    box = full[free]
    k = box.shape[0]
    ndim = k + 1
    walkers = int(walkers or 2 * ndim + 2)
    if walkers < 2 * ndim or walkers % 2:
        raise ValueError(f"walkers must be even and at least twice the {ndim} sampled dimensions; found {walkers}")
    steps = int(steps)
    burn = steps // 4 if burn is None else int(burn)
    if not 0 <= burn < steps:
        raise ValueError(f"the burn-in must be shorter than the chain; found burn {burn} of {steps} steps")
    if steps - burn < MIN_TAUS:
        raise ValueError(f"a chain of {steps - burn} steps after the burn-in is too short to judge: it must be at "
                         f"least {MIN_TAUS} autocorrelation times long, and tau is at least a step; give more --steps")
    if int(draws) < 1:
        raise ValueError(f"the predictive band needs at least one draw; found {draws}")
    inputs = calibration_inputs(basin, m, periods, spinup, budget)
    judged = inputs.mask & ~np.isnan(inputs.obs)
    c = 0.01 * float(np.mean(inputs.obs[judged]))
    z_obs = box_cox(inputs.obs[judged], c, lam)
    count = int(judged.sum())
    full_box = np.vstack([box, SIGMA_BOUNDS])
    state = {"runs": 0, "failed": 0, "over_budget": 0}

    def whole_sets(x):
        out = np.tile(base, (x.shape[0], 1))
        out[:, free] = x
        return out

    def squares(thetas):
        Q, ok, _, over = inputs.simulate(whole_sets(thetas), threads)
        state["runs"] += thetas.shape[0]
        state["over_budget"] += over
        state["failed"] += int(np.count_nonzero(~ok))
        r = box_cox(Q[:, judged], c, lam) - z_obs
        ss = np.sum(r * r, axis=1)
        return np.where(ok & np.isfinite(ss), ss, np.inf)

    def log_posterior(x):
        x = np.atleast_2d(x)
        out = np.full(x.shape[0], -np.inf)
        inside = np.all((x >= full_box[:, 0]) & (x <= full_box[:, 1]), axis=1)
        if inside.any():
            ss = squares(x[inside, :k])
            sigma = x[inside, k]
            out[inside] = -0.5 * count * np.log(2 * np.pi * sigma**2) - ss / (2 * sigma**2)
        return np.where(np.isfinite(out), out, -np.inf)

    clock = time.monotonic()
    if progress is not None:
        progress.write(f"posterior of {m.name} on basin {basin.id}: {ndim} dimensions ({k} parameters and sigma), "
                       f"{walkers} walkers x {steps} steps, about {walkers * steps + start_runs + draws} runs; "
                       f"first a {start_runs}-run SCE-UA search for the start\n")
    found = sce.minimize(lambda x: squares(x), box, complexes=4, max_evaluations=start_runs, seed=seed)
    if not np.isfinite(found.fun):
        raise ValueError(f"no parameter set of the bounds ran on basin {basin.id}; the sampler has nowhere to start")
    sigma0 = float(np.clip(np.sqrt(found.fun / count), *SIGMA_BOUNDS))
    start_runs_done = state["runs"]
    rng = np.random.Generator(np.random.PCG64(seed))
    width = full_box[:, 1] - full_box[:, 0]
    centre = np.append(found.x, sigma0)
    p0 = centre + 1e-3 * width * rng.standard_normal((walkers, ndim))
    p0 = np.clip(p0, full_box[:, 0] + 1e-9 * width, full_box[:, 1] - 1e-9 * width)

    moves_name = moves
    if moves == "de":
        moves = [(emcee.moves.DEMove(), 0.8), (emcee.moves.DESnookerMove(), 0.2)]
    else:
        moves = emcee.moves.StretchMove()
    sampler = emcee.EnsembleSampler(walkers, ndim, log_posterior, vectorize=True, moves=moves)
    initial = emcee.State(p0, random_state=np.random.RandomState(seed).get_state())
    last = time.monotonic()
    for i, _ in enumerate(sampler.sample(initial, iterations=steps), start=1):
        now = time.monotonic()
        if progress is not None and (now - last >= progress_every or i == steps):
            last = now
            progress.write(f"  step {i}/{steps}: acceptance {np.mean(sampler.acceptance_fraction):.3f}, "
                           f"{state['runs']} runs, {now - clock:.1f} s\n")
            progress.flush()
    names = [n for n, f in zip(all_names, free) if f] + ["sigma"]
    chain = sampler.get_chain(discard=burn)                     # (steps - burn, walkers, ndim)
    tau = emcee.autocorr.integrated_time(chain, tol=0) if chain.shape[0] > 0 else np.full(ndim, np.nan)
    length = steps - burn
    worst = float(np.nanmax(tau)) if np.all(np.isfinite(tau)) else np.inf
    converged = bool(np.isfinite(worst) and length >= MIN_TAUS * worst)
    if converged:
        verdict = (f"the chain after the burn-in ({length} steps) is {length / worst:.0f} times the longest "
                   f"autocorrelation time ({worst:.1f} steps, of {names[int(np.nanargmax(tau))]})")
    elif np.isfinite(worst):
        needed = int(np.ceil(MIN_TAUS * worst))
        verdict = (f"the chain after the burn-in ({length} steps) is only {length / worst:.1f} times the longest "
                   f"autocorrelation time ({worst:.0f} steps, of {names[int(np.nanargmax(tau))]}); it needs at least "
                   f"{MIN_TAUS} "
                   f"(about {needed + burn} steps with this burn-in: give --steps {needed + burn} or more, or fix "
                   f"parameters the data do not inform; more walkers do not shorten it); until then the intervals "
                   f"are not to be trusted")
    else:
        verdict = ("the autocorrelation time could not be estimated (a walker never moved?); give more --steps "
                   "or check the bounds")
    flat = chain.reshape(-1, ndim)
    q = np.percentile(flat, [5, 50, 95], axis=0)
    table = {n: {"median": float(q[1, j]), "p05": float(q[0, j]), "p95": float(q[2, j])} for j, n in enumerate(names)}

    # The predictive band: parameter uncertainty through the model, the error model on top.
    picks = flat[rng.integers(0, flat.shape[0], size=draws)]
    whole = m.prepare(basin.P, basin.Ep, spinup)
    from . import ensemble

    run = ensemble.simulate(m, whole_sets(picks[:, :k]), None, None, threads=threads, errors="keep",
                            prepared=whole, warn=False, budget=budget)
    state["runs"] += draws
    sims = run["Q"][run.ok]
    noisy = inverse_box_cox(box_cox(sims, c, lam) + picks[run.ok, k:] * rng.standard_normal(sims.shape), c, lam)
    p05, p50, p95 = np.percentile(noisy, [5, 50, 95], axis=0)
    coverage = {}
    for which in ("calibration", "validation"):
        mask = inputs.periods.mask(basin.dates, which) & ~np.isnan(basin.Q)
        inside = (basin.Q[mask] >= p05[mask]) & (basin.Q[mask] <= p95[mask])
        coverage[which] = float(np.mean(inside)) if inside.size else float("nan")
    return UncertaintyResult(
        model=m.name, basin=basin.id, names=names, bounds=full_box.tolist(), samples=flat, table=table,
        acceptance=float(np.mean(sampler.acceptance_fraction)), tau=np.asarray(tau, dtype=np.float64), steps=steps,
        burn=burn, walkers=walkers, converged=converged, verdict=verdict, runs=state["runs"], failed=state["failed"],
        over_budget=state["over_budget"], seconds=time.monotonic() - clock,
        band={"dates": basin.dates, "Q_obs": basin.Q, "p05": p05, "p50": p50, "p95": p95}, coverage=coverage,
        start={"parameters": dict(zip(names, map(float, centre))), "runs": start_runs_done},
        fixed={n: float(base[j]) for j, n in enumerate(all_names) if not free[j]},
        periods=inputs.periods,
        settings={"lambda": lam, "offset": c, "moves": moves_name, "seed": seed, "draws": draws, "spinup_days": spinup,
                  "budget": m.budget_of(budget)})




def uncertainty_task(basin, threads, progress, model, periods, **settings):
    """One basin's study, as the command line and its Dask tasks run it."""
    return uncertainty(basin, model, periods=periods.get(basin.id), threads=threads, progress=progress, **settings)


def plot_posterior(path, result, basin=None, points=3000):
    """Each parameter's marginal and the most correlated pairs."""
    from .plot import basin_title, plot_posterior_samples

    state = "converged" if result.converged else "NOT CONVERGED: chain shorter than 50 autocorrelation times"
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
    ax.set_title(basin_title(f"{result.model} on basin {result.basin}: predictive band{state}", basin))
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
            f.write("parameter,median,p05,p95,tau_steps,prior_low,prior_high,converged\n")
            for n, b, t in zip(result.names, result.bounds, result.tau):
                row = result.table[n]
                f.write(f"{n},{row['median']!r},{row['p05']!r},{row['p95']!r},{float(t)!r},{b[0]!r},{b[1]!r},"
                        f"{str(result.converged).lower()}\n")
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
