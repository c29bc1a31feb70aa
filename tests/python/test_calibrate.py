"""Calibration: small searches on the synthetic catchment."""

import dataclasses
import io
import json
import re

import numpy as np
import pytest

from catchment import calibrate as cal
from catchment import checkpoint, models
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


# (settings, why the search ended): each method's ways to stop.
STOPS = [
    (dict(method="de", maxiter=2), "generation limit"),
    (dict(method="de", maxiter=50, tol=1e6), "converged"),
    (dict(method="sce", complexes=2, max_evaluations=100), "run limit"),
    (dict(method="sce", complexes=2, maxiter=2, max_evaluations=10 ** 6), "shuffle limit"),
    (dict(method="sce", complexes=2, tol=1e6, maxiter=50, max_evaluations=10 ** 6), "converged"),
    (dict(method="dds", max_evaluations=200), "run limit"),
    (dict(method="cma", max_evaluations=200), "run limit"),
    (dict(method="dds-cma", max_evaluations=300), "run limit"),
]


@pytest.mark.parametrize("settings, why", STOPS, ids=[f"{s['method']} {w}" for s, w in STOPS])
def test_the_result_says_why_the_search_stopped(basin, tmp_path, settings, why):
    r = small(basin, **settings)
    assert r.stopped == why
    paths = save_calibration(r, basin, str(tmp_path))
    assert json.loads(open(paths["parameters"]).read())["search"]["stopped"] == why
    assert f"the search stopped: {why} (" in open(paths["report"]).read()


def test_parameters_at_a_bound_are_flagged(basin, tmp_path):
    """Within 1 % of the searched range's width of an end; the advice
    depends on whether --bounds narrowed that end."""
    r = small(basin, maxiter=1)
    m = models.get_model("kelvora")
    middle = {p.name: (p.low + p.high) / 2 for p in m.parameters}
    whole = [[p.low, p.high] for p in m.parameters]
    narrowed = [list(b) if p.name != "uzk" else [0.2, 0.5] for p, b in zip(m.parameters, whole)]
    cases = [  # (searched bounds, lztwm, uzk, flags expected)
        (whole, 496.0, 0.4, [("lztwm", "lztwm 496 is at its upper bound 500, the end of its range: the best fit may "
                                       "lie beyond what the model allows; doubt it")]),
        (whole, 10 + 0.0099 * 490, 0.4, [("lztwm", None)]),
        (whole, 500 - 0.0101 * 490, 0.4, []),
        (narrowed, 250.0, 0.4985, [("uzk", "uzk 0.4985 is at its upper bound 0.5: widen --bounds uzk=0.2:0.75 "
                                           "(its whole range)")]),
        (narrowed, 250.0, 0.2, [("uzk", "uzk 0.2 is at its lower bound 0.2: widen --bounds uzk=0.1:0.5 "
                                        "(its whole range)")]),
        (narrowed, 250.0, 0.49, []),
    ]
    for bounds, lztwm, uzk, expected in cases:
        at = dataclasses.replace(r, parameters=dict(middle, lztwm=lztwm, uzk=uzk), settings=dict(r.settings,
                                                                                                  bounds=bounds))
        got = at.at_bounds()
        assert [f["parameter"] for f in got] == [name for name, _ in expected], (lztwm, uzk)
        for f, (_, message) in zip(got, expected):
            assert message is None or f["message"] == message
    paths = save_calibration(at, basin, str(tmp_path))
    doc = json.loads(open(paths["parameters"]).read())
    assert doc["at_bounds"] == []
    at = dataclasses.replace(at, parameters=dict(middle, uzk=0.2))
    paths = save_calibration(at, basin, str(tmp_path))
    assert json.loads(open(paths["parameters"]).read())["at_bounds"][0]["limit"] == 0.2
    assert "at a bound: uzk 0.2 is at its lower bound 0.2: widen" in open(paths["report"]).read()


# Each method, stopped at its third checkpoint and resumed.
RESUMED = [
    dict(method="dds-cma", max_evaluations=1200),
    dict(method="dds", max_evaluations=800),
    dict(method="cma", max_evaluations=800),
    dict(method="sce", complexes=2, max_evaluations=600),
    dict(method="de", popsize=4, maxiter=5),
]


def same_result(a, b):
    bits = [np.float64(a.parameters[n]).view(np.uint64) == np.float64(b.parameters[n]).view(np.uint64)
            for n in a.parameters]
    return all(bits) and all(getattr(a, f) == getattr(b, f) for f in (
        "best", "evaluations", "failed", "warned", "generations", "message", "metrics", "stopped"))


@pytest.mark.parametrize("settings", RESUMED, ids=[s["method"] for s in RESUMED])
def test_a_stopped_search_resumes_to_the_result_of_one_never_stopped(basin, tmp_path, monkeypatch, settings):
    whole = small(basin, threads=2, **settings)
    path = str(tmp_path / "checkpoint.npz")
    save, saved = checkpoint.save, []

    def save_then_stop(*args, **kwargs):
        save(*args, **kwargs)
        saved.append(1)
        if len(saved) == 3:
            raise KeyboardInterrupt

    monkeypatch.setattr(checkpoint, "save", save_then_stop)
    with pytest.raises(KeyboardInterrupt):
        small(basin, threads=2, checkpoint=path, checkpoint_every=0.0, **settings)
    monkeypatch.undo()
    out = io.StringIO()
    resumed = small(basin, threads=1, checkpoint=path, resume=True, progress=out, **settings)
    taken = int(re.search(r"its (\d+) runs are taken from it", out.getvalue()).group(1))
    assert 0 < taken < whole.evaluations
    assert same_result(resumed, whole)
    assert resumed.seconds > 0


def test_a_checkpoint_of_other_settings_or_of_something_else_is_refused(basin, tmp_path):
    path = tmp_path / "checkpoint.npz"
    settings = dict(method="sce", complexes=2, max_evaluations=300)
    whole = small(basin, checkpoint=str(path), **settings)
    # A finished search's checkpoint (its results lost, say) gives them again without a run.
    out = io.StringIO()
    again = small(basin, checkpoint=str(path), resume=True, progress=out, **settings)
    assert same_result(again, whole) and f"its {whole.evaluations} runs are taken" in out.getvalue()
    for other, named in ((dict(seed=4), "seed = 3, this run has 4"), (dict(complexes=3), "complexes"),
                         (dict(objective="kge"), "objective"), (dict(spinup=100), "spinup")):
        with pytest.raises(checkpoint.CheckpointError, match=named):
            small(basin, checkpoint=str(path), resume=True, **dict(settings, **other))
    with pytest.raises(checkpoint.CheckpointError, match="data_sha256"):
        small(synthetic_basin(years=3, noise=0.01), checkpoint=str(path), resume=True, **settings)
    path.write_bytes(b"not a checkpoint")
    with pytest.raises(checkpoint.CheckpointError, match="is not a checkpoint this program wrote"):
        small(basin, checkpoint=str(path), resume=True, **settings)
