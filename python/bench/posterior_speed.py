"""The uncertainty study with its defaults on basins of data/mopex, against
the machine's limit: whether it converged, its wall time, and that time
against runs x (one member's cost on one thread, in a batch) / cores.

    PYTHONPATH=build/python taskset -c 0-7 /usr/bin/python3 python/bench/posterior_speed.py \\
        --basins 231 262 192 --out posterior_speed.jsonl
    ... --basins all --max-minutes 5  # every shipped basin, each stopped at 5 minutes

The threads are every core the process may use (``--threads`` to say
otherwise; run it under taskset to measure on so many cores). A member's
cost is measured after each study, side by side with it: a batch of 256 of
its posterior's sets on one thread (the runner's blocks, as in a study),
best of three. A line already in ``--out`` is not run again.
"""

import argparse
import glob
import json
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(os.path.dirname(HERE)), "data", "mopex")


def member_cost(basin, model, result, spinup=365, members=256):
    """Seconds a member of a batch takes on one thread."""
    from catchment.models import get_model
    from catchment.studies import calibration_inputs

    m = get_model(model)
    inputs = calibration_inputs(basin, m, result.periods, spinup)
    names = [p.name for p in m.parameters]
    rng = np.random.Generator(np.random.PCG64(0))
    picks = result.samples[rng.integers(0, result.samples.shape[0], members)]
    thetas = np.tile([result.fixed.get(n, 0.0) for n in names], (members, 1))
    for j, n in enumerate(result.names):
        if n in names:
            thetas[:, names.index(n)] = picks[:, j]
    best = np.inf
    for _ in range(3):
        start = time.perf_counter()
        inputs.simulate(thetas, 1)
        best = min(best, time.perf_counter() - start)
    return best / members


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--model", default="kelvora")
    p.add_argument("--basins", nargs="+", default=["231", "262", "192"])
    p.add_argument("--threads", type=int, default=None)
    p.add_argument("--errors", default=None, help="the error model (default: the study's)")
    p.add_argument("--out", default="posterior_speed.jsonl")
    p.add_argument("--max-minutes", type=float, default=None, help="stop a study not converged by then")
    args = p.parse_args()

    from catchment.data import read_basin
    from catchment.ensemble import available_threads
    from catchment.uncertainty import DEFAULT_ERRORS, uncertainty

    sites = args.basins
    if sites == ["all"]:
        sites = sorted((os.path.basename(f)[:-4] for f in glob.glob(os.path.join(DATA, "*.csv"))
                        if os.path.basename(f)[:-4].isdigit()), key=int)
    cores = args.threads or available_threads()
    errors = args.errors or DEFAULT_ERRORS
    done = set()
    if os.path.exists(args.out):
        with open(args.out) as f:
            done = {(row["basin"], row["model"], row["errors"]) for row in map(json.loads, f)}
    for site in sites:
        basin = read_basin(os.path.join(DATA, f"{site}.csv"), on_gap="longest")
        if (basin.id, args.model, errors) in done:
            continue
        r = uncertainty(basin, args.model, errors=errors, threads=cores, progress=sys.stderr, progress_every=60.0,
                        max_seconds=None if args.max_minutes is None else 60.0 * args.max_minutes)
        cost = member_cost(basin, args.model, r)
        limit = r.runs * cost / cores
        row = {"basin": basin.id, "model": args.model, "errors": errors, "cores": cores, "converged": r.converged,
               "stopped_by": r.stopped_by, "runs": r.runs, "steps": r.steps, "seconds": round(r.seconds, 1),
               "member_ms": round(1000 * cost, 3), "limit_seconds": round(limit, 1),
               "ratio": round(r.seconds / limit, 2), "tau_max": round(float(np.nanmax(r.tau)), 1),
               "rhat_max": round(float(np.nanmax(r.rhat)), 4),
               "coverage_validation": round(r.coverage["validation"], 4), "load": round(os.getloadavg()[0], 1)}
        with open(args.out, "a") as f:
            f.write(json.dumps(row) + "\n")
        print(json.dumps(row), flush=True)
    rows = [json.loads(line) for line in open(args.out)]
    print("\n| basin | model | errors | converged | runs | wall (s) | member (ms, 1 thread) | limit (s) | "
          "wall / limit | tau max | R-hat max | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['basin']} | {r['model']} | {r['errors']} | {'yes' if r['converged'] else 'no: ' + r['stopped_by']} "
              f"| {r['runs']} | {r['seconds']:.0f} | {r['member_ms']:.2f} | {r['limit_seconds']:.0f} | "
              f"{r['ratio']:.2f} | {r['tau_max']:.0f} | {r['rhat_max']:.3f} | {r['load']:.0f} |")


if __name__ == "__main__":
    main()
