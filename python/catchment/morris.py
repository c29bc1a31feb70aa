"""Which parameters matter at all, cheaply: Morris's elementary effects
(Morris 1991), screened by Campolongo, Cariboni and Saltelli's (2007)
measure mu*.

The parameters are scaled to the unit cube and cut into a grid of
``levels`` (p) values, 0, 1/(p - 1), ..., 1. A trajectory starts at a
random grid point and moves one parameter at a time, each once, in a
random order, by Delta = p / (2 (p - 1)) up or down (whichever stays in
the cube); k parameters take k + 1 runs. Each move gives parameter i an
elementary effect

    EE_i = (f(x + Delta e_i) - f(x)) / Delta        (a signed Delta when it moves down)

in units of the output per whole range of the parameter. Over r
trajectories: mu* = mean |EE_i|, the screening measure (a parameter whose
effects cancel in sign still counts), mu = mean EE_i, and sigma = the
standard deviation of EE_i, large where the parameter acts through others
or non-linearly.

Campolongo et al.'s sampling: of ``candidates`` random trajectories, the r
that spread farthest over the cube, the spread being the square root of
the sum of the squared distances between each pair of trajectories (the
distance of two trajectories: the sum of the distances between their
points). Their exhaustive search over all r-subsets is out of reach for
hundreds of candidates; the r are found here by dropping, one at a time,
the candidate whose removal costs the spread least.
"""

import numpy as np

__all__ = ["trajectories", "elementary_effects"]


def _trajectory(rng, k, levels):
    delta = levels / (2.0 * (levels - 1))
    # Start on the lower half of the grid so that a step up by Delta stays inside; then flip each
    # coordinate at random, so that steps go up or down alike.
    start = rng.integers(0, levels // 2, k) / (levels - 1)
    up = rng.random(k) < 0.5
    start = np.where(up, start, start + delta)
    order = rng.permutation(k)
    points = np.repeat(start[None, :], k + 1, axis=0)
    for step, i in enumerate(order, start=1):
        points[step:, i] += delta if up[i] else -delta
    return points, order


def _pair_distances(points):
    """(T, T) sums over point pairs of the Euclidean distances between
    trajectories' points; ``points`` (T, k + 1, k)."""
    flat = points.reshape(points.shape[0], -1, points.shape[2])
    T = flat.shape[0]
    out = np.zeros((T, T))
    for a in range(T):
        diff = flat[a][None, :, None, :] - flat[a + 1:][:, None, :, :]
        out[a, a + 1:] = np.sqrt(np.sum(diff * diff, axis=-1)).sum(axis=(1, 2))
    return out + out.T


def trajectories(k, r=20, levels=4, candidates=None, seed=1):
    """r trajectories of Campolongo et al.'s design in the unit cube:
    (points (r, k + 1, k), order (r, k)): ``order[t, j]`` is the parameter
    that step j + 1 of trajectory t moves."""
    k, r, levels = int(k), int(r), int(levels)
    if k < 1:
        raise ValueError(f"Morris screening needs at least one parameter; found {k}")
    if r < 2:
        raise ValueError(f"Morris screening needs at least 2 trajectories; found {r}")
    if levels < 2 or levels % 2:
        raise ValueError(f"the grid's levels must be even and at least 2; found {levels}")
    candidates = int(candidates or 10 * r)
    if candidates < r:
        raise ValueError(f"candidates ({candidates}) must be at least the trajectories ({r})")
    rng = np.random.Generator(np.random.PCG64(seed))
    drawn = [_trajectory(rng, k, levels) for _ in range(candidates)]
    points = np.stack([p for p, _ in drawn])
    order = np.stack([o for _, o in drawn])
    squared = _pair_distances(points) ** 2
    keep = list(range(candidates))
    while len(keep) > r:
        sub = squared[np.ix_(keep, keep)]
        # Dropping a trajectory loses its squared distances to the others; drop the one that loses least.
        keep.pop(int(np.argmin(sub.sum(axis=1))))
    return points[keep], order[keep]


def elementary_effects(points, order, values):
    """mu*, mu and sigma of each parameter, shape (k,) each, from the
    trajectories ``points`` (r, k + 1, k) and ``order`` (r, k), and the
    output at each point, ``values`` (r, k + 1). A trajectory with a
    non-finite value leaves out the effects it touches; ``count`` says how
    many each parameter kept."""
    points, values = np.asarray(points, dtype=np.float64), np.asarray(values, dtype=np.float64)
    r, _, k = points.shape
    effects = np.full((r, k), np.nan)
    for t in range(r):
        for step, i in enumerate(order[t]):
            moved = points[t, step + 1, i] - points[t, step, i]
            effects[t, i] = (values[t, step + 1] - values[t, step]) / moved
    finite = np.isfinite(effects)
    count = finite.sum(axis=0)
    with np.errstate(invalid="ignore"):
        e = np.where(finite, effects, 0.0)
        mu_star = np.abs(e).sum(axis=0) / count
        mu = e.sum(axis=0) / count
        sigma = np.sqrt(np.where(finite, (effects - mu) ** 2, 0.0).sum(axis=0) / (count - 1))
    return {"mu_star": mu_star, "mu": mu, "sigma": sigma, "count": count}
