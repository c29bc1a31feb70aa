"""Dynamically dimensioned search (DDS) of Tolson and Shoemaker (2007),
run as several independent chains in lock step.

A chain keeps its best point so far. At iteration i of m it perturbs each
coordinate of that point with probability 1 - ln(i)/ln(m) (at least one
coordinate), each by a normal step of ``r`` times the coordinate's range,
reflected at the bounds (onto the bound when the reflection leaves the box
on the other side), and moves to the candidate when it is no worse. So the
search starts global, perturbing every coordinate, and ends as a local
search of one coordinate at a time. A chain begins at the best of
max(5, m / 200) uniform points.

Each chain has its own random stream, drawn from (seed, chain), so that
chain c of a search is the same whatever the number of chains beside it;
the chains' candidates of an iteration go to the objective together, one
call for all chains.
"""

import dataclasses

import numpy as np

__all__ = ["DDSResult", "minimize", "chain_generators", "checked_bounds", "reflect"]


@dataclasses.dataclass
class DDSResult:
    x: np.ndarray       # the best point of all chains
    fun: float
    nit: int            # iterations of each chain
    nfev: int           # objective evaluations
    message: str
    chains_x: np.ndarray    # each chain's best point, (chains, n)
    chains_f: np.ndarray    # and its value


def checked_bounds(bounds):
    """(low, high) of n (low, high) pairs, or ValueError."""
    bounds = np.asarray(bounds, dtype=np.float64)
    if bounds.ndim != 2 or bounds.shape[1] != 2 or bounds.shape[0] < 1:
        raise ValueError(f"bounds: expected n (low, high) pairs; found shape {bounds.shape}")
    low, high = bounds[:, 0].copy(), bounds[:, 1].copy()
    if not np.all(np.isfinite(bounds)) or np.any(low >= high):
        raise ValueError("bounds: each low must be finite and below its high")
    return low, high


def chain_generators(seed, chains, first=0):
    """One generator a chain, chain c's stream a function of (seed, c) only."""
    return [np.random.Generator(np.random.PCG64(np.random.SeedSequence([int(seed), c])))
            for c in range(first, first + chains)]


def reflect(x, low, high):
    """Candidates outside the box reflected at the bound they crossed; a
    reflection that leaves the box on the other side lands on the bound
    crossed."""
    below, above = x < low, x > high
    up = 2.0 * low - x
    down = 2.0 * high - x
    x = np.where(below, np.where(up > high, low, up), x)
    return np.where(above, np.where(down < low, high, down), x)


def _evaluator(objective):
    count = [0]

    def evaluate(x):
        values = np.asarray(objective(np.ascontiguousarray(x)), dtype=np.float64).reshape(x.shape[0])
        count[0] += x.shape[0]
        return np.where(np.isfinite(values), values, np.inf)

    return evaluate, count


def minimize(objective, bounds, max_evaluations=10000, chains=1, r=0.2, seed=1, callback=None, initial=None):
    """Minimises ``objective`` in a box by DDS, ``chains`` chains at once.

    Arguments:
        objective: takes an array of shape (S, n), S points a row, and
            returns S values (lower is better; non-finite counts as worst).
        bounds: n (low, high) pairs, low < high.
        max_evaluations: the runs of all chains together, the initial
            points included; each chain gets an equal share.
        chains: independent chains, their candidates evaluated together.
        r: the perturbation's size, a share of each coordinate's range.
        seed: a seed gives the same search every time.
        callback: called as callback(best_x, best_value, iteration,
            evaluations) after each iteration.
        initial: optional (chains, n) starting points (no initial sample).

    Returns a :class:`DDSResult`.
    """
    low, high = checked_bounds(bounds)
    chains = int(chains)
    if chains < 1:
        raise ValueError(f"chains must be at least 1; found {chains}")
    if not 0.0 < r <= 1.0:
        raise ValueError(f"r must be in (0, 1]; found {r}")
    per_chain = int(max_evaluations) // chains
    n = low.size
    width = high - low
    rngs = chain_generators(seed, chains)
    evaluate, count = _evaluator(objective)

    if initial is None:
        sample = max(5, per_chain // 200)
        starts = np.stack([low + width * g.random((sample, n)) for g in rngs])   # (chains, sample, n)
        values = evaluate(starts.reshape(-1, n)).reshape(chains, sample)
        pick = np.argmin(values, axis=1)
        x = starts[np.arange(chains), pick].copy()
        f = values[np.arange(chains), pick].copy()
    else:
        sample = 1
        x = np.clip(np.asarray(initial, dtype=np.float64).reshape(chains, n), low, high)
        f = evaluate(x)
    iterations = max(1, per_chain - sample)
    for i in range(1, iterations + 1):
        x, f = step(x, f, i, iterations, low, width, r, rngs, evaluate)
        if callback is not None:
            best = int(np.argmin(f))
            callback(x[best].copy(), float(f[best]), i, count[0])
    best = int(np.argmin(f))
    return DDSResult(x=x[best].copy(), fun=float(f[best]), nit=iterations, nfev=count[0],
                     message=f"ran {iterations} iterations of {chains} chain" + ("s" if chains > 1 else ""),
                     chains_x=x, chains_f=f)


def candidates(x, i, iterations, low, width, r, rngs):
    """Each chain's candidate of iteration i (1-based) of ``iterations``."""
    chains, n = x.shape
    chance = 1.0 - np.log(i) / np.log(iterations) if iterations > 1 else 0.0
    out = np.empty_like(x)
    for c, g in enumerate(rngs):
        chosen = g.random(n) < chance
        if not chosen.any():
            chosen[g.integers(n)] = True
        step = np.zeros(n)
        step[chosen] = r * width[chosen] * g.standard_normal(int(chosen.sum()))
        out[c] = x[c] + step
    return reflect(out, low, low + width)


def step(x, f, i, iterations, low, width, r, rngs, evaluate):
    """One iteration of every chain: greedy, a tie moves the chain."""
    trial = candidates(x, i, iterations, low, width, r, rngs)
    ft = evaluate(trial)
    move = ft <= f
    x = np.where(move[:, None], trial, x)
    f = np.where(move, ft, f)
    return x, f
