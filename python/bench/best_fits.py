"""The campaign of best fits: calibrations of a model on the shipped basins
by several methods and seeds, one JSON line each, and the tables made of
them.

    # the runs (resumable: a line already in --out is not run again)
    PYTHONPATH=build/python /usr/bin/python3 python/bench/best_fits.py run --model kelvora \\
        --studies default cma-long de sce --seeds 1 2 3 4 5 6 7 8 9 10 --threads 4
    # the best NSE known on each basin, and how it was found (docs/best_fits.md and the CSV)
    PYTHONPATH=build/python /usr/bin/python3 python/bench/best_fits.py best
    # every study against the best known: NSE, seeds within 0.002, runs, wall time
    PYTHONPATH=build/python /usr/bin/python3 python/bench/best_fits.py compare --model kelvora

Each calibration is the command line's (``catchment.calibrate.calibrate``)
with a study's settings on the basin file's default periods (a year's
warm-up, calibration 1973-1986 on most basins), NSE the objective, the
model's cost budget. 322's record has a gap: its longest stretch is used,
as ``--on-gap longest`` would. The runs of all models go to one file of
JSON lines per model (``python/bench/best_fits_<model>.jsonl``); ``best``
takes the best calibration NSE of every line of every study, so a study
added later can only raise the bar.
"""

import argparse
import csv
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DATA = os.path.join(ROOT, "data", "mopex")
BEST_CSV = os.path.join(HERE, "best_fits.csv")
BEST_MD = os.path.join(ROOT, "docs", "best_fits.md")
# Within this of the best known, a calibration has found the best fit.
REACH = 0.002

# The studies: calibrate()'s settings by name.
STUDIES = {
    "default": {},
    "dds-cma-long": {"method": "dds-cma", "chains": 64, "max_evaluations": 200000},
    "cma-long": {"method": "cma", "chains": 4, "max_evaluations": 150000},
    "cma": {"method": "cma"},
    "dds": {"method": "dds"},
    "sce": {"method": "sce"},
    "de": {"method": "de"},
}
# varnhal's basins, wet to semi-arid.
VARNHAL_BASINS = ["231", "262", "46", "313", "212", "131", "278", "192"]


def shipped_basins():
    return sorted((f[:-4] for f in os.listdir(DATA) if f[:-4].isdigit() and f.endswith(".csv")), key=int)


def lines_path(model):
    return os.path.join(HERE, f"best_fits_{model}.jsonl")


def read_lines(model):
    path = lines_path(model)
    if not os.path.exists(path):
        return []
    rows, seen = [], set()
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            row = json.loads(line)
            # Two runs at once may both have made one calibration: the same, by its seed.
            key = (row["basin"], row["study"], row["seed"])
            if key not in seen:
                seen.add(key)
                rows.append(row)
    return rows


def command_run(args):
    from catchment.calibrate import calibrate
    from catchment.data import read_basin

    basins = args.basins or (VARNHAL_BASINS if args.model == "varnhal" else shipped_basins())
    done = {(r["basin"], r["study"], r["seed"]) for r in read_lines(args.model)}
    load = os.getloadavg()
    print(f"{args.model}: {len(basins)} basins, studies {', '.join(args.studies)}, seeds {args.seeds}, "
          f"{args.threads} threads; load average {load[0]:.1f}", file=sys.stderr)
    for site in basins:
        basin = read_basin(os.path.join(DATA, f"{site}.csv"), on_gap="longest")
        for study in args.studies:
            for seed in args.seeds:
                if (basin.id, study, seed) in done:
                    continue
                start = time.monotonic()
                r = calibrate(basin, args.model, seed=seed, threads=args.threads, progress=None, **STUDIES[study])
                row = {"model": args.model, "basin": basin.id, "study": study, "seed": seed,
                       "method": r.settings["method"], "runs": r.evaluations, "threads": args.threads,
                       "seconds": round(time.monotonic() - start, 1), "nse": r.metrics["calibration"]["NSE"],
                       "val_nse": r.metrics["validation"]["NSE"], "parameters": r.parameters,
                       "message": r.message}
                with open(lines_path(args.model), "a") as f:
                    f.write(json.dumps(row) + "\n")
                print(f"{basin.id} {study} seed {seed}: NSE {row['nse']:.4f}, {row['runs']} runs, "
                      f"{row['seconds']} s", file=sys.stderr, flush=True)
    return 0


def best_of(rows):
    """{(model, basin): the row of the best calibration NSE}; ties go to the
    fewer runs."""
    best = {}
    for r in rows:
        key = (r["model"], r["basin"])
        if key not in best or (r["nse"], -r["runs"]) > (best[key]["nse"], -best[key]["runs"]):
            best[key] = r
    return best


def command_best(args):
    rows = [r for model in ("kelvora", "varnhal") for r in read_lines(model)]
    best = best_of(rows)
    tried = {}
    for r in rows:
        tried.setdefault((r["model"], r["basin"]), set()).add(r["study"])
    order = sorted(best, key=lambda k: (k[0], int(k[1])))
    with open(BEST_CSV, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["model", "basin", "nse", "val_nse", "study", "method", "seed", "runs", "parameters"])
        for key in order:
            r = best[key]
            w.writerow([r["model"], r["basin"], repr(r["nse"]), repr(r["val_nse"]), r["study"], r["method"],
                        r["seed"], r["runs"], json.dumps(r["parameters"])])
    os.makedirs(os.path.dirname(BEST_MD), exist_ok=True)
    with open(BEST_MD, "w") as f:
        f.write(BEST_HEADER)
        f.write("| model | basin | best NSE (calibration) | validation NSE | found by | seed | runs | "
                "calibrations tried |\n|---|---|---|---|---|---|---|---|\n")
        for key in order:
            r = best[key]
            count = sum(1 for q in rows if (q["model"], q["basin"]) == key)
            f.write(f"| {r['model']} | {r['basin']} | {r['nse']:.4f} | {r['val_nse']:.4f} | {r['study']} | "
                    f"{r['seed']} | {r['runs']} | {count} ({', '.join(sorted(tried[key]))}) |\n")
    print(f"wrote {BEST_CSV} and {BEST_MD}: {len(order)} basins")
    return 0


BEST_HEADER = """# The best fits known

The best calibration NSE found on each shipped basin (data/mopex), over
every calibration of `python/bench/best_fits.py` (its studies: `default`,
the default search with its defaults; `two-climbs`, the default search as
it was before it climbed from the best four chain ends (from the best
two, in 4,000 runs a parameter; no longer run); `dds-cma-long`, the same
with 64 chains and 200,000 runs (its lines made with two climbs);
`cma-long`, IPOP-CMA-ES with 4 restart sequences and 150,000 runs; `cma`,
`dds`, `sce`, `de`, the other methods with their defaults), each on the
basin's default periods (calibration 1973-1986 on most basins), NSE the
objective, 365 days of spin-up, the model's cost budget. The parameters
of each are in `python/bench/best_fits.csv`; the calibrations behind
them, one JSON line each, in `python/bench/best_fits_<model>.jsonl`.
Reproduce with `make best-fits` (or `python/bench/best_fits.py run`, see
its help, then `best`). Where the last column names only the default (as
it is or as it was), the best known is the best of its own seeds, a
weaker reference than where other methods searched too; bench/README.md
sets every study against this table.

"""


def command_compare(args):
    rows = read_lines(args.model)
    best = best_of([r for m in ("kelvora", "varnhal") for r in read_lines(m)])
    # Studies no longer run (an earlier default) keep their column.
    studies = list(dict.fromkeys([s for s in STUDIES if any(r["study"] == s for r in rows)]
                                 + [r["study"] for r in rows if r["study"] not in STUDIES]))
    basins = sorted({r["basin"] for r in rows}, key=int)
    print(f"| basin | best known | " + " | ".join(studies) + " |")
    print("|---|---|" + "---|" * len(studies))
    totals = {s: [0, 0] for s in studies}
    for site in basins:
        top = best[(args.model, site)]["nse"]
        cells = []
        for s in studies:
            mine = [r for r in rows if r["basin"] == site and r["study"] == s]
            if not mine:
                cells.append("")
                continue
            hits = sum(1 for r in mine if r["nse"] >= top - REACH)
            totals[s][0] += hits
            totals[s][1] += len(mine)
            worst = min(r["nse"] for r in mine)
            runs = sum(r["runs"] for r in mine) / len(mine)
            seconds = sum(r["seconds"] for r in mine) / len(mine)
            cells.append(f"{hits}/{len(mine)}, worst {worst:.4f}, {runs / 1000:.0f}k runs, {seconds:.0f} s")
        print(f"| {site} | {top:.4f} | " + " | ".join(cells) + " |")
    print("| all | | " + " | ".join(f"{h}/{n} within {REACH}" for h, n in totals.values()) + " |")
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run", help="run calibrations, appending to python/bench/best_fits_<model>.jsonl")
    r.add_argument("--model", default="kelvora", choices=("kelvora", "varnhal"))
    r.add_argument("--basins", nargs="+", help="basin numbers (default: all for kelvora, 8 for varnhal)")
    r.add_argument("--studies", nargs="+", default=["default"], choices=sorted(STUDIES))
    r.add_argument("--seeds", nargs="+", type=int, default=[1])
    r.add_argument("--threads", type=int, default=4)
    r.set_defaults(run=command_run)
    b = sub.add_parser("best", help="write the table of best fits (docs/best_fits.md, python/bench/best_fits.csv)")
    b.set_defaults(run=command_best)
    c = sub.add_parser("compare", help="every study against the best known, as a Markdown table")
    c.add_argument("--model", default="kelvora", choices=("kelvora", "varnhal"))
    c.set_defaults(run=command_compare)
    args = p.parse_args()
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
