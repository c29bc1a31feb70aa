"""The data sets' readers (CAMELS-US, Caravan, DataFrames and xarray
Datasets), potential evaporation after FAO-56, and the package without
pandas, xarray and netCDF4."""

import os
import subprocess
import sys

import numpy as np
import pytest

from catchment import camels, caravan, evaporation
from catchment.data import BasinDataError, from_dataset, from_frame, read_basin
from dataset_files import CFS_MM_PER_DAY_KM2, MAURER, camels_folder, caravan_folder, write_forcing, write_streamflow
from helpers import basin_file, bits

DAYS = np.datetime64("2001-01-01") + np.arange(400)


def rain(n):
    return np.where(np.arange(n) % 3 == 0, 6.0, 0.5)


# FAO Irrigation and Drainage Paper 56's worked examples: (what, computed,
# the published value, its last digit).
def fao56_examples():
    brussels = np.array(["2001-07-06"], dtype="datetime64[D]")   # example 18: 50 deg 48' N, 100 m, J = 187
    lyon = np.array(["2001-07-15"], dtype="datetime64[D]")       # example 20: 45 deg 43' N, 200 m, J = 196
    ra_brussels = evaporation.extraterrestrial_radiation(50.80, 187)
    return [
        ("ex. 8: Ra, 20 S, 3 September", evaporation.extraterrestrial_radiation(-20.0, 246), 32.2, 0.05),
        ("ex. 9: N, 20 S, 3 September", evaporation.daylight_hours(-20.0, 246), 11.7, 0.05),
        ("ex. 10: Ra, Rio de Janeiro, 15 May", evaporation.extraterrestrial_radiation(-22.9, 135), 25.1, 0.05),
        ("ex. 11-12: Rn, Rio de Janeiro, May", evaporation.net_radiation(14.5, 25.1, 19.1, 2.1, 25.1, 0.0), 7.6, 0.05),
        ("ex. 18: J of 6 July", evaporation.day_of_year(brussels)[0], 187, 0),
        ("ex. 18: P at 100 m", evaporation.pressure(100.0), 100.1, 0.05),
        ("ex. 18: gamma at 100 m", evaporation.psychrometric_constant(100.0), 0.0666, 0.00005),
        ("ex. 18: Delta at 16.9 C", evaporation.slope(16.9), 0.122, 0.0005),
        ("ex. 18: Ra, Brussels", ra_brussels, 41.09, 0.005),
        ("ex. 18: Rso, Brussels", evaporation.clear_sky_radiation(ra_brussels, 100.0), 30.90, 0.005),
        ("ex. 18: Rn, Brussels", evaporation.net_radiation(22.07, 21.5, 12.3, 1.409, ra_brussels, 100.0), 13.28,
         0.005),
        # Priestley-Taylor from example 18's published Delta, gamma and Rn:
        # 1.26 * 0.122 / (0.122 + 0.0666) * 13.28 / 2.45 = 4.42 mm/day.
        ("Priestley-Taylor, Brussels", evaporation.priestley_taylor(brussels, [21.5], [12.3], [22.07], [1.409],
                                                                    50.80, 100.0)[0], 4.42, 0.005),
        ("ex. 20: Ra, Lyon", evaporation.extraterrestrial_radiation(45.72, 196), 40.55, 0.005),
        ("ex. 20: Hargreaves, Lyon", evaporation.hargreaves(lyon, [26.6], [14.8], 45.72)[0], 5.0, 0.05),
    ]


@pytest.mark.parametrize("what, computed, published, digit", fao56_examples(), ids=lambda v: v if isinstance(v, str)
                         else None)
def test_the_evaporation_terms_give_the_worked_examples(what, computed, published, digit):
    assert abs(float(computed) - published) <= digit, what


def test_evaporation_is_never_negative_and_past_the_polar_circle_the_sun_may_not_rise():
    winter = np.array(["2001-12-21"], dtype="datetime64[D]")
    assert evaporation.extraterrestrial_radiation(75.0, 355) == 0.0 and evaporation.daylight_hours(75.0, 172) == 24
    # A cold, dim day: the net radiation is negative, the potential evaporation 0.
    assert evaporation.priestley_taylor(winter, [-5.0], [-15.0], [1.0], [0.2], 60.0, 300.0)[0] == 0.0
    assert evaporation.hargreaves(winter, [-20.0], [-30.0], 60.0)[0] == 0.0
    # A day with the minimum above the maximum has the same range.
    assert evaporation.hargreaves(winter, [5.0], [10.0], 40.0) == evaporation.hargreaves(winter, [10.0], [5.0], 40.0)


@pytest.fixture()
def camels_dir(tmp_path):
    Q = np.full(DAYS.size, 1.5)
    Q[10:13] = np.nan
    return camels_folder(tmp_path / "camels", {"01022500": (DAYS, rain(DAYS.size), Q, 573.6)})


def test_a_camels_gauge_reads_with_its_discharge_in_mm_per_day(camels_dir):
    b = camels.read_camels_us(camels_dir, "1022500")  # the leading zero is the data set's
    assert b.id == "01022500" and b.days == DAYS.size and b.dates[0] == DAYS[0]
    assert np.allclose(b.P, rain(DAYS.size), atol=0.005)
    cfs = b.extra["Q_cfs"]
    assert np.allclose(b.Q, cfs * CFS_MM_PER_DAY_KM2 / 573.6, rtol=1e-7, equal_nan=True)
    assert np.nanmax(np.abs(b.Q - 1.5)) < 0.001 and np.isnan(b.Q[10:13]).all()
    assert list(b.flags["Q"][9:14]) == ["A", "M", "M", "M", "A"]
    assert "3 days without observed Q (first 2001-01-11)" in b.notes[0]
    assert {"tmax", "tmin", "tmean", "swe", "srad", "dayl", "vp"} <= set(b.extra)
    assert b.units["tmax"] == "degC" and b.units["srad"] == "W m-2" and b.units["Q"] == "mm/day"
    a = b.attributes
    assert a["name"] == "Test River 01022500, Maine" and a["lat"] == 44.6 and a["lon"] == -67.9
    assert a["area_km2"] == 573.6 and a["area_source"] == "area_gages2 of camels_topo.txt"
    assert a["dataset"] == "camels-us" and a["pet_method"] == "priestley-taylor"
    assert np.all(b.Ep >= 0) and 0.3 < b.Ep.mean() < 5


def test_camels_potential_evaporation_area_and_layouts(camels_dir, tmp_path):
    pt = camels.read_camels_us(camels_dir, "01022500")
    hg = camels.read_camels_us(camels_dir, "01022500", pet="hargreaves")
    w = {k: pt.extra[k] for k in ("tmax", "tmin")}
    assert np.array_equal(hg.Ep, evaporation.hargreaves(pt.dates, w["tmax"], w["tmin"], 44.8))
    assert np.array_equal(pt.Ep, evaporation.priestley_taylor(pt.dates, w["tmax"], w["tmin"],
                                                              pt.extra["srad"] * pt.extra["dayl"] / 1e6,
                                                              pt.extra["vp"] / 1000, 44.8, 133.0))
    # The area: the geospatial fabric's on request, the forcing file's where there is no table.
    fabric = camels.read_camels_us(camels_dir, "01022500", area="geospa_fabric")
    assert np.allclose(fabric.Q * 573.6 * 1.08, pt.Q * 573.6, equal_nan=True)
    os.remove(os.path.join(camels_dir, "camels_attributes_v2.0", "camels_topo.txt"))
    bare = camels.read_camels_us(camels_dir, "01022500")
    assert bare.attributes["area_source"] == "the forcing file's header"
    assert np.allclose(bare.Q * 573.6 * 1.02, pt.Q * 573.6, equal_nan=True)

    # Maurer's capitalised columns, in a folder without region folders, the
    # forcing a year longer than the streamflow.
    root = tmp_path / "maurer"
    longer = np.datetime64("2001-01-01") + np.arange(800)
    write_forcing(str(root / "basin_mean_forcing" / "maurer" / "07000001_lump_maurer_forcing_leap.txt"), longer,
                  rain(longer.size), header=MAURER)
    write_streamflow(str(root / "usgs_streamflow" / "07000001_streamflow_qc.txt"), "07000001", DAYS,
                     np.full(DAYS.size, 40.0))
    b = camels.read_camels_us(str(root), "07000001", forcing="maurer")
    assert b.days == DAYS.size and "400 days of forcing outside the streamflow record" in b.notes[0]
    assert camels.basin_ids(str(root), "maurer") == ["07000001"] and camels.basin_ids(str(root)) == []


def _break_forcing(path, lines):
    with open(path) as f:
        text = f.read().splitlines()
    for k, line in lines.items():
        text[k] = line
    with open(path, "w") as f:
        f.write("\n".join(l for l in text if l is not None) + "\n")


FORCING = os.path.join("basin_mean_forcing", "daymet", "01", "01022500_lump_cida_forcing_leap.txt")
FLOW = os.path.join("usgs_streamflow", "01", "01022500_streamflow_qc.txt")
# (file, {line index: new text or None to drop}, reader's options, words of the error)
CAMELS_FAULTS = [
    ("gap", FORCING, {20: None, 21: None}, {}, ["2 days missing between 2001-01-16 (line 20)", "--on-gap longest"]),
    ("not a number", FORCING, {6: "2001 01 03 12\t30000\tx\t100\t0\t1\t-1\t500"}, {}, ["line 7", "'x'"]),
    ("other gauge", FLOW, {0: "01013500 2001 01 01 12.00 A"}, {}, ["line 1", "gauge 01013500, not 01022500"]),
    ("flow backwards", FLOW, {1: "01022500 2000 12 01 12.00 A"}, {}, ["dates not in order", "(line 2)"]),
    ("short header", FORCING, {1: "Year Mnth Day"}, {}, ["line 2", "elevation"]),
]


@pytest.mark.parametrize("path, lines, options, words", [f[1:] for f in CAMELS_FAULTS],
                         ids=[f[0] for f in CAMELS_FAULTS])
def test_camels_faults_are_refused_with_where_and_why(camels_dir, path, lines, options, words):
    _break_forcing(os.path.join(camels_dir, path), lines)
    with pytest.raises(BasinDataError) as e:
        camels.read_camels_us(camels_dir, "01022500", **options)
    for w in words:
        assert w in str(e.value)


def test_camels_gaps_missing_files_and_unsafe_ids(camels_dir):
    _break_forcing(os.path.join(camels_dir, FORCING), {20: None, 21: None})
    b = camels.read_camels_us(camels_dir, "01022500", on_gap="longest")
    assert b.dates[0] == np.datetime64("2001-01-19") and "kept the longest stretch" in b.notes[-1]
    with pytest.raises(FileNotFoundError, match="no nldas forcing file of gauge 01022500"):
        camels.read_camels_us(camels_dir, "01022500", forcing="nldas")
    os.remove(os.path.join(camels_dir, FLOW))
    with pytest.raises(FileNotFoundError, match="no streamflow file of gauge 01022500"):
        camels.read_camels_us(camels_dir, "01022500")
    for bad in ("../01022500", "/etc/passwd", ".hidden", ""):
        with pytest.raises(ValueError, match="not a plain name"):
            camels.read_camels_us(camels_dir, bad)


@pytest.fixture(scope="module")
def shipped():
    """Two years of a shipped basin, and a Caravan folder holding it."""
    return read_basin(basin_file(231)).slice(0, 731)


def test_a_caravan_basin_reads_the_same_from_csv_and_netcdf(shipped, tmp_path):
    root = caravan_folder(tmp_path / "caravan", {"mopex_231": shipped})
    assert caravan.basin_ids(root) == ["mopex_231"] == caravan.basin_ids(root, "netcdf")
    from_csv = caravan.read_caravan(root, "mopex_231")
    from_nc = caravan.read_caravan(root, "mopex_231", format="netcdf")
    for b in (from_csv, from_nc):
        assert np.array_equal(b.dates, shipped.dates)
        assert np.array_equal(bits(b.P), bits(shipped.P)) and np.array_equal(bits(b.Ep), bits(shipped.Ep))
        assert np.array_equal(bits(b.Q), bits(shipped.Q))
        assert b.attributes["name"] == "Test Creek mopex_231" and b.attributes["area_km2"] == 1234.5
        assert b.attributes["lat"] == 38.5 and b.attributes["country"] == "United States of America"
    assert sorted(from_csv.extra) == sorted(from_nc.extra)
    for name in from_csv.extra:  # below -99 is a value here, not a missing one
        assert np.array_equal(bits(from_csv.extra[name]), bits(from_nc.extra[name])), name
    assert from_csv.extra["surface_net_thermal_radiation_min"].min() < -104
    assert from_csv.source.endswith("mopex_231.csv") and from_nc.source.endswith("mopex_231.nc")


def test_caravan_missing_flow_condensation_and_faults(shipped, tmp_path):
    b = shipped.slice(0, 40)
    b.Q = b.Q.copy()
    b.Q[5] = np.nan
    b.Ep = b.Ep.copy()
    b.Ep[7:9] = -0.02
    root = caravan_folder(tmp_path / "caravan", {"mopex_1": b}, netcdf=False, attributes=False)
    got = caravan.read_caravan(root, "mopex_1")
    assert np.isnan(got.Q[5]) and got.Ep[7] == 0.0 and got.Ep[9] == b.Ep[9]
    assert got.notes[0] == "2 days of negative potential evaporation (at least -0.02 mm) taken as 0"
    assert got.attributes == {"dataset": "caravan"}
    with pytest.raises(FileNotFoundError, match="no csv or netcdf file of basin mopex_2"):
        caravan.read_caravan(root, "mopex_2")
    with pytest.raises(ValueError, match="<source>_<id>"):
        caravan.read_caravan(root, "231")
    with pytest.raises(ValueError, match="not a plain name"):
        caravan.read_caravan(root, "mopex_../../x")
    path = os.path.join(root, "timeseries", "csv", "mopex", "mopex_1.csv")
    lines = open(path).read().splitlines()
    del lines[10]
    open(path, "w").write("\n".join(lines) + "\n")
    with pytest.raises(BasinDataError, match=r"1 days missing between 1972-01-09 \(line 10\) and 1972-01-11"):
        caravan.read_caravan(root, "mopex_1")


def test_data_frames_and_datasets_give_the_basin_with_every_column(shipped):
    import pandas as pd

    b = shipped.slice(0, 60)
    frame = pd.DataFrame({"prcp": b.P, "pet": b.Ep, "qobs": b.Q, "tmax": np.linspace(0, 5, 60),
                          "qc": ["A"] * 59 + ["A:e"]}, index=pd.date_range("1972-01-01", periods=60))
    frame.attrs = {"basin_id": "231", "name": "Test Creek"}
    names = {"P": "prcp", "Ep": "pet", "Q": "qobs"}
    got = from_frame(frame, columns=names)
    assert got.id == "231" and got.attributes == {"name": "Test Creek"}
    assert np.array_equal(got.dates, b.dates) and np.array_equal(bits(got.Q), bits(b.Q))
    assert list(got.extra) == ["tmax"] and got.flags["qc"][-1] == "A:e"
    ds = frame.drop(columns="qc").to_xarray().rename(index="time")
    ds["tmax"].attrs["units"] = "degC"
    got = from_dataset(ds, "231", variables=names)
    assert np.array_equal(bits(got.P), bits(b.P)) and got.units["tmax"] == "degC"
    # A basin back to a frame and in again is the same basin.
    again = from_frame(got.to_frame())
    assert again.id == "231" and np.array_equal(bits(again.Ep), bits(got.Ep))
    assert np.array_equal(bits(again.extra["tmax"]), bits(got.extra["tmax"]))


# (change to the frame, words of the error)
FRAME_FAULTS = [
    ("no Q", lambda f: f.drop(columns="Q"), ["no column for Q", "columns={'P': ..."]),
    ("hours", lambda f: f.set_axis(f.index + pd_offset(6), axis=0), ["times of day"]),
    ("no dates", lambda f: f.reset_index(drop=True), ["the dates are not dates", "DatetimeIndex"]),
    ("gap", lambda f: f.drop(f.index[3]), ["1 days missing between 1972-01-03 and 1972-01-05", "--on-gap"]),
    ("unsorted", lambda f: f.iloc[::-1], ["a date going backwards"]),
    ("text in P", lambda f: f.assign(P="x"), ["column 'P' holds values that are not numbers"]),
    ("missing Ep", lambda f: f.assign(Ep=np.where(np.arange(len(f)) == 4, np.nan, 1.0)),
     ["1 missing Ep value (first on 1972-01-05)"]),
]


def pd_offset(hours):
    import pandas as pd

    return pd.Timedelta(hours=hours)


@pytest.mark.parametrize("change, words", [f[1:] for f in FRAME_FAULTS], ids=[f[0] for f in FRAME_FAULTS])
def test_frame_faults_are_refused_with_why(shipped, change, words):
    frame = shipped.slice(0, 20).to_frame()
    with pytest.raises(BasinDataError) as e:
        from_frame(change(frame))
    for w in words:
        assert w in str(e.value)


BLOCKER = """
import sys
for name in ("pandas", "xarray", "netCDF4"):
    sys.modules[name] = None  # import fails as if it were not installed
from catchment import camels, caravan, large_sample, outputs
from catchment.cli import main
sys.exit(main(sys.argv[1:]))
"""


def test_without_pandas_xarray_and_netcdf4_the_csv_path_runs(tmp_path):
    package = os.path.dirname(os.path.dirname(os.path.abspath(camels.__file__)))
    env = dict(os.environ, PYTHONPATH=package)
    out = tmp_path / "cal"
    r = subprocess.run([sys.executable, "-c", BLOCKER, "calibrate", basin_file(231), "--max-runs", "100",
                        "--complexes", "2", "--out", str(out), "--quiet"], capture_output=True, text=True, env=env,
                       timeout=600)
    assert r.returncode == 0, r.stderr
    assert "no NetCDF results: python3-netcdf4 is not installed" in r.stderr
    assert sorted(os.listdir(out)) == ["231_kelvora.json", "231_kelvora.png", "231_kelvora_report.txt",
                                       "231_kelvora_simulated.csv"]
