"""Calibration: small searches on the synthetic catchment."""

import json

import numpy as np
import pytest

from catchment import calibrate as cal
from catchment import models
from catchment.cli import save_calibration
from catchment.synthetic import synthetic_basin


@pytest.fixture(scope="module")
def basin():
    return synthetic_basin(years=3, noise=0.0)


def small(basin, model="kelvora", **kw):
    settings = dict(method="de", popsize=4, maxiter=4, seed=3, progress=None, spinup=200)
    settings.update(kw)
    return cal.calibrate(basin, model, **settings)


def test_a_search_finds_a_good_set_and_reports_both_periods(basin, tmp_path):
    r = small(basin, popsize=5, maxiter=15)
    m = models.get_model("kelvora")
    assert list(r.parameters) == [p.name for p in m.parameters]
    for p in m.parameters:
        assert p.low <= r.parameters[p.name] <= p.high
    assert r.metrics["calibration"]["NSE"] > 0.9 and r.metrics["validation"]["NSE"] > 0.8
    assert r.best == pytest.approx(1 - r.metrics["calibration"]["NSE"], abs=1e-12)
    assert r.evaluations == 5 * 14 * (r.generations + 1) and r.failed == 0
    assert r.simulation.Q.shape == (basin.days,)

    paths = save_calibration(r, basin, str(tmp_path))
    doc = json.loads(open(paths["parameters"]).read())
    assert doc["parameters"] == r.parameters and doc["bounds"]["uztwm"] == [10.0, 150.0]
    assert doc["metrics"]["validation"]["KGE"] == r.metrics["validation"]["KGE"]
    assert open(paths["plot"], "rb").read(8) == b"\x89PNG\r\n\x1a\n"
    text = open(paths["report"]).read()
    assert "calibration" in text and "validation" in text and "kroute" in text


def test_the_thread_count_changes_nothing(basin):
    one = small(basin, threads=1)
    four = small(basin, threads=4)
    assert one.parameters == four.parameters and one.metrics == four.metrics


def test_refused_sets_score_worst_and_the_search_goes_on(basin, monkeypatch):
    m = models.get_model("kelvora")
    fill = m.initial_contents

    def overfull(theta):
        # Sets with uztwm above 80 start with the lower zone overfull.
        c = fill(theta)
        for row, t in zip(np.atleast_2d(c), np.atleast_2d(theta)):
            if t[0] > 80:
                row[2:5] = [t[7] * 2, t[8] * 2, t[9] * 2]
        return c

    monkeypatch.setattr(m, "initial_contents", overfull)
    r = small(basin, popsize=5, maxiter=3)
    assert r.failed > 0
    assert r.parameters["uztwm"] <= 80


def test_varnhal_calibrates_too(basin):
    r = small(basin, "varnhal", popsize=3, maxiter=2)
    assert set(r.parameters) == {"Imax", "Sumax", "Qsmax", "aE", "aF", "aS", "Kf", "Ks"}
    assert np.isfinite(r.metrics["validation"]["NSE"])


def test_objectives():
    obs = np.array([1.0, 2.0, 3.0, 4.0])
    sims = np.array([obs, obs * 2, np.full(4, np.nan)])
    assert cal.objective_values("nse", sims, obs, None)[[0, 2]].tolist() == [0.0, cal.WORST]
    assert cal.objective_values("kge", sims, obs, None)[0] == pytest.approx(0.0)
    assert cal.objective_values("nse+lognse", sims, obs, None)[0] == pytest.approx(0.0)
    with pytest.raises(ValueError, match="objectives are"):
        cal.objective_values("rmse", sims, obs, None)


def test_progress_lines(basin):
    import io

    out = io.StringIO()
    small(basin, progress=out, progress_every=0.0, maxiter=2)
    lines = out.getvalue().splitlines()
    assert lines[0].startswith("calibrating kelvora on basin synthetic-kelvora")
    assert "generation 1/2" in lines[1] and lines[-1].startswith("  done: best 1 - NSE")
