"""DDS, IPOP-CMA-ES and the default search of both: known minima of the
standard test functions, the bounds, repeatable searches, and the default
calibration the same on any thread count."""

import contextlib
import signal
from fractions import Fraction

import numpy as np
import pytest
import threadpoolctl

from catchment import cmaes, dds, ddscma, held_signals
from catchment.calibrate import calibrate
from catchment.synthetic import synthetic_basin
from helpers import Stopped, signal_inside_a_callback, stopping


def rosenbrock(x):
    return np.sum(100.0 * (x[:, 1:] - x[:, :-1] ** 2) ** 2 + (1.0 - x[:, :-1]) ** 2, axis=1)


def rastrigin(x):
    return 10.0 * x.shape[1] + np.sum(x**2 - 10.0 * np.cos(2.0 * np.pi * x), axis=1)


def ackley(x):
    n = x.shape[1]
    return (-20.0 * np.exp(-0.2 * np.sqrt(np.sum(x**2, axis=1) / n)) - np.exp(np.sum(np.cos(2.0 * np.pi * x), axis=1) / n)
            + 20.0 + np.e)


# The minimum on the box's faces, as calibrated parameters often are.
CORNER = np.array([0.0, 1.0, 0.5, 0.0, 1.0, 0.3, 0.0, 0.0, 1.0, 0.9])


def on_bounds(x):
    return np.sum((x - CORNER) ** 2, axis=1)


def search(method, function, box, n, runs, seed):
    bounds = [box] * n
    if method == "cma":
        return cmaes.minimize(function, bounds, max_evaluations=runs, sequences=2, seed=seed)
    if method == "dds-cma":
        return ddscma.minimize(function, bounds, max_evaluations=runs, chains=32, seed=seed)
    iterations, polish = dds.plan(runs, 16)
    return dds.minimize(function, bounds, iterations=iterations, chains=16, polish=polish, seed=seed)


# (method, function, box, where the minimum is, the value to reach, runs)
CASES = [
    ("cma", rosenbrock, (-5.0, 10.0), 1.0, 1e-6, 60000),      # a long curved valley
    # A lattice of local minima: the restarts' growing populations find the
    # global one within this budget on every seed of 1 to 10 tried, whatever
    # the BLAS kernels' last bits (half as many runs missed on two to four).
    ("cma", rastrigin, (-5.12, 5.12), 0.0, 1e-6, 200000),
    ("cma", ackley, (-32.0, 32.0), 0.0, 1e-3, 60000),         # a needle in a wide, rippled plain
    ("cma", on_bounds, (0.0, 1.0), CORNER, 1e-8, 20000),
    ("dds", rastrigin, (-5.12, 5.12), 0.0, 0.05, 60000),      # DDS: near the minimum, not on it
    ("dds", on_bounds, (0.0, 1.0), CORNER, 1e-4, 20000),
    ("dds-cma", rosenbrock, (-5.0, 10.0), 1.0, 1e-6, 60000),
    ("dds-cma", ackley, (-32.0, 32.0), 0.0, 1e-3, 60000),
    ("dds-cma", on_bounds, (0.0, 1.0), CORNER, 1e-8, 20000),
]


@pytest.mark.parametrize("method, function, box, where, reach, runs", CASES,
                         ids=[f"{c[0]}-{c[1].__name__}" for c in CASES])
def test_finds_the_known_minimum_in_ten_dimensions(method, function, box, where, reach, runs):
    calls = []
    low, high = box

    def counted(x):
        assert np.all(x >= low) and np.all(x <= high)
        calls.append(x.shape[0])
        return function(x)

    r = search(method, counted, box, 10, runs, seed=1)
    assert r.fun < reach
    if reach < 1e-4:
        assert np.max(np.abs(r.x - where)) < 1e-2
    assert r.nfev == sum(calls) <= runs + max(calls)
    # Many points a call: the calls are what runs in parallel.
    assert np.median(calls) >= 16


@pytest.mark.parametrize("method", ["dds", "cma", "dds-cma"])
def test_a_seed_repeats_the_search_and_another_differs(method):
    a, b, c = (search(method, rosenbrock, (-2.0, 3.0), 5, 3000, seed) for seed in (7, 7, 8))
    assert np.array_equal(a.x, b.x) and a.fun == b.fun and a.nfev == b.nfev
    assert not np.array_equal(a.x, c.x)


@pytest.mark.parametrize("method", ["dds", "cma", "dds-cma"])
def test_non_finite_values_count_as_worst(method):
    def holes(x):
        f = rosenbrock(x)
        f[x[:, 0] > 1.5] = np.nan
        return f

    r = search(method, holes, (-2.0, 2.0), 3, 6000, seed=3)
    assert np.isfinite(r.fun) and r.x[0] <= 1.5 and r.fun < 0.05


def test_a_failing_objective_stops_both_groups_of_the_default_search():
    calls = []

    def failing(x):
        calls.append(x.shape[0])
        if len(calls) == 5:
            raise RuntimeError("member run failed")
        return rosenbrock(x)

    with pytest.raises(RuntimeError, match="member run failed"):
        ddscma.minimize(failing, [(-2.0, 2.0)] * 3, max_evaluations=20000, chains=8, seed=1)
    # The other group stops at its next call instead of running its chains out.
    assert len(calls) <= 7


def test_a_signal_landing_in_the_walk_of_the_blas_libraries_is_not_lost(monkeypatch):
    """threadpoolctl walks the loaded libraries in a ctypes callback, which
    drops any exception raised in it: a SIGTERM whose handler raised there
    must still stop the search that set the BLAS threads."""

    class Walk:
        """A controller whose walk takes the signal inside its callback."""

        def __init__(self):
            signal_inside_a_callback()

        def limit(self, limits, user_api):
            return contextlib.nullcontext()

    monkeypatch.setattr(threadpoolctl, "ThreadpoolController", Walk)
    previous = signal.signal(signal.SIGTERM, stopping)
    try:
        with pytest.raises(Stopped):
            with held_signals.one_blas_thread():
                pytest.fail("the signal was lost: the search would have gone on")
    finally:
        signal.signal(signal.SIGTERM, previous)


@pytest.mark.parametrize("runs", [100, 600, 5000])
def test_the_default_search_keeps_to_small_budgets(runs):
    # 64 chains' initial samples alone would take 320 runs. The budget is
    # checked after each generation: each climb may run one over.
    r = ddscma.minimize(rosenbrock, [(-2.0, 2.0)] * 4, max_evaluations=runs, seed=1)
    assert r.nfev <= runs + ddscma.POLISHED * ddscma.POPULATION


def test_more_climbs_only_add_to_what_fewer_find(monkeypatch):
    # The same chains (3,000 runs) and climbs of 1,000 runs each, from the
    # best four ends or the best two, on a function of many local minima:
    # the first two climbs are the same, so four never end worse, and the
    # third or fourth sometimes finds a deeper minimum.
    bounds = [(-5.12, 5.12)] * 10
    plan = ddscma.plan(7000, 8)
    four = [ddscma.minimize(rastrigin, bounds, max_evaluations=7000, chains=8, seed=s).fun for s in (1, 2, 3)]
    monkeypatch.setattr(ddscma, "POLISHED", 2)
    monkeypatch.setattr(ddscma, "CLIMB_SHARE", Fraction(2, 5))
    assert ddscma.plan(5000, 8) == (plan[0], plan[1], plan[2] // 2)
    two = [ddscma.minimize(rastrigin, bounds, max_evaluations=5000, chains=8, seed=s).fun for s in (1, 2, 3)]
    assert all(f <= t for f, t in zip(four, two)) and any(f < t for f, t in zip(four, two))


def test_reflection_keeps_candidates_in_the_box():
    low, high = np.zeros(4), np.ones(4)
    x = np.array([-0.25, 1.25, -1.5, 2.5])
    # Back in by as much as it went out, or onto the bound it crossed when
    # the reflection would leave the box on the other side.
    assert dds.reflect(x, low, high).tolist() == [0.25, 0.75, 0.0, 1.0]


@pytest.mark.parametrize("call, message", [
    (lambda: dds.minimize(rosenbrock, [(1.0, 1.0)]), "below its high"),
    (lambda: dds.minimize(rosenbrock, [(0.0, 1.0)], chains=0), "at least 1"),
    (lambda: dds.minimize(rosenbrock, [(0.0, 1.0)], r=0.0), "r must be in"),
    (lambda: cmaes.minimize(rosenbrock, [(0.0, np.inf)]), "finite"),
])
def test_bad_settings_are_refused(call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.fixture(scope="module")
def basin():
    return synthetic_basin(years=3, noise=0.05)


def test_the_default_calibration_is_the_same_on_any_thread_count(basin):
    settings = dict(max_evaluations=2000, chains=8, spinup=100, seed=3, progress=None)
    one = calibrate(basin, "kelvora", threads=1, **settings)
    three = calibrate(basin, "kelvora", threads=3, **settings)
    assert one.parameters == three.parameters and one.metrics == three.metrics and one.best == three.best
    assert one.evaluations == three.evaluations <= 2000 + 32
    assert one.metrics["calibration"]["NSE"] > 0.8
    assert one.to_dict()["search"]["method"] == "dds-cma"
    assert "DDS chains, then CMA-ES" in one.report()
