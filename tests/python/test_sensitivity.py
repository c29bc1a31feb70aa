"""Sobol indices: the estimators and their intervals against the Ishigami
function's closed form, Morris screening against functions whose effects
are known, then both on a model, through the command line too."""

import json
import os
import signal

import numpy as np
import pytest
from scipy.stats import qmc

from catchment import cli
from catchment.data import write_basin
from catchment import morris
from catchment.sensitivity import saltelli_sample, screening, sensitivity, sobol_indices
from catchment.synthetic import synthetic_basin
from helpers import Stopped, signal_inside_a_callback, stopping

ISHIGAMI_FIRST = (0.3139, 0.4424, 0.0)
ISHIGAMI_TOTAL = (0.5576, 0.4424, 0.2437)


def ishigami(x, a=7.0, b=0.1):
    return np.sin(x[..., 0]) + a * np.sin(x[..., 1]) ** 2 + b * x[..., 2] ** 4 * np.sin(x[..., 0])


# An offset changes no index; far from zero it must not blur them either (as a flow volume in mm is).
@pytest.mark.parametrize("seed, offset", [(1, 0.0), (2, 0.0), (1, 1000.0)])
def test_ishigami_indices_match_the_closed_form(seed, offset):
    A, B, AB = saltelli_sample([(-np.pi, np.pi)] * 3, 2**13, seed=seed)
    r = sobol_indices(ishigami(A) + offset, ishigami(B) + offset, ishigami(AB) + offset, bootstrap=300, level=0.99,
                      seed=seed)
    assert np.allclose(r["first"], ISHIGAMI_FIRST, atol=0.02)
    assert np.allclose(r["total"], ISHIGAMI_TOTAL, atol=0.02)
    for key, truth in (("first", ISHIGAMI_FIRST), ("total", ISHIGAMI_TOTAL)):
        assert np.all(r[f"{key}_low"] <= np.array(truth) + 0.005)
        assert np.all(np.array(truth) - 0.005 <= r[f"{key}_high"])
        assert np.all(r[f"{key}_high"] - r[f"{key}_low"] < 0.1)


def test_intervals_from_replicates_hold_the_closed_form_as_often_as_they_say():
    # 20 seeds of 16 replicates of 64 points: the 90 % intervals of the six indices should hold the
    # truth about 90 % of the time, and be about as wide as the estimates spread from seed to seed.
    truth = np.concatenate([ISHIGAMI_FIRST, ISHIGAMI_TOTAL])
    estimates, held, widths = [], [], []
    for seed in range(20):
        A, B, AB = saltelli_sample([(-np.pi, np.pi)] * 3, 1024, seed=seed, replicates=16)
        r = sobol_indices(ishigami(A), ishigami(B), ishigami(AB), replicates=16, seed=seed)
        low = np.concatenate([r["first_low"], r["total_low"]])
        high = np.concatenate([r["first_high"], r["total_high"]])
        estimates.append(np.concatenate([r["first"], r["total"]]))
        held.append((low <= truth) & (truth <= high))
        widths.append(high - low)
    assert 0.8 <= np.mean(held) <= 0.98
    spread = 2 * 1.645 * np.std(estimates, axis=0, ddof=1)
    assert np.all((0.5 < np.mean(widths, axis=0) / spread) & (np.mean(widths, axis=0) / spread < 2.0))
    with pytest.raises(ValueError, match="replicates of a power of two"):
        saltelli_sample([(0, 1)] * 3, 1024, replicates=3)


def test_the_sample_swaps_one_column_and_stays_in_bounds():
    box = [(0.0, 1.0), (10.0, 20.0), (-5.0, -4.0)]
    A, B, AB = saltelli_sample(box, 64, seed=3)
    low, high = np.array(box).T
    assert A.shape == B.shape == (64, 3) and AB.shape == (3, 64, 3)
    assert np.all((A >= low) & (A <= high)) and np.all((B >= low) & (B <= high))
    for i in range(3):
        others = [j for j in range(3) if j != i]
        assert np.array_equal(AB[i][:, i], B[:, i]) and np.array_equal(AB[i][:, others], A[:, others])
    assert np.array_equal(saltelli_sample(box, 64, seed=3)[0], A)
    with pytest.raises(ValueError, match="power of two"):
        saltelli_sample(box, 100)


def test_a_signal_landing_in_the_sobol_engines_set_up_is_not_lost(monkeypatch):
    """SciPy's Sobol engine fills its direction numbers in a Cython function
    that drops any exception raised in it: a SIGTERM whose handler raised
    there must still stop the study."""
    real = qmc.Sobol

    def interrupted(*args, **kwargs):
        signal_inside_a_callback()
        return real(*args, **kwargs)

    monkeypatch.setattr(qmc, "Sobol", interrupted)
    previous = signal.signal(signal.SIGTERM, stopping)
    try:
        with pytest.raises(Stopped):
            saltelli_sample([(0.0, 1.0)] * 3, 64)
    finally:
        signal.signal(signal.SIGTERM, previous)


def test_rows_with_failed_runs_are_left_out():
    A, B, AB = saltelli_sample([(-np.pi, np.pi)] * 3, 2**10, seed=1)
    fA, fB, fAB = ishigami(A), ishigami(B), ishigami(AB)
    clean = sobol_indices(fA, fB, fAB, bootstrap=0)
    fA[5], fAB[2, 7] = np.nan, np.nan
    holed = sobol_indices(fA, fB, fAB, bootstrap=0)
    assert holed["rows"] == 2**10 - 2 and clean["rows"] == 2**10
    assert np.allclose(holed["first"], clean["first"], atol=0.02)
    with pytest.raises(ValueError, match="does not vary"):
        sobol_indices(np.ones(8), np.ones(8), np.ones((2, 8)), bootstrap=0)


@pytest.fixture(scope="module")
def basin():
    return synthetic_basin(years=3, noise=0.05)


def test_kelvora_indices_on_a_synthetic_basin(basin):
    r = sensitivity(basin, "kelvora", n=128, spinup=100, progress=None, threads=2, chunk=700)
    k = 14
    assert r.runs == 128 * (k + 2) and r.failed == 0
    names = r.parameters
    assert list(r.indices) == ["NNSE", "KGE", "volume"] and r.settings["replicates"] == 16
    for out in ("NNSE", "KGE", "volume"):
        ix = r.indices[out]
        assert ix["first"].shape == (k,) and np.all(ix["total"] > -0.05)
        assert np.all(ix["first_low"] <= ix["first_high"])
    volume = r.indices["volume"]
    # Routing delays water but neither makes nor loses it: no say in the volume.
    assert volume["total"][names.index("kroute")] < 0.01
    # The volume is set by how much the soil evaporates: the tension-water capacities lead.
    assert {names[j] for j in np.argsort(-volume["total"])[:3]} & {"uztwm", "lztwm"}


def test_members_over_the_cost_budget_leave_their_rows_out(basin):
    # Interception capacities of a few tenths of a millimetre take hundreds
    # of trial steps a day; the budget stops some of them.
    settings = dict(n=8, spinup=30, bootstrap=0, intervals="bootstrap", progress=None, threads=2,
                    bounds={"Imax": (0.1, 2.0)})
    stopped = sensitivity(basin, "varnhal", budget=300, **settings)
    free = sensitivity(basin, "varnhal", budget=0, **settings)
    assert free.over_budget == 0 and 0 < stopped.over_budget <= stopped.failed
    assert stopped.indices["NNSE"]["rows"] < free.indices["NNSE"]["rows"] == 8
    assert stopped.to_dict()["over_budget"] == stopped.over_budget and stopped.settings["budget"] == 300
    assert "over the cost budget" in stopped.report()


def test_the_command_writes_all_outputs_or_none(basin, tmp_path, capsys):
    path = str(tmp_path / "syn.csv")
    write_basin(path, basin)
    out = str(tmp_path / "out")
    code = cli.main(["sensitivity", path, "--model", "kelvora", "--samples", "32", "--intervals", "bootstrap",
                     "--bootstrap", "50",
                     "--spinup", "50", "--threads", "2", "--out", out, "--bounds", "uzk=0.2:0.4"])
    assert code == 0
    files = sorted(os.listdir(out))
    assert files == ["syn_kelvora_sensitivity.csv", "syn_kelvora_sensitivity.json", "syn_kelvora_sensitivity.png",
                     "syn_kelvora_sensitivity_report.txt"]
    doc = json.load(open(os.path.join(out, "syn_kelvora_sensitivity.json")))
    assert doc["runs"] == 32 * 16 and doc["bounds"]["uzk"] == [0.2, 0.4] and doc["intervals"] == "bootstrap"
    assert set(doc["indices"]) == {"NNSE", "KGE", "volume"} and "kroute" in doc["indices"]["NNSE"]
    assert "by total effect" in capsys.readouterr().out

    code = cli.main(["sensitivity", path, "--method", "morris", "--trajectories", "6", "--spinup", "50",
                     "--threads", "2", "--out", out, "--outputs", "NSE,volume"])
    assert code == 0 and "by mu*" in capsys.readouterr().out
    doc = json.load(open(os.path.join(out, "syn_kelvora_morris.json")))
    assert doc["method"] == "morris" and doc["runs"] == 6 * 15 and set(doc["effects"]) == {"NSE", "volume"}
    assert set(doc["effects"]["NSE"]["uzk"]) == {"mu_star", "mu", "sigma"}
    assert len(open(os.path.join(out, "syn_kelvora_morris.csv")).read().splitlines()) == 1 + 2 * 14

    blocker = tmp_path / "a_file"
    blocker.write_text("")
    for argv, message in [(["--bounds", "uzk=0.01:0.4"], "leave its range"),
                          (["--out", str(blocker / "out")], "cannot be made"),
                          (["--samples", "100"], "power of two"),
                          (["--outputs", "NSE,RMSE"], "no output RMSE"),
                          (["--method", "morris", "--levels", "3"], "--levels 3 is out of range"),
                          (["--bounds", "uzk0.2"], "NAME=LOW:HIGH")]:
        bad = str(tmp_path / "bad")
        assert cli.main(["sensitivity", path, "--out", bad, "--spinup", "50"] + argv) == 2
        assert message in capsys.readouterr().err
        assert not os.path.exists(bad) or os.listdir(bad) == []


def _without_times(doc):
    doc.pop("seconds", None)
    return doc


def test_one_dask_task_a_basin_gives_what_one_process_gives(basin, tmp_path):
    paths = []
    for k, stop in enumerate((2 * 365, 3 * 365)):
        paths.append(str(tmp_path / f"b{k}.csv"))
        write_basin(paths[-1], basin.slice(0, stop))
    common = ["sensitivity"] + paths + ["--samples", "16", "--replicates", "4", "--spinup", "50", "--quiet"]
    assert cli.main(common + ["--out", str(tmp_path / "here"), "--threads", "2"]) == 0
    assert cli.main(common + ["--out", str(tmp_path / "dask"), "--dask", "--workers", "2", "--threads", "1"]) == 0
    for k in range(2):
        name = f"b{k}_kelvora_sensitivity.json"
        here = _without_times(json.load(open(tmp_path / "here" / name)))
        there = _without_times(json.load(open(tmp_path / "dask" / name)))
        assert here == there and here["basin"] == f"b{k}"


def linear_with_interaction(x):
    # Effects per whole range: 3 and -2 everywhere, none at all, and x3 and x4 through each other.
    return 3 * x[..., 0] - 2 * x[..., 1] + 0 * x[..., 2] + x[..., 3] * x[..., 4]


def test_morris_effects_of_a_function_whose_screening_is_known():
    points, order = morris.trajectories(5, r=30, levels=4, seed=2)
    ef = morris.elementary_effects(points, order, linear_with_interaction(points))
    assert np.allclose(ef["mu_star"][:3], [3, 2, 0]) and np.allclose(ef["mu"][:3], [3, -2, 0])
    assert np.allclose(ef["sigma"][:3], 0, atol=1e-12)
    # The interacting pair: each one's effect is the other's level, from 0 to 1.
    assert np.all((0.2 < ef["mu_star"][3:]) & (ef["mu_star"][3:] < 0.8)) and np.all(ef["sigma"][3:] > 0.1)
    assert list(np.argsort(-ef["mu_star"])[:2]) == [0, 1] and np.argmin(ef["mu_star"]) == 2


def test_sobols_g_function_screens_in_the_order_of_its_weights():
    # g = prod (|4 x - 2| + a) / (1 + a): the smaller a, the more the parameter matters.
    a = np.array([0.0, 1.0, 4.5, 9.0, 99.0, 99.0])
    points, order = morris.trajectories(6, r=40, seed=3)
    g = np.prod((np.abs(4 * points - 2) + a) / (1 + a), axis=-1)
    mu_star = morris.elementary_effects(points, order, g)["mu_star"]
    assert list(np.argsort(-mu_star)[:4]) == [0, 1, 2, 3] and np.all(mu_star[4:] < 0.1 * mu_star[0])


def test_the_trajectories_move_one_parameter_at_a_time_and_spread_out():
    points, order = morris.trajectories(4, r=10, levels=6, candidates=100, seed=1)
    assert points.shape == (10, 5, 4) and np.all((points >= 0) & (points <= 1))
    grid = points * 5
    assert np.allclose(grid, np.round(grid))
    steps = np.diff(points, axis=1)
    assert np.all(np.count_nonzero(steps, axis=2) == 1)
    assert np.allclose(np.abs(steps).sum(axis=2), 6 / 10)          # Delta = p / (2 (p - 1))
    assert all(sorted(o) == [0, 1, 2, 3] for o in order)
    assert np.array_equal(np.argmax(np.abs(steps), axis=2), order)
    # Campolongo's choice spreads farther than ten candidates taken as they come.
    chosen = np.sum(morris._pair_distances(points) ** 2)
    rng = np.random.Generator(np.random.PCG64(1))
    first = np.stack([morris._trajectory(rng, 4, 6)[0] for _ in range(10)])
    assert chosen > np.sum(morris._pair_distances(first) ** 2)
    for kwargs, message in [({"r": 1}, "at least 2 trajectories"), ({"levels": 5}, "even"),
                            ({"r": 10, "candidates": 5}, "at least the trajectories")]:
        with pytest.raises(ValueError, match=message):
            morris.trajectories(4, **kwargs)


def test_morris_screening_of_kelvora(basin):
    r = screening(basin, "kelvora", trajectories=20, spinup=100, progress=None, threads=2)
    names = r.parameters
    assert r.runs == 20 * 15 and r.failed == 0
    volume = r.effects["volume"]["mu_star"]
    # Routing delays water but neither makes nor loses it; the tension-water capacities lead.
    assert volume[names.index("kroute")] < 0.1 * volume.max()
    assert {names[j] for j in np.argsort(-volume)[:3]} & {"uztwm", "lztwm"}
    assert "by mu*" in r.report() and r.to_dict()["method"] == "morris"
