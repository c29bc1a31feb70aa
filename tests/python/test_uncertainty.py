"""The posterior: run until converged, intervals that cover the parameters
a synthetic catchment was made with, chains stopped at a limit marked so,
a run killed mid-way resumed to the same chains, and the command's
outputs."""

import json
import os
import signal
import subprocess
import sys

import numpy as np
import pytest

from catchment import cli
from catchment.data import write_basin
from catchment.models import get_model
from catchment.synthetic import synthetic_basin
from catchment.uncertainty import _judge, uncertainty
from helpers import killed_after_checkpoints

KELVORA = get_model("kelvora")
TRUTH = dict(zip((p.name for p in KELVORA.parameters), KELVORA.example))
SIGMA = 0.1
FREE = ("uztwm", "pctim", "kroute")
FIXED = {n: v for n, v in TRUTH.items() if n not in FREE}
SMALL = {"fixed": FIXED, "chains": 8, "threads": 1, "draws": 50, "spinup": 100, "progress": None, "start_runs": 400}


@pytest.fixture(scope="module")
def basin():
    # The error model the default likelihood assumes, so that its intervals can be held to the truth.
    return synthetic_basin(years=2, noise=SIGMA, errors="box-cox", noise_seed=4)


def test_the_chains_run_until_converged_and_cover_the_truth(basin):
    r = uncertainty(basin, "kelvora", errors="independent", seed=2, **SMALL)
    assert r.names == list(FREE) + ["sigma"] and r.fixed == FIXED
    assert r.converged and r.stopped_by == "convergence", r.verdict
    assert r.steps - r.burn >= 50 * np.max(r.tau) and np.max(r.rhat) <= 1.1
    truth = dict(TRUTH, sigma=SIGMA)
    inside = [r.table[n]["p05"] <= truth[n] <= r.table[n]["p95"] for n in r.names]
    # 90 % intervals of four quantities: one may miss by chance, the truth never outside the whole posterior.
    assert sum(inside) >= 3, r.report()
    for j, n in enumerate(r.names):
        assert r.samples[:, j].min() <= truth[n] <= r.samples[:, j].max(), n
    # The band holds parameter and error uncertainty: about 90 % of new observations.
    assert 0.8 < r.coverage["validation"] < 0.97
    assert np.all(r.band["p05"] <= r.band["p50"]) and np.all(r.band["p50"] <= r.band["p95"])


@pytest.mark.parametrize("errors, sampler, extra", [
    ("ar1", "dream", ["sigma", "phi"]),
    ("generalized", "dream", ["sigma0", "sigma1", "phi", "beta", "xi"]),
    ("independent", "emcee", ["sigma"]),
])
def test_a_run_stopped_at_its_limit_resumes_to_the_chains_of_one_never_stopped(basin, tmp_path, errors, sampler,
                                                                                extra):
    settings = dict(SMALL, errors=errors, sampler=sampler, start_runs=300)
    path = str(tmp_path / "checkpoint.npz")
    first = uncertainty(basin, "kelvora", max_runs=1500, checkpoint=path, **settings)
    assert not first.converged and first.stopped_by == "max_runs" and "--max-runs" in first.verdict
    assert first.names == list(FREE) + extra and os.path.exists(path)
    # Killed after its last checkpoint, before its results were written: resumed, it ends where it stood.
    again = uncertainty(basin, "kelvora", max_runs=1500, checkpoint=path, resume=True, **settings)
    assert again.steps == first.steps and again.runs == first.runs
    assert np.array_equal(again.samples.view(np.uint64), first.samples.view(np.uint64))
    resumed = uncertainty(basin, "kelvora", max_runs=3000, checkpoint=path, resume=True, **settings)
    whole = uncertainty(basin, "kelvora", max_runs=3000, **settings)
    assert resumed.steps == whole.steps > first.steps and resumed.runs == whole.runs
    assert np.array_equal(resumed.samples.view(np.uint64), whole.samples.view(np.uint64))
    assert resumed.table == whole.table and resumed.coverage == whole.coverage
    with pytest.raises(ValueError, match="seed = 1, this run has 2"):
        uncertainty(basin, "kelvora", max_runs=3000, checkpoint=path, resume=True, **dict(settings, seed=2))


def test_the_chains_are_the_same_whatever_the_threads(basin):
    # The chains sample in two groups whose calls interleave as the threads' timing has it.
    one, three = (uncertainty(basin, "kelvora", max_runs=3000, **dict(SMALL, chains=4, threads=t)) for t in (1, 3))
    assert one.settings["groups"] == 2 and one.steps > 0 and one.runs == three.runs
    assert np.array_equal(one.samples.view(np.uint64), three.samples.view(np.uint64))


def gaussian_chains(steps, on_the_way):
    """Four AR(1) chains of a 3-dimensional standard Gaussian, their first
    ``on_the_way`` steps in a lesser region 6 units off, 150 log units
    below the bulk."""
    rng = np.random.Generator(np.random.PCG64(3))
    chain = np.empty((steps, 4, 3))
    chain[0] = rng.standard_normal((4, 3))
    for t in range(1, steps):
        chain[t] = 0.8 * chain[t - 1] + 0.6 * rng.standard_normal((4, 3))
    logp = -0.5 * np.sum(chain ** 2, axis=2)
    chain[:on_the_way] += 6.0
    logp[:on_the_way] -= 150.0
    return chain, logp


@pytest.mark.parametrize("on_the_way, burn, converged", [
    (0, 2000, True),        # no way there: the first quarter
    (3200, 3200, True),     # found late: the burn-in covers the way, the bulk alone judged
    (6400, 2000, False),    # the latest quarter still on the way: no bulk to judge yet
])
def test_the_burn_in_covers_the_chains_way_to_the_bulk(on_the_way, burn, converged):
    chain, logp = gaussian_chains(8000, on_the_way)
    judged = _judge(chain, logp, 8000, adapt=100)
    assert judged[0] == burn and judged[3] == converged, judged


@pytest.mark.parametrize("kwargs, message", [
    ({"chains": 2}, "at least 3 chains"),
    ({"sampler": "emcee", "chains": 15}, "must be even"),
    ({"sampler": "gibbs"}, "no sampler 'gibbs'"),
    ({"errors": "laplace"}, "no error model 'laplace'"),
    ({"moves": "walk"}, "no moves 'walk'"),
    ({"max_runs": 0}, "run limit must be at least 1"),
    ({"max_seconds": -1}, "time limit must be positive"),
    ({"draws": 0}, "at least one draw"),
    ({"start_runs": -1}, "must be at least 0 for dream"),
    ({"sampler": "emcee", "start_runs": 0}, "must be at least 1 for emcee"),
    ({"max_runs": 5000, "start_runs": 5000}, "leaves no runs after the start's search"),
    ({"fixed": {"kroute": 2.0}}, "leaves its range"),
    ({"fixed": {"nope": 1.0}}, "no parameter 'nope'"),
    ({"bounds": {"lzpk": (0.0, 0.01)}}, "leave its range"),
    ({"budget": -1}, "budget must be 0"),
])
def test_bad_settings_are_refused_before_running(basin, kwargs, message):
    with pytest.raises(ValueError, match=message):
        uncertainty(basin, "kelvora", progress=None, **kwargs)


def test_a_killed_run_resumes_to_the_same_chains(basin, tmp_path, capsys):
    path = str(tmp_path / "syn.csv")
    write_basin(path, basin)
    argv = ["uncertainty", path, "--chains", "8", "--draws", "30", "--spinup", "50", "--threads", "1", "--quiet"] \
        + [f"--fix={n}={v}" for n, v in FIXED.items()]
    killed = str(tmp_path / "killed")
    run = subprocess.run([sys.executable, "-c", killed_after_checkpoints("uncertainty")] + argv + ["--out", killed],
                         capture_output=True, text=True)
    assert run.returncode == -signal.SIGKILL, run.stderr
    stored = os.path.join(killed, "syn_kelvora_uncertainty_checkpoint.npz")
    assert os.path.exists(stored) and not [f for f in os.listdir(killed) if not f.endswith("checkpoint.npz")]

    # Without --resume the stopped run is not overwritten.
    assert cli.main(argv + ["--out", killed]) == 2
    assert "give --resume to continue it" in capsys.readouterr().err
    assert cli.main(argv + ["--out", killed, "--resume"]) == 0
    whole = str(tmp_path / "whole")
    assert cli.main(argv + ["--out", whole]) == 0
    for name in ("syn_kelvora_posterior.csv", "syn_kelvora_band.csv", "syn_kelvora_uncertainty.csv"):
        assert open(os.path.join(killed, name)).read() == open(os.path.join(whole, name)).read(), name
    there, here = (json.load(open(os.path.join(d, "syn_kelvora_uncertainty.json"))) for d in (killed, whole))
    assert there.pop("seconds") > 0 and here.pop("seconds") > 0 and there == here and here["converged"]
    # A converged run leaves nothing to resume.
    assert not os.path.exists(stored)


def test_the_command_marks_chains_stopped_at_a_limit(basin, tmp_path, capsys):
    path = str(tmp_path / "syn.csv")
    write_basin(path, basin)
    out = str(tmp_path / "out")
    argv = ["uncertainty", path, "--max-runs", "800", "--start-runs", "200", "--draws", "20", "--spinup", "50",
            "--threads", "1", "--out", out, "--bounds", "kroute=0.3:0.8", "--errors", "ar1"] \
        + [f"--fix={n}={v}" for n, v in FIXED.items()]
    assert cli.main(argv) == cli.NOT_CONVERGED
    captured = capsys.readouterr()
    assert "not converged on basin syn" in captured.err and "NOT CONVERGED" in captured.out
    assert "validation observations" in captured.out and "DREAM(ZS), 4 chains" in captured.out
    stem = os.path.join(out, "syn_kelvora")
    doc = json.load(open(stem + "_uncertainty.json"))
    assert doc["converged"] is False and doc["stopped_by"] == "max_runs" and doc["fixed"] == FIXED
    assert doc["priors"]["kroute"] == {"uniform": [0.3, 0.8]}
    assert list(doc["posterior"]) == list(FREE) + ["sigma", "phi"] and set(doc["rhat"]) == set(doc["posterior"])
    assert doc["likelihood"]["errors"] == "ar1" and doc["chain"]["sampler"] == "dream"
    table = open(stem + "_uncertainty.csv").read().splitlines()
    assert table[0].startswith("parameter,median,p05,p95,tau_steps,rhat") and len(table) == 1 + 5
    assert all(line.endswith(",false") for line in table[1:])
    assert np.loadtxt(stem + "_posterior.csv", delimiter=",", skiprows=1).shape[1] == 5
    assert len(open(stem + "_band.csv").read().splitlines()) == 1 + basin.days
    import xarray as xr

    with xr.open_dataset(stem + "_band.nc") as band:
        rows = np.genfromtxt(stem + "_band.csv", delimiter=",", names=True, dtype=None, encoding="utf-8")
        assert band["basin_id"].item() == "syn" and band.attrs["converged"] == 0
        for q in ("p05", "p50", "p95"):
            assert np.array_equal(band[q].values, rows[q]) and band[q].attrs["units"] == "mm/day"
    for name in ("_posterior.png", "_band.png", "_uncertainty_report.txt"):
        assert os.path.getsize(stem + name) > 0
    assert os.path.exists(stem + "_uncertainty_checkpoint.npz")
    assert not [f for f in os.listdir(out) if ".part" in f]

    blocker = tmp_path / "a_file"
    blocker.write_text("")
    for bad, message in ([["--fix", "kroute"], "NAME=VALUE"], [["--max-minutes", "0"], "--max-minutes 0 is out of range"],
                         [["--out", str(blocker / "out")], "cannot be made"]):
        assert cli.main(["uncertainty", path, "--out", str(tmp_path / "bad")] + bad) == 2
        assert message in capsys.readouterr().err
    # A checkpoint cut short, or not one at all, is refused with its name and the way out.
    with open(stem + "_uncertainty_checkpoint.npz", "r+b") as f:
        f.truncate(100)
    assert cli.main(argv + ["--resume"]) == 2
    assert "is not a checkpoint this program wrote" in capsys.readouterr().err


def test_one_dask_task_a_basin_gives_what_one_process_gives(basin, tmp_path):
    paths = []
    for k, stop in enumerate((365 + 200, 2 * 365)):
        paths.append(str(tmp_path / f"b{k}.csv"))
        write_basin(paths[-1], basin.slice(0, stop))
    common = (["uncertainty"] + paths + ["--max-runs", "600", "--start-runs", "100", "--draws", "10", "--spinup", "50",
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
