"""Basin files and the kernels' forcing.

A basin file is a CSV with a header row and one row a day in calendar
order, with at least the columns

    year, month, day   the calendar date
    P                  precipitation of the day (mm)
    Ep                 potential evaporation of the day (mm)
    Q                  observed streamflow of the day, as depth (mm)

(other columns are kept but not used). Empty fields, ``NA``, ``NaN`` and
values of -99 or less are missing values. Missing P or Ep stops the read
(the models cannot run without their forcing); missing Q is allowed, the
metrics leave those days out, and :attr:`Basin.notes` says how many there
are. The dates must follow each other day by day: a gap, a repeated or a
backward date is an error that names the rows, unless ``on_gap="longest"``
keeps the longest stretch of consecutive days.

The same checks hold for a basin from any other source: a pandas DataFrame
(:func:`from_frame`), an xarray Dataset (:func:`from_dataset`), the
data sets' own layouts (:mod:`catchment.camels`, :mod:`catchment.caravan`).
"""

import csv
import dataclasses
import datetime
import gzip
import os
import re

import numpy as np

__all__ = ["BasinDataError", "Basin", "Periods", "read_basin", "write_basin", "kelvora_forcing",
           "basin_id_of", "parse_period", "checked_basin", "from_columns", "from_frame", "from_dataset",
           "safe_id", "read_table"]

REQUIRED = ("year", "month", "day", "P", "Ep", "Q")
MISSING_WORDS = {"", "na", "nan", "n/a", "null"}
MISSING_BELOW = -99.0


class BasinDataError(ValueError):
    """A basin file that cannot be used as it is; the message says why and where."""


@dataclasses.dataclass
class Basin:
    """One basin's daily series.

    Attributes:
        id: the basin's name, by default the file name without ``.csv``.
        dates: shape (N,), ``datetime64[D]``, consecutive days.
        P: shape (N,), precipitation of each day (mm/day).
        Ep: shape (N,), potential evaporation of each day (mm/day).
        Q: shape (N,), observed flow of each day (mm/day); NaN where missing.
        extra: further columns of the file, by name, shape (N,) each
            (temperatures, snow water equivalent, radiation, ...).
        source: the file read, if any.
        notes: what the reader found worth saying (missing Q, a gap skipped).
        attributes: what the data set says of the basin as a whole, by name
            (``name``, ``lat``, ``lon``, ``area_km2``, the attribute
            tables' columns, ``dataset``).
        units: the unit of each series, by name, where the source gives it.
        flags: the data set's quality flags, by the series they qualify
            (``flags["Q"]``: shape (N,), one string a day).
    """

    id: str
    dates: np.ndarray
    P: np.ndarray
    Ep: np.ndarray
    Q: np.ndarray
    extra: dict = dataclasses.field(default_factory=dict)
    source: str = ""
    notes: list = dataclasses.field(default_factory=list)
    attributes: dict = dataclasses.field(default_factory=dict)
    units: dict = dataclasses.field(default_factory=dict)
    flags: dict = dataclasses.field(default_factory=dict)

    @property
    def days(self):
        return int(self.dates.shape[0])

    def slice(self, start, stop):
        """The days with index start <= i < stop, as a new Basin."""
        return dataclasses.replace(
            self, dates=self.dates[start:stop], P=self.P[start:stop], Ep=self.Ep[start:stop],
            Q=self.Q[start:stop], extra={k: v[start:stop] for k, v in self.extra.items()}, notes=list(self.notes),
            flags={k: v[start:stop] for k, v in self.flags.items()})

    def to_frame(self):
        """The series as a pandas DataFrame indexed by date (P, Ep, Q, then
        the extra columns and the flags); the attributes in ``.attrs``."""
        import pandas as pd

        columns = {"P": self.P, "Ep": self.Ep, "Q": self.Q}
        for name, values in [*self.extra.items(), *((f"{k}_flag", v) for k, v in self.flags.items())]:
            columns.setdefault(name, values)
        frame = pd.DataFrame(columns, index=pd.DatetimeIndex(self.dates.astype("datetime64[ns]"), name="date"))
        frame.attrs = {"basin_id": self.id, **self.attributes, "units": dict(self.units)}
        return frame


ID_PATTERN = re.compile(r"[A-Za-z0-9][A-Za-z0-9_.-]{0,99}")


def safe_id(basin_id):
    """``basin_id`` if it is a plain name (letters, digits, '_', '.', '-',
    not starting with a dot or dash): basin ids name files and folders, and
    must never reach outside them."""
    text = str(basin_id).strip()
    if not ID_PATTERN.fullmatch(text):
        raise ValueError(f"basin id {basin_id!r} is not a plain name: use letters, digits, '_', '.' and '-' "
                         "(at most 100, starting with a letter or digit)")
    return text


def basin_id_of(path):
    name = os.path.basename(path)
    if name.endswith(".gz"):
        name = name[:-3]
    return os.path.splitext(name)[0]


def _value(text, column, line, path):
    word = text.strip()
    if word.lower() in MISSING_WORDS:
        return np.nan
    try:
        v = float(word)
    except ValueError:
        raise BasinDataError(f"{path}, line {line}: column {column} holds {text!r}, not a number") from None
    if v <= MISSING_BELOW:
        return np.nan
    return v


def _describe_dates(dates, rows):
    return ", ".join(f"{dates[i]} (line {rows[i]})" for i in range(len(dates)))


def _read_columns(path):
    """The file's columns by header name, and each row's line number."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", newline="") as f:
        reader = csv.reader(f)
        try:
            header = [h.strip() for h in next(reader)]
        except StopIteration:
            raise BasinDataError(f"{path}: the file is empty") from None
        absent = [c for c in REQUIRED if c not in header]
        if absent:
            raise BasinDataError(
                f"{path}: no column {', '.join(repr(c) for c in absent)} in the header "
                f"(found: {', '.join(header)}); a basin file needs {', '.join(REQUIRED)}")
        index = {name: header.index(name) for name in header}
        columns = {name: [] for name in header}
        for line, row in enumerate(reader, start=2):
            if not row or all(not c.strip() for c in row):
                continue
            if len(row) != len(header):
                raise BasinDataError(f"{path}, line {line}: {len(row)} fields where the header has {len(header)}")
            for name in header:
                columns[name].append(_value(row[index[name]], name, line, path))
            columns.setdefault("_line", []).append(line)
    return columns, columns.pop("_line", [])


def read_basin(path, basin_id=None, on_gap="error"):
    """Reads a basin CSV file into a :class:`Basin`.

    Arguments:
        path: the CSV file, compressed by gzip when its name ends in ``.gz``.
        basin_id: the basin's name; by default the file name without ``.csv``.
        on_gap: ``"error"`` (dates must be consecutive) or ``"longest"``
            (keep the longest stretch of consecutive days, noted in
            ``notes``).

    Raises:
        FileNotFoundError: no such file.
        BasinDataError: a missing column, a value that is not a number,
            missing P or Ep, an impossible date, or dates that are not
            consecutive; the message names the file, lines and dates.
    """
    if on_gap not in ("error", "longest"):
        raise ValueError(f"on_gap must be 'error' or 'longest', not {on_gap!r}")
    if not os.path.exists(path):
        raise FileNotFoundError(f"basin file not found: {path}")
    try:
        columns, lines = _read_columns(path)
    except (UnicodeDecodeError, csv.Error, gzip.BadGzipFile, EOFError) as e:
        raise BasinDataError(f"{path}: not a text CSV file ({e}); a basin file is comma-separated text with the "
                             f"columns {', '.join(REQUIRED)}") from None
    if not columns["year"]:
        raise BasinDataError(f"{path}: no data rows after the header")

    lines = np.array(lines)
    ymd = [np.array(columns[c]) for c in ("year", "month", "day")]
    for name, values in zip(("year", "month", "day"), ymd):
        bad = np.flatnonzero(~np.isfinite(values) | (values != np.round(values)))
        if bad.size:
            raise BasinDataError(f"{path}, line {lines[bad[0]]}: {name} is missing or not a whole number")
    days = []
    for i, (y, m, d) in enumerate(zip(*ymd)):
        try:
            days.append(datetime.date(int(y), int(m), int(d)))
        except ValueError:
            raise BasinDataError(f"{path}, line {lines[i]}: {int(y)}-{int(m)}-{int(d)} is not a date") from None
    dates = np.array(days, dtype="datetime64[D]")

    series = {name: np.array(columns[name], dtype=np.float64)
              for name in columns if name not in ("year", "month", "day")}
    basin = Basin(basin_id or basin_id_of(path), dates, series.pop("P"), series.pop("Ep"), series.pop("Q"),
                  extra=series, source=str(path))
    return checked_basin(basin, str(path), on_gap, lines)


def _where(dates, rows, indices):
    if rows is None:
        return ", ".join(str(dates[i]) for i in indices)
    return _describe_dates(dates[indices], rows[indices])


def _at(date, rows, i):
    return f"{date}" if rows is None else f"{date} (line {rows[i]})"


def checked_basin(basin, where, on_gap="error", rows=None):
    """The checks every reader makes of a basin it built: consecutive dates
    (or, with ``on_gap="longest"``, the longest stretch of them), P and Ep
    on every day and never negative, missing Q noted.

    Arguments:
        basin: the Basin as read.
        where: the file or object read, named in the messages.
        rows: shape (N,), the line of each day in the file, named in the
            messages; None where there are no lines (a frame).

    Returns the Basin checked (a new one where a stretch was kept); raises
    BasinDataError.
    """
    if on_gap not in ("error", "longest"):
        raise ValueError(f"on_gap must be 'error' or 'longest', not {on_gap!r}")
    if basin.days == 0:
        raise BasinDataError(f"{where}: no days in the record")
    dates = basin.dates
    steps = np.diff(dates).astype(np.int64)
    breaks = np.flatnonzero(steps != 1)
    if breaks.size:
        described = []
        for b in breaks[:5]:
            if steps[b] > 1:
                what = f"{steps[b] - 1} days missing"
            elif steps[b] == 0:
                what = "a repeated date"
            else:
                what = "a date going backwards"
            described.append(f"{what} between {_at(dates[b], rows, b)} and {_at(dates[b + 1], rows, b + 1)}")
        more = f" and {breaks.size - 5} more" if breaks.size > 5 else ""
        message = f"{where}: dates are not consecutive: {'; '.join(described)}{more}"
        if on_gap == "error" or np.any(steps[breaks] < 1):
            raise BasinDataError(message + ("; on_gap='longest' (--on-gap longest) keeps the longest gap-free stretch"
                                            if np.all(steps[breaks] > 1) else ""))
        edges = np.concatenate(([0], breaks + 1, [dates.size]))
        k = int(np.argmax(np.diff(edges)))
        basin = basin.slice(edges[k], edges[k + 1])
        rows = None if rows is None else rows[edges[k]: edges[k + 1]]
        basin.notes.append(f"{message}; kept the longest stretch, {basin.dates[0]} to {basin.dates[-1]} "
                           f"({basin.days} days)")

    for name in ("P", "Ep"):
        values = getattr(basin, name)
        missing = np.flatnonzero(np.isnan(values))
        if missing.size:
            raise BasinDataError(
                f"{where}: {missing.size} missing {name} value{'s' if missing.size > 1 else ''} "
                f"(first on {_where(basin.dates, rows, missing[:3])}); "
                f"the models need {name} on every day")
        negative = np.flatnonzero(values < 0)
        if negative.size:
            raise BasinDataError(f"{where}: negative {name} on {_where(basin.dates, rows, negative[:3])}")
    missing_q = int(np.count_nonzero(np.isnan(basin.Q)))
    if missing_q:
        first = basin.dates[np.flatnonzero(np.isnan(basin.Q))[0]]
        basin.notes.append(f"{missing_q} days without observed Q (first {first}); the metrics leave them out")
    return basin


def write_basin(path, basin):
    """Writes a basin in the file format :func:`read_basin` reads."""
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        names = ["P", "Ep", "Q"] + list(basin.extra)
        w.writerow(["year", "month", "day"] + names)
        series = [basin.P, basin.Ep, basin.Q] + [basin.extra[k] for k in basin.extra]
        for i, day in enumerate(basin.dates.astype(object)):
            w.writerow([day.year, day.month, day.day] + ["" if np.isnan(s[i]) else repr(float(s[i])) for s in series])


def _table_value(text):
    word = text.strip()
    if word in ("", "NA", "NaN", "nan"):
        return None
    try:
        return float(word)
    except ValueError:
        return word


def read_table(path, ids, delimiter):
    """{id: {column: value}} of the rows of ``ids`` in an attribute table
    whose first column is the basin's identifier; numbers as floats."""
    wanted = set(ids)
    out = {}
    with open(path, newline="", encoding="utf-8", errors="replace") as f:
        rows = csv.reader(f, delimiter=delimiter)
        header = [h.strip() for h in next(rows, [])]
        for row in rows:
            if row and row[0].strip() in wanted:
                out[row[0].strip()] = {h: _table_value(v) for h, v in zip(header[1:], row[1:])}
    return out


SERIES = ("P", "Ep", "Q")


def _names(columns, available, where):
    """{P, Ep, Q: the source's name of each}, ``columns`` giving those that
    differ; an absent one is an error that says how to name it."""
    names = {n: n for n in SERIES}
    for ours, theirs in (columns or {}).items():
        if ours not in SERIES:
            raise ValueError(f"columns: {ours!r} is none of {', '.join(SERIES)}; give {{'P': name, 'Ep': name, "
                             f"'Q': name}} for those named otherwise")
        names[ours] = theirs
    absent = [n if n == names[n] else f"{n} ({names[n]!r})" for n in SERIES if names[n] not in available]
    if absent:
        raise BasinDataError(f"{where}: no column for {', '.join(absent)} (found: {', '.join(map(str, available))}); "
                             f"name them with columns={{'P': ..., 'Ep': ..., 'Q': ...}}")
    return names


def _numbers(values):
    """values as float64, NaN where missing; None if they are not numbers."""
    try:
        out = np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        return None
    return out


def from_columns(basin_id, dates, columns, names=None, where="", on_gap="error", attributes=None, units=None,
                 source="", rows=None):
    """A checked Basin from daily series by name.

    Arguments:
        dates: shape (N,), anything ``datetime64[D]`` takes.
        columns: {name: shape (N,)}; those that are not numbers (quality
            flags) go to ``flags``, the other numbers to ``extra``.
        names: {P, Ep, Q: the name in ``columns``} (see :func:`from_frame`).
        where: what was read, named in the messages.
        rows: shape (N,), the line of each day in the file read, if any.
    """
    where = where or f"basin {basin_id}"
    names = _names(names, list(columns), where)
    series, flags = {}, {}
    for name, values in columns.items():
        numbers = _numbers(values)
        if numbers is None:
            if name in names.values():
                raise BasinDataError(f"{where}: column {name!r} holds values that are not numbers")
            flags[name] = np.asarray(values).astype(str)
        else:
            series[name] = numbers
    main = {ours: series.pop(names[ours]) for ours in SERIES}
    units = units or {}
    known = {ours: units.get(names[ours], "mm/day") for ours in SERIES}
    known.update((k, v) for k, v in units.items() if k in series)
    basin = Basin(str(basin_id), np.asarray(dates, dtype="datetime64[D]"), main["P"], main["Ep"], main["Q"],
                  extra=series, source=source, attributes=dict(attributes or {}), units=known, flags=flags)
    return checked_basin(basin, where, on_gap, rows)


def _daily(values, where):
    """Dates of a frame's index or a dataset's time axis as datetime64[D];
    times of day other than midnight are refused."""
    if getattr(values, "tz", None) is not None:
        values = values.tz_localize(None)
    values = np.asarray(values)
    if not np.issubdtype(values.dtype, np.datetime64):
        try:
            if values.dtype.kind != "O":  # numbers would pass as nanoseconds since 1970
                raise TypeError
            values = values.astype("datetime64[ns]")
        except (TypeError, ValueError):
            raise BasinDataError(f"{where}: the dates are not dates (found {values[:1]!r}); give a DatetimeIndex "
                                 "or a 'date' column") from None
    days = values.astype("datetime64[D]")
    if np.any(days != values):
        raise BasinDataError(f"{where}: the dates carry times of day (first {values[days != values][0]}); "
                             "the models take daily values, one a day")
    return days


def from_frame(frame, basin_id=None, columns=None, on_gap="error", attributes=None, units=None):
    """A Basin from a pandas DataFrame of daily values.

    Arguments:
        frame: indexed by date (a DatetimeIndex, or a ``date`` column), one
            row a day; NaN marks a missing value.
        basin_id: the basin's name (default: ``frame.attrs["basin_id"]``, or
            "frame").
        columns: the frame's names of P, Ep and Q where they differ, e.g.
            ``{"P": "prcp", "Ep": "pet", "Q": "qobs"}``; every other column
            is kept in ``extra`` (numbers) or ``flags`` (text).
        on_gap: as for :func:`read_basin`.
        attributes, units: further attributes of the basin, and the units of
            its columns by name (default: ``frame.attrs``).

    Raises BasinDataError as :func:`read_basin` does.
    """
    attrs = dict(getattr(frame, "attrs", {}) or {})
    index = frame.index
    data = {str(c): frame[c].to_numpy() for c in frame.columns}
    if not np.issubdtype(np.asarray(index).dtype, np.datetime64) and "date" in data:
        index = data.pop("date")
    basin_id = basin_id or attrs.pop("basin_id", None) or "frame"
    units = units or attrs.pop("units", None)
    where = f"data frame of basin {basin_id}"
    return from_columns(basin_id, _daily(index, where), data, columns, where, on_gap, {**attrs, **(attributes or {})},
                        units)


def _time_axis(ds, where):
    for name in ("time", "date"):
        if name in ds.coords and np.issubdtype(ds[name].dtype, np.datetime64):
            return name
    for name, coord in ds.coords.items():
        if coord.ndim == 1 and np.issubdtype(coord.dtype, np.datetime64):
            return name
    raise BasinDataError(f"{where}: no time axis (a coordinate of dates, such as 'time' or 'date')")


def from_dataset(ds, basin_id=None, variables=None, on_gap="error", attributes=None, where=None):
    """A Basin from an xarray Dataset of one basin's daily values.

    Arguments:
        ds: variables along one time axis (a coordinate of dates, ``time``
            or ``date``); dimensions of length 1 besides it are dropped.
        basin_id: the basin's name (default: the ``basin_id`` or
            ``gauge_id`` attribute, else "dataset").
        variables: the names of P, Ep and Q where they differ, as
            ``columns`` of :func:`from_frame`.
        attributes: further attributes (the dataset's own are kept too).

    Every other variable along the time axis is kept; the ``units``
    attributes of the variables are kept in ``units``.
    """
    attrs = {k: (v.item() if hasattr(v, "item") and np.ndim(v) == 0 else v) for k, v in ds.attrs.items()}
    basin_id = basin_id or attrs.get("basin_id") or attrs.get("gauge_id") or "dataset"
    where = where or f"dataset of basin {basin_id}"
    time = _time_axis(ds, where)
    data, units = {}, {}
    for name, var in ds.data_vars.items():
        if time not in var.dims:
            continue
        others = [d for d in var.dims if d != time]
        if any(var.sizes[d] != 1 for d in others):
            continue
        var = var.squeeze(others, drop=True) if others else var
        data[str(name)] = var.values
        if "units" in var.attrs:
            units[str(name)] = str(var.attrs["units"])
    return from_columns(basin_id, _daily(ds[time].values, where), data, variables, where, on_gap,
                        {**attrs, **(attributes or {})}, units)


def kelvora_forcing(P, Ep):
    """The N x 5 forcing of kelvora from daily series, F-ordered so that the
    kernel reads it in place: column 0 the day's demand Ep (mm/day), columns
    1 to 4 a quarter of the day's P each (mm per sub-step).

    Arguments: P, Ep of shape (N,) (mm/day). Returns shape (N, 5).
    """
    P = np.asarray(P, dtype=np.float64)
    forcing = np.empty((P.shape[0], 5), dtype=np.float64, order="F")
    forcing[:, 0] = Ep
    forcing[:, 1:] = (P / 4.0)[:, None]
    return forcing


def _date(text, end):
    text = text.strip()
    if len(text) == 4 and text.isdigit():
        return np.datetime64(f"{text}-12-31" if end else f"{text}-01-01", "D")
    try:
        return np.datetime64(text, "D")
    except ValueError:
        raise ValueError(f"not a date or a year: {text!r} (use YYYY or YYYY-MM-DD)") from None


def parse_period(text):
    """``"1973:1986"`` or ``"1973-01-01:1986-12-31"`` -> (first day, last day)."""
    parts = text.split(":")
    if len(parts) != 2:
        raise ValueError(f"a period is FIRST:LAST, e.g. 1973:1986; found {text!r}")
    first, last = _date(parts[0], False), _date(parts[1], True)
    if last < first:
        raise ValueError(f"period {text!r} ends before it begins")
    return first, last


@dataclasses.dataclass
class Periods:
    """Which days a run is judged on.

    The model always runs from the first day of the record; the first
    ``warmup`` days are never judged. ``calibration`` and ``validation``
    are (first, last) days, inclusive, as ``datetime64[D]``.
    """

    warmup: int
    calibration: tuple
    validation: tuple

    @classmethod
    def split(cls, dates, warmup=None, calibration=None, validation=None):
        """Periods for a record: a warm-up of ``warmup`` days (by default
        the record's first year), then by default the rest split at the
        start of the year nearest its middle, the first part for
        calibration, the rest for validation."""
        dates = np.asarray(dates, dtype="datetime64[D]")
        if warmup is None:
            first = dates[0].astype(object)
            try:
                anniversary = first.replace(year=first.year + 1)
            except ValueError:  # 29 February
                anniversary = first.replace(year=first.year + 1, day=28)
            warmup = int(np.count_nonzero(dates < np.datetime64(anniversary, "D")))
        if warmup < 0 or warmup >= dates.size - 1:
            raise ValueError(f"a warm-up of {warmup} days leaves nothing of a {dates.size}-day record")
        start = dates[warmup]
        if calibration is None or validation is None:
            middle = start + (dates[-1] - start) // 2
            year = middle.astype("datetime64[Y]")
            candidates = [year, year + 1]
            split = min(candidates, key=lambda y: abs(y.astype("datetime64[D]") - middle)).astype("datetime64[D]")
            if not (start < split <= dates[-1]):
                split = middle
            calibration = calibration or (start, split - 1)
            validation = validation or (split, dates[-1])
        return cls(int(warmup), tuple(np.datetime64(d, "D") for d in calibration),
                   tuple(np.datetime64(d, "D") for d in validation))

    def mask(self, dates, which):
        """Boolean mask of shape (N,) of the days of ``which``
        ("calibration" or "validation") after the warm-up."""
        first, last = getattr(self, which)
        m = (dates >= first) & (dates <= last)
        m[: self.warmup] = False
        return m

    def check(self, dates):
        """Raises ValueError if a period has no day in the record."""
        for which in ("calibration", "validation"):
            if not self.mask(dates, which).any():
                first, last = getattr(self, which)
                raise ValueError(f"the {which} period {first} to {last} has no day in the record "
                                 f"{dates[0]} to {dates[-1]} after the {self.warmup}-day warm-up")

    def as_dict(self):
        return {"warmup_days": self.warmup,
                "calibration": [str(d) for d in self.calibration],
                "validation": [str(d) for d in self.validation]}
