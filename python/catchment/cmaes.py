"""CMA-ES (Hansen 2016, "The CMA Evolution Strategy: A Tutorial") with
restarts of growing population (IPOP, Auger and Hansen 2005), several
restart sequences run side by side.

The search runs in the box scaled to the unit cube. A sample outside the
box is scored at its nearest point in the box plus a penalty of its squared
distance to it, so that the mean drifts no further out than the optimum's
pull on a bound warrants. A run restarts, from a fresh uniform mean and
twice the population, when its best values over the last generations or its
steps have become too small to matter, or its covariance too ill
conditioned. Each sequence has its own random stream (seed, sequence);
every sequence's generation goes to the objective in one call.
"""

import dataclasses

import numpy as np

from .dds import checked_bounds
from .held_signals import one_blas_thread

__all__ = ["CMAResult", "minimize"]


@dataclasses.dataclass
class CMAResult:
    x: np.ndarray
    fun: float
    nit: int        # generations of all runs
    nfev: int
    restarts: int
    message: str


def _streams(seed, count, first):
    """One generator a sequence, sequence j's stream a function of (seed,
    first + j) only, or of (seed, first[j]) when ``first`` lists them."""
    numbers = range(first, first + count) if np.ndim(first) == 0 else [int(j) for j in first]
    return [np.random.Generator(np.random.PCG64(np.random.SeedSequence([int(seed), j]))) for j in numbers]


class _Run:
    """One CMA-ES run in the unit cube: its strategy parameters and state."""

    def __init__(self, n, popsize, mean, sigma):
        self.n, self.lam = n, popsize
        mu = popsize // 2
        w = np.log((popsize + 1) / 2.0) - np.log(np.arange(1, mu + 1))
        self.w = w / w.sum()
        self.mu_eff = 1.0 / np.sum(self.w**2)
        me = self.mu_eff
        self.cs = (me + 2.0) / (n + me + 5.0)
        self.ds = 1.0 + 2.0 * max(0.0, np.sqrt((me - 1.0) / (n + 1.0)) - 1.0) + self.cs
        self.cc = (4.0 + me / n) / (n + 4.0 + 2.0 * me / n)
        self.c1 = 2.0 / ((n + 1.3) ** 2 + me)
        self.cmu = min(1.0 - self.c1, 2.0 * (me - 2.0 + 1.0 / me) / ((n + 2.0) ** 2 + me))
        self.chi = np.sqrt(n) * (1.0 - 1.0 / (4.0 * n) + 1.0 / (21.0 * n * n))
        self.mean, self.sigma = mean, sigma
        self.ps, self.pc = np.zeros(n), np.zeros(n)
        self.C, self.B, self.D = np.eye(n), np.eye(n), np.ones(n)
        self.generation = 0
        self.best_f, self.best_x = np.inf, None
        self.history = []

    def ask(self, g):
        self.z = g.standard_normal((self.lam, self.n))
        self.y = (self.z * self.D) @ self.B.T
        return self.mean + self.sigma * self.y

    def tell(self, values, unit_x):
        n = self.n
        order = np.argsort(values, kind="stable")
        if values[order[0]] < self.best_f:
            self.best_f, self.best_x = float(values[order[0]]), unit_x[order[0]].copy()
        self.history.append(float(values[order[0]]))
        mu = self.w.size
        y = self.y[order[:mu]]
        yw = self.w @ y
        self.mean = self.mean + self.sigma * yw
        # C^(-1/2) yw = B D^-1 B' yw
        inv_sqrt = (self.B / self.D) @ (self.B.T @ yw)
        self.ps = (1.0 - self.cs) * self.ps + np.sqrt(self.cs * (2.0 - self.cs) * self.mu_eff) * inv_sqrt
        self.generation += 1
        norm = np.linalg.norm(self.ps)
        h = norm / np.sqrt(1.0 - (1.0 - self.cs) ** (2 * self.generation)) < (1.4 + 2.0 / (n + 1.0)) * self.chi
        self.pc = (1.0 - self.cc) * self.pc + (np.sqrt(self.cc * (2.0 - self.cc) * self.mu_eff) * yw if h else 0.0)
        rank_mu = (y * self.w[:, None]).T @ y
        lost = 0.0 if h else self.c1 * self.cc * (2.0 - self.cc)
        self.C = ((1.0 - self.c1 - self.cmu + lost) * self.C + self.c1 * np.outer(self.pc, self.pc)
                  + self.cmu * rank_mu)
        self.sigma *= np.exp(min(1.0, (self.cs / self.ds) * (norm / self.chi - 1.0)))
        self.C = np.triu(self.C) + np.triu(self.C, 1).T
        eig, self.B = np.linalg.eigh(self.C)
        self.D = np.sqrt(np.maximum(eig, 1e-300))

    def stop(self, tol_fun, tol_x):
        """Why this run should end, or None."""
        span = 10 + int(np.ceil(30.0 * self.n / self.lam))
        if len(self.history) >= span and max(self.history[-span:]) - min(self.history[-span:]) < tol_fun:
            return "flat"
        if self.sigma * max(np.max(np.abs(self.pc)), np.max(self.D)) < tol_x:
            return "converged"
        if self.D.max() > 1e7 * self.D.min():
            return "ill-conditioned"
        return None


def minimize(objective, bounds, max_evaluations=30000, sequences=4, popsize=None, sigma=0.3, seed=1,
             tol_fun=1e-6, tol_x=1e-6, penalty=1.0, callback=None, initial=None, restart=True, first_stream=0):
    """Minimises ``objective`` in a box by IPOP-CMA-ES, ``sequences``
    restart sequences side by side.

    Arguments:
        objective: takes (S, n) points a row, returns S values.
        bounds: n (low, high) pairs.
        max_evaluations: all sequences' runs together (checked after each
            generation).
        sequences: independent restart sequences evaluated together.
        popsize: the first run's population (default 4 + 3 ln n); each
            restart doubles it.
        sigma: the initial step, a share of the bounds' widths.
        tol_fun, tol_x: a run ends when its best values of the last
            generations spread less than tol_fun, or its steps fall below
            tol_x (a share of the widths).
        penalty: the weight of the squared distance outside the box.
        callback: callback(best_x, best_value, generations, evaluations)
            after each generation.
        initial: optional (sequences, n) means of the first runs (else
            uniform in the box).
        restart: False ends a sequence when its first run ends (a local
            search from ``initial``), and the search when all have ended.
        first_stream: sequence j draws from the stream (seed, first_stream
            + j), or (seed, first_stream[j]) when it is a list.

    Returns a :class:`CMAResult`.
    """
    low, high = checked_bounds(bounds)
    n = low.size
    width = high - low
    lam0 = int(popsize or 4 + int(3 * np.log(n)))
    rngs = _streams(seed, int(sequences), first_stream)
    if initial is None:
        means = [g.random(n) for g in rngs]
    else:
        means = list(np.clip((np.asarray(initial, dtype=np.float64).reshape(len(rngs), n) - low) / width, 0.0, 1.0))
    runs = [_Run(n, lam0, mean, sigma) for mean in means]
    # An n x n eigendecomposition a generation: on BLAS threads of its own
    # it takes ten times longer, the objective's threads beside it.
    with one_blas_thread():
        return _generations(objective, low, width, runs, rngs, max_evaluations, sigma, tol_fun, tol_x, penalty,
                            restart, callback)


def _generations(objective, low, width, runs, rngs, max_evaluations, sigma, tol_fun, tol_x, penalty, restart,
                 callback):
    """The runs' generations, every run's points in one call, until the
    budget is spent or (without restarts) every run has ended."""
    n = low.size
    restarts, generations, evaluations = 0, 0, 0
    best_f, best_x = np.inf, None
    while evaluations < max_evaluations and runs:
        unit = [run.ask(g) for run, g in zip(runs, rngs)]
        stacked = np.concatenate(unit)
        inside = np.clip(stacked, 0.0, 1.0)
        values = np.asarray(objective(np.ascontiguousarray(low + width * inside)), dtype=np.float64)
        values = np.where(np.isfinite(values), values, np.inf)
        evaluations += stacked.shape[0]
        generations += 1
        k = int(np.argmin(values))
        if values[k] < best_f:
            best_f, best_x = float(values[k]), low + width * inside[k]
        scored = values + penalty * np.sum((stacked - inside) ** 2, axis=1)
        start = 0
        for j, (run, g) in enumerate(zip(runs, rngs)):
            part = slice(start, start + run.lam)
            start += run.lam
            run.tell(scored[part], inside[part])
            if run.stop(tol_fun, tol_x):
                runs[j] = _Run(n, 2 * run.lam, g.random(n), sigma) if restart else None
                restarts += 1
        rngs = [g for run, g in zip(runs, rngs) if run is not None]
        runs = [run for run in runs if run is not None]
        if callback is not None:
            callback(best_x.copy(), best_f, generations, evaluations)
    return CMAResult(x=best_x, fun=best_f, nit=generations, nfev=evaluations, restarts=restarts,
                     message=(f"reached the budget of {max_evaluations} evaluations" if runs else "every run ended")
                     + f" after {restarts} restarts")
