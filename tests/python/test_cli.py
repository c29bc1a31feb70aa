"""The command line, as a user runs it."""

import csv
import json
import os
import subprocess
import sys

import pytest

from catchment.data import write_basin
from catchment.synthetic import synthetic_basin
from helpers import basin_file


PACKAGE_PATH = os.path.dirname(os.path.dirname(os.path.abspath(__import__("catchment").__file__)))


def catchment(*args, cwd=None):
    env = dict(os.environ, PYTHONPATH=PACKAGE_PATH)
    return subprocess.run([sys.executable, "-m", "catchment", *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, env=env, timeout=600)


@pytest.fixture(scope="module")
def basin_csv(tmp_path_factory):
    path = tmp_path_factory.mktemp("basin") / "41.csv"
    write_basin(str(path), synthetic_basin(years=3))
    return path


def test_calibrate_then_run_with_the_parameters_it_wrote(basin_csv, tmp_path):
    c = catchment("calibrate", basin_csv, "--method", "de", "--maxiter", 3, "--popsize", 3, "--spinup", 100,
                  "--out", tmp_path / "cal")
    assert c.returncode == 0, c.stderr
    assert "generation 1/3" in c.stderr and "validation" in c.stdout
    files = sorted(os.listdir(tmp_path / "cal"))
    assert files == ["41_kelvora.json", "41_kelvora.png", "41_kelvora_report.txt", "41_kelvora_simulated.csv",
                     "41_kelvora_simulated.nc"]
    doc = json.loads((tmp_path / "cal" / "41_kelvora.json").read_text())

    r = catchment("run", basin_csv, tmp_path / "cal" / "41_kelvora.json", "--spinup", 100,
                  "--out", tmp_path / "run.csv", "--plot", tmp_path / "run.png")
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "run.png").read_bytes()[:4] == b"\x89PNG"
    with open(tmp_path / "run.csv") as f:
        rows = list(csv.DictReader(f))
    assert list(rows[0])[:5] == ["date", "P", "Ep", "Q_obs", "Q_sim"] and "lzfpc" in rows[0]
    with open(tmp_path / "cal" / "41_kelvora_simulated.csv") as f:
        calibrated = list(csv.DictReader(f))
    # The same parameters, the same run, to the last digit.
    assert [row["Q_sim"] for row in rows] == [row["Q_sim"] for row in calibrated]
    nse = doc["metrics"]["validation"]["NSE"]
    assert f"{nse:.3f}" in r.stdout


def test_run_takes_a_plain_parameter_file(basin_csv, tmp_path):
    params = {"Imax": 2, "Sumax": 250, "Qsmax": 2.5, "aE": 2.5, "aF": -1.5, "aS": 3, "Kf": 3, "Ks": 60}
    (tmp_path / "v.json").write_text(json.dumps(params))
    r = catchment("run", basin_csv, tmp_path / "v.json", "--model", "varnhal", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "41_varnhal_simulated.csv").exists()


def test_clear_errors(basin_csv, tmp_path):
    bad_column = tmp_path / "bad.csv"
    bad_column.write_text("year,month,day,P,Ep,Flow\n2000,1,1,1,1,1\n")
    (tmp_path / "few.json").write_text(json.dumps({"model": "varnhal", "parameters": {"Imax": 1}}))
    (tmp_path / "x.json").write_text("{not json")
    cases = [
        (["calibrate", tmp_path / "missing.csv"], "basin file not found: "),
        (["calibrate", bad_column], "no column 'Q'"),
        (["run", basin_csv, tmp_path / "missing.json"], "parameter file not found"),
        (["run", basin_csv, tmp_path / "few.json"], "varnhal parameters: missing Sumax"),
        (["run", basin_csv, tmp_path / "x.json", "--model", "kelvora"], "not JSON"),
        (["calibrate", basin_csv, "--calibration", "1990:1991"], "calibration period 1990-01-01 to 1991-12-31 has no day"),
    ]
    gap = basin_file(322) if os.environ.get("CATCHMENT_DATA") else None
    if gap:
        cases.append((["calibrate", gap], "366 days missing between 1995-09-30"))
    for args, words in cases:
        r = catchment(*args)
        assert r.returncode == 2, (args, r.stdout, r.stderr)
        assert words in r.stderr, (args, r.stderr)
        assert "Traceback" not in r.stderr


def test_bench_points_to_the_benchmarks():
    r = catchment("bench")
    assert r.returncode == 0 and "ensemble_scaling.py" in r.stdout
    script = [w for w in r.stdout.split() if w.endswith("ensemble_scaling.py") and os.path.isabs(w)]
    assert script and os.path.exists(script[0])
