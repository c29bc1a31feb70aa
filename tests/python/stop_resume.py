"""Studies stopped at random moments, then resumed: each must end with the
results of a run never stopped.

    PYTHONPATH=build/python /usr/bin/python3 tests/python/stop_resume.py --trials 20

For each study (a calibration by each search, a posterior with each error
model, on a synthetic basin of three years) one run is never stopped. Then
each trial stops the same command up to three times, at a random moment
within that run's length, by SIGTERM, SIGINT or SIGKILL, and runs it again
on 1 to 3 threads, with --resume where a checkpoint was kept, until it
finishes. A stopped run must end with a stop's exit status and one line,
never a traceback through our code nor an exception Python dropped
("Exception ignored"); the finished run's results must be the reference's,
bit for bit (the times aside), and its folder must hold the same files.
`make stop-resume` runs the whole campaign; test_cli.py runs a sample of
it.
"""

import argparse
import dataclasses
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = "41"

# What a stopped command may end with: the command's statuses for SIGINT
# and SIGTERM; killed by the signal itself where it landed before the
# command's handling was set up or after its work was done; SIGKILL.
STOPPED = {130, 143, -signal.SIGINT, -signal.SIGTERM, -signal.SIGKILL}
FINISHED = {0, 3}  # 3: a posterior stopped unconverged at its run limit
# A traceback through our code. Ctrl-C in the interpreter's first tens of
# milliseconds, before it has found the package, shows Python's own frames
# only: nothing of ours has run, and nothing of ours can catch it.
OUR_FRAME = re.compile(r'File "[^"]*catchment[^"]*"')


@dataclasses.dataclass
class Study:
    name: str
    argv: list             # after the basin's file
    results: list          # files compared, the JSON first
    limit: float = 300.0   # seconds before a run is called hung


STUDIES = {
    **{f"calibrate-{m}": Study(f"calibrate-{m}",
                               ["calibrate", "--spinup", "50", "--max-runs", "6000", "--method", m, "--quiet"],
                               [f"{SITE}_kelvora.json", f"{SITE}_kelvora_simulated.csv", f"{SITE}_kelvora_report.txt"])
       for m in ("dds-cma", "dds", "cma", "sce", "de")},
    **{f"uncertainty-{e}": Study(f"uncertainty-{e}",
                                 ["uncertainty", "--spinup", "50", "--max-runs", "40000", "--start-runs", "3000",
                                  "--draws", "50", "--errors", e, "--quiet"],
                                 [f"{SITE}_kelvora_uncertainty.json", f"{SITE}_kelvora_posterior.csv",
                                  f"{SITE}_kelvora_band.csv"])
       for e in ("independent", "ar1", "generalized")},
}


def command(study, basin, out, threads, resume, package):
    env = dict(os.environ, PYTHONPATH=package)
    argv = [sys.executable, "-m", "catchment", study.argv[0], basin, *study.argv[1:], "--threads", str(threads),
            "--out", out] + (["--resume"] if resume else [])
    # A job in the background starts with SIGINT ignored; Ctrl-C must reach these.
    return subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


def results(study, out):
    """The study's results as compared: the JSON without its times, the
    other files as text without their times."""
    found = []
    for name in study.results:
        text = open(os.path.join(out, name)).read()
        if name.endswith(".json"):
            j = json.loads(text)
            j.pop("seconds", None)
            j.get("search", {}).pop("seconds", None)
            found.append(j)
        else:
            found.append(re.sub(r"[0-9.]+ s\)", "s)", text))
    return found


def has_checkpoint(out):
    return os.path.isdir(out) and any(f.endswith("_checkpoint.npz") for f in os.listdir(out))


def trial(study, basin, out, length, reference, files, rng, package):
    """One trial: a list of what went wrong (empty when nothing did)."""
    shutil.rmtree(out, ignore_errors=True)
    stops, history = 0, []
    while True:
        threads, resume = rng.choice([1, 2, 3]), has_checkpoint(out)
        run = command(study, basin, out, threads, resume, package)
        stop = stops < 3 and rng.random() < 0.8
        if stop:
            delay, sig = rng.uniform(0.0, 1.2 * length), rng.choice([signal.SIGTERM, signal.SIGINT, signal.SIGKILL])
            time.sleep(delay)
            run.send_signal(sig)
            stops += 1
            history.append(f"{threads} threads{', resumed' if resume else ''}, {sig.name} at {delay:.2f} s")
        else:
            history.append(f"{threads} threads{', resumed' if resume else ''}, not stopped")
        try:
            _, err = run.communicate(timeout=study.limit)
        except subprocess.TimeoutExpired:
            run.kill()
            run.communicate()
            return [f"hung ({'; '.join(history)})"]
        said = f"({'; '.join(history)}): {err.strip()[-800:]}"
        if "Exception ignored" in err or ("Traceback" in err and OUR_FRAME.search(err)):
            return [f"a traceback {said}"]
        if run.returncode in FINISHED:
            break
        if not stop or run.returncode not in STOPPED:
            return [f"exit status {run.returncode} {said}"]
    wrong = []
    if results(study, out) != reference:
        wrong.append(f"results differ from the reference ({'; '.join(history)})")
    if sorted(os.listdir(out)) != files:
        wrong.append(f"files {sorted(os.listdir(out))} against {files} ({'; '.join(history)})")
    return wrong


def campaign(names, trials, seed, work, package, say=print):
    """Runs ``trials`` trials of each study named; the failures, each a line."""
    from catchment.data import write_basin
    from catchment.synthetic import synthetic_basin

    os.makedirs(work, exist_ok=True)
    basin = os.path.join(work, f"{SITE}.csv")
    write_basin(basin, synthetic_basin(years=3))
    rng = random.Random(seed)
    failures = []
    for name in names:
        study = STUDIES[name]
        ref = os.path.join(work, f"{name}-reference")
        shutil.rmtree(ref, ignore_errors=True)
        start = time.monotonic()
        run = command(study, basin, ref, 2, False, package)
        _, err = run.communicate(timeout=study.limit)
        length = time.monotonic() - start
        if run.returncode not in FINISHED:
            failures.append(f"{name}: the reference run failed: {err.strip()[-800:]}")
            continue
        reference, files = results(study, ref), sorted(os.listdir(ref))
        wrong = []
        for k in range(trials):
            for w in trial(study, basin, os.path.join(work, name), length, reference, files, rng, package):
                wrong.append(f"{name}, trial {k + 1}: {w}")
                say(wrong[-1])
        say(f"{name}: {trials} trials, {len(wrong)} failures (a run never stopped takes {length:.1f} s)")
        failures += wrong
    return failures


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--studies", nargs="+", default=list(STUDIES), choices=list(STUDIES))
    p.add_argument("--trials", type=int, default=20)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--work", default=os.path.join("build", "stop_resume"), help="where the runs write")
    args = p.parse_args()
    package = os.environ.get("PYTHONPATH") or os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "python")
    failures = campaign(args.studies, args.trials, args.seed, args.work, package,
                        say=lambda line: print(line, file=sys.stderr, flush=True))
    print(f"{len(failures)} failures", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
