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

The chains' candidates of an iteration go to the objective together, one
call for all chains; ``tries`` candidates a chain an iteration (the best
of them judged against the chain's point) give larger calls for the same
runs, in fewer, greedier iterations.
"""

import dataclasses

import numpy as np

__all__ = ["DDSResult", "minimize", "plan", "checked_bounds", "reflect"]

# The polish: the best KEEP chains, CANDIDATES candidates an iteration, for
# a fifth of the chains' iterations.
KEEP, CANDIDATES, POLISH_SHARE = 4, 8, 0.2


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


def plan(runs, chains, keep=KEEP, candidates=CANDIDATES, share=POLISH_SHARE, tries=1):
    """(iterations, polish) that spend about ``runs`` runs: each of the
    chains' iterations and initial sample, and the polish of the best."""
    keep = min(keep, chains)
    per_iteration = chains * (tries + 1.0 / 200.0) + keep * candidates * share
    iterations = max(1, int((runs - 5 * chains) / per_iteration))
    return iterations, int(share * iterations)


def minimize(objective, bounds, iterations=1000, chains=1, r=0.2, seed=1, polish=0, keep=KEEP, candidates=CANDIDATES,
             callback=None, initial=None, tries=1):
    """Minimises ``objective`` in a box by DDS, ``chains`` chains at once,
    then the best ``keep`` of them further with ``candidates`` candidates an
    iteration.

    Arguments:
        objective: takes an array of shape (S, n), S points a row, and
            returns S values (lower is better; non-finite counts as worst).
        bounds: n (low, high) pairs, low < high.
        iterations: each chain's iterations (after its initial sample).
        chains: independent chains, their candidates evaluated together.
        tries: candidates a chain an iteration; the chain moves to the best
            of them when it is no worse than where it is.
        polish: iterations more for the best ``keep`` chains, each drawing
            ``candidates`` candidates from its best point an iteration and
            moving to the best of them when it is no worse. The chance of
            perturbing a coordinate runs on over iterations + polish, so
            that these chains go on as longer DDS chains would, local by
            then, with several tries a step.
        r: the perturbation's size, a share of each coordinate's range.
        seed: a seed gives the same search every time.
        callback: called as callback(best_x, best_value, iteration,
            evaluations) after each iteration.
        initial: optional (chains, n) starting points (no initial sample).

    Returns a :class:`DDSResult`.
    """
    low, high = checked_bounds(bounds)
    chains, iterations, polish = int(chains), int(iterations), int(polish)
    keep, candidates, first = min(int(keep), chains), int(candidates), int(tries)
    if min(chains, iterations, keep, candidates, first) < 1 or polish < 0:
        raise ValueError("chains, iterations, keep, candidates and tries must be at least 1, polish at least 0; "
                         f"found {chains}, {iterations}, {keep}, {candidates}, {first} and {polish}")
    if not 0.0 < r <= 1.0:
        raise ValueError(f"r must be in (0, 1]; found {r}")
    n = low.size
    width = high - low
    rng = np.random.Generator(np.random.PCG64(seed))
    evaluate, count = _evaluator(objective)
    total = iterations + polish

    if initial is None:
        sample = max(5, total // 200)
        starts = low + width * rng.random((chains, sample, n))
        values = evaluate(starts.reshape(-1, n)).reshape(chains, sample)
        pick = np.argmin(values, axis=1)
        x = starts[np.arange(chains), pick].copy()
        f = values[np.arange(chains), pick].copy()
    else:
        x = np.clip(np.asarray(initial, dtype=np.float64).reshape(chains, n), low, high)
        f = evaluate(x)

    def report(i):
        if callback is not None:
            best = int(np.argmin(f))
            callback(x[best].copy(), float(f[best]), i, count[0])

    for i in range(1, iterations + 1):
        x, f = step(x, f, i, total, low, width, r, rng, evaluate, first)
        report(i)
    if polish:
        # The best chains, in the order of their values (ties: the earlier chain).
        best = np.argsort(f, kind="stable")[:keep]
        x, f = x[best], f[best]
        for i in range(iterations + 1, total + 1):
            x, f = step(x, f, i, total, low, width, r, rng, evaluate, candidates)
            report(i)
    best = int(np.argmin(f))
    return DDSResult(x=x[best].copy(), fun=float(f[best]), nit=total, nfev=count[0],
                     message=f"ran {iterations} iterations of {chains} chains"
                             + (f", then {polish} of the best {keep} with {candidates} candidates each"
                                if polish else ""),
                     chains_x=x, chains_f=f)


def perturbed(x, i, total, low, width, r, rng, candidates):
    """Each chain's candidates of iteration i (1-based) of ``total``:
    shape (chains, candidates, n)."""
    chains, n = x.shape
    chance = 1.0 - np.log(i) / np.log(total) if total > 1 else 0.0
    chosen = rng.random((chains, candidates, n)) < chance
    one = rng.integers(n, size=(chains, candidates))
    lone = ~chosen.any(axis=2)
    chosen[lone, one[lone]] = True
    step = np.where(chosen, r * width * rng.standard_normal((chains, candidates, n)), 0.0)
    return reflect(x[:, None, :] + step, low, low + width)


def step(x, f, i, total, low, width, r, rng, evaluate, candidates):
    """One iteration of every chain: each moves to its best candidate when
    that is no worse than where it is (a tie moves the chain)."""
    trial = perturbed(x, i, total, low, width, r, rng, candidates)
    chains, _, n = trial.shape
    ft = evaluate(trial.reshape(-1, n)).reshape(chains, candidates)
    pick = np.argmin(ft, axis=1)
    rows = np.arange(chains)
    best_t, best_f = trial[rows, pick], ft[rows, pick]
    move = best_f <= f
    return np.where(move[:, None], best_t, x), np.where(move, best_f, f)
