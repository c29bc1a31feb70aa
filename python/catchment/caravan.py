"""Caravan (Kratzert et al. 2023) and its extensions in their own layout.

A Caravan folder holds

    timeseries/csv/<source>/<basin>.csv       one file a basin, a row a day
    timeseries/netcdf/<source>/<basin>.nc     the same as NetCDF
    attributes/<source>/attributes_*_<source>.csv

a basin's id being ``<source>_<id of the source data set>`` (e.g.
``camels_01022500``). The series are daily: ``total_precipitation_sum``,
``potential_evaporation_sum`` and ``streamflow`` in mm/day (P, Ep and Q
here), and some forty more (temperatures in degC, snow water equivalent in
mm, radiation in W m-2, ...), all kept in ``extra``; an empty field (a NaN
in NetCDF) is missing. ERA5-Land's potential evaporation is slightly below
0 on some days (condensation); those days take 0, noted.
"""

import csv
import glob
import os

import numpy as np

from .data import BasinDataError, from_columns, from_dataset, read_table, safe_id

__all__ = ["COLUMNS", "FORMATS", "basin_ids", "attributes", "read_caravan", "read_caravan_file"]

COLUMNS = {"P": "total_precipitation_sum", "Ep": "potential_evaporation_sum", "Q": "streamflow"}
FORMATS = {"csv": ".csv", "netcdf": ".nc"}
NAMES = {"gauge_name": "name", "gauge_lat": "lat", "gauge_lon": "lon", "area": "area_km2"}


def _check_folder(directory):
    if not os.path.isdir(directory):
        raise FileNotFoundError(f"Caravan folder not found: {directory}")
    if not os.path.isdir(os.path.join(directory, "timeseries")):
        raise BasinDataError(f"{directory}: not a Caravan folder (no timeseries/ in it)")


def _source(basin_id):
    source, underscore, rest = safe_id(basin_id).partition("_")
    if not (underscore and rest):
        raise ValueError(f"Caravan basin ids are <source>_<id>, e.g. camels_01022500; found {basin_id!r}")
    return source


def basin_ids(directory, format="csv"):
    """The basins of a Caravan folder with a file in ``format``, sorted."""
    _check_folder(directory)
    if format not in FORMATS:
        raise ValueError(f"no Caravan format {format!r}; the formats are {', '.join(FORMATS)}")
    pattern = os.path.join(glob.escape(directory), "timeseries", format, "*", "*" + FORMATS[format])
    return sorted(os.path.splitext(os.path.basename(p))[0] for p in glob.glob(pattern))


def attributes(directory, ids, options=None):
    """{basin: attributes} from the attribute tables of each basin's source
    (``name``, ``lat``, ``lon``, ``area_km2`` from the gauge's own columns,
    all columns kept)."""
    out = {b: {} for b in ids}
    by_source = {}
    for b in ids:
        try:
            by_source.setdefault(_source(b), []).append(b)
        except ValueError:
            continue  # reading it says why it is no Caravan basin

    for source, members in by_source.items():
        folder = os.path.join(directory, "attributes", source)
        for path in sorted(glob.glob(os.path.join(glob.escape(folder), f"*_{glob.escape(source)}.csv"))):
            for basin, row in read_table(path, members, ",").items():
                out[basin].update(row)
    for table in out.values():
        table.update({ours: table[theirs] for theirs, ours in NAMES.items() if table.get(theirs) is not None})
    return out


def _read_csv(path):
    """(dates, {column: values as text}, line of each row) of a Caravan CSV."""
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        header = [h.strip() for h in next(reader, [])]
        if "date" not in header:
            raise BasinDataError(f"{path}: no column 'date' in the header (found: {', '.join(header[:8])}...)")
        rows, lines = [], []
        for line, row in enumerate(reader, start=2):
            if not row:
                continue
            if len(row) != len(header):
                raise BasinDataError(f"{path}, line {line}: {len(row)} fields where the header has {len(header)}")
            rows.append(row)
            lines.append(line)
    if not rows:
        raise BasinDataError(f"{path}: no data rows after the header")
    columns = dict(zip(header, zip(*rows)))
    dates = []
    for text, line in zip(columns.pop("date"), lines):
        try:
            dates.append(np.datetime64(text.strip()[:10], "D"))
        except ValueError:
            raise BasinDataError(f"{path}, line {line}: {text!r} is not a date (YYYY-MM-DD)") from None
    values = {name: _numbers(texts, name, path, lines) for name, texts in columns.items()}
    return np.array(dates, dtype="datetime64[D]"), values, np.array(lines)


def _numbers(texts, name, path, lines):
    out = np.empty(len(texts))
    for i, text in enumerate(texts):
        word = text.strip()
        if word == "" or word.lower() == "nan":
            out[i] = np.nan
            continue
        try:
            out[i] = float(word)
        except ValueError:
            raise BasinDataError(f"{path}, line {lines[i]}: column {name} holds {text!r}, not a number") from None
    return out


def _no_condensation(values, notes):
    negative = values < 0
    if np.any(negative):
        notes.append(f"{int(np.count_nonzero(negative))} days of negative potential evaporation (at least "
                     f"{float(values[negative].min()):.3g} mm) taken as 0")
        values = np.where(negative, 0.0, values)
    return values


def read_caravan_file(path, basin_id=None, on_gap="error", table=None, columns=None):
    """One basin's Caravan CSV or NetCDF file as a
    :class:`catchment.data.Basin`.

    Arguments:
        path: the basin's ``.csv`` or ``.nc`` file.
        basin_id: by default the file's name without its extension.
        table: the basin's attributes (see :func:`attributes`).
        columns: the names of P, Ep and Q where they differ from
            :data:`COLUMNS` (e.g. ``{"Ep":
            "potential_evaporation_sum_FAO_PENMAN_MONTEITH"}``).
    """
    if not os.path.isfile(path):
        raise FileNotFoundError(f"Caravan file not found: {path}")
    basin_id = basin_id or os.path.splitext(os.path.basename(path))[0]
    names = {**COLUMNS, **(columns or {})}
    notes = []
    attrs = {**(table or {}), "dataset": "caravan"}
    if path.endswith(".nc"):
        try:
            import xarray as xr
        except ImportError:
            raise BasinDataError(f"{path}: NetCDF files need python3-xarray and python3-netcdf4 (not installed); "
                                 "read the CSV files instead") from None

        with xr.open_dataset(path) as ds:
            ds = ds.load()
        if names["Ep"] in ds:
            ds[names["Ep"]] = ds[names["Ep"]].copy(data=_no_condensation(ds[names["Ep"]].values, notes))
        basin = from_dataset(ds, basin_id, names, on_gap, attrs, where=path)
    else:
        dates, values, lines = _read_csv(path)
        if names["Ep"] in values:
            values[names["Ep"]] = _no_condensation(values[names["Ep"]], notes)
        basin = from_columns(basin_id, dates, values, names, path, on_gap, attrs, None, path, lines)
    basin.source = path
    basin.notes[:0] = notes
    return basin


def read_caravan(directory, basin_id, format=None, on_gap="error", table=None, columns=None):
    """One basin of a Caravan folder as a :class:`catchment.data.Basin`,
    with its attributes.

    Arguments:
        directory: the Caravan folder (see the module).
        basin_id: ``<source>_<id>``, e.g. ``camels_01022500``.
        format: "csv" or "netcdf"; by default the CSV file where there is
            one, else the NetCDF file.
        on_gap, table, columns: as for :func:`read_caravan_file`.
    """
    _check_folder(directory)
    source = _source(basin_id)
    formats = [format] if format else list(FORMATS)
    for f in formats:
        if f not in FORMATS:
            raise ValueError(f"no Caravan format {f!r}; the formats are {', '.join(FORMATS)}")
        path = os.path.join(directory, "timeseries", f, source, basin_id + FORMATS[f])
        if os.path.isfile(path):
            break
    else:
        raise FileNotFoundError(f"no {' or '.join(formats)} file of basin {basin_id} in "
                                f"{os.path.join(directory, 'timeseries')}")
    if table is None:
        table = attributes(directory, [basin_id])[basin_id]
    return read_caravan_file(path, basin_id, on_gap, table, columns)
