"""Basin files, the forcing built from them, periods and metrics."""

import numpy as np
import pytest

from catchment import metrics
from catchment.data import BasinDataError, Periods, kelvora_forcing, parse_period, read_basin, write_basin
from helpers import basin_file

HEADER = "year,month,day,P,Ep,Q,Qquick,Qslow\n"


def csv(tmp_path, rows, header=HEADER, name="77.csv"):
    path = tmp_path / name
    path.write_text(header + "".join(r + "\n" for r in rows))
    return str(path)


def days(first, count, P="1.5", Ep="0.5", Q="0.25"):
    start = np.datetime64(first)
    out = []
    for k in range(count):
        d = (start + k).astype(object)
        out.append(f"{d.year},{d.month},{d.day},{P},{Ep},{Q},0.1,0.15")
    return out


def test_reads_a_basin_file(tmp_path):
    path = csv(tmp_path, days("1999-12-30", 5))
    b = read_basin(path)
    assert b.id == "77" and b.days == 5 and b.notes == []
    assert b.dates[0] == np.datetime64("1999-12-30") and b.dates[-1] == np.datetime64("2000-01-03")
    assert b.P.tolist() == [1.5] * 5 and b.Ep.tolist() == [0.5] * 5 and b.Q.tolist() == [0.25] * 5
    assert sorted(b.extra) == ["Qquick", "Qslow"]
    again = tmp_path / "again.csv"
    write_basin(str(again), b)
    c = read_basin(str(again))
    assert np.array_equal(c.dates, b.dates) and np.array_equal(c.Q, b.Q) and np.array_equal(c.extra["Qslow"], b.extra["Qslow"])


def test_reads_the_real_files():
    b = read_basin(basin_file(231))
    assert b.days == 10958 and b.dates[0] == np.datetime64("1972-01-01") and b.dates[-1] == np.datetime64("2001-12-31")
    assert 1700 < b.P.mean() * 365.25 < 1900 and 900 < b.Q.mean() * 365.25 < 1100


# (rows, words the error must contain)
BAD = [
    ("gap", days("2000-01-01", 3) + days("2000-01-06", 2), ["2 days missing", "2000-01-03 (line 4)", "2000-01-06 (line 5)", "--on-gap longest"]),
    ("repeat", days("2000-01-01", 3) + days("2000-01-03", 1), ["a repeated date", "2000-01-03"]),
    ("backwards", days("2000-01-05", 2) + days("2000-01-01", 1), ["going backwards"]),
    ("not a number", days("2000-01-01", 2) + ["2000,1,3,abc,0.5,0.2,0,0"], ["line 4", "column P", "'abc'"]),
    ("missing P", days("2000-01-01", 2) + ["2000,1,3,,0.5,0.2,0,0"], ["1 missing P value", "2000-01-03 (line 4)"]),
    ("missing Ep", days("2000-01-01", 2) + ["2000,1,3,1,-99,0.2,0,0"], ["missing Ep"]),
    ("negative P", days("2000-01-01", 2) + ["2000,1,3,-1,0.5,0.2,0,0"], ["negative P", "2000-01-03"]),
    ("no such date", days("2001-02-27", 2) + ["2001,2,29,1,0.5,0.2,0,0"], ["2001-2-29"]),
    ("short row", days("2000-01-01", 2) + ["2000,1,3,1,0.5"], ["line 4", "5 fields"]),
    ("no rows", [], ["no data rows"]),
]


@pytest.mark.parametrize("rows, words", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_files_are_refused_with_where_and_why(tmp_path, rows, words):
    path = csv(tmp_path, rows)
    with pytest.raises(BasinDataError) as e:
        read_basin(path)
    assert path in str(e.value)
    for w in words:
        assert w in str(e.value)


def test_missing_columns_and_files(tmp_path):
    path = csv(tmp_path, ["2000,1,1,1,2"], header="year,month,day,P,PET\n")
    with pytest.raises(BasinDataError, match=r"no column 'Ep', 'Q' in the header \(found: year, month, day, P, PET\)"):
        read_basin(path)
    with pytest.raises(FileNotFoundError, match="basin file not found: .*nothere.csv"):
        read_basin(str(tmp_path / "nothere.csv"))


def test_missing_flow_is_allowed_and_noted(tmp_path):
    rows = days("2000-01-01", 4)
    rows[1] = "2000,1,2,1.5,0.5,NA,0,0"
    rows[2] = "2000,1,3,1.5,0.5,-999,0,0"
    b = read_basin(csv(tmp_path, rows))
    assert np.isnan(b.Q[[1, 2]]).all() and b.notes == ["2 days without observed Q (first 2000-01-02); the metrics leave them out"]


def test_a_gap_can_be_skipped_by_keeping_the_longest_stretch(tmp_path):
    path = csv(tmp_path, days("2000-01-01", 3) + days("2000-02-01", 5) + days("2000-03-01", 2))
    b = read_basin(path, on_gap="longest")
    assert b.days == 5 and b.dates[0] == np.datetime64("2000-02-01")
    assert "kept the longest stretch, 2000-02-01 to 2000-02-05 (5 days)" in b.notes[0]
    # Lines named later are those of the stretch kept.
    rows = days("2000-01-01", 3) + days("2000-02-01", 5)
    rows[4] = "2000,2,2,,0.5,0.2,0,0"
    with pytest.raises(BasinDataError, match=r"2000-02-02 \(line 6\)"):
        read_basin(csv(tmp_path, rows, name="78.csv"), on_gap="longest")


def test_the_real_file_with_a_gap():
    path = basin_file(322)
    with pytest.raises(BasinDataError, match="366 days missing between 1995-09-30"):
        read_basin(path)
    b = read_basin(path, on_gap="longest")
    assert b.dates[0] == np.datetime64("1972-01-01") and b.dates[-1] == np.datetime64("1995-09-30")


def test_forcing_splits_the_day_over_four_sub_steps():
    f = kelvora_forcing([8.0, 1.0, 0.0], [3.0, 2.5, 0.1])
    assert f.shape == (3, 5) and f.flags.f_contiguous
    assert f[:, 0].tolist() == [3.0, 2.5, 0.1]
    assert f[:, 1:].tolist() == [[2.0] * 4, [0.25] * 4, [0.0] * 4]


def test_periods():
    dates = np.datetime64("1972-01-01") + np.arange(10958)
    p = Periods.split(dates)
    assert p.warmup == 366  # 1972 is a leap year
    assert p.calibration == (np.datetime64("1973-01-01"), np.datetime64("1986-12-31"))
    assert p.validation == (np.datetime64("1987-01-01"), np.datetime64("2001-12-31"))
    q = Periods.split(dates, warmup=30, calibration=parse_period("1972:1973"), validation=parse_period("1990-06-01:1990-06-30"))
    m = q.mask(dates, "calibration")
    assert m.sum() == 731 - 30 and not m[:30].any()
    assert q.mask(dates, "validation").sum() == 30
    with pytest.raises(ValueError, match="has no day in the record"):
        Periods.split(dates, calibration=parse_period("2010:2011"), validation=parse_period("1990:1991")).check(dates)
    for bad in ("1990", "1991:1990", "x:1990"):
        with pytest.raises(ValueError):
            parse_period(bad)


def test_metrics_on_hand_worked_values():
    obs = np.array([1.0, 2.0, 3.0, 4.0, np.nan])
    assert metrics.nse(obs, obs) == 1.0
    assert metrics.nse(np.full(5, 2.5), obs) == 0.0
    # sum of squared errors 1+0+1+0 = 2 against a spread of 5
    assert metrics.nse(np.array([2.0, 2, 4, 4, 0]), obs) == pytest.approx(1 - 2 / 5)
    assert metrics.pbias(np.array([2.0, 3, 4, 5, 9]), obs) == pytest.approx(40.0)
    assert metrics.pbias(obs * 0.5, obs) == pytest.approx(-50.0)
    value, r, alpha, beta = metrics.kge(2 * obs, obs)
    assert (r, alpha, beta) == pytest.approx((1.0, 2.0, 2.0))
    assert value == pytest.approx(1 - np.sqrt(2.0))
    assert metrics.log_nse(obs, obs) == 1.0
    # mask and many members at once
    sims = np.stack([obs, np.full(5, 2.5)])
    assert metrics.nse(sims, obs).tolist() == [1.0, 0.0]
    assert metrics.nse(np.array([9.0, 2, 3, 4, 0]), obs, mask=[False, True, True, True, True]) == 1.0
    e = metrics.evaluate(np.array([2.0, 2, 4, 4, 0]), obs)
    assert set(e) == {"NSE", "KGE", "r", "alpha", "beta", "logNSE", "PBIAS", "days"} and e["days"] == 4
    assert np.isnan(metrics.nse(np.array([np.nan, 1, 1, 1, 1]), obs))
    with pytest.raises(ValueError, match="no day"):
        metrics.nse(obs, np.full(5, np.nan))
