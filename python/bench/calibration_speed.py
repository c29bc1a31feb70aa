"""Calibration wall time against an earlier build of the package, side by
side in one run, with the found parameters and scores compared bit for bit.

Each side calibrates in a process of its own (same basin, model, seed and
settings, every core); the earlier build is any build folder's
``python`` directory, e.g. that of a ``git worktree`` of the earlier commit:

    git worktree add /tmp/base <commit>
    cmake -S /tmp/base -B /tmp/base/build -DCMAKE_BUILD_TYPE=Release
    cmake --build /tmp/base/build -j4 --target catchment_python _kelvora _ombrith _varnhal
    PYTHONPATH=build/python /usr/bin/python3 python/bench/calibration_speed.py \\
        --base /tmp/base/build/python [--basin data/mopex/231.csv] [--models kelvora varnhal]

``--as-base`` runs this build with the earlier search space (varnhal's
``Imax`` from 0) and no cost budget, the settings under which both builds
must find the same parameters and scores; without it this build runs its
defaults. ``--maxiter`` caps the generations of both (an earlier varnhal
calibration can take hours).
"""

import argparse
import json
import os
import subprocess
import sys
import time

CHILD = r"""
import json, sys, time
from catchment import calibrate, models
from catchment.data import read_basin
args = json.loads(sys.argv[1])
if args["as_base"]:
    m = models.get_model(args["model"])
    m.parameters = tuple(models.Parameter(p.name, 0.0, p.high, p.unit, p.meaning) if p.name == "Imax" else p
                         for p in m.parameters)
extra = {"budget": None} if args["as_base"] else {}
# The earlier build knows differential evolution only: compare like with like.
import inspect
if "method" in inspect.signature(calibrate.calibrate).parameters:
    extra["method"] = "de"
start = time.perf_counter()
r = calibrate.calibrate(read_basin(args["basin"]), args["model"], maxiter=args["maxiter"], seed=args["seed"],
                        threads=args["threads"], progress=None, **extra)
print(json.dumps({"seconds": time.perf_counter() - start, "parameters": {k: v.hex() for k, v in r.parameters.items()},
                  "best": r.best.hex(), "metrics": r.metrics, "generations": r.generations,
                  "evaluations": r.evaluations, "failed": r.failed,
                  "over_budget": r.settings.get("over_budget", 0)}))
"""


def side(path, args, model, as_base):
    env = dict(os.environ, PYTHONPATH=path)
    settings = {"basin": args.basin, "model": model, "maxiter": args.maxiter, "seed": args.seed,
                "threads": args.threads, "as_base": as_base}
    start = time.perf_counter()
    out = subprocess.run([sys.executable, "-c", CHILD, json.dumps(settings)], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"calibration under {path} failed:\n{out.stderr}")
    result = json.loads(out.stdout.strip().splitlines()[-1])
    result["wall"] = time.perf_counter() - start
    return result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description="calibration time against an earlier build")
    p.add_argument("--base", required=True, help="the earlier build's python folder")
    p.add_argument("--this", default=None, help="this build's python folder (default: from PYTHONPATH)")
    p.add_argument("--basin", default=os.path.join(here, "..", "..", "data", "mopex", "231.csv"))
    p.add_argument("--models", nargs="+", default=["kelvora", "varnhal"])
    p.add_argument("--maxiter", type=int, default=200)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--threads", type=int, default=None)
    p.add_argument("--as-base", action="store_true", help="this build with the earlier search space, no budget")
    args = p.parse_args()
    this = args.this or os.environ.get("PYTHONPATH", "")
    load = os.getloadavg()
    print(f"basin {os.path.basename(args.basin)}, seed {args.seed}, at most {args.maxiter} generations; "
          f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
    for model in args.models:
        base = side(args.base, args, model, False)
        new = side(this, args, model, args.as_base)
        same = base["parameters"] == new["parameters"] and base["best"] == new["best"] and \
            base["metrics"] == new["metrics"]
        print(f"{model}: earlier {base['seconds']:.1f} s ({base['generations']} generations, "
              f"{base['evaluations']} runs, {base['failed']} refused), this build {new['seconds']:.1f} s "
              f"({new['generations']} generations, {new['evaluations']} runs, {new['failed']} refused, "
              f"{new['over_budget']} over budget): {new['seconds'] / base['seconds']:.3f} of the time; "
              f"parameters and scores bit for bit the same: {same}")
        if not same:
            print(f"  earlier best {float.fromhex(base['best']):.6f}, this build {float.fromhex(new['best']):.6f}")


if __name__ == "__main__":
    main()
