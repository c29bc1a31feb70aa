"""Calibrating every basin of a data set in one run, as large-sample
studies do.

Each basin is read and calibrated on its own, one Dask task a basin or
several basins at once on threads; its results are written as soon as it is
done (the files :func:`catchment.cli.save_calibration` writes). A basin that
fails (a missing file, a gap, a refused run) is listed with its reason and
the others go on. At the end one table holds every basin's parameters and
metrics (``<dataset>_<model>_basins.csv`` and ``.nc``), and a picture shows
the cumulative distribution of NSE and KGE over the basins
(``<dataset>_<model>_cdf.png``).

The run is resumable: ``<dataset>_<model>_run.json`` records its settings,
and a later run with the same settings into the same folder skips every
basin whose parameter file is there (a basin's parameter file is written
last, so a basin cut off half-way is calibrated again, its search going on
from the checkpoint it keeps until its results are written:
``<basin>_<model>_calibration_checkpoint.npz``). A later run with other
settings is refused, so that one table never mixes two.
"""

import concurrent.futures
import csv
import dataclasses
import functools
import json
import os
import uuid

import numpy as np

from . import camels, caravan
from .data import Periods, safe_id
from .metrics import METRICS
from .models import get_model

__all__ = ["DATASETS", "SampleRun", "calibrate_dataset", "parse_basin_list", "calibrate_one"]

PERIODS = ("calibration", "validation")


@dataclasses.dataclass(frozen=True)
class Dataset:
    name: str
    ids: object          # (directory, options) -> [basin id]
    attributes: object   # (directory, ids, options) -> {basin id: attributes}
    read: object         # (directory, basin id, attributes, on_gap, options) -> Basin
    normalise: object    # basin id -> the data set's spelling of it


def _camels_read(directory, basin_id, table, on_gap, options):
    return camels.read_camels_us(directory, basin_id, table=table, on_gap=on_gap, **options)


def _caravan_read(directory, basin_id, table, on_gap, options):
    return caravan.read_caravan(directory, basin_id, table=table, on_gap=on_gap, **options)


def _camels_id(basin_id):
    basin_id = safe_id(basin_id)
    return basin_id.zfill(8) if basin_id.isdigit() else basin_id


DATASETS = {
    "camels-us": Dataset("camels-us", lambda d, o: camels.basin_ids(d, o.get("forcing", "daymet")),
                         lambda d, ids, o: camels.attributes(d, ids, o.get("area", "gages2")), _camels_read, _camels_id),
    "caravan": Dataset("caravan", lambda d, o: caravan.basin_ids(d, o.get("format") or "csv"), caravan.attributes,
                       _caravan_read, safe_id),
}


def get_dataset(name):
    if name not in DATASETS:
        raise ValueError(f"no data set {name!r}; the data sets are {', '.join(DATASETS)}")
    return DATASETS[name]


def parse_basin_list(text):
    """Basin ids from ``text``: a file of ids (one or more a line, ``#``
    starting a comment) or ids separated by commas."""
    if os.path.isfile(text):
        try:
            with open(text) as f:
                words = [w for line in f for w in line.split("#")[0].replace(",", " ").split()]
        except UnicodeDecodeError as e:
            raise ValueError(f"--basins {text}: not a text file of basin ids ({e})") from None
    else:
        words = [w.strip() for w in text.split(",") if w.strip()]
    if not words:
        raise ValueError(f"--basins {text!r}: no basin ids (give a file of ids or ids separated by commas)")
    return list(dict.fromkeys(safe_id(w) for w in words))


def _reason(error):
    from .kernels import KernelError

    if isinstance(error, KernelError):
        return f"{error.identifier}: {error}"
    if isinstance(error, (FileNotFoundError, ValueError)):
        return str(error)
    return f"{type(error).__name__}: {error}"


def calibrate_one(dataset, directory, basin_id, table, on_gap, options, model, period_options, settings, threads,
                  checkpoint=None):
    """Reads and calibrates one basin: (basin, CalibrationResult, None), or
    (None, None, the reason it failed). With ``checkpoint`` a path, the
    search is kept there as it goes, and a stopped one found there goes on."""
    from .calibrate import calibrate

    try:
        basin = get_dataset(dataset).read(directory, basin_id, table, on_gap, options)
        periods = Periods.split(basin.dates, **period_options)
        periods.check(basin.dates)
        return basin, calibrate(basin, model, periods=periods, threads=threads, progress=None,
                                checkpoint=checkpoint, resume=True, **settings), None
    except Exception as e:  # noqa: BLE001 - one basin's failure, whatever it is, must not stop the others
        return None, None, _reason(e)


@dataclasses.dataclass
class SampleRun:
    """What a run over a data set did.

    Attributes:
        rows: one dict a basin, in the order asked, as the table holds them.
        calibrated, skipped, failed: basin ids calibrated now, done before,
            and failed ({id: reason}).
        paths: the table (CSV, NetCDF), the picture and the run's settings.
    """

    rows: list
    calibrated: list
    skipped: list
    failed: dict
    paths: dict


def _jsonable(value):
    if isinstance(value, dict):
        return {str(k): _jsonable(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_jsonable(v) for v in value]
    if isinstance(value, np.datetime64):
        return str(value)
    if isinstance(value, (np.integer, np.floating)):
        return value.item()
    return value


def _check_manifest(path, manifest):
    """Writes the run's settings, or refuses a folder holding another run's."""
    from .studies import atomic_outputs

    if os.path.exists(path):
        try:
            with open(path) as f:
                before = json.load(f)
        except (OSError, json.JSONDecodeError):
            before = None
        if before == manifest:
            return
        if isinstance(before, dict):
            differ = sorted(k for k in set(before) | set(manifest) if before.get(k) != manifest.get(k))
            raise ValueError(f"{os.path.dirname(path) or '.'} holds a run with other settings ({', '.join(differ)} "
                             f"differ, see {path}); give another --out, or remove {path} to calibrate every basin "
                             "again")
    with atomic_outputs({"manifest": path}) as tmp, open(tmp["manifest"], "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")


def _done_before(path):
    try:
        with open(path) as f:
            record = json.load(f)
    except (OSError, json.JSONDecodeError):
        return None
    return record if isinstance(record, dict) and "parameters" in record and "metrics" in record else None


def _row(basin_id, table, record, reason, names):
    row = {"basin": basin_id, "status": "failed" if record is None else "calibrated", "reason": reason or "",
           "name": table.get("name", ""), "lat": table.get("lat"), "lon": table.get("lon"),
           "area_km2": table.get("area_km2")}
    record = record or {}
    row["objective_value"] = record.get("objective_value")
    row["evaluations"] = record.get("search", {}).get("evaluations")
    # What to doubt in each basin's fit, as its report says it.
    row["stopped"] = record.get("search", {}).get("stopped", "")
    row["at_bounds"] = " ".join(f"{f['parameter']}:{f['bound']}" for f in record.get("at_bounds", []))
    for n in names:
        row[n] = record.get("parameters", {}).get(n)
    for period in PERIODS:
        values = record.get("metrics", {}).get(period, {})
        for m in METRICS + ("days",):
            row[f"{period}_{m}"] = values.get(m)
    return row


def _executor(client, workers):
    """(submit, completed) over a Dask client or a pool of threads."""
    if client is not None:
        from dask.distributed import as_completed

        run = uuid.uuid4().hex[:8]

        def submit(key, function, *args):
            return client.submit(function, *args, key=f"calibration-{key}-{run}", pure=False)

        return submit, as_completed, None
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers, thread_name_prefix="basin")

    def submit(key, function, *args):
        return pool.submit(function, *args)

    return submit, concurrent.futures.as_completed, pool


def calibrate_dataset(dataset, directory, out, ids=None, model="kelvora", options=None, on_gap="error",
                      period_options=None, settings=None, client=None, workers=None, threads=None, progress=None,
                      save=None):
    """Calibrates ``model`` on each basin of a data set folder.

    Arguments:
        dataset: "camels-us" or "caravan"; ``directory`` its folder.
        out: the folder of the results.
        ids: the basins (default: every basin of the folder).
        options: the reader's options (camels-us: ``forcing``, ``pet``,
            ``area``; caravan: ``format``).
        period_options: ``warmup``, ``calibration``, ``validation`` of
            :meth:`catchment.data.Periods.split`, for every basin.
        settings: :func:`catchment.calibrate.calibrate`'s search settings.
        client: a dask.distributed Client (one task a basin), or None for
            ``workers`` basins at once on threads (default: a quarter of the
            cores), each calibration on a pool of ``threads`` threads.
        progress: a stream for one line a basin.
        save: ``save(result, basin, out)`` writes a basin's results and
            returns their paths (default :func:`catchment.cli.save_calibration`).

    Returns a :class:`SampleRun`.
    """
    from . import checkpoint
    from .calibrate import checkpoint_path
    from .ensemble import available_threads

    data = get_dataset(dataset)
    options = {k: v for k, v in (options or {}).items() if v is not None}
    period_options = dict(period_options or {})
    settings = dict(settings or {})
    if save is None:
        from .cli import save_calibration as save
    ids = [data.normalise(b) for b in ids] if ids else data.ids(directory, options)
    if not ids:
        raise ValueError(f"{directory}: no basins of {dataset} found")
    names = [p.name for p in get_model(model).parameters]
    os.makedirs(out, exist_ok=True)
    stem = os.path.join(out, f"{dataset}_{model}")
    _check_manifest(stem + "_run.json", _jsonable({
        "dataset": dataset, "model": model, "options": options, "on_gap": on_gap, "periods": period_options,
        "settings": settings}))
    tables = data.attributes(directory, ids, options)

    records, failed, skipped, calibrated = {}, {}, [], []
    pending = []
    for b in ids:
        record = _done_before(os.path.join(out, f"{b}_{model}.json"))
        if record is None:
            pending.append(b)
        else:
            records[b] = record
            skipped.append(b)
    cores = available_threads()
    workers = workers or max(1, min(len(pending), cores // 4))
    threads = threads or (1 if client is not None else max(1, cores // workers))
    submit, completed, pool = _executor(client, workers)
    one = functools.partial(calibrate_one, dataset, directory)
    try:
        # A basin's search is kept in its checkpoint until its results are written: a run stopped mid-way
        # goes on from where each basin's search had come.
        futures = {submit(b, one, b, tables[b], on_gap, options, model, period_options, settings, threads,
                          checkpoint_path(out, b, model)): b
                   for b in pending}
        for done, future in enumerate(completed(futures), start=1):
            b = futures[future]
            try:
                basin, result, reason = future.result()
            except Exception as e:  # noqa: BLE001 - a lost task (KilledWorker) fails its basin alone
                basin, result, reason = None, None, _reason(e)
            if reason is None:
                try:
                    save(result, basin, out)
                    checkpoint.remove(checkpoint_path(out, b, model))
                    records[b] = json.loads(json.dumps(_jsonable(result.to_dict())))
                    calibrated.append(b)
                except Exception as e:  # noqa: BLE001 - as a failed calibration: listed, the others go on
                    reason = f"results not written: {_reason(e)}"
            if reason is not None:
                failed[b] = reason
            if progress is not None:
                line = (f"failed: {reason}" if reason is not None else
                        "NSE " + ", ".join(f"{p} {result.metrics[p]['NSE']:.3f}" for p in PERIODS))
                progress.write(f"  basin {b} ({done}/{len(pending)}): {line}\n")
                progress.flush()
    finally:
        if pool is not None:
            pool.shutdown(wait=True, cancel_futures=True)

    rows = [_row(b, tables.get(b, {}), records.get(b), failed.get(b), names) for b in ids]
    paths = write_table(stem, rows, dataset, model, names)
    return SampleRun(rows, calibrated, skipped, failed, {**paths, "settings": stem + "_run.json"})


# Counts are dimensionless in CF ("days" would make them durations).
COLUMN_UNITS = {"lat": "degrees_north", "lon": "degrees_east", "area_km2": "km2", "PBIAS": "%", "days": "1",
                "evaluations": "1"}


def _table_columns(rows, model, names):
    from .outputs import Column

    units = {p.name: p.unit for p in get_model(model).parameters}
    meanings = {p.name: p.meaning for p in get_model(model).parameters}
    columns = []
    for key in rows[0]:
        if key == "basin":
            continue
        values = [r[key] for r in rows]
        text = key in ("status", "reason", "name", "stopped", "at_bounds")
        values = np.array([("" if v is None else str(v)) for v in values], dtype=object) if text else \
            np.array([np.nan if v is None or isinstance(v, str) else float(v) for v in values])
        metric = key.rpartition("_")[2]
        unit = units.get(key) or COLUMN_UNITS.get(key) or COLUMN_UNITS.get(metric, "")
        if key in names:
            long_name = f"calibrated {key}: {meanings[key]}"
        elif key.startswith(PERIODS):
            period, _, m = key.partition("_")
            long_name = f"{m} over the {period} period"
        else:
            long_name = key.replace("_", " ")
        columns.append(Column(key, values, unit, long_name))
    return columns


def _csv_text(value):
    if value is None:
        return ""
    if isinstance(value, float):
        return "" if np.isnan(value) else repr(value)
    return str(value)


def write_table(stem, rows, dataset, model, names):
    """Writes the table (CSV, and NetCDF where it can) and the picture of
    the metrics' distribution, all or none; returns their paths."""
    from .outputs import netcdf_available, write_table as write_netcdf
    from .plot import plot_metric_cdf
    from .studies import atomic_outputs

    paths = {"table": stem + "_basins.csv", "plot": stem + "_cdf.png"}
    if netcdf_available():
        paths["netcdf"] = stem + "_basins.nc"
    title = f"{model} calibrated on {len(rows)} basins of {dataset}"
    with atomic_outputs(paths) as tmp:
        with open(tmp["table"], "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(list(rows[0]))
            for r in rows:
                w.writerow([_csv_text(v) for v in r.values()])
        if "netcdf" in tmp:
            write_netcdf(tmp["netcdf"], [r["basin"] for r in rows], _table_columns(rows, model, names), title,
                         {"dataset": dataset, "model": model})
        plot_metric_cdf(tmp["plot"], rows, title)
    return paths
