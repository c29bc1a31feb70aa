"""The posterior by emcee: intervals that cover the parameters a synthetic
catchment was made with, a chain too short refused as unconverged, and the
command's outputs."""

import json
import os

import numpy as np
import pytest

from catchment import cli
from catchment.data import write_basin
from catchment.models import get_model
from catchment.synthetic import synthetic_basin
from catchment.uncertainty import box_cox, inverse_box_cox, uncertainty

KELVORA = get_model("kelvora")
TRUTH = dict(zip((p.name for p in KELVORA.parameters), KELVORA.example))
SIGMA = 0.1
FREE = ("uztwm", "pctim", "kroute")
FIXED = {n: v for n, v in TRUTH.items() if n not in FREE}


@pytest.fixture(scope="module")
def basin():
    # The error model the likelihood assumes, so that its intervals can be held to the truth.
    return synthetic_basin(years=2, noise=SIGMA, errors="box-cox", noise_seed=4)


def test_box_cox_round_trip():
    Q = np.array([0.0, 0.01, 1.0, 37.5])
    assert np.allclose(inverse_box_cox(box_cox(Q, 0.02), 0.02), Q)


def test_a_converged_posterior_covers_the_true_parameters(basin):
    r = uncertainty(basin, "kelvora", fixed=FIXED, steps=2600, burn=400, walkers=10, start_runs=1000, draws=150,
                    threads=1, seed=2, moves="de", progress=None)
    assert r.names == list(FREE) + ["sigma"] and r.fixed == FIXED
    assert r.converged, r.verdict
    assert r.steps - r.burn >= 50 * np.max(r.tau)
    assert 0.1 < r.acceptance < 0.7
    truth = dict(TRUTH, sigma=SIGMA)
    inside = [r.table[n]["p05"] <= truth[n] <= r.table[n]["p95"] for n in r.names]
    # 90 % intervals of four quantities: one may miss by chance, the truth never outside the whole posterior.
    assert sum(inside) >= 3, r.report()
    for j, n in enumerate(r.names):
        assert r.samples[:, j].min() <= truth[n] <= r.samples[:, j].max(), n
    # The band holds parameter and error uncertainty: about 90 % of new observations.
    assert 0.8 < r.coverage["validation"] < 0.97
    assert np.all(r.band["p05"] <= r.band["p50"]) and np.all(r.band["p50"] <= r.band["p95"])


def test_a_short_chain_is_not_called_converged(basin):
    r = uncertainty(basin, "kelvora", steps=80, walkers=32, start_runs=300, draws=20, threads=1,
                    spinup=100, progress=None)
    assert not r.converged
    assert "only" in r.verdict and "give --steps" in r.verdict
    assert r.to_dict()["converged"] is False and r.report().startswith(f"kelvora on basin {basin.id}")
    assert "NOT CONVERGED" in r.report()


@pytest.mark.parametrize("kwargs, message", [
    ({"steps": 40}, "too short to judge"),
    ({"steps": 100, "burn": 100}, "burn-in must be shorter"),
    ({"walkers": 15}, "walkers must be even"),
    ({"moves": "gibbs"}, "no moves 'gibbs'"),
    ({"draws": 0}, "at least one draw"),
    ({"fixed": {"kroute": 2.0}}, "leaves its range"),
    ({"fixed": {"nope": 1.0}}, "no parameter 'nope'"),
    ({"bounds": {"lzpk": (0.0, 0.01)}}, "leave its range"),
    ({"budget": -1}, "budget must be 0"),
])
def test_bad_settings_are_refused_before_running(basin, kwargs, message):
    with pytest.raises(ValueError, match=message):
        uncertainty(basin, "kelvora", progress=None, **kwargs)


def test_the_command_marks_an_unconverged_chain(basin, tmp_path, capsys):
    path = str(tmp_path / "syn.csv")
    write_basin(path, basin)
    out = str(tmp_path / "out")
    code = cli.main(["uncertainty", path, "--steps", "80", "--start-runs", "200", "--draws", "20", "--spinup", "50",
                     "--threads", "1", "--out", out, "--bounds", "kroute=0.3:0.8"]
                    + [f"--fix={n}={v}" for n, v in FIXED.items()])
    assert code == cli.NOT_CONVERGED
    captured = capsys.readouterr()
    assert "not converged on basin syn" in captured.err and "NOT CONVERGED" in captured.out
    assert "validation observations" in captured.out
    stem = os.path.join(out, "syn_kelvora")
    doc = json.load(open(stem + "_uncertainty.json"))
    assert doc["converged"] is False and doc["fixed"] == FIXED
    assert doc["priors"]["kroute"] == {"uniform": [0.3, 0.8]} and list(doc["posterior"]) == list(FREE) + ["sigma"]
    assert doc["likelihood"]["lambda"] == 0.25
    table = open(stem + "_uncertainty.csv").read().splitlines()
    assert table[0].startswith("parameter,median,p05,p95") and len(table) == 1 + 4
    assert all(line.endswith(",false") for line in table[1:])
    samples = np.loadtxt(stem + "_posterior.csv", delimiter=",", skiprows=1)
    assert samples.shape == (60 * 10, 4)  # three free and sigma: 10 walkers
    assert len(open(stem + "_band.csv").read().splitlines()) == 1 + basin.days
    import xarray as xr

    with xr.open_dataset(stem + "_band.nc") as band:
        rows = np.genfromtxt(stem + "_band.csv", delimiter=",", names=True, dtype=None, encoding="utf-8")
        assert band["basin_id"].item() == "syn" and band.attrs["converged"] == 0
        for q in ("p05", "p50", "p95"):
            assert np.array_equal(band[q].values, rows[q]) and band[q].attrs["units"] == "mm/day"
    for name in ("_posterior.png", "_band.png", "_uncertainty_report.txt"):
        assert os.path.getsize(stem + name) > 0
    assert not [f for f in os.listdir(out) if ".part" in f]

    assert cli.main(["uncertainty", path, "--out", out, "--fix", "kroute"]) == 2
    assert "NAME=VALUE" in capsys.readouterr().err


def test_one_dask_task_a_basin_gives_what_one_process_gives(basin, tmp_path):
    paths = []
    for k, stop in enumerate((365 + 200, 2 * 365)):
        paths.append(str(tmp_path / f"b{k}.csv"))
        write_basin(paths[-1], basin.slice(0, stop))
    common = (["uncertainty"] + paths + ["--steps", "80", "--start-runs", "100", "--draws", "10", "--spinup", "50",
                                         "--quiet", "--warmup", "100"]
              + [f"--fix={n}={v}" for n, v in FIXED.items()])
    assert cli.main(common + ["--out", str(tmp_path / "here"), "--threads", "1"]) == cli.NOT_CONVERGED
    assert cli.main(common + ["--out", str(tmp_path / "dask"), "--dask", "--workers", "2"]) == cli.NOT_CONVERGED
    for k in range(2):
        name = f"b{k}_kelvora_uncertainty.json"
        here, there = (json.load(open(tmp_path / where / name)) for where in ("here", "dask"))
        here.pop("seconds")
        there.pop("seconds")
        assert here == there and here["basin"] == f"b{k}"
        assert open(tmp_path / "here" / f"b{k}_kelvora_posterior.csv").read() == \
            open(tmp_path / "dask" / f"b{k}_kelvora_posterior.csv").read()
