"""Differential evolution against SCE-UA on basins of data/mopex: NSE in
calibration and validation, runs needed and wall time, one line a
calibration, as a Markdown table (and JSON lines to resume from).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/compare_methods.py \\
        --model kelvora --basins 231 262 46 313 212 --threads 4 --out compare_kelvora.jsonl

Each calibration uses the command line's defaults (seed 1) unless
``--max-runs`` caps both methods' runs (differential evolution by its
generations: max-runs / (popsize * n)), as for varnhal, whose slowest
members make a full calibration take far longer. A line already in
``--out`` is not run again, so an interrupted comparison resumes.
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(os.path.dirname(HERE)), "data", "mopex")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--model", default="kelvora")
    p.add_argument("--basins", nargs="+", default=["231", "262", "46", "313", "212"])
    p.add_argument("--methods", nargs="+", default=["de", "sce"])
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--max-runs", type=int, default=None, help="cap each calibration at about this many runs")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out", default=None, help="JSON lines, one a calibration (default compare_<model>.jsonl)")
    args = p.parse_args()

    from catchment.calibrate import calibrate
    from catchment.data import read_basin
    from catchment.models import get_model

    out = args.out or f"compare_{args.model}.jsonl"
    done = set()
    if os.path.exists(out):
        with open(out) as f:
            for line in f:
                row = json.loads(line)
                done.add((row["basin"], row["method"]))
    n = len(get_model(args.model).parameters)
    for site in args.basins:
        basin = read_basin(os.path.join(DATA, f"{site}.csv"))
        for method in args.methods:
            if (basin.id, method) in done:
                continue
            settings = {"method": method, "seed": args.seed, "threads": args.threads, "progress": sys.stderr,
                        "progress_every": 30.0}
            if args.max_runs:
                if method == "de":
                    settings["maxiter"] = max(1, args.max_runs // (15 * n) - 1)
                else:
                    settings["max_evaluations"] = args.max_runs
            start = time.monotonic()
            r = calibrate(basin, args.model, **settings)
            row = {"basin": basin.id, "model": args.model, "method": method, "seed": args.seed,
                   "threads": args.threads, "max_runs": args.max_runs, "seconds": round(time.monotonic() - start, 1),
                   "runs": r.evaluations, "steps": r.generations, "message": r.message,
                   "cal_NSE": round(r.metrics["calibration"]["NSE"], 4),
                   "val_NSE": round(r.metrics["validation"]["NSE"], 4)}
            with open(out, "a") as f:
                f.write(json.dumps(row) + "\n")
            print(json.dumps(row), flush=True)
    rows = [json.loads(line) for line in open(out)]
    print(f"\n| basin | model | method | cal NSE | val NSE | runs | wall time (s, {args.threads} threads) | stop |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        cap = f" (capped at {r['max_runs']})" if r.get("max_runs") else ""
        print(f"| {r['basin']} | {r['model']} | {r['method']} | {r['cal_NSE']:.3f} | {r['val_NSE']:.3f} | "
              f"{r['runs']}{cap} | {r['seconds']:.0f} | {r['message']} |")


if __name__ == "__main__":
    main()
