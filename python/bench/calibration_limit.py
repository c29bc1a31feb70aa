"""A calibration's wall time against the machine's limit for the runs it
makes, on 8 and on 2 cores, both models, side by side in one run.

The limit is runs x (one member's cost on one thread, in a batch) / cores:
what the runs would take if every core ran members all the time, lanes
shared as in a batch, with no call waiting for its slowest member and no
time between calls. Each calibration runs in a process of its own pinned
to its cores (the first 8 or 2 this process may use), with the default
method and as many threads as cores; the same process then runs a sample
of the members the calibration ran (128 a core, drawn evenly from its
runs), a batch on one thread on each core at once, for the cost of a
member. The ratio wall / limit is the figure; the goal is at most 1.5.

SCE-UA, the default before the present one, runs beside it on basin 231
for its wall time, the other bar: the default may take at most twice as
long there.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/calibration_limit.py \\
        [--basin data/mopex/231.csv] [--cores 8 2] [--models kelvora varnhal]

varnhal's calibration is the default search on the first three years of
the calibration period in 5,600 runs (the default's 32,000 over 14 years
take hours on 2 cores); its calls hold as many members as the full
search's. ``--smoke`` (CI) runs kelvora alone on 2 cores, two years in
1,500 runs, without SCE-UA.
"""

import argparse
import json
import os
import subprocess
import sys

CHILD = r"""
import json, sys, time
import numpy as np
from catchment import calibrate, studies
from catchment.data import Periods, parse_period, read_basin
args = json.loads(sys.argv[1])
os.sched_setaffinity(0, args["cpus"])
basin = read_basin(args["basin"])
periods = None
if args["years"]:
    first = Periods.split(basin.dates).calibration[0].astype(object).year
    periods = Periods.split(basin.dates, calibration=parse_period(f"{first}:{first + args['years'] - 1}"))
ran = []
simulate = studies.CalibrationInputs.simulate
def recorded(self, thetas, *args, **kwargs):
    ran.append(np.array(thetas))
    return simulate(self, thetas, *args, **kwargs)
studies.CalibrationInputs.simulate = recorded
settings = {"method": args["method"]}
if args["runs"]:
    settings["max_evaluations"] = args["runs"]

def member_cost(thetas):
    # One batch on one thread on each of the cores at once, so that the
    # cost is a member's when every core runs members, as in the limit,
    # and the machine's other work weighs on it as on the calibration.
    import threading
    cores = len(args["cpus"])
    sample = thetas[np.linspace(0, thetas.shape[0] - 1, min(128 * cores, thetas.shape[0])).astype(int)]
    inputs = studies.calibration_inputs(basin, r.model, r.periods)
    spent = [0.0] * cores

    def one(k):
        part = sample[k::cores]
        start = time.perf_counter()
        simulate(inputs, part, 1)
        spent[k] = time.perf_counter() - start

    workers = [threading.Thread(target=one, args=(k,)) for k in range(cores)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return sum(spent) / sample.shape[0]

start = time.perf_counter()
r = calibrate.calibrate(basin, args["model"], periods=periods, threads=len(args["cpus"]), progress=None, **settings)
wall = time.perf_counter() - start
thetas = np.concatenate(ran)
print(json.dumps({"wall": wall, "runs": int(thetas.shape[0]), "member": member_cost(thetas), "nse": r.best}))
""".replace("import json, sys, time", "import json, os, sys, time")


def side(args, model, cpus, method="dds-cma", years=0, runs=None):
    settings = {"basin": args.basin, "model": model, "cpus": cpus, "method": method, "years": years, "runs": runs}
    out = subprocess.run([sys.executable, "-c", CHILD, json.dumps(settings)], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"the calibration of {model} on {len(cpus)} cores failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--basin", default=os.path.join(here, "..", "..", "data", "mopex", "231.csv"))
    p.add_argument("--cores", nargs="+", type=int, default=[8, 2])
    p.add_argument("--models", nargs="+", default=["kelvora", "varnhal"])
    p.add_argument("--smoke", action="store_true", help="a moment of it, for CI")
    args = p.parse_args()
    if args.smoke:
        args.models, args.cores = ["kelvora"], [min(2, len(os.sched_getaffinity(0)))]
    allowed = sorted(os.sched_getaffinity(0))
    load = os.getloadavg()
    print(f"calibration against the machine's limit, basin {os.path.basename(args.basin)}; "
          f"{len(allowed)} cores allowed, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    print("| model | cores | runs | wall (s) | member on one thread (ms) | limit (s) | ratio (goal 1.5) |")
    print("|---|---|---|---|---|---|---|")
    for model in args.models:
        small = model == "varnhal"
        for cores in args.cores:
            if cores > len(allowed):
                print(f"| {model} | {cores} | | | | | not run: {len(allowed)} cores allowed |")
                continue
            years, runs = (2, 1500) if args.smoke else (3, 5600) if small else (0, None)
            r = side(args, model, allowed[:cores], years=years, runs=runs)
            limit = r["runs"] * r["member"] / cores
            print(f"| {model}{f' ({years} years, {runs} runs)' if years else ''} | {cores} | {r['runs']} | "
                  f"{r['wall']:.2f} | {1e3 * r['member']:.3f} | {limit:.2f} | {r['wall'] / limit:.2f} |",
                  flush=True)
    if "kelvora" in args.models and max(args.cores) <= len(allowed) and not args.smoke:
        cores = max(args.cores)
        new = side(args, "kelvora", allowed[:cores])
        old = side(args, "kelvora", allowed[:cores], method="sce")
        print(f"kelvora on {cores} cores: the default {new['wall']:.2f} s ({new['runs']} runs, NSE "
              f"{1 - new['nse']:.4f}), SCE-UA {old['wall']:.2f} s ({old['runs']} runs, NSE {1 - old['nse']:.4f}): "
              f"{new['wall'] / old['wall']:.2f} times SCE-UA's time (at most 2)")


if __name__ == "__main__":
    main()
