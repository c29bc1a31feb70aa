"""The default calibration search: many short DDS chains to find the
optimum's valley, then CMA-ES runs from the best of them to climb it.

Parameter sets of hydrological models have optima in narrow valleys beside
broad ones (on basin 231 kelvora's best fit sits at a small upper-zone
free-water store, in a valley a fifth of that parameter's range wide, while
a broad one at a large store ends 0.009 NSE lower): population methods
drift to the broad valley, and a long DDS chain's start decides where it
ends. Thirty-two short chains put several in the best valley; but DDS,
which by its end moves one or two coordinates at a time, climbs a valley
that runs across the coordinates slowly, while CMA-ES learns the valley's
shape and climbs it in a few thousand runs.

Both stages give the objective 64 points a call: two candidates of each
chain an iteration (the chain moves to the better when it is no worse),
then the generations of the two CMA-ES runs together.
"""

import dataclasses

import numpy as np

from . import cmaes, dds

__all__ = ["HybridResult", "minimize", "plan"]

# The climb: CMA-ES from the best POLISHED chains, POPULATION points a
# generation each, a step of SIGMA of the bounds' widths, for at most
# CLIMB_SHARE of the runs.
POLISHED, POPULATION, SIGMA, CLIMB_SHARE = 2, 32, 0.05, 0.4
# Candidates a chain an iteration.
TRIES = 2


@dataclasses.dataclass
class HybridResult:
    x: np.ndarray
    fun: float
    nit: int         # DDS iterations and CMA-ES generations
    nfev: int
    message: str


def plan(runs, chains, tries=None):
    """Each chain's DDS iterations, and the runs left for the climb, of a
    budget of ``runs``."""
    tries = tries or TRIES
    climb = int(CLIMB_SHARE * runs)
    iterations, _ = dds.plan(runs - climb, chains, share=0.0, tries=tries)
    return iterations, climb


def minimize(objective, bounds, max_evaluations=56000, chains=32, seed=1, callback=None, tries=None):
    """Minimises ``objective`` in a box: ``chains`` DDS chains, then CMA-ES
    from the best of them, in about ``max_evaluations`` runs (the climb
    ends earlier when its runs converge).

    ``objective`` takes (S, n) points a row and returns S values;
    ``callback(best_x, best_value, step, evaluations)`` is called after each
    DDS iteration and CMA-ES generation. A seed gives the same search
    every time.

    Returns a :class:`HybridResult`.
    """
    tries = tries or TRIES
    iterations, climb = plan(int(max_evaluations), int(chains), tries)
    found = dds.minimize(objective, bounds, iterations=iterations, chains=chains, seed=seed, callback=callback,
                         tries=tries)
    spent = found.nfev
    order = np.argsort(found.chains_f, kind="stable")[:POLISHED]

    def climbed(x, value, generation, evaluations):
        if callback is not None:
            callback(x, value, iterations + generation, spent + evaluations)

    # The climb's streams follow the chains' own (seed, chain) streams.
    polished = cmaes.minimize(objective, bounds, max_evaluations=climb, sequences=order.size, popsize=POPULATION,
                              sigma=SIGMA, seed=seed, initial=found.chains_x[order], restart=False,
                              first_stream=int(chains), callback=climbed)
    if polished.fun <= found.fun:
        x, fun = polished.x, polished.fun
    else:
        x, fun = found.x, found.fun
    return HybridResult(x=np.asarray(x, dtype=np.float64).copy(), fun=float(fun), nit=iterations + polished.nit,
                        nfev=spent + polished.nfev,
                        message=f"{found.message}; CMA-ES from the best {order.size}: {polished.message}")
