"""The default calibration search: many short DDS chains to find the
optimum's valley, then CMA-ES runs from the best of them to climb it.

Parameter sets of hydrological models have optima in narrow valleys beside
broad ones (on basin 231 kelvora's best fit sits at a small upper-zone
free-water store, in a valley a fifth of that parameter's range wide, while
a broad one at a large store ends 0.009 NSE lower): population methods
drift to the broad valley, and a long DDS chain's start decides where it
ends. Sixty-four short chains put several in the best valley; but DDS,
which by its end moves one or two coordinates at a time, climbs a valley
that runs across the coordinates slowly, while CMA-ES learns the valley's
shape and climbs it in a few thousand runs.

Both stages give the objective their points from two threads at once: the
candidates of a group of 32 chains an iteration (32 a call), then the
generations of a group's two CMA-ES runs (64 a call). (Two candidates a
chain an iteration, the better kept, fill calls from fewer chains but make
each chain greedier: on basin 231 far fewer chains then reach the best
valley.)
"""

import dataclasses
import threading
from fractions import Fraction

import numpy as np

from . import cmaes, dds
from .held_signals import one_blas_thread

__all__ = ["HybridResult", "minimize", "plan"]

# The climb: CMA-ES from the best POLISHED chains, POPULATION points a
# generation each, a step of SIGMA of the bounds' widths, for at most
# CLIMB_SHARE of the runs (as many as each climb takes on kelvora, some
# 11,000). The best fit is often reached from the third or fourth best
# chain's end: the optima of a basin lie close in value, and a climb
# ends in the one its valley leads to.
POLISHED, POPULATION, SIGMA, CLIMB_SHARE = 4, 32, 0.05, Fraction(4, 7)
# Candidates a chain an iteration, and the groups of chains (and CMA-ES
# runs) whose calls overlap.
TRIES, GROUPS = 1, 2


@dataclasses.dataclass
class HybridResult:
    x: np.ndarray
    fun: float
    nit: int         # DDS iterations and CMA-ES generations
    nfev: int
    message: str


def plan(runs, chains, tries=None):
    """(chains, iterations, climb): the chains a budget of ``runs`` affords
    (at most ``chains``, each with its initial sample and a few
    iterations), each chain's DDS iterations, and the runs left for the
    climb."""
    tries = tries or TRIES
    climb = int(CLIMB_SHARE * runs)
    chains = max(1, min(int(chains), (runs - climb) // (16 * tries)))
    iterations, _ = dds.plan(runs - climb, chains, share=0.0, tries=tries)
    return chains, iterations, climb


class _Stopped(Exception):
    """A task stopped because another failed (or was interrupted)."""


def side_by_side(tasks, stop):
    """[task() for task in tasks], each task on a thread of its own: while
    one waits for its objective call (which releases the GIL), another
    prepares its next, so the objective's threads never wait for Python
    between calls, nor for the slowest member of one call alone.

    When a task fails (or the caller is interrupted) ``stop`` is set, so
    that the others stop at their next objective call; the first failure,
    in the tasks' order, is raised."""
    results = [None] * len(tasks)
    errors = [None] * len(tasks)

    def run(k):
        try:
            results[k] = tasks[k]()
        except BaseException as e:  # handed to the caller's thread
            errors[k] = e
            stop.set()

    threads = [threading.Thread(target=run, args=(k,), daemon=True) for k in range(1, len(tasks))]
    try:
        # A signal that lands while a thread starts must stop the started ones too.
        for t in threads:
            t.start()
        run(0)
        for t in threads:
            t.join()
    except BaseException:
        stop.set()
        raise
    failures = [e for e in errors if e is not None]
    if failures:
        raise next((e for e in failures if not isinstance(e, _Stopped)), failures[0])
    return results


def _stoppable(objective, stop):
    def guarded(x):
        if stop.is_set():
            raise _Stopped()
        return objective(x)

    return guarded


def minimize(objective, bounds, max_evaluations=78400, chains=64, seed=1, callback=None, tries=None):
    """Minimises ``objective`` in a box: ``chains`` DDS chains (fewer when
    the budget cannot feed them), then CMA-ES from the best of them, in
    about ``max_evaluations`` runs (the climb ends earlier when its runs
    converge).

    The chains run in two groups, each with its own random stream (seed,
    group), and the CMA-ES runs likewise (each group's in one call a
    generation), side by side
    (:func:`side_by_side`), so ``objective`` is called from two threads at
    once and must allow it. ``objective`` takes (S, n) points a row and
    returns S values; ``callback(best_x, best_value, step, evaluations)``
    is called after each DDS iteration and CMA-ES generation of each group
    (its own step and runs). A seed gives the same search every time,
    however the groups' calls interleave.

    Returns a :class:`HybridResult`.
    """
    tries = tries or TRIES
    chains, iterations, climb = plan(int(max_evaluations), chains, tries)
    groups = GROUPS if chains >= GROUPS else 1
    stop = threading.Event()
    objective = _stoppable(objective, stop)
    # One BLAS thread for the climb's eigendecompositions, set once for both
    # runs (each run's own setting would undo the other's on leaving).
    with one_blas_thread():
        found = side_by_side([
            lambda g=g: dds.minimize(objective, bounds, iterations=iterations, chains=len(part), tries=tries,
                                     seed=[int(seed), g], callback=callback)
            for g, part in enumerate(np.array_split(np.arange(chains), groups))], stop)
        chains_x = np.concatenate([r.chains_x for r in found])
        chains_f = np.concatenate([r.chains_f for r in found])
        spent = sum(r.nfev for r in found)
        order = np.argsort(chains_f, kind="stable")[:POLISHED]

        def climbed(x, value, generation, evaluations):
            if callback is not None:
                callback(x, value, iterations + generation, spent + evaluations)

        # Each group climbs from every other end, best first, in one call a
        # generation. The end of rank r climbs on the stream (seed, chains +
        # r) whatever the number of climbs, so more climbs only add to what
        # fewer would find.
        ranks = [np.arange(g, order.size, groups) for g in range(min(groups, order.size))]
        polished = side_by_side([
            lambda r=r: cmaes.minimize(objective, bounds, max_evaluations=climb * r.size // order.size,
                                       sequences=r.size, popsize=POPULATION, sigma=SIGMA, seed=seed,
                                       initial=chains_x[order[r]], restart=False, first_stream=list(chains + r),
                                       callback=climbed)
            for r in ranks], stop)
    candidates = [(r.fun, k, r.x) for k, r in enumerate(found + polished)]
    fun, _, x = min(candidates, key=lambda c: (c[0], c[1]))
    return HybridResult(x=np.asarray(x, dtype=np.float64).copy(), fun=float(fun),
                        nit=iterations + max(r.nit for r in polished), nfev=spent + sum(r.nfev for r in polished),
                        message=f"{groups} groups of DDS chains, {iterations} iterations of {tries} candidates; "
                                f"CMA-ES from the best {order.size}: "
                                + ", ".join(r.message for r in polished))
