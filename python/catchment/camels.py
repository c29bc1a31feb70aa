"""CAMELS-US (Newman et al. 2015; Addor et al. 2017) in its own layout.

A CAMELS-US folder holds, directly or in ``basin_dataset_public_v1p2/``,

    basin_mean_forcing/<forcing>/[<huc>/]<gauge>_lump_<tag>_forcing_leap.txt
    usgs_streamflow/[<huc>/]<gauge>_streamflow_qc.txt

and ``camels_attributes_v2.0/`` (the ``;``-separated tables camels_topo.txt,
camels_name.txt, ...), beside them or in the folder itself. A forcing file
(Daymet, ``cida``; Maurer; NLDAS; also in the ``*_extended`` folders) has
three header lines (the basin's mean latitude, its mean elevation in m, its
area in m2), a line of column names and one row a day; a streamflow file has
rows ``gauge year month day discharge flag``, discharge in cubic feet per
second, -999 where missing, flags ``A``, ``A:e``, ``M``.

The record is the forcing's days within the streamflow file's first and
last date; discharge becomes mm/day over the basin's area (by default the
GAGES-II area of camels_topo.txt, else the forcing file's). The data set has
no potential evaporation: Ep is computed from the forcing columns
(:mod:`catchment.evaporation`), Priestley-Taylor by default.
"""

import glob
import os

import numpy as np

from .data import Basin, BasinDataError, checked_basin, read_table, safe_id
from . import evaporation

__all__ = ["FORCINGS", "AREAS", "basin_ids", "attributes", "read_camels_us"]

FORCINGS = {"daymet": "cida", "maurer": "maurer", "nldas": "nldas"}
AREAS = ("gages2", "geospa_fabric", "forcing")
CUBIC_FOOT = 0.3048 ** 3   # m3
MISSING = -999.0
# The column names of the forcing files (Daymet's in lower case, Maurer's and
# NLDAS's capitalised), ours, and CF's spelling of their units.
UNITS = {"C": "degC", "W/m2": "W m-2", "mm/day": "mm/day", "mm": "mm", "Pa": "Pa", "s": "s"}


def _root(directory):
    if not os.path.isdir(directory):
        raise FileNotFoundError(f"CAMELS-US folder not found: {directory}")
    for root in (directory, os.path.join(directory, "basin_dataset_public_v1p2")):
        if os.path.isdir(os.path.join(root, "basin_mean_forcing")):
            return root
    raise BasinDataError(f"{directory}: not a CAMELS-US folder (no basin_mean_forcing/ in it or in "
                         "basin_dataset_public_v1p2/)")


def _forcing_folders(root, forcing):
    if forcing not in FORCINGS:
        raise ValueError(f"no CAMELS-US forcing {forcing!r}; the forcings are {', '.join(FORCINGS)}")
    base = os.path.join(root, "basin_mean_forcing")
    return [os.path.join(base, name) for name in (forcing, forcing + "_extended")]


def _find(folders, name):
    """The file ``name`` in one of ``folders`` or their sub-folders (the
    data set sorts gauges into folders by region), or None."""
    for folder in folders:
        for pattern in (os.path.join(glob.escape(folder), name), os.path.join(glob.escape(folder), "*", name)):
            found = sorted(glob.glob(pattern))
            if found:
                return found[0]
    return None


def basin_ids(directory, forcing="daymet"):
    """The gauges of a CAMELS-US folder that have a forcing file, sorted."""
    folders = _forcing_folders(_root(directory), forcing)
    suffix = f"_lump_{FORCINGS[forcing]}_forcing_leap.txt"
    ids = set()
    for folder in folders:
        for pattern in ("*" + suffix, os.path.join("*", "*" + suffix)):
            ids.update(os.path.basename(p)[: -len(suffix)] for p in glob.glob(os.path.join(glob.escape(folder),
                                                                                           pattern)))
    return sorted(ids)


def _attribute_folder(directory):
    for folder in (os.path.join(directory, "camels_attributes_v2.0"),
                   os.path.join(directory, "basin_dataset_public_v1p2", "camels_attributes_v2.0"), directory):
        if os.path.isfile(os.path.join(folder, "camels_topo.txt")):
            return folder
    return None


def attributes(directory, ids, area="gages2"):
    """{gauge: attributes} from every camels_*.txt table of the folder
    (empty dicts where there are no tables), with ``name``, ``lat``,
    ``lon`` and ``area_km2`` (of ``area``, see :func:`read_camels_us`)."""
    if area not in AREAS:
        raise ValueError(f"no area {area!r}; the areas are {', '.join(AREAS)}")
    out = {g: {} for g in ids}
    folder = _attribute_folder(directory)
    if folder is None:
        return out
    for path in sorted(glob.glob(os.path.join(glob.escape(folder), "camels_*.txt"))):
        for gauge, row in read_table(path, ids, ";").items():
            out[gauge].update(row)
    names = {"gauge_name": "name", "gauge_lat": "lat", "gauge_lon": "lon", f"area_{area}": "area_km2"}
    for table in out.values():
        table.update({ours: table[theirs] for theirs, ours in names.items() if table.get(theirs) is not None})
    return out


def _numbers(words, path, line):
    values = []
    for word in words:
        try:
            v = float(word)
        except ValueError:
            raise BasinDataError(f"{path}, line {line}: {word!r} is not a number") from None
        values.append(np.nan if v <= MISSING else v)
    return values


def _header_number(lines, k, what, path):
    try:
        return float(lines[k].split()[0])
    except (IndexError, ValueError):
        raise BasinDataError(f"{path}, line {k + 1}: expected the basin's {what}, found "
                             f"{lines[k].strip()[:40]!r}") from None


def _column_name(word):
    """'tmax(C)' -> ('tmax', 'degC'); 'PRCP(mm/day)' -> ('prcp', 'mm/day')."""
    name, _, unit = word.partition("(")
    unit = unit.rstrip(")")
    return name.lower(), UNITS.get(unit, unit)


def read_forcing(path):
    """A forcing file: (header {lat, elevation, area_m2}, dates, {column:
    values}, {column: unit}, line of each row)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    if len(lines) < 5:
        raise BasinDataError(f"{path}: a CAMELS-US forcing file has three header lines, the column names and a "
                             f"row a day; found {len(lines)} lines")
    header = {"lat": _header_number(lines, 0, "latitude", path),
              "elevation": _header_number(lines, 1, "elevation", path),
              "area_m2": _header_number(lines, 2, "area", path)}
    names, units = zip(*(_column_name(w) for w in lines[3].split()))
    for needed in ("year", "mnth", "day", "prcp"):
        if needed not in names:
            raise BasinDataError(f"{path}, line 4: no column {needed!r} (found: {lines[3].strip()})")
    rows, numbers = [], []
    for k, text in enumerate(lines[4:], start=5):
        words = text.split()
        if not words:
            continue
        if len(words) != len(names):
            raise BasinDataError(f"{path}, line {k}: {len(words)} fields where the header has {len(names)}")
        numbers.append(_numbers(words, path, k))
        rows.append(k)
    if not numbers:
        raise BasinDataError(f"{path}: no data rows after the header")
    table = np.array(numbers, dtype=np.float64)
    columns = dict(zip(names, table.T))
    dates = _dates(columns.pop("year"), columns.pop("mnth"), columns.pop("day"), path, rows)
    columns.pop("hr", None)
    return header, dates, columns, dict(zip(names, units)), np.array(rows)


def _dates(year, month, day, path, rows):
    try:
        text = [f"{int(y):04d}-{int(m):02d}-{int(d):02d}" for y, m, d in zip(year, month, day)]
        return np.array(text, dtype="datetime64[D]")
    except ValueError:
        for i, (y, m, d) in enumerate(zip(year, month, day)):
            try:
                np.datetime64(f"{int(y):04d}-{int(m):02d}-{int(d):02d}", "D")
            except ValueError:
                raise BasinDataError(f"{path}, line {rows[i]}: {y:g}-{m:g}-{d:g} is not a date") from None
        raise


def read_streamflow(path, gauge):
    """A streamflow file: (dates, discharge in ft3/s with NaN where missing,
    flags)."""
    dates, flow, flags, rows = [], [], [], []
    with open(path, encoding="utf-8", errors="replace") as f:
        for k, text in enumerate(f, start=1):
            words = text.split()
            if not words:
                continue
            if len(words) not in (5, 6):
                raise BasinDataError(f"{path}, line {k}: expected 'gauge year month day discharge flag', found "
                                     f"{text.strip()[:60]!r}")
            if words[0] != gauge:
                raise BasinDataError(f"{path}, line {k}: the row is of gauge {words[0]}, not {gauge}")
            y, m, d, q = _numbers(words[1:5], path, k)
            dates.append((y, m, d))
            flow.append(np.nan if q < 0 else q)
            flags.append(words[5] if len(words) == 6 else "")
            rows.append(k)
    if not dates:
        raise BasinDataError(f"{path}: no rows")
    year, month, day = np.array(dates).T
    days = _dates(year, month, day, path, rows)
    steps = np.diff(days).astype(np.int64)
    if np.any(steps < 1):
        b = int(np.flatnonzero(steps < 1)[0])
        raise BasinDataError(f"{path}: dates not in order: {days[b]} (line {rows[b]}) then {days[b + 1]} "
                             f"(line {rows[b + 1]})")
    return days, np.array(flow), np.array(flags)


def _area_km2(choice, table, header, gauge):
    if choice != "forcing":
        value = table.get(f"area_{choice}")
        if isinstance(value, float) and value > 0:
            return value, f"area_{choice} of camels_topo.txt"
    if header["area_m2"] > 0:
        return header["area_m2"] / 1e6, "the forcing file's header"
    raise BasinDataError(f"gauge {gauge}: no area to turn its discharge into mm/day (no camels_topo.txt row and "
                         f"an area of {header['area_m2']:g} m2 in the forcing file)")


def _potential_evaporation(method, dates, columns, header, path):
    if method not in evaporation.METHODS:
        raise ValueError(f"no potential evaporation method {method!r}; the methods are "
                         f"{', '.join(evaporation.METHODS)}")
    needed = ("tmax", "tmin", "srad", "dayl", "vp") if method == "priestley-taylor" else ("tmax", "tmin")
    absent = [c for c in needed if c not in columns]
    if absent:
        raise BasinDataError(f"{path}: {method} needs the columns {', '.join(needed)}; "
                             f"no {', '.join(absent)}" + ("; --pet hargreaves needs only tmax and tmin"
                                                          if method == "priestley-taylor" else ""))
    if method == "hargreaves":
        return evaporation.hargreaves(dates, columns["tmax"], columns["tmin"], header["lat"])
    # srad is the mean flux over the daylight hours, dayl their length.
    Rs = columns["srad"] * columns["dayl"] / 1e6
    return evaporation.priestley_taylor(dates, columns["tmax"], columns["tmin"], Rs, columns["vp"] / 1000.0,
                                        header["lat"], header["elevation"])


def read_camels_us(directory, gauge, forcing="daymet", pet="priestley-taylor", area="gages2", on_gap="error",
                   table=None):
    """One gauge of a CAMELS-US folder as a :class:`catchment.data.Basin`.

    Arguments:
        directory: the CAMELS-US folder (see the module).
        gauge: the USGS gauge number, 8 digits (shorter numbers are padded
            with zeros, as the data set names its files).
        forcing: "daymet", "maurer" or "nldas".
        pet: how Ep is computed: "priestley-taylor" or "hargreaves".
        area: the area discharge is spread over: "gages2" or
            "geospa_fabric" (camels_topo.txt, falling back to the forcing
            file's), or "forcing" (the forcing file's header).
        on_gap: as for :func:`catchment.data.read_basin`.
        table: the gauge's attributes, if already read (see
            :func:`attributes`).

    The forcing columns are kept in ``extra`` (``tmean`` their mean of
    tmax and tmin), with the discharge in ft3/s as ``Q_cfs``; the
    streamflow flags are ``flags["Q"]``.
    """
    gauge = safe_id(gauge)
    gauge = gauge.zfill(8) if gauge.isdigit() else gauge
    root = _root(directory)
    folders = _forcing_folders(root, forcing)
    forcing_path = _find(folders, f"{gauge}_lump_{FORCINGS[forcing]}_forcing_leap.txt")
    if forcing_path is None:
        raise FileNotFoundError(f"no {forcing} forcing file of gauge {gauge} in {root}/basin_mean_forcing/{forcing}")
    flow_path = _find([os.path.join(root, "usgs_streamflow")], f"{gauge}_streamflow_qc.txt")
    if flow_path is None:
        raise FileNotFoundError(f"no streamflow file of gauge {gauge} in {root}/usgs_streamflow")
    if area not in AREAS:
        raise ValueError(f"no area {area!r}; the areas are {', '.join(AREAS)}")
    if table is None:
        table = attributes(directory, [gauge], area)[gauge]

    header, dates, columns, units, rows = read_forcing(forcing_path)
    flow_dates, cfs, flow_flags = read_streamflow(flow_path, gauge)
    keep = (dates >= flow_dates[0]) & (dates <= flow_dates[-1])
    if not keep.any():
        raise BasinDataError(f"gauge {gauge}: the forcing ({dates[0]} to {dates[-1]}) and the streamflow "
                             f"({flow_dates[0]} to {flow_dates[-1]}) share no day")
    notes = []
    if not keep.all():
        notes.append(f"{int(np.count_nonzero(~keep))} days of forcing outside the streamflow record "
                     f"({flow_dates[0]} to {flow_dates[-1]}) left out")
    dates, rows = dates[keep], rows[keep]
    columns = {k: v[keep] for k, v in columns.items()}

    at = np.searchsorted(flow_dates, dates)
    found = (at < flow_dates.size) & (flow_dates[np.minimum(at, flow_dates.size - 1)] == dates)
    q_cfs = np.full(dates.size, np.nan)
    q_cfs[found] = cfs[at[found]]
    flags = np.full(dates.size, "", dtype=flow_flags.dtype)
    flags[found] = flow_flags[at[found]]
    area_km2, area_source = _area_km2(area, table, header, gauge)
    Q = q_cfs * CUBIC_FOOT * 86400.0 / (area_km2 * 1e6) * 1000.0

    P = columns.pop("prcp")
    Ep = _potential_evaporation(pet, dates, columns, header, forcing_path)
    if "tmax" in columns and "tmin" in columns:
        columns["tmean"] = (columns["tmax"] + columns["tmin"]) / 2.0
        units["tmean"] = units["tmax"]
    columns["Q_cfs"] = q_cfs
    units.update(P="mm/day", Ep="mm/day", Q="mm/day", Q_cfs="ft3 s-1")
    basin = Basin(gauge, dates, P, Ep, Q, extra=columns, source=forcing_path, notes=notes,
                  attributes={"lat": header["lat"], **table, "area_km2": area_km2, "elevation_m": header["elevation"],
                              "dataset": "camels-us", "forcing": forcing, "pet_method": pet,
                              "area_source": area_source, "streamflow_file": flow_path},
                  units={k: units[k] for k in ("P", "Ep", "Q", *columns)}, flags={"Q": flags})
    return checked_basin(basin, forcing_path, on_gap, rows)
