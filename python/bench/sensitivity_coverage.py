"""Do the Sobol intervals hold? Each output's first-order and total-effect
intervals at the default sample, over ten seeds, against a reference at
many times the sample: the share of intervals that hold the reference
(goal: at least 85 % for the default output and intervals), the worst
parameter's share, and how wide the intervals are against the estimates'
spread from seed to seed.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/sensitivity_coverage.py \\
        --basin data/mopex/231.csv --threads 4 --out sensitivity_coverage.json

The reference (base sample ``--samples`` x ``--reference-factor``, seed
1000) is kept in ``--out`` with the seeds' results, so that a second run
only prints the table. Every output (NNSE, NSE, KGE, volume) is judged
with each interval method (replicates: the default; bootstrap: the
percentile bootstrap of the rows of one scramble).
"""

import argparse
import json
import os
import sys

import numpy as np

OUTPUTS = ("NNSE", "NSE", "KGE", "volume")
KEYS = ("first", "first_low", "first_high", "total", "total_low", "total_high")


def study(basin, model, n, seed, intervals, threads):
    from catchment.sensitivity import sensitivity

    r = sensitivity(basin, model, n=n, seed=seed, threads=threads, progress=None, outputs=OUTPUTS,
                    intervals=intervals, bootstrap=1000 if intervals == "bootstrap" else 0)
    return {out: {key: ix[key].tolist() for key in KEYS} for out, ix in r.indices.items()}


def judge(reference, runs):
    """{output: {index: (coverage, worst parameter's coverage, width / spread)}}."""
    out = {}
    for output in OUTPUTS:
        out[output] = {}
        for index in ("first", "total"):
            ref = np.array(reference[output][index])
            est = np.array([r[output][index] for r in runs])
            low = np.array([r[output][f"{index}_low"] for r in runs])
            high = np.array([r[output][f"{index}_high"] for r in runs])
            held = (low <= ref) & (ref <= high)
            spread = 2 * 1.645 * est.std(axis=0, ddof=1)
            out[output][index] = (float(held.mean()), float(held.mean(axis=0).min()),
                                  float(np.median((high - low).mean(axis=0) / spread)))
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--basin", default=os.path.join("data", "mopex", "231.csv"))
    p.add_argument("--model", default="kelvora")
    p.add_argument("--samples", type=int, default=1024)
    p.add_argument("--reference-factor", type=int, default=16)
    p.add_argument("--seeds", type=int, default=10)
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--out", default="sensitivity_coverage.json")
    args = p.parse_args()

    from catchment.data import read_basin

    basin = read_basin(args.basin)
    state = json.load(open(args.out)) if os.path.exists(args.out) else {}

    def keep():
        with open(args.out + ".part", "w") as f:
            json.dump(state, f)
        os.replace(args.out + ".part", args.out)

    if "reference" not in state:
        n = args.samples * args.reference_factor
        print(f"reference: base sample {n}, {n * 16} runs", file=sys.stderr, flush=True)
        state["reference"] = study(basin, args.model, n, 1000, "replicates", args.threads)
        keep()
    for intervals in ("replicates", "bootstrap"):
        runs = state.setdefault(intervals, [])
        while len(runs) < args.seeds:
            seed = len(runs) + 1
            print(f"{intervals}: seed {seed}", file=sys.stderr, flush=True)
            runs.append(study(basin, args.model, args.samples, seed, intervals, args.threads))
            keep()
    print(f"\n{args.model} on basin {basin.id}: base sample {args.samples}, {args.seeds} seeds, reference at "
          f"{args.samples * args.reference_factor}; 90 % intervals")
    print("\n| output | intervals | index | held the reference | worst parameter | width / seeds' spread |")
    print("|---|---|---|---|---|---|")
    for intervals in ("replicates", "bootstrap"):
        for output, rows in judge(state["reference"], state[intervals][:args.seeds]).items():
            for index, (held, worst, width) in rows.items():
                print(f"| {output} | {intervals} | {index} | {100 * held:.0f} % | {100 * worst:.0f} % | "
                      f"{width:.2f} |")


if __name__ == "__main__":
    main()
