"""Shuffled complex evolution (SCE-UA) of Duan, Sorooshian and Gupta (1992),
with the settings Duan, Sorooshian and Gupta (1994) recommend.

The population of ``complexes * m`` points (m = 2n + 1 for n parameters)
is sorted and dealt into complexes like cards, point k to complex k mod p.
Each complex then evolves by competitive complex evolution: beta = 2n + 1
times it draws a sub-complex of q = n + 1 points (the better points more
likely, trapezoidal probabilities), reflects the sub-complex's worst point
through the centroid of the others, and keeps the reflection if it is
better; otherwise it tries the contraction half-way to the centroid, and
failing that a random point of the smallest box holding the complex
(alpha = 1 offspring a sub-complex). A reflection outside the bounds is
replaced by such a random point before it is evaluated. After beta steps
the complexes are shuffled together, sorted and dealt out again.

The complexes take their evolution steps in lock step, so the trial points
of all complexes go to the objective together: one call for the
reflections (or random points), one for the contractions needed, one for
the random points needed, each at most ``complexes`` rows.

The search stops after ``max_evaluations`` runs (checked after each
shuffle), after ``max_shuffles`` shuffles, when the best value improved by
less than ``tol`` of its size over the last ``kstop`` shuffles, or when the
population has shrunk to a box whose geometric mean width is less than
``peps`` of the bounds' widths.
"""

import dataclasses

import numpy as np

__all__ = ["SCEResult", "minimize"]


@dataclasses.dataclass
class SCEResult:
    x: np.ndarray
    fun: float
    nit: int        # shuffles completed
    nfev: int       # objective evaluations
    message: str
    history: list   # best value after each shuffle


def _trapezoid(m):
    i = np.arange(1, m + 1)
    return 2.0 * (m + 1 - i) / (m * (m + 1))


def minimize(objective, bounds, complexes=8, max_evaluations=20000, max_shuffles=1000, kstop=5, tol=0.001,
             peps=0.001, seed=1, callback=None, initial=None):
    """Minimises ``objective`` in a box by SCE-UA.

    Arguments:
        objective: takes an array of shape (S, n), S points a row, and
            returns S values (lower is better; non-finite counts as worst).
        bounds: n (low, high) pairs, low < high.
        complexes: p, the number of complexes (at least 1).
        max_evaluations, max_shuffles, kstop, tol, peps: the stopping rules
            (see the module).
        seed: the random generator's seed; a seed gives the same search
            every time.
        callback: called as callback(best_x, best_value, shuffles,
            evaluations) after each shuffle.
        initial: optional points of shape (S0, n) to put into the first
            population in place of random ones.

    Returns an :class:`SCEResult`.
    """
    bounds = np.asarray(bounds, dtype=np.float64)
    if bounds.ndim != 2 or bounds.shape[1] != 2 or bounds.shape[0] < 1:
        raise ValueError(f"bounds: expected n (low, high) pairs; found shape {bounds.shape}")
    low, high = bounds[:, 0], bounds[:, 1]
    if not np.all(np.isfinite(bounds)) or np.any(low >= high):
        raise ValueError("bounds: each low must be finite and below its high")
    p = int(complexes)
    if p < 1:
        raise ValueError(f"complexes must be at least 1; found {complexes}")
    n = low.size
    m, q, beta = 2 * n + 1, n + 1, 2 * n + 1
    size = p * m
    rng = np.random.Generator(np.random.PCG64(seed))
    width = high - low
    evaluations = 0

    def evaluate(x):
        nonlocal evaluations
        values = np.asarray(objective(np.ascontiguousarray(x)), dtype=np.float64).reshape(x.shape[0])
        evaluations += x.shape[0]
        return np.where(np.isfinite(values), values, np.inf)

    x = low + width * rng.random((size, n))
    if initial is not None:
        initial = np.clip(np.atleast_2d(np.asarray(initial, dtype=np.float64)), low, high)[:size]
        x[: initial.shape[0]] = initial
    f = evaluate(x)
    weights = _trapezoid(m)
    history = []
    shuffles = 0
    message = ""
    while True:
        order = np.argsort(f, kind="stable")
        x, f = x[order], f[order]
        history.append(float(f[0]))
        if callback is not None:
            callback(x[0].copy(), float(f[0]), shuffles, evaluations)
        if evaluations >= max_evaluations:
            message = f"reached the budget of {max_evaluations} evaluations"
            break
        if shuffles >= max_shuffles:
            message = f"reached {max_shuffles} shuffles"
            break
        if len(history) > kstop:
            before, now = history[-kstop - 1], history[-1]
            scale = np.mean(np.abs(history[-kstop - 1:]))
            if np.isfinite(before) and before - now <= tol * max(scale, 1e-300):
                message = f"best value improved less than {tol:g} of its size in {kstop} shuffles"
                break
        spread = np.exp(np.mean(np.log(np.maximum(x.max(axis=0) - x.min(axis=0), 1e-300) / width)))
        if spread < peps:
            message = f"population within {peps:g} of the bounds' widths"
            break
        # Deal the sorted points into complexes: complex k holds k, k + p, ...
        cx = np.stack([x[k::p] for k in range(p)])   # (p, m, n)
        cf = np.stack([f[k::p] for k in range(p)])   # (p, m)
        for _ in range(beta):
            # Each complex's sub-complex, by trapezoidal probabilities.
            picks = np.stack([np.sort(rng.choice(m, size=q, replace=False, p=weights)) for _ in range(p)])
            rows = np.arange(p)
            worst = picks[:, -1]
            others = picks[:, :-1]
            centroid = cx[rows[:, None], others].mean(axis=1)
            u = cx[rows, worst]
            fu = cf[rows, worst]
            box_low, box_high = cx.min(axis=1), cx.max(axis=1)

            def random_in_box(k):
                return box_low[k] + (box_high[k] - box_low[k]) * rng.random((k.size, n))

            trial = 2.0 * centroid - u
            outside = np.any((trial < low) | (trial > high), axis=1)
            if outside.any():
                trial[outside] = random_in_box(np.flatnonzero(outside))
            ft = evaluate(trial)
            worse = np.flatnonzero(ft >= fu)
            if worse.size:
                contracted = (centroid[worse] + u[worse]) / 2.0
                fc = evaluate(contracted)
                better = fc < fu[worse]
                trial[worse[better]], ft[worse[better]] = contracted[better], fc[better]
                still = worse[~better]
                if still.size:
                    z = random_in_box(still)
                    trial[still], ft[still] = z, evaluate(z)
            cx[rows, worst] = trial
            cf[rows, worst] = ft
            for k in range(p):
                o = np.argsort(cf[k], kind="stable")
                cx[k], cf[k] = cx[k][o], cf[k][o]
        x, f = cx.reshape(size, n), cf.reshape(size)
        shuffles += 1
    return SCEResult(x=x[0].copy(), fun=float(f[0]), nit=shuffles, nfev=evaluations, message=message,
                     history=history)
