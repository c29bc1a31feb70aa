"""SCE-UA: known minima in ten dimensions, repeatable searches, and the
calibration that uses it."""

import json
import os

import numpy as np
import pytest

from catchment import sce
from catchment.calibrate import calibrate
from catchment.studies import search_bounds
from catchment.synthetic import synthetic_basin


def rosenbrock(x):
    return np.sum(100.0 * (x[:, 1:] - x[:, :-1] ** 2) ** 2 + (1.0 - x[:, :-1]) ** 2, axis=1)


def griewank(x):
    i = np.sqrt(np.arange(1, x.shape[1] + 1))
    return 1.0 + np.sum(x**2, axis=1) / 4000.0 - np.prod(np.cos(x / i), axis=1)


@pytest.mark.parametrize("function, box, where", [
    (rosenbrock, (-5.0, 10.0), 1.0),     # a long curved valley
    (griewank, (-600.0, 600.0), 0.0),    # many local minima around the global one
])
@pytest.mark.parametrize("seed", [1, 2])
def test_finds_the_known_minimum_in_ten_dimensions(function, box, where, seed):
    calls = []

    def counted(x):
        calls.append(x.shape[0])
        return function(x)

    r = sce.minimize(counted, [box] * 10, complexes=10, max_evaluations=60000, tol=1e-9, kstop=10, peps=1e-6,
                     seed=seed)
    assert r.fun < 1e-6
    assert np.max(np.abs(r.x - where)) < 1e-3
    assert r.nfev == sum(calls) <= 60000 + 3 * 10 * 21 * 21
    # Trial points of all complexes go together: never more rows than complexes after the first population.
    assert calls[0] == 10 * 21 and max(calls[1:]) <= 10


def test_a_seed_repeats_the_search_and_the_bounds_hold():
    seen = []

    def inside(x):
        seen.append(x.copy())
        return rosenbrock(x)

    box = [(-2.0, 3.0)] * 4 + [(0.5, 0.7)]
    a = sce.minimize(inside, box, complexes=3, max_evaluations=3000, seed=7)
    points = np.concatenate(seen)
    low, high = np.array(box).T
    assert np.all(points >= low) and np.all(points <= high)
    b = sce.minimize(rosenbrock, box, complexes=3, max_evaluations=3000, seed=7)
    c = sce.minimize(rosenbrock, box, complexes=3, max_evaluations=3000, seed=8)
    assert np.array_equal(a.x, b.x) and a.history == b.history and a.nfev == b.nfev
    assert not np.array_equal(a.x, c.x)


def test_non_finite_values_count_as_worst():
    def holes(x):
        f = rosenbrock(x)
        f[x[:, 0] > 1.5] = np.nan
        return f

    r = sce.minimize(holes, [(-2.0, 2.0)] * 3, complexes=4, max_evaluations=8000, seed=3)
    assert np.isfinite(r.fun) and r.x[0] <= 1.5 and r.fun < 1e-2


@pytest.mark.parametrize("kwargs, message", [
    ({"bounds": [(1.0, 1.0)]}, "below its high"),
    ({"bounds": [(0.0, np.inf)]}, "finite"),
    ({"bounds": [(0.0, 1.0)], "complexes": 0}, "complexes"),
])
def test_bad_settings_are_refused(kwargs, message):
    with pytest.raises(ValueError, match=message):
        sce.minimize(rosenbrock, **kwargs)


@pytest.fixture(scope="module")
def basin():
    return synthetic_basin(years=3, noise=0.05)


def test_calibrating_by_sce_is_repeatable_on_any_thread_count(basin):
    settings = dict(method="sce", complexes=4, max_evaluations=1500, spinup=100, seed=3, progress=None)
    one = calibrate(basin, "kelvora", threads=1, **settings)
    two = calibrate(basin, "kelvora", threads=3, **settings)
    assert one.parameters == two.parameters and one.metrics == two.metrics
    assert 1500 <= one.evaluations < 1500 + 3 * 4 * 29 * 29
    assert one.metrics["calibration"]["NSE"] > 0.7
    assert one.to_dict()["search"]["method"] == "sce"
    assert "SCE-UA" in one.report() and "shuffles" in one.report()


def test_narrowed_bounds_are_searched_and_bad_ones_refused(basin):
    r = calibrate(basin, "kelvora", method="sce", complexes=2, max_evaluations=300, spinup=100, progress=None,
                  bounds={"uzk": (0.2, 0.25), "kroute": (0.5, 0.6)})
    assert 0.2 <= r.parameters["uzk"] <= 0.25 and 0.5 <= r.parameters["kroute"] <= 0.6
    assert r.to_dict()["search"]["bounds"][2] == [0.2, 0.25]
    for bounds, message in [({"uzk": (0.05, 0.5)}, "leave its range 0.1:0.75"),
                            ({"uzk": (0.5, 0.2)}, "low must be below high"),
                            ({"nope": (0, 1)}, "no parameter 'nope'")]:
        with pytest.raises(ValueError, match=message):
            search_bounds("kelvora", bounds)
    with pytest.raises(ValueError, match="no method .newton.; the methods are dds-cma, dds, cma, sce, de"):
        calibrate(basin, "kelvora", method="newton", progress=None)


def test_the_command_calibrates_by_sce_and_refuses_bad_bounds(basin, tmp_path, capsys):
    from catchment import cli
    from catchment.data import write_basin

    path = str(tmp_path / "syn.csv")
    write_basin(path, basin)
    out = tmp_path / "cal"
    code = cli.main(["calibrate", path, "--method", "sce", "--complexes", "2", "--max-runs", "200", "--spinup", "50",
                     "--bounds", "Ks=20:100", "--model", "varnhal", "--out", str(out), "--quiet"])
    assert code == 0
    doc = json.load(open(out / "syn_varnhal.json"))
    assert doc["search"]["method"] == "sce" and doc["search"]["complexes"] == 2
    assert 20 <= doc["parameters"]["Ks"] <= 100
    assert sorted(os.listdir(out)) == ["syn_varnhal.json", "syn_varnhal.png", "syn_varnhal_report.txt",
                                       "syn_varnhal_simulated.csv", "syn_varnhal_simulated.nc"]
    capsys.readouterr()
    bad = tmp_path / "bad"
    assert cli.main(["calibrate", path, "--model", "varnhal", "--bounds", "Ks=5:100", "--out", str(bad)]) == 2
    assert "bounds of Ks 5:100 leave its range 10:300" in capsys.readouterr().err
    assert not bad.exists()
