"""The command line: ``catchment run|calibrate|sensitivity|uncertainty|bench``.

Exit status: 0 done, 1 a kernel error, 2 bad input, 3 (uncertainty) chains
stopped at a limit before they converged, their results written and marked
so, 4 (calibrate --dataset) some basins failed, each listed with its
reason, the others' results and the table written, 5 a package the command
needs that this interpreter lacks, 130 interrupted (Ctrl-C), 143 terminated
(SIGTERM); neither of the last two leaves a partial or hidden file behind.

Every numeric option is checked against its range (OPTION_RANGES) and
every output path before any work starts. No error shows a Python
traceback unless --debug is given."""

import argparse
import contextlib
import csv
import dataclasses
import json
import math
import os
import signal
import sys
import threading
import time

import numpy as np

from ._requirements import INTERRUPTED, INTERRUPTED_LOADING, MISSING, first_missing
from .data import BasinDataError, Periods, parse_period, read_basin
from .kernels import KernelError
from .models import MODELS, get_model, parameter_vector

BENCH_POINTER = """\
Benchmarks (speed and memory are shown by benchmarks, never by timed tests):

  python/bench/ensemble_scaling.py   ensemble runs per second against the
                                     thread-pool size, for each model, on a
                                     real basin or a synthetic record:
      PYTHONPATH={pythonpath} /usr/bin/python3 {script} [--basin FILE] [--members P]

  bench/                             the kernels' own benchmarks in C++, where
                                     the build has them (see the README)
"""


class UsageError(Exception):
    pass


@dataclasses.dataclass(frozen=True)
class Range:
    """What a numeric option takes: an integer or a finite number, at least
    ``low`` (above it, if ``above``) and at most ``high``, an even count or
    a power of two."""

    kind: str = "integer"
    low: float = None
    above: bool = False
    high: float = None
    even: bool = False
    power_of_two: bool = False

    def describe(self):
        what = {"integer": "an integer", "number": "a number"}[self.kind]
        if self.even:
            what = "an even integer"
        if self.power_of_two:
            what = "a power of two"
        if self.low is not None and self.high is not None and not self.above:
            return what + f" from {self.low:g} to {self.high:d}"
        if self.low is not None:
            what += f" {'>' if self.above else '>='} {self.low:g}"
        if self.high is not None:
            what += f" <= {self.high}"
        return what

    def holds(self, value):
        if self.low is not None and (value <= self.low if self.above else value < self.low):
            return False
        if self.high is not None and value > self.high:
            return False
        if self.even and value % 2:
            return False
        return not self.power_of_two or (value & (value - 1)) == 0


# Every numeric option of every command, by its flag; read before any work.
OPTION_RANGES = {
    "--warmup": Range(low=0),
    "--spinup": Range(low=0),
    "--budget": Range(low=0),
    "--seed": Range(low=0, high=2 ** 32 - 1),  # what every search's random generator takes
    "--threads": Range(low=1),
    "--workers": Range(low=1),
    "--chains": Range(low=1),
    "--complexes": Range(low=1),
    "--max-runs": Range(low=1),
    "--popsize": Range(low=1),
    "--maxiter": Range(low=1),
    "--tol": Range("number", low=0),
    "--samples": Range(low=2, power_of_two=True),
    "--bootstrap": Range(low=0),
    "--replicates": Range(low=2),
    "--trajectories": Range(low=2),
    "--levels": Range(low=2, even=True),
    "--max-minutes": Range("number", low=0, above=True),
    "--draws": Range(low=1),
    "--start-runs": Range(low=0),
}


def check_options(args, ranges=OPTION_RANGES):
    """Turns each numeric option given as a word into its number, or a
    UsageError naming the option, the value and its range."""
    for flag, r in ranges.items():
        dest = flag[2:].replace("-", "_")
        word = getattr(args, dest, None)
        if not isinstance(word, str):
            continue
        try:
            value = int(word) if r.kind == "integer" else float(word)
        except ValueError:
            raise UsageError(f"{flag} {word} is not {'an integer' if r.kind == 'integer' else 'a number'}: "
                             f"it must be {r.describe()}") from None
        if (r.kind == "number" and not math.isfinite(value)) or not r.holds(value):
            raise UsageError(f"{flag} {word} is out of range: it must be {r.describe()}")
        setattr(args, dest, value)


def _check_writable_folder(flag, folder):
    """A folder results can be written into, or made in."""
    folder = os.path.abspath(folder)
    if os.path.exists(folder) and not os.path.isdir(folder):
        raise UsageError(f"{flag} {folder} is a file, not a folder: give a folder (it is made if it does not exist)")
    existing = folder
    while not os.path.exists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        raise UsageError(f"{flag} {folder}: {existing} is a file, so the folder cannot be made: give another folder")
    if not os.access(existing, os.W_OK | os.X_OK):
        raise UsageError(f"{flag} {folder}: {existing} is not writable: give a folder you can write to")


def _check_output_file(flag, path):
    """A file path whose folder exists and is writable."""
    if os.path.isdir(path):
        raise UsageError(f"{flag} {path} is a folder: give a file name")
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise UsageError(f"{flag} {path}: the folder {folder} does not exist: make it first or give another path")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise UsageError(f"{flag} {path}: the folder {folder} is not writable: give another path")


def check_outputs(args):
    """Where the results go, checked before any work, so a study is never
    lost to a path that cannot be written."""
    if args.command == "run":
        if args.out:
            _check_output_file("--out", args.out)
        if args.plot:
            _check_output_file("--plot", args.plot)
    elif getattr(args, "out", None):
        _check_writable_folder("--out", args.out)


def _periods(args, basin):
    calibration = parse_period(args.calibration) if args.calibration else None
    validation = parse_period(args.validation) if args.validation else None
    periods = Periods.split(basin.dates, warmup=args.warmup, calibration=calibration, validation=validation)
    periods.check(basin.dates)
    return periods


def _read(path, args):
    basin = read_basin(path, on_gap=args.on_gap)
    for note in basin.notes:
        print(f"note: {note}", file=sys.stderr)
    return basin


def _write_series(path, basin, sim):
    names = list(sim.series)
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["date", "P", "Ep", "Q_obs", "Q_sim"] + names)
        columns = [basin.P, basin.Ep, basin.Q, sim.Q] + [sim.series[n] for n in names]
        for i, day in enumerate(basin.dates):
            w.writerow([str(day)] + ["" if np.isnan(c[i]) else repr(float(c[i])) for c in columns])


def _metrics_lines(metrics, periods):
    names = ("NSE", "KGE", "r", "alpha", "beta", "logNSE", "PBIAS")
    lines = [f"{'period':<12} {'from':<10} {'to':<10} {'days':>5} " + " ".join(f"{n:>7}" for n in names)]
    for which, row in metrics.items():
        first, last = getattr(periods, which)
        lines.append(f"{which:<12} {str(first):<10} {str(last):<10} {row['days']:>5} "
                     + " ".join(f"{row[n]:>7.3f}" for n in names))
    return lines


def _load_parameters(path, model_name):
    if not os.path.exists(path):
        raise FileNotFoundError(f"parameter file not found: {path}")
    with open(path) as f:
        try:
            doc = json.load(f)
        except (json.JSONDecodeError, UnicodeDecodeError) as e:
            raise UsageError(f"{path}: not JSON ({e})") from None
    if not isinstance(doc, dict):
        raise UsageError(f"{path}: expected a JSON object of parameters")
    if "parameters" in doc:
        values = doc["parameters"]
    else:
        values = {k: v for k, v in doc.items() if k != "model"}
    name = model_name or doc.get("model")
    if name is None:
        raise UsageError(f"{path} names no model; give --model ({', '.join(MODELS)})")
    if model_name and doc.get("model") and doc["model"] != model_name:
        raise UsageError(f"{path} holds {doc['model']} parameters, not {model_name}")
    model = get_model(name)
    if not isinstance(values, dict):
        raise UsageError(f"{path}: the parameters must be a JSON object {{name: value}}")
    return model, parameter_vector(model, values)


def command_run(args):
    model, theta = _load_parameters(args.parameters, args.model)
    basin = _read(args.basin, args)
    periods = _periods(args, basin)
    sim = model.run(theta, model.prepare(basin.P, basin.Ep, args.spinup), series=True)
    _show_kernel_output(sim)
    from .calibrate import judge

    from .outputs import basin_columns, metric_attributes, netcdf_available, simulation_columns, write_series
    from .studies import atomic_outputs

    metrics = judge(sim.Q, basin, periods)
    out = args.out or f"{basin.id}_{model.name}_simulated.csv"
    paths = {"series": out}
    if netcdf_available():
        netcdf = os.path.splitext(out)[0] + ".nc"
        paths["netcdf"] = netcdf if netcdf != out else out + ".nc"
    with atomic_outputs(paths) as tmp:
        _write_series(tmp["series"], basin, sim)
        if "netcdf" in tmp:
            write_series(tmp["netcdf"], basin, basin_columns(basin) + simulation_columns(sim),
                         f"{model.name} on basin {basin.id}",
                         {"model": model.name,
                          **metric_attributes(dict(zip((p.name for p in model.parameters), theta)), metrics)})
    print(f"{model.name} on basin {basin.id}: {basin.days} days, {basin.dates[0]} to {basin.dates[-1]}")
    print("\n".join(_metrics_lines(metrics, periods)))
    print(f"simulated series: {', '.join(paths.values())}")
    _netcdf_note()
    if args.plot:
        from .plot import plot_run

        plot_run(args.plot, basin, sim.Q, title=f"{model.name} on basin {basin.id}", periods=periods, metrics=metrics)
        print(f"plot: {args.plot}")
    return 0


def _show_kernel_output(sim):
    """What the kernels printed and warned during a run, each repeated line
    and warning once with its count (kelvora prints a rate above 1 once a
    sub-step)."""
    from .kernels import condensed

    if sim.console:
        sys.stderr.write(condensed(sim.console))
    counts = {}
    for w in sim.warnings:
        key = (w.identifier, w.message)
        counts[key] = counts.get(key, 0) + 1
    for (identifier, message), n in counts.items():
        print(f"warning: {identifier}: {message}" + (f" ({n} times)" if n > 1 else ""), file=sys.stderr)


def save_calibration(result, basin, directory):
    """Writes <basin>_<model>.json, _report.txt, _simulated.csv and .png
    into ``directory``; returns their paths."""
    from .plot import plot_run

    from .studies import atomic_outputs

    from .outputs import netcdf_available

    stem = os.path.join(directory, f"{result.basin}_{result.model}")
    paths = {"parameters": stem + ".json", "report": stem + "_report.txt",
             "series": stem + "_simulated.csv", "plot": stem + ".png"}
    if netcdf_available():
        paths["netcdf"] = stem + "_simulated.nc"
    # Written under temporary names and renamed at the end, the parameters last.
    with atomic_outputs({**{k: v for k, v in paths.items() if k != "parameters"}, "last": paths["parameters"]}) as tmp:
        with open(tmp["last"], "w") as f:
            json.dump(result.to_dict(), f, indent=2)
            f.write("\n")
        with open(tmp["report"], "w") as f:
            f.write(result.report() + "\n")
        _write_series(tmp["series"], basin, result.simulation)
        plot_run(tmp["plot"], basin, result.simulation.Q, title=f"{result.model} calibrated on basin {result.basin}",
                 periods=result.periods, metrics=result.metrics)
        if "netcdf" in tmp:
            result.to_netcdf(tmp["netcdf"], basin)
    return paths


def _netcdf_note():
    from .outputs import netcdf_available

    if not netcdf_available():
        print("note: no NetCDF results: python3-netcdf4 is not installed (the CSV results are complete)",
              file=sys.stderr)


def _calibration_settings(args):
    from .studies import parse_bounds, search_bounds

    bounds = parse_bounds(args.bounds)
    search_bounds(args.model, bounds)  # a bad bound stops here, before any basin runs
    return {"objective": args.objective, "popsize": args.popsize, "maxiter": args.maxiter, "tol": args.tol,
            "seed": args.seed, "spinup": args.spinup, "method": args.method, "complexes": args.complexes,
            "max_evaluations": args.max_runs, "chains": args.chains, "bounds": bounds,
            "budget": _budget(args)}


def _budget(args):
    return "default" if args.budget is None else args.budget


SOME_FAILED = 4


def command_calibrate(args):
    import functools

    from . import checkpoint
    from .calibrate import calibration_task, checkpoint_path

    if args.dataset:
        if args.resume:
            raise UsageError("--resume is for basin files: a --dataset run resumes by itself (the basins it has "
                             "done are skipped, those cut off go on from their checkpoints)")
        return _calibrate_dataset(args)
    if not args.basins:
        raise UsageError("give basin files, or a data set folder: --dataset camels-us|caravan DIR")
    basins, periods = _study_basins(args)
    settings = _calibration_settings(args)
    _keep_stopped_runs(args, basins, checkpoint_path, "calibration")
    one = functools.partial(calibration_task, model=args.model, periods=periods, checkpoints_in=args.out,
                            resume=args.resume, **settings)
    results = _run_study(args, basins, one, "calibration")
    for b in basins:
        result = results[b.id]
        paths = save_calibration(result, b, args.out)
        _show(result, paths)
        # The results hold what the search found; nothing is left to continue.
        checkpoint.remove(checkpoint_path(args.out, b.id, args.model))
    _netcdf_note()
    return 0


def _keep_stopped_runs(args, basins, checkpoint_path, what):
    """A UsageError where a basin's checkpoint is in --out and the run
    would start afresh over it."""
    for b in basins:
        path = checkpoint_path(args.out, b.id, args.model)
        if os.path.exists(path) and not args.resume:
            raise UsageError(f"{path} holds a stopped {what}: give --resume to continue it, or remove it to start "
                             f"afresh")


def _dataset_options(name, args):
    if name == "camels-us":
        return {"forcing": args.forcing, "pet": args.pet, "area": args.area}
    return {"format": args.format}


def _calibrate_dataset(args):
    from .large_sample import calibrate_dataset, get_dataset, parse_basin_list

    name, directory = args.dataset
    get_dataset(name)
    if args.basins:
        raise UsageError(f"give basin files or --dataset {name} DIR, not both (found {' '.join(args.basins)})")
    ids = parse_basin_list(args.basin_list) if args.basin_list else None
    periods = {"warmup": args.warmup,
               "calibration": parse_period(args.calibration) if args.calibration else None,
               "validation": parse_period(args.validation) if args.validation else None}
    client = contextlib.nullcontext()
    if args.dask or args.scheduler:
        from . import cluster

        client = cluster.connect(address=args.scheduler, n_workers=args.workers)
    with client as c:
        if c is not None:
            print(f"dask cluster: {cluster.describe(c)}", file=sys.stderr)
        run = calibrate_dataset(name, directory, args.out, ids, args.model, _dataset_options(name, args), args.on_gap,
                                periods, _calibration_settings(args), client=c,
                                workers=None if c is not None else args.workers, threads=args.threads,
                                progress=None if args.quiet else sys.stderr)
    print(f"{name}: {len(run.rows)} basins: {len(run.calibrated)} calibrated, {len(run.skipped)} done before "
          f"(skipped), {len(run.failed)} failed")
    for basin, reason in run.failed.items():
        print(f"  failed: basin {basin}: {reason}")
    print("wrote " + ", ".join(run.paths.values()))
    _netcdf_note()
    return SOME_FAILED if run.failed else 0


def _show(result, paths):
    print(result.report())
    print("wrote " + ", ".join(paths.values()))
    print()


def _study_basins(args):
    basins = [_read(path, args) for path in args.basins]
    ids = [b.id for b in basins]
    if len(set(ids)) != len(ids):
        raise UsageError(f"two basin files share a name: {', '.join(ids)}")
    return basins, {b.id: _periods(args, b) for b in basins}


def _run_study(args, basins, one, label):
    """``one(basin, threads, progress)`` for each basin: here in turn, or
    one Dask task a basin (progress lines then come as basins finish)."""
    if args.dask or args.scheduler:
        from . import cluster
        from .ensemble import available_threads
        from .studies import map_basins

        cores = available_threads()
        workers = args.workers or min(len(basins), cores)
        threads = args.threads or (1 if args.scheduler else max(1, cores // workers))
        with cluster.connect(address=args.scheduler, n_workers=workers) as client:
            print(f"dask cluster: {cluster.describe(client, threads)}", file=sys.stderr)
            return map_basins(client, one, basins, threads, None, progress=None if args.quiet else sys.stderr,
                              label=label)
    return {b.id: one(b, args.threads, None if args.quiet else sys.stderr) for b in basins}


def command_sensitivity(args):
    import functools

    from .sensitivity import save_sensitivity, sensitivity_task
    from .studies import parse_bounds, search_bounds

    bounds = parse_bounds(args.bounds)
    search_bounds(args.model, bounds)
    basins, periods = _study_basins(args)
    outputs = [o.strip() for o in args.outputs.split(",")]
    common = dict(model=args.model, periods=periods, seed=args.seed, spinup=args.spinup, bounds=bounds,
                  budget=_budget(args), outputs=outputs)
    if args.method == "morris":
        one = functools.partial(sensitivity_task, method="morris", trajectories=args.trajectories,
                                levels=args.levels, **common)
    else:
        one = functools.partial(sensitivity_task, n=args.samples, bootstrap=args.bootstrap,
                                intervals=args.intervals, replicates=args.replicates, **common)
    results = _run_study(args, basins, one, "sensitivity")
    for b in basins:
        paths = save_sensitivity(results[b.id], args.out, b)
        _show(results[b.id], paths)
    return 0


def _parse_fixed(texts):
    out = {}
    for text in texts or ():
        name, eq, value = text.partition("=")
        try:
            if not (eq and name):
                raise ValueError
            out[name.strip()] = float(value)
        except ValueError:
            raise UsageError(f"--fix {text!r}: expected NAME=VALUE, e.g. kroute=0.5") from None
    return out


NOT_CONVERGED = 3


def command_uncertainty(args):
    import functools

    from . import checkpoint
    from .studies import parse_bounds, search_bounds
    from .uncertainty import checkpoint_path, save_uncertainty, uncertainty_task

    bounds = parse_bounds(args.bounds)
    search_bounds(args.model, bounds)
    basins, periods = _study_basins(args)
    _keep_stopped_runs(args, basins, checkpoint_path, "run of this study")
    one = functools.partial(uncertainty_task, model=args.model, periods=periods, errors=args.errors,
                            sampler=args.sampler, chains=args.chains, moves=args.moves, max_runs=args.max_runs,
                            max_seconds=None if args.max_minutes is None else 60.0 * args.max_minutes,
                            seed=args.seed, spinup=args.spinup, bounds=bounds, fixed=_parse_fixed(args.fix),
                            draws=args.draws, start_runs=args.start_runs, budget=_budget(args),
                            checkpoints_in=args.out, resume=args.resume)
    results = _run_study(args, basins, one, "uncertainty")
    unconverged = []
    for b in basins:
        result = results[b.id]
        paths = save_uncertainty(result, b, args.out)
        _show(result, paths)
        if result.converged:
            # Nothing is left to continue; the results hold the chains.
            checkpoint.remove(checkpoint_path(args.out, b.id, args.model))
        else:
            unconverged.append(b.id)
    if unconverged:
        # The results are written, marked as not converged; the status says so to scripts.
        print(f"catchment uncertainty: not converged on basin {', '.join(unconverged)}: stopped at a limit before "
              f"the chains converged (see the report); --resume with a larger limit continues them",
              file=sys.stderr)
        return NOT_CONVERGED
    return 0


def command_bench(args):
    from ._source import SOURCE_DIR

    script = os.path.join(SOURCE_DIR, "python", "bench", "ensemble_scaling.py")
    pythonpath = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    print(BENCH_POINTER.format(pythonpath=pythonpath, script=script), end="")
    return 0


def parser():
    p = argparse.ArgumentParser(prog="catchment",
                                description="Run and calibrate catchment models on basin CSV files, "
                                            "and study their parameters' uncertainty and sensitivity.")
    sub = p.add_subparsers(dest="command", required=True)

    def periods(q):
        q.add_argument("--warmup", default=None, metavar="DAYS",
                       help="days at the start never judged (default: the first year)")
        q.add_argument("--calibration", metavar="FIRST:LAST",
                       help="calibration period, years or dates, e.g. 1973:1986 (default: the first half after "
                            "the warm-up)")
        q.add_argument("--validation", metavar="FIRST:LAST", help="validation period (default: the second half)")
        q.add_argument("--on-gap", choices=("error", "longest"), default="error",
                       help="dates that are not consecutive: error stops, longest keeps the longest stretch "
                            "(default: error)")
        q.add_argument("--spinup", default=365, metavar="DAYS",
                       help="days run once before the record to fill the stores (default 365)")

    r = sub.add_parser("run", help="run a model with given parameters on a basin file")
    r.add_argument("basin", help="basin CSV file (year, month, day, P, Ep, Q)")
    r.add_argument("parameters", help="JSON file of parameters (as calibrate writes, or {name: value})")
    r.add_argument("--model", choices=sorted(MODELS), help="the model, if the parameter file does not say")
    r.add_argument("--out", metavar="CSV", help="simulated series (default: <basin>_<model>_simulated.csv)")
    r.add_argument("--plot", metavar="PNG", help="also plot observed against simulated flow")
    periods(r)
    r.set_defaults(run=command_run)

    def budget_option(q, verdict):
        q.add_argument("--budget", default=None, metavar="TRIALS",
                       help=f"varnhal: stop a member after this many trial steps a day simulated and {verdict} "
                            "(default: the model's, 3000; 0: none)")

    c = sub.add_parser("calibrate", help="calibrate a model on one or more basin files, or on a data set's basins")
    c.add_argument("basins", nargs="*", metavar="basin", help="basin CSV files")
    c.add_argument("--dataset", nargs=2, metavar=("NAME", "DIR"),
                   help="calibrate the basins of a data set folder: camels-us or caravan, and its folder; one "
                        "table of all basins, resumable (see docs/data.md)")
    c.add_argument("--basins", dest="basin_list", metavar="LIST",
                   help="with --dataset: the basins, ids separated by commas or a file of ids (default: all)")
    c.add_argument("--forcing", choices=("daymet", "maurer", "nldas"), default="daymet",
                   help="with --dataset camels-us: the forcing data (default daymet)")
    c.add_argument("--pet", choices=("priestley-taylor", "hargreaves"), default="priestley-taylor",
                   help="with --dataset camels-us: how potential evaporation is computed (default priestley-taylor)")
    c.add_argument("--area", choices=("gages2", "geospa_fabric", "forcing"), default="gages2",
                   help="with --dataset camels-us: the area discharge is spread over (default gages2, of "
                        "camels_topo.txt)")
    c.add_argument("--format", choices=("csv", "netcdf"), default=None,
                   help="with --dataset caravan: read the CSV or the NetCDF files (default: CSV where there is one)")
    c.add_argument("--model", choices=sorted(MODELS), default="kelvora", help="the model calibrated")
    c.add_argument("--out", default="calibration", metavar="DIR",
                   help="where the parameters (JSON), report, series and plot go (default: ./calibration)")
    c.add_argument("--objective", default="nse", choices=("nse", "kge", "lognse", "nse+lognse"),
                   help="what the search maximises on the calibration period")
    c.add_argument("--method", default="dds-cma", choices=("dds-cma", "dds", "cma", "sce", "de"),
                   help="dds-cma: DDS chains then CMA-ES from the best; dds: DDS alone; cma: IPOP-CMA-ES; sce: "
                        "shuffled complex evolution (SCE-UA); de: differential evolution (docs/best_fits.md compares "
                        "them) (default: dds-cma)")
    c.add_argument("--chains", default=None,
                   help="dds-cma: DDS chains side by side (default 64); dds: chains (default 32); cma: restart "
                        "sequences (default 4)")
    c.add_argument("--complexes", default=8, help="SCE-UA: complexes of 2n+1 points (default 8)")
    c.add_argument("--max-runs", default=None,
                   help="dds-cma, dds, cma, sce: about this many runs (default 5600, 4000 and 3000 a parameter, "
                        "30000 for sce)")
    c.add_argument("--bounds", action="append", metavar="NAME=LOW:HIGH",
                   help="narrow a parameter's bounds (within the documented ones); may be repeated")
    c.add_argument("--popsize", default=15, help="DE: population per parameter (default 15)")
    c.add_argument("--maxiter", default=200,
                   help="at most this many generations (SCE-UA: shuffles) (default 200)")
    c.add_argument("--tol", default=0.001,
                   help="stop when the population's objective spreads less than this share of its mean "
                        "(SCE-UA: when the best improved less than this share in 5 shuffles) (default 0.001)")
    c.add_argument("--seed", default=1, help="makes a search repeatable, whatever the thread count")
    budget_option(c, "score it worst")
    c.add_argument("--threads", default=None, help="thread-pool size (default: all cores)")
    c.add_argument("--dask", action="store_true", help="one task a basin on a local Dask cluster")
    c.add_argument("--scheduler", metavar="ADDRESS", help="one task a basin on the Dask scheduler at ADDRESS")
    c.add_argument("--workers", default=None,
                   help="worker processes of the local Dask cluster (with --dataset and no Dask: basins calibrated "
                        "at once on threads, default a quarter of the cores)")
    c.add_argument("--quiet", action="store_true", help="no progress lines")
    c.add_argument("--resume", action="store_true",
                   help="continue the stopped calibration whose checkpoint is in --out, to the same result as if "
                        "never stopped")
    periods(c)
    c.set_defaults(run=command_calibrate)

    def study(q, default_out):
        q.add_argument("basins", nargs="+", metavar="basin", help="basin CSV files")
        q.add_argument("--model", choices=sorted(MODELS), default="kelvora", help="the model studied")
        q.add_argument("--out", default=default_out, metavar="DIR",
                       help=f"where the results go (default: ./{default_out})")
        q.add_argument("--bounds", action="append", metavar="NAME=LOW:HIGH",
                       help="narrow a parameter's bounds (within the documented ones); may be repeated")
        q.add_argument("--seed", default=1, help="makes a study repeatable, whatever the thread count")
        q.add_argument("--threads", default=None, help="thread-pool size (default: all cores)")
        q.add_argument("--dask", action="store_true", help="one task a basin on a local Dask cluster")
        q.add_argument("--scheduler", metavar="ADDRESS", help="one task a basin on the Dask scheduler at ADDRESS")
        q.add_argument("--workers", default=None,
                       help="worker processes of the local Dask cluster (default: one a basin, at most one a core)")
        q.add_argument("--quiet", action="store_true", help="no progress lines")
        periods(q)

    s = sub.add_parser("sensitivity", help="Sobol sensitivity indices (or Morris screening) of a model's parameters "
                                           "on basin files")
    study(s, "sensitivity")
    budget_option(s, "leave its row of the sample out")
    s.add_argument("--method", choices=("sobol", "morris"), default="sobol",
                   help="sobol, Sobol indices, or morris, Morris elementary effects, the cheap first look (default: sobol)")
    s.add_argument("--outputs", default="NNSE,KGE,volume", metavar="LIST",
                   help="what is studied, of NNSE, NSE, KGE, volume (default NNSE,KGE,volume)")
    s.add_argument("--samples", default=1024,
                   help="Sobol: Saltelli base sample, a power of two: samples x (parameters + 2) runs (default 1024)")
    s.add_argument("--intervals", choices=("replicates", "bootstrap"), default="replicates",
                   help="Sobol: replicates, intervals from independent scrambles, or bootstrap, the bootstrap of the rows "
                        "(default: replicates)")
    s.add_argument("--replicates", default=16,
                   help="Sobol: scrambles the sample is made of, for the intervals (default 16)")
    s.add_argument("--bootstrap", default=1000,
                   help="Sobol: bootstrap resamples, with --intervals bootstrap (default 1000)")
    s.add_argument("--trajectories", default=40,
                   help="Morris: trajectories, each parameters + 1 runs (default 40)")
    s.add_argument("--levels", default=4, help="Morris: levels of the grid, even (default 4)")
    s.set_defaults(run=command_sensitivity)

    from .uncertainty import DEFAULT_ERRORS, DEFAULT_MAX_RUNS

    u = sub.add_parser("uncertainty", help="posterior of a model's parameters (DREAM(ZS) or emcee), run until "
                                           "converged, and the predictive band")
    study(u, "uncertainty")
    budget_option(u, "give it likelihood 0")
    u.add_argument("--errors", choices=("independent", "ar1", "generalized"), default=DEFAULT_ERRORS,
                   help=f"the error model: independent or AR(1) errors of Box-Cox transformed flows, or the "
                        f"generalized likelihood (default {DEFAULT_ERRORS})")
    u.add_argument("--sampler", choices=("dream", "emcee"), default="dream",
                   help="dream, DREAM(ZS), or emcee, emcee's ensemble sampler (default: dream)")
    u.add_argument("--chains", default=None,
                   help="chains (default 4; emcee: walkers, even, at least twice the sampled dimensions, "
                        "default 96)")
    u.add_argument("--moves", choices=("de", "stretch"), default="de",
                   help="emcee's proposals: de, differential evolution with snooker, or stretch, the stretch move "
                        "(default: de)")
    u.add_argument("--max-runs", default=DEFAULT_MAX_RUNS,
                   help=f"stop unconverged after this many runs in all (default {DEFAULT_MAX_RUNS})")
    u.add_argument("--max-minutes", default=None,
                   help="stop unconverged after this many minutes of this command (default: no limit)")
    u.add_argument("--resume", action="store_true",
                   help="continue the stopped run whose checkpoint is in --out, to the same chains as if never "
                        "stopped")
    u.add_argument("--fix", action="append", metavar="NAME=VALUE", help="hold a parameter at a value; may be repeated")
    u.add_argument("--draws", default=200, help="posterior sets run for the predictive band (default 200)")
    u.add_argument("--start-runs", default=None,
                   help="runs of the search the chains start from: DREAM(ZS)'s DDS searches (default 2000 a sampled "
                        "dimension; 0: from the archive of the prior), emcee's SCE-UA search (default 5000)")
    u.set_defaults(run=command_uncertainty)

    b = sub.add_parser("bench", help="where the benchmarks are and how to run them")
    b.set_defaults(run=command_bench)
    for q in sub.choices.values():
        q.formatter_class = DefaultsShown
        q.add_argument("--debug", action="store_true",
                       help="on an error, show Python's traceback as well as the one-line message")
    return p


class DefaultsShown(argparse.HelpFormatter):
    """Each option's default after its help, where the help does not
    already say it in words (argparse's own formatter would print "None"
    for the defaults that mean "chosen for you")."""

    def _get_help_string(self, action):
        text = action.help or ""
        default = action.default
        if (not action.option_strings or "default" in text or default is None or default is False
                or default is argparse.SUPPRESS):
            return text
        shown = " ".join(map(str, default)) if isinstance(default, (list, tuple)) else default
        return f"{text} (default: {shown})".strip() if text else f"(default: {shown})"


def _needs(args):
    """The packages the command imports only as it goes, checked before it starts."""
    needs = [] if args.command == "bench" else ["scipy"]
    if args.command in ("calibrate", "sensitivity", "uncertainty") or getattr(args, "plot", None):
        needs.append("matplotlib")
    if args.command == "uncertainty":
        needs.append("emcee")
    if args.command == "calibrate" and args.method in ("dds-cma", "cma"):
        needs.append("threadpoolctl")
    if getattr(args, "dask", False) or getattr(args, "scheduler", None):
        needs.append("dask.distributed")
    return needs


class Terminated(BaseException):
    """SIGTERM, raised where the program stands so that what it was writing
    is removed on the way out, as on Ctrl-C."""


TERMINATED = 143  # 128 + SIGTERM
FAILED = 1


def _terminate(signum, frame):
    raise Terminated()


def main(argv=None):
    try:
        args = parser().parse_args(argv)
    except KeyboardInterrupt:  # the options' defaults come from modules still loading
        print(INTERRUPTED_LOADING, file=sys.stderr)
        return INTERRUPTED
    name = f"catchment {args.command}"
    # A signal handler can only be set from the main thread (not so when
    # main() is called from a worker thread, as in some tests).
    handled = threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGTERM, _terminate) if handled else None
    started = time.time()
    try:
        return _main(args, name)
    except KeyboardInterrupt:
        if args.debug:
            raise
        print(_stopped_line(name, "interrupted", args, started), file=sys.stderr)
        return INTERRUPTED
    except Terminated:
        if args.debug:
            raise
        print(_stopped_line(name, "terminated", args, started), file=sys.stderr)
        return TERMINATED
    finally:
        if handled:
            signal.signal(signal.SIGTERM, previous)


def _stopped_line(name, word, args, started):
    """What a stopped command says: that no results of the unfinished work
    were written, and where this run left checkpoints that go on from it."""
    from . import checkpoint

    kind = {"calibrate": "calibration", "uncertainty": "uncertainty"}.get(args.command)
    out = getattr(args, "out", None)
    kept = []
    if kind and out and os.path.isdir(out):
        for f in sorted(os.listdir(out)):
            path = os.path.join(out, f)
            with contextlib.suppress(OSError):  # gone meanwhile: not kept
                if f.endswith(checkpoint.study_suffix(args.model, kind)) and os.path.getmtime(path) >= started - 1.0:
                    kept.append(path)
    if not kept:
        return f"{name}: {word}; nothing written from the unfinished work"
    where = kept[0] if len(kept) == 1 else f"{len(kept)} checkpoints in {out}"
    # A data set's run goes on from its basins' checkpoints by itself.
    going_on = "the same command goes on from it" if getattr(args, "dataset", None) else "--resume continues it"
    return f"{name}: {word}; no results written of the unfinished work; it is kept in {where}: {going_on}"


def _main(args, name):
    try:
        check_options(args)
        check_outputs(args)
    except UsageError as e:
        print(f"catchment: {e}", file=sys.stderr)
        return 2
    missing = first_missing(_needs(args), purpose=f" for `{name}`")
    if missing:
        print(f"{name}: {missing}", file=sys.stderr)
        return MISSING
    try:
        return args.run(args)
    except (FileNotFoundError, BasinDataError, UsageError, ValueError) as e:
        if args.debug:
            raise
        print(f"{name}: error: {e}", file=sys.stderr)
        return 2
    except KernelError as e:
        if args.debug:
            raise
        print(f"{name}: {e.identifier}: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        if args.debug:
            raise
        print(f"{name}: error: {e}", file=sys.stderr)
        return 2
    except Exception as e:  # noqa: BLE001 - the last line of defence against a traceback
        if args.debug:
            raise
        print(f"{name}: internal error: {type(e).__name__}: {e} (run again with --debug to see where)",
              file=sys.stderr)
        return FAILED
