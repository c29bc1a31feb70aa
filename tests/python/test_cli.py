"""The command line, as a user runs it."""

import argparse
import csv
import importlib.util
import json
import os
import re
import signal
import socket
import subprocess
import sys

import numpy as np
import pytest

from catchment.data import write_basin
from catchment.synthetic import synthetic_basin
from helpers import basin_file, killed_after_checkpoints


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
    assert doc["search"]["stopped"] == "generation limit" and "the search stopped: generation limit (" in c.stdout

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


def test_parameters_at_a_bound_are_flagged_in_console_report_and_json(basin_csv, tmp_path, monkeypatch, capsys):
    # Which parameters a short search leaves near a bound moves with the
    # processor (CMA-ES's eigendecompositions take the BLAS kernels' last
    # bits); within a third of their ranges of an end, some of fourteen
    # always are, and show the flags' way to every output.
    from catchment import calibrate, cli

    monkeypatch.setattr(calibrate, "NEAR_BOUND", 0.3)
    assert cli.main(["calibrate", str(basin_csv), "--method", "cma", "--max-runs", "200", "--seed", "3",
                     "--spinup", "100", "--quiet", "--out", str(tmp_path)]) == 0
    console = capsys.readouterr().out
    doc = json.loads((tmp_path / "41_kelvora.json").read_text())
    report = (tmp_path / "41_kelvora_report.txt").read_text()
    assert doc["at_bounds"] and doc["search"]["stopped"] == "run limit"
    for flagged in doc["at_bounds"]:
        assert f"at a bound: {flagged['message']}" in console and f"at a bound: {flagged['message']}" in report


def test_a_run_shows_each_repeated_kernel_line_once_with_its_count(basin_csv, tmp_path):
    from catchment.models import get_model

    params = {p.name: (p.low + p.high) / 2 for p in get_model("kelvora").parameters}
    params["uzk"] = 1.5  # a rate above 1: kelvora says so every sub-step
    (tmp_path / "k.json").write_text(json.dumps({"model": "kelvora", "parameters": params}))
    r = catchment("run", basin_csv, tmp_path / "k.json", "--spinup", 5, "--out", tmp_path / "k.csv")
    assert r.returncode == 0, r.stderr
    assert r.stderr.count("uzk = 1.500000") == 1 and f"uzk = 1.500000 ({4 * (1095 + 5)} times)" in r.stderr


def test_run_takes_a_plain_parameter_file(basin_csv, tmp_path):
    params = {"Imax": 2, "Sumax": 250, "Qsmax": 2.5, "aE": 2.5, "aF": -1.5, "aS": 3, "Kf": 3, "Ks": 60}
    (tmp_path / "v.json").write_text(json.dumps(params))
    r = catchment("run", basin_csv, tmp_path / "v.json", "--model", "varnhal", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "41_varnhal_simulated.csv").exists()


def test_clear_errors(basin_csv, tmp_path):
    """Each bad input is one line on stderr, status 2, before any work: no
    banner, no traceback and nothing written."""
    bad_column = tmp_path / "bad.csv"
    bad_column.write_text("year,month,day,P,Ep,Flow\n2000,1,1,1,1,1\n")
    (tmp_path / "few.json").write_text(json.dumps({"model": "varnhal", "parameters": {"Imax": 1}}))
    (tmp_path / "x.json").write_text("{not json")
    (tmp_path / "k.json").write_text(json.dumps({"model": "varnhal", "parameters": {}}))
    (tmp_path / "binary.csv").write_bytes(bytes(range(256)) * 4)
    (tmp_path / "taken").write_text("")
    out = ["--out", tmp_path / "cal"]
    cases = [
        (["calibrate", tmp_path / "missing.csv"], "basin file not found: "),
        (["calibrate", bad_column], "no column 'Q'"),
        (["run", basin_csv, tmp_path / "missing.json"], "parameter file not found"),
        (["run", basin_csv, tmp_path / "few.json"], "varnhal parameters: missing Sumax"),
        (["run", basin_csv, tmp_path / "x.json", "--model", "kelvora"], "not JSON"),
        (["calibrate", basin_csv, "--calibration", "1990:1991"], "calibration period 1990-01-01 to 1991-12-31 has no day"),
        (["calibrate", tmp_path / "binary.csv"], f"{tmp_path / 'binary.csv'}: not a text CSV file"),
        (["run", basin_csv, tmp_path / "binary.csv", "--model", "kelvora"], f"{tmp_path / 'binary.csv'}: not JSON"),
        (["calibrate", "--dataset", "camels-us", tmp_path, "--basins", tmp_path / "binary.csv"],
         f"--basins {tmp_path / 'binary.csv'}: not a text file of basin ids"),
        (["calibrate", "--dataset", "camels-us", tmp_path, "--resume"],
         "--resume is for basin files: a --dataset run resumes by itself"),
        # Every numeric option against its range, whatever the command.
        (["calibrate", basin_csv, "--max-runs", 0],
         "catchment: --max-runs 0 is out of range: it must be an integer >= 1"),
        (["calibrate", basin_csv, "--max-runs", -5], "--max-runs -5 is out of range: it must be an integer >= 1"),
        (["calibrate", basin_csv, "--max-runs", "many"],
         "--max-runs many is not an integer: it must be an integer >= 1"),
        (["calibrate", basin_csv, "--maxiter", -1], "--maxiter -1 is out of range: it must be an integer >= 1"),
        (["calibrate", basin_csv, "--popsize", 0], "--popsize 0 is out of range"),
        (["calibrate", basin_csv, "--tol", -1], "--tol -1 is out of range: it must be a number >= 0"),
        (["calibrate", basin_csv, "--tol", "nan"], "--tol nan is out of range: it must be a number >= 0"),
        (["calibrate", basin_csv, "--spinup", -1], "--spinup -1 is out of range: it must be an integer >= 0"),
        (["calibrate", basin_csv, "--warmup", -10], "--warmup -10 is out of range: it must be an integer >= 0"),
        (["calibrate", basin_csv, "--workers", 0], "--workers 0 is out of range"),
        (["calibrate", basin_csv, "--threads", 0], "--threads 0 is out of range"),
        (["calibrate", basin_csv, "--complexes", 0], "--complexes 0 is out of range"),
        (["calibrate", basin_csv, "--seed", -1],
         "--seed -1 is out of range: it must be an integer from 0 to 4294967295"),
        (["calibrate", basin_csv, "--seed", 2 ** 32], "--seed 4294967296 is out of range"),
        (["run", basin_csv, tmp_path / "k.json", "--spinup", "1.5"], "--spinup 1.5 is not an integer"),
        (["sensitivity", basin_csv, "--samples", 100], "--samples 100 is out of range: it must be a power of two >= 2"),
        (["sensitivity", basin_csv, "--levels", 3], "--levels 3 is out of range: it must be an even integer >= 2"),
        (["uncertainty", basin_csv, "--max-minutes", 0], "--max-minutes 0 is out of range: it must be a number > 0"),
        # Where the results go, before any work.
        (["calibrate", basin_csv, "--out", tmp_path / "taken"], f"--out {tmp_path / 'taken'} is a file, not a folder"),
        (["calibrate", basin_csv, "--out", tmp_path / "taken" / "cal"], "is a file, so the folder cannot be made"),
        (["run", basin_csv, tmp_path / "k.json", "--plot", "/nonexistent/x.png"],
         "--plot /nonexistent/x.png: the folder /nonexistent does not exist"),
        (["run", basin_csv, tmp_path / "k.json", "--out", tmp_path / "no" / "x.csv"], "does not exist"),
    ]
    gap = basin_file(322) if os.environ.get("CATCHMENT_DATA") else None
    if gap:
        cases.append((["calibrate", gap], "366 days missing between 1995-09-30"))
    if importlib.util.find_spec("distributed"):
        # Nothing listens on a port just freed; the answer comes in seconds, not Dask's 30.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        cases.append((["calibrate", basin_csv, "--scheduler", f"tcp://127.0.0.1:{port}"],
                      f"no Dask scheduler answers at tcp://127.0.0.1:{port} (waited 5 s)"))
    before = sorted(os.listdir(tmp_path))
    for args, words in cases:
        r = catchment(*args, *(out if args[0] != "run" and "--out" not in args else []), cwd=tmp_path)
        assert r.returncode == 2, (args, r.stdout, r.stderr)
        assert words in r.stderr, (args, r.stderr)
        assert len(r.stderr.strip().splitlines()) == 1 and r.stdout == "", (args, r.stdout, r.stderr)
        assert sorted(os.listdir(tmp_path)) == before, args
    # --debug shows where, for a developer.
    r = catchment("calibrate", tmp_path / "binary.csv", "--debug")
    assert r.returncode != 0 and "Traceback" in r.stderr and "not a text CSV file" in r.stderr


def test_every_default_is_in_the_help():
    """An option with a default says it; one chosen for you says how."""
    from catchment.cli import OPTION_RANGES, parser

    p = parser()
    for name, sub in p._subparsers._group_actions[0].choices.items():
        for action in sub._actions:
            if not action.option_strings or action.default in (False, argparse.SUPPRESS):
                continue
            flag = action.option_strings[0]
            if action.default is not None or flag in OPTION_RANGES:
                assert action.help, (name, flag)
                text = " ".join(sub._get_formatter()._expand_help(action).split())
                assert "default" in text, (name, flag, text)
                if action.default is not None:
                    assert str(action.default) in text.partition("default")[2], (name, flag, text)
    r = catchment("calibrate", "--help")
    assert "(default: kelvora)" in r.stdout and "(default: nse)" in r.stdout and "(default: 1)" in r.stdout


@pytest.mark.parametrize("sig, status, word", [(signal.SIGINT, 130, "interrupted"),
                                               (signal.SIGTERM, 143, "terminated")])
def test_a_signal_ends_a_study_with_one_line_and_no_files(basin_csv, tmp_path, sig, status, word):
    out = tmp_path / "cal"
    env = dict(os.environ, PYTHONPATH=PACKAGE_PATH)
    command = [sys.executable, "-m", "catchment", "calibrate", basin_csv, "--spinup", 30, "--threads", 1,
               "--max-runs", 10 ** 8, "--out", out]
    # Ctrl-C reaches the command even where this test runs as a background
    # job (which starts with SIGINT ignored).
    run = subprocess.Popen([str(a) for a in command], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, env=env, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        # The search has started once it has announced itself.
        assert run.stderr.readline().startswith("calibrating kelvora on basin 41")
        run.send_signal(sig)
        rest = run.stderr.read()
        assert run.wait(timeout=300) == status
    finally:
        if run.poll() is None:
            run.kill()
    # No results; the search so far is kept when it had made a call.
    left = os.listdir(out) if out.exists() else []
    assert left in ([], ["41_kelvora_calibration_checkpoint.npz"])
    said = ("nothing written from the unfinished work" if not left else
            f"no results written of the unfinished work; it is kept in {out / left[0]}: --resume continues it")
    assert rest.strip().splitlines()[-1] == f"catchment calibrate: {word}; {said}"
    assert "Traceback" not in rest


@pytest.mark.parametrize("loading", ["catchment.cli", "catchment.uncertainty"])
def test_ctrl_c_while_the_libraries_load_says_one_line(monkeypatch, capsys, loading):
    """Before the command's own handling is in place (NumPy and the rest
    take a second to load: the command line's module, then those its
    options' defaults come from), Ctrl-C still ends with one line, not a
    traceback."""
    import catchment.__main__ as entry

    class Interrupting:
        def find_spec(self, name, path=None, target=None):
            if name == loading:
                raise KeyboardInterrupt
            return None

    monkeypatch.delitem(sys.modules, loading, raising=False)
    monkeypatch.setattr(sys, "meta_path", [Interrupting(), *sys.meta_path])
    assert entry.main(["calibrate", "x.csv"]) == 130
    assert capsys.readouterr().err == "catchment: interrupted; nothing written from the unfinished work\n"


def test_a_killed_calibration_resumes_to_the_same_result(basin_csv, tmp_path):
    argv = ["calibrate", basin_csv, "--max-runs", 1500, "--spinup", 50, "--threads", 2, "--quiet"]
    killed = tmp_path / "killed"
    env = dict(os.environ, PYTHONPATH=PACKAGE_PATH)
    script = killed_after_checkpoints("calibrate")
    run = subprocess.run([sys.executable, "-c", script, *map(str, argv), "--out", killed], capture_output=True,
                         text=True, env=env, timeout=600)
    assert run.returncode == -signal.SIGKILL, run.stderr
    assert os.listdir(killed) == ["41_kelvora_calibration_checkpoint.npz"]

    # Without --resume the stopped run is not overwritten.
    again = catchment(*argv, "--out", killed)
    assert again.returncode == 2 and "holds a stopped calibration: give --resume to continue it" in again.stderr
    assert catchment(*argv, "--out", killed, "--resume").returncode == 0
    assert catchment(*argv, "--out", tmp_path / "whole").returncode == 0
    there, here = (json.loads((d / "41_kelvora.json").read_text()) for d in (killed, tmp_path / "whole"))
    assert there["search"].pop("seconds") > 0 and here["search"].pop("seconds") > 0 and there == here
    for name in ("41_kelvora_simulated.csv", "41_kelvora_report.txt"):
        texts = [re.sub(r"[0-9.]+ s\)", "s)", (d / name).read_text()) for d in (killed, tmp_path / "whole")]
        assert texts[0] == texts[1], name
    # Nothing is left to continue.
    assert sorted(os.listdir(killed)) == sorted(os.listdir(tmp_path / "whole"))


def test_studies_stopped_at_random_moments_resume_to_their_results(tmp_path):
    """A sample of the stop-and-resume campaign (stop_resume.py, `make
    stop-resume`): the default search and the default posterior, each
    stopped by SIGTERM, SIGINT or SIGKILL at random moments and resumed."""
    import stop_resume

    failures = stop_resume.campaign(["calibrate-dds-cma", "uncertainty-independent"], trials=2, seed=1,
                                    work=str(tmp_path), package=PACKAGE_PATH, say=lambda line: None)
    assert not failures, "\n".join(failures)


def write_results(path):
    from catchment.studies import atomic_outputs

    with atomic_outputs({"r": path}) as tmp:
        with open(tmp["r"], "w") as f:
            f.write("{}")


def write_checkpoint(path):
    from catchment import checkpoint

    checkpoint.save(path, {"x": np.zeros(2)}, {"seed": 1})


@pytest.mark.parametrize("name, write", [("r.json", write_results), ("c.npz", write_checkpoint)])
def test_part_files_of_a_killed_run_are_removed_by_the_next(tmp_path, name, write):
    """A run killed outright (SIGKILL, power) cannot remove what it was
    writing, results or a checkpoint; the next run writing the same file
    does, and leaves alone the files of a writer still alive or of another
    host."""
    from catchment.part_files import owner_tag

    dead = subprocess.Popen([sys.executable, "-c", "pass"])
    dead.wait()
    host = owner_tag().rpartition("-")[0]
    ext = os.path.splitext(name)[1]
    abandoned = tmp_path / f".{name}.{host}-{dead.pid}.x1.part{ext}"
    alive = tmp_path / f".{name}.{host}-{os.getppid()}.x2.part{ext}"
    elsewhere = tmp_path / f".{name}.otherhost-{dead.pid}.x3.part{ext}"
    for f in (abandoned, alive, elsewhere):
        f.write_text("{")
    write(str(tmp_path / name))
    assert sorted(os.listdir(tmp_path)) == sorted([alive.name, elsewhere.name, name])


def test_bench_points_to_the_benchmarks():
    r = catchment("bench")
    assert r.returncode == 0 and "ensemble_scaling.py" in r.stdout
    script = [w for w in r.stdout.split() if w.endswith("ensemble_scaling.py") and os.path.isabs(w)]
    assert script and os.path.exists(script[0])
