"""The posterior's samplers side by side: DREAM(ZS) against emcee's moves
on basins of data/mopex, judged by effective samples per second and by the
Gelman-Rubin R-hat across chains; one line a run, as a Markdown table (and
JSON lines to resume from).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/compare_samplers.py \\
        --basins 231 262 192 --samplers dream:32 emcee-de:64 emcee-stretch:64 --threads 4 \\
        --max-runs 400000 --out compare_samplers.jsonl

A sampler is NAME:CHAINS, NAME one of dream, emcee-de, emcee-stretch. Each
run is the uncertainty study with the defaults otherwise (seed 1), until
converged or ``--max-runs``. The effective samples are the smallest over
the parameters of chains x steps after the burn-in / tau; per second of
the whole study (its start and predictive band included) and per thousand
runs. ``--errors`` picks the error model (several: each in turn). A line
already in ``--out`` is not run again, so an interrupted comparison
resumes.
"""

import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(os.path.dirname(HERE)), "data", "mopex")


def sampler_settings(text):
    name, _, chains = text.partition(":")
    sampler, _, moves = name.partition("-")
    if sampler not in ("dream", "emcee") or (sampler == "emcee") != bool(moves):
        raise SystemExit(f"--samplers {text!r}: expected dream:CHAINS, emcee-de:CHAINS or emcee-stretch:CHAINS")
    out = {"sampler": sampler, "chains": int(chains) if chains else None}
    if moves:
        out["moves"] = moves
    return out


def row_of(r, label, errors, threads):
    ess = r.effective_samples
    return {"basin": r.basin, "model": r.model, "sampler": label, "errors": errors, "threads": threads,
            "converged": r.converged, "stopped_by": r.stopped_by, "runs": r.runs, "steps": r.steps,
            "seconds": round(r.seconds, 1), "acceptance": round(r.acceptance, 4),
            "tau_max": round(float(np.nanmax(r.tau)), 1), "rhat_max": round(float(np.nanmax(r.rhat)), 4),
            "ess_min": round(float(np.nanmin(ess)), 1),
            "ess_per_second": round(float(np.nanmin(ess)) / r.seconds, 3),
            "ess_per_1000_runs": round(1000 * float(np.nanmin(ess)) / r.runs, 3),
            "coverage_validation": round(r.coverage["validation"], 4),
            "coverage_calibration": round(r.coverage["calibration"], 4),
            "tau": {n: round(float(t), 1) for n, t in zip(r.names, r.tau)}, "posterior": r.table}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--model", default="kelvora")
    p.add_argument("--basins", nargs="+", default=["231", "262", "192"])
    p.add_argument("--samplers", nargs="+", default=["dream:32", "emcee-de:64", "emcee-stretch:64"])
    p.add_argument("--errors", nargs="+", default=["independent"])
    p.add_argument("--threads", type=int, default=4)
    p.add_argument("--max-runs", type=int, default=400000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out", default="compare_samplers.jsonl", help="JSON lines, one a run")
    args = p.parse_args()

    from catchment.data import read_basin
    from catchment.uncertainty import uncertainty

    done = set()
    if os.path.exists(args.out):
        with open(args.out) as f:
            done = {(row["basin"], row["model"], row["sampler"], row["errors"]) for row in map(json.loads, f)}
    for site in args.basins:
        basin = read_basin(os.path.join(DATA, f"{site}.csv"), on_gap="longest")
        for errors in args.errors:
            for label in args.samplers:
                if (basin.id, args.model, label, errors) in done:
                    continue
                r = uncertainty(basin, args.model, errors=errors, max_runs=args.max_runs, seed=args.seed,
                                threads=args.threads, progress=sys.stderr, progress_every=60.0,
                                **sampler_settings(label))
                row = row_of(r, label, errors, args.threads)
                with open(args.out, "a") as f:
                    f.write(json.dumps(row) + "\n")
                print(json.dumps(row), flush=True)
    rows = [json.loads(line) for line in open(args.out)]
    print("\n| basin | errors | sampler | converged | runs | steps | tau max | R-hat max | ESS | ESS/s | "
          "ESS / 1000 runs | acceptance | wall (s) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['basin']} | {r['errors']} | {r['sampler']} | {'yes' if r['converged'] else 'no'} | {r['runs']} | "
              f"{r['steps']} | {r['tau_max']:.0f} | {r['rhat_max']:.3f} | {r['ess_min']:.0f} | "
              f"{r['ess_per_second']:.2f} | {r['ess_per_1000_runs']:.2f} | {r['acceptance']:.3f} | "
              f"{r['seconds']:.0f} |")


if __name__ == "__main__":
    main()
