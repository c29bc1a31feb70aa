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
"""

import csv
import dataclasses
import datetime
import gzip
import os

import numpy as np

__all__ = ["BasinDataError", "Basin", "Periods", "read_basin", "write_basin", "kelvora_forcing",
           "basin_id_of", "parse_period"]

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
        extra: further columns of the file, by name, shape (N,) each.
        source: the file read, if any.
        notes: what the reader found worth saying (missing Q, a gap skipped).
    """

    id: str
    dates: np.ndarray
    P: np.ndarray
    Ep: np.ndarray
    Q: np.ndarray
    extra: dict = dataclasses.field(default_factory=dict)
    source: str = ""
    notes: list = dataclasses.field(default_factory=list)

    @property
    def days(self):
        return int(self.dates.shape[0])

    def slice(self, start, stop):
        """The days with index start <= i < stop, as a new Basin."""
        return dataclasses.replace(
            self, dates=self.dates[start:stop], P=self.P[start:stop], Ep=self.Ep[start:stop],
            Q=self.Q[start:stop], extra={k: v[start:stop] for k, v in self.extra.items()}, notes=list(self.notes))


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
    if not columns["year"]:
        raise BasinDataError(f"{path}: no data rows after the header")

    lines = np.array(columns.pop("_line"))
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
              for name in header if name not in ("year", "month", "day")}
    basin = Basin(basin_id or basin_id_of(path), dates, series.pop("P"), series.pop("Ep"), series.pop("Q"),
                  extra=series, source=str(path))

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
            described.append(f"{what} between {dates[b]} (line {lines[b]}) and {dates[b + 1]} (line {lines[b + 1]})")
        more = f" and {breaks.size - 5} more" if breaks.size > 5 else ""
        message = f"{path}: dates are not consecutive: {'; '.join(described)}{more}"
        if on_gap == "error" or np.any(steps[breaks] < 1):
            raise BasinDataError(message + ("; on_gap='longest' (--on-gap longest) keeps the longest gap-free stretch"
                                            if np.all(steps[breaks] > 1) else ""))
        edges = np.concatenate(([0], breaks + 1, [dates.size]))
        k = int(np.argmax(np.diff(edges)))
        basin = basin.slice(edges[k], edges[k + 1])
        lines = lines[edges[k]: edges[k + 1]]
        basin.notes.append(f"{message}; kept the longest stretch, {basin.dates[0]} to {basin.dates[-1]} "
                           f"({basin.days} days)")

    for name in ("P", "Ep"):
        values = getattr(basin, name)
        missing = np.flatnonzero(np.isnan(values))
        if missing.size:
            raise BasinDataError(
                f"{path}: {missing.size} missing {name} value{'s' if missing.size > 1 else ''} "
                f"(first on {_describe_dates(basin.dates[missing[:3]], lines[missing[:3]])}); "
                f"the models need {name} on every day")
        negative = np.flatnonzero(values < 0)
        if negative.size:
            where = _describe_dates(basin.dates[negative[:3]], lines[negative[:3]])
            raise BasinDataError(f"{path}: negative {name} on {where}")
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
