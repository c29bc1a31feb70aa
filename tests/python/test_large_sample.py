"""A data set's basins calibrated in one command: the table, the failures
listed, the run resumed, the same calibration from a Caravan file as from
the basin's own CSV; and the NetCDF and DataFrame results."""

import csv
import json
import os

import numpy as np
import pytest

from catchment import cli
from catchment.calibrate import calibrate
from catchment.data import read_basin
from dataset_files import camels_folder, caravan_folder
from helpers import basin_file, bits

FAST = ["--max-runs", "150", "--complexes", "2", "--spinup", "100", "--quiet"]
DAYS = np.datetime64("2000-01-01") + np.arange(3 * 365)


def table(path):
    with open(path) as f:
        return {row["basin"]: row for row in csv.DictReader(f)}


@pytest.fixture(scope="module")
def shipped():
    return read_basin(basin_file(231))


@pytest.fixture()
def camels_dir(tmp_path, shipped):
    """Three gauges: two sound, one whose forcing has a gap."""
    part = shipped.slice(0, DAYS.size)
    basins = {g: (DAYS, part.P * scale, part.Q * scale, 250.0 * k)
              for k, (g, scale) in enumerate((("01000001", 1.0), ("01000002", 0.8), ("01000003", 1.1)), start=1)}
    root = camels_folder(tmp_path / "camels", basins)
    path = os.path.join(root, "basin_mean_forcing", "daymet", "01", "01000003_lump_cida_forcing_leap.txt")
    lines = open(path).read().splitlines()
    del lines[100:110]
    open(path, "w").write("\n".join(lines) + "\n")
    return root


def test_a_camels_folder_in_one_command_lists_failures_and_resumes(camels_dir, tmp_path, capsys):
    out = tmp_path / "out"
    flow = os.path.join(camels_dir, "usgs_streamflow", "01", "01000002_streamflow_qc.txt")
    hidden = flow + ".away"
    os.rename(flow, hidden)
    code = cli.main(["calibrate", "--dataset", "camels-us", camels_dir, "--out", str(out)] + FAST)
    assert code == cli.SOME_FAILED
    said = capsys.readouterr().out
    assert "3 basins: 1 calibrated, 0 done before (skipped), 2 failed" in said
    assert "basin 01000002: no streamflow file of gauge 01000002" in said
    assert "basin 01000003:" in said and "10 days missing" in said and "--on-gap longest" in said
    rows = table(out / "camels-us_kelvora_basins.csv")
    assert list(rows) == ["01000001", "01000002", "01000003"]
    good = rows["01000001"]
    assert good["status"] == "calibrated" and good["reason"] == "" and good["name"] == "Test River 01000001, Maine"
    assert float(good["area_km2"]) == 250.0 and -1 < float(good["validation_NSE"]) <= 1
    doc = json.load(open(out / "01000001_kelvora.json"))
    assert float(good["uzk"]) == doc["parameters"]["uzk"]
    assert good["stopped"] == doc["search"]["stopped"] != ""
    assert good["at_bounds"] == " ".join(f"{f['parameter']}:{f['bound']}" for f in doc["at_bounds"])
    assert float(good["validation_KGE"]) == doc["metrics"]["validation"]["KGE"]
    assert rows["01000002"]["status"] == "failed" and "no streamflow file" in rows["01000002"]["reason"]
    assert rows["01000002"]["uzk"] == "" and rows["01000003"]["name"] == "Test River 01000003, Maine"
    assert (out / "camels-us_kelvora_cdf.png").read_bytes()[:4] == b"\x89PNG"
    assert not [f for f in os.listdir(out) if ".part" in f]

    import xarray as xr

    with xr.open_dataset(out / "camels-us_kelvora_basins.nc") as nc:
        assert list(nc["basin_id"].values) == list(rows) and nc["basin_id"].attrs["cf_role"] == "timeseries_id"
        assert nc["validation_NSE"].values[0] == float(good["validation_NSE"]) and np.isnan(nc["uzk"].values[1])
        assert nc["uzk"].attrs["units"] == "1/day" and nc["lat"].attrs["units"] == "degrees_north"
        assert list(nc["status"].values) == ["calibrated", "failed", "failed"]

    # The file found, a second run calibrates only what failed; the first
    # basin's results stay as they were.
    os.rename(hidden, flow)
    before = (out / "01000001_kelvora.json").stat().st_mtime_ns
    code = cli.main(["calibrate", "--dataset", "camels-us", camels_dir, "--out", str(out)] + FAST)
    assert code == cli.SOME_FAILED
    assert "3 basins: 1 calibrated, 1 done before (skipped), 1 failed" in capsys.readouterr().out
    assert (out / "01000001_kelvora.json").stat().st_mtime_ns == before
    again = table(out / "camels-us_kelvora_basins.csv")
    assert again["01000001"] == good and again["01000002"]["status"] == "calibrated"

    # Other settings into the same folder are refused, nothing changed.
    assert cli.main(["calibrate", "--dataset", "camels-us", camels_dir, "--out", str(out), "--pet", "hargreaves"]
                    + FAST) == 2
    err = capsys.readouterr().err
    assert "holds a run with other settings (options differ" in err and "give another --out" in err
    assert table(out / "camels-us_kelvora_basins.csv") == again


def test_a_basin_whose_results_were_not_written_goes_on_from_its_checkpoint(camels_dir, tmp_path, monkeypatch):
    from catchment import search_journal
    from catchment.cli import save_calibration
    from catchment.large_sample import calibrate_dataset

    settings = {"max_evaluations": 300, "spinup": 100}

    def lost(result, basin, out):
        if basin.id == "01000001":
            raise OSError("the disk was full")
        return save_calibration(result, basin, out)

    out = tmp_path / "out"
    first = calibrate_dataset("camels-us", camels_dir, str(out), ["01000001", "01000002"], settings=settings,
                              save=lost)
    assert first.failed == {"01000001": "results not written: OSError: the disk was full"}
    kept = out / "01000001_kelvora_calibration_checkpoint.npz"
    assert kept.exists() and not (out / "01000002_kelvora_calibration_checkpoint.npz").exists()

    answered, answer = [], search_journal.Journal.answer
    monkeypatch.setattr(search_journal.Journal, "answer",
                        lambda self, points: answered.append(1) or answer(self, points))
    again = calibrate_dataset("camels-us", camels_dir, str(out), ["01000001", "01000002"], settings=settings)
    assert again.calibrated == ["01000001"] and again.skipped == ["01000002"] and not kept.exists()
    monkeypatch.undo()
    whole = tmp_path / "whole"
    calibrate_dataset("camels-us", camels_dir, str(whole), ["01000001"], settings=settings)
    there, here = (json.load(open(d / "01000001_kelvora.json")) for d in (out, whole))
    assert there["search"].pop("seconds") > 0 and here["search"].pop("seconds") > 0 and there == here
    assert answered


def test_the_basin_list_and_its_faults(camels_dir, tmp_path, capsys):
    listing = tmp_path / "basins.txt"
    listing.write_text("# the sound ones\n1000001\n01000002  # a comment\n")
    out = tmp_path / "out"
    assert cli.main(["calibrate", "--dataset", "camels-us", camels_dir, "--basins", str(listing), "--out", str(out)]
                    + FAST) == 0
    assert list(table(out / "camels-us_kelvora_basins.csv")) == ["01000001", "01000002"]
    capsys.readouterr()
    # (arguments, words of the error)
    for args, words in ((["--basins", "01000001,../../etc"], "basin id '../../etc' is not a plain name"),
                        (["--basins", " , "], "no basin ids"),
                        ([str(tmp_path / "some.csv")], "give basin files or --dataset camels-us DIR, not both")):
        assert cli.main(["calibrate", "--dataset", "camels-us", camels_dir, "--out", str(out)] + args + FAST) == 2
        assert words in capsys.readouterr().err
    assert cli.main(["calibrate", "--dataset", "camels", camels_dir] + FAST) == 2
    assert "no data set 'camels'; the data sets are camels-us, caravan" in capsys.readouterr().err
    assert cli.main(["calibrate", "--dataset", "caravan", str(tmp_path / "nothere")] + FAST) == 2
    assert "Caravan folder not found" in capsys.readouterr().err


@pytest.mark.parametrize("layout", ["csv", "netcdf"])
def test_a_caravan_file_of_a_shipped_basin_calibrates_as_its_csv_bit_for_bit(shipped, tmp_path, layout, capsys):
    root = caravan_folder(tmp_path / "caravan", {"mopex_231": shipped}, netcdf=layout == "netcdf")
    if layout == "netcdf":
        os.remove(os.path.join(root, "timeseries", "csv", "mopex", "mopex_231.csv"))
    settings = ["--max-runs", "300", "--quiet"]
    assert cli.main(["calibrate", basin_file(231), "--out", str(tmp_path / "csv")] + settings) == 0
    assert cli.main(["calibrate", "--dataset", "caravan", root, "--basins", "mopex_231", "--out",
                     str(tmp_path / "caravan_out")] + settings) == 0
    mine = json.load(open(tmp_path / "csv" / "231_kelvora.json"))
    theirs = json.load(open(tmp_path / "caravan_out" / "mopex_231_kelvora.json"))
    assert theirs["parameters"] == mine["parameters"] and theirs["metrics"] == mine["metrics"]
    assert theirs["search"]["evaluations"] == mine["search"]["evaluations"]

    def flows(path):
        with open(path) as f:
            return [r["Q_sim"] for r in csv.DictReader(f)]

    assert flows(tmp_path / "caravan_out" / "mopex_231_kelvora_simulated.csv") == \
        flows(tmp_path / "csv" / "231_kelvora_simulated.csv")


def test_one_dask_task_a_basin_gives_the_table_threads_give(camels_dir, tmp_path, capsys):
    pytest.importorskip("dask.distributed")
    args = ["calibrate", "--dataset", "camels-us", camels_dir, "--basins", "01000001,01000002"] + FAST
    assert cli.main(args + ["--out", str(tmp_path / "threads"), "--workers", "2", "--threads", "1"]) == 0
    assert cli.main(args + ["--out", str(tmp_path / "dask"), "--dask", "--workers", "2"]) == 0
    assert "dask cluster:" in capsys.readouterr().err
    assert table(tmp_path / "dask" / "camels-us_kelvora_basins.csv") == \
        table(tmp_path / "threads" / "camels-us_kelvora_basins.csv")


def test_a_calibration_as_netcdf_and_as_a_data_frame(shipped, tmp_path):
    import xarray as xr

    basin = shipped.slice(0, 3 * 365)
    basin.Q = basin.Q.copy()
    basin.Q[400] = np.nan
    basin.attributes = {"name": "Test Creek", "lat": 38.5, "lon": -90.2, "area_km2": 1234.5}
    result = calibrate(basin, "kelvora", max_evaluations=100, complexes=2, spinup=100, progress=None)
    path = str(tmp_path / "r.nc")
    result.to_netcdf(path, basin)
    with xr.open_dataset(path) as ds:
        assert ds.attrs["Conventions"] == "CF-1.8" and ds.attrs["featureType"] == "timeSeries"
        assert ds.attrs["basin_name"] == "Test Creek" and ds.attrs["model"] == "kelvora"
        assert ds.attrs["parameter_uzk"] == result.parameters["uzk"]
        assert ds.attrs["validation_NSE"] == result.metrics["validation"]["NSE"]
        assert np.array_equal(ds["time"].values.astype("datetime64[D]"), basin.dates)
        assert ds["basin_id"].item() == "231" and ds["lat"].item() == 38.5 and ds["lon"].item() == -90.2
        assert np.array_equal(bits(ds["Q_sim"].values), bits(result.simulation.Q))
        assert np.isnan(ds["Q_obs"].values[400]) and np.array_equal(bits(ds["P"].values), bits(basin.P))
        assert ds["Q_sim"].attrs["units"] == "mm/day" and ds["lzfpc"].attrs["units"] == "mm"
        assert {"lat", "lon", "basin_id"} <= set(ds["Q_sim"].coords)  # its coordinates attribute, decoded
    with open(path, "rb") as f:
        raw = f.read(8)
    assert raw.startswith(b"\x89HDF")  # netCDF-4
    frame = result.to_frame(basin)
    assert list(frame.columns[:4]) == ["P", "Ep", "Q_obs", "Q_sim"] and str(frame.index[0].date()) == "1972-01-01"
    assert np.array_equal(bits(frame["Q_sim"].to_numpy()), bits(result.simulation.Q))
    assert frame.attrs["parameters"] == result.parameters and frame.attrs["units"]["lzfpc"] == "mm"
