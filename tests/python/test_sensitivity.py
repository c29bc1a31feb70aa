"""Sobol indices: the estimators against the Ishigami function's closed
form, then on a model, through the command line too."""

import json
import os

import numpy as np
import pytest

from catchment import cli
from catchment.data import write_basin
from catchment.sensitivity import saltelli_sample, sensitivity, sobol_indices
from catchment.synthetic import synthetic_basin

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
    r = sensitivity(basin, "kelvora", n=128, spinup=100, bootstrap=200, progress=None, threads=2, chunk=700)
    k = 14
    assert r.runs == 128 * (k + 2) and r.failed == 0
    names = r.parameters
    for out in ("NSE", "KGE", "volume"):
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
    settings = dict(n=8, spinup=30, bootstrap=0, progress=None, threads=2, bounds={"Imax": (0.1, 2.0)})
    stopped = sensitivity(basin, "varnhal", budget=300, **settings)
    free = sensitivity(basin, "varnhal", budget=0, **settings)
    assert free.over_budget == 0 and 0 < stopped.over_budget <= stopped.failed
    assert stopped.indices["NSE"]["rows"] < free.indices["NSE"]["rows"] == 8
    assert stopped.to_dict()["over_budget"] == stopped.over_budget and stopped.settings["budget"] == 300
    assert "over the cost budget" in stopped.report()


def test_the_command_writes_all_outputs_or_none(basin, tmp_path, capsys):
    path = str(tmp_path / "syn.csv")
    write_basin(path, basin)
    out = str(tmp_path / "out")
    code = cli.main(["sensitivity", path, "--model", "kelvora", "--samples", "32", "--bootstrap", "50",
                     "--spinup", "50", "--threads", "2", "--out", out, "--bounds", "uzk=0.2:0.4"])
    assert code == 0
    files = sorted(os.listdir(out))
    assert files == ["syn_kelvora_sensitivity.csv", "syn_kelvora_sensitivity.json", "syn_kelvora_sensitivity.png",
                     "syn_kelvora_sensitivity_report.txt"]
    doc = json.load(open(os.path.join(out, "syn_kelvora_sensitivity.json")))
    assert doc["runs"] == 32 * 16 and doc["bounds"]["uzk"] == [0.2, 0.4]
    assert set(doc["indices"]) == {"NSE", "KGE", "volume"} and "kroute" in doc["indices"]["NSE"]
    assert "by total effect" in capsys.readouterr().out

    for argv, message in [(["--bounds", "uzk=0.01:0.4"], "leave its range"),
                          (["--samples", "100"], "power of two"),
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
    common = ["sensitivity"] + paths + ["--samples", "16", "--bootstrap", "20", "--spinup", "50", "--quiet"]
    assert cli.main(common + ["--out", str(tmp_path / "here"), "--threads", "2"]) == 0
    assert cli.main(common + ["--out", str(tmp_path / "dask"), "--dask", "--workers", "2", "--threads", "1"]) == 0
    for k in range(2):
        name = f"b{k}_kelvora_sensitivity.json"
        here = _without_times(json.load(open(tmp_path / "here" / name)))
        there = _without_times(json.load(open(tmp_path / "dask" / name)))
        assert here == there and here["basin"] == f"b{k}"
