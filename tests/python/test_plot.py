"""What the pictures say beside their data: the basin's river and gauge
from its data set's catalogue, and which pairs of a posterior are shown."""

import numpy as np
import pytest

from catchment.data import Basin
from catchment.plot import basin_title, plot_posterior_samples, strongest_pairs

CATALOGUE = ('site_id,state,name,area_km2,usgs_gage,lon,lat\n'
             '46,GA,"OOSTANAULA RIVER AT RESACA, GA.",4149.2,02387500,-84.9,34.6\n'
             '7,XX,NO GAUGE CREEK,1.0,,0,0\n')


def basin_in(folder, basin_id, catalogue):
    path = folder / f"{basin_id}.csv"
    path.write_text("year,month,day,P,Ep,Q\n")
    if catalogue is not None:
        (folder / "catchments.csv").write_bytes(catalogue)
    days = np.arange(np.datetime64("2000-01-01"), np.datetime64("2000-01-03"))
    return Basin(basin_id, days, np.zeros(2), np.zeros(2), np.zeros(2), source=str(path))


@pytest.mark.parametrize("basin_id, catalogue, second_line", [
    ("46", CATALOGUE.encode(), "OOSTANAULA RIVER AT RESACA, GA., USGS gauge 02387500"),
    ("7", CATALOGUE.encode(), "NO GAUGE CREEK"),
    ("99", CATALOGUE.encode(), None),              # not in the catalogue
    ("46", None, None),                            # no catalogue beside the file
    ("46", b"\xff\xfe\x00binary", None),           # a catalogue that does not read: the plot still gets a title
])
def test_basin_title_names_the_river_where_the_catalogue_does(tmp_path, basin_id, catalogue, second_line):
    basin = basin_in(tmp_path, basin_id, catalogue)
    title = basin_title("kelvora on basin " + basin_id, basin)
    assert title == "kelvora on basin " + basin_id + ("" if second_line is None else "\n" + second_line)


def test_basin_title_of_a_basin_without_a_file():
    days = np.arange(np.datetime64("2000-01-01"), np.datetime64("2000-01-03"))
    synthetic = Basin("46", days, np.zeros(2), np.zeros(2), np.zeros(2), source="synthetic")
    assert basin_title("t", synthetic) == "t" and basin_title("t", None) == "t"
    # A data set's reader names it in its attributes.
    synthetic.attributes = {"name": "Mill Creek near Elm"}
    assert basin_title("t", synthetic) == "t\nMill Creek near Elm"


def test_strongest_pairs_are_the_most_correlated_either_sign():
    rng = np.random.Generator(np.random.PCG64(5))
    x = rng.standard_normal((4000, 5))
    x[:, 3] = -0.8 * x[:, 1] + 0.2 * x[:, 3]     # strong, negative
    x[:, 4] = 0.5 * x[:, 0] + 0.5 * x[:, 4]      # weaker, positive
    x[:, 2] = 1.0                                # constant: no correlation, never a pair
    (i, j, r), (k, m, q) = strongest_pairs(x, 2)
    assert (i, j) == (1, 3) and r < -0.9
    assert (k, m) == (0, 4) and 0.6 < q < 0.8


@pytest.mark.parametrize("names", [["a"], [f"p{k}" for k in range(15)]])
def test_posterior_picture_for_one_and_for_fifteen_parameters(tmp_path, names):
    rng = np.random.Generator(np.random.PCG64(1))
    samples = rng.standard_normal((500, len(names)))
    table = {n: {"p05": -1.6, "median": 0.0, "p95": 1.6} for n in names}
    path = plot_posterior_samples(tmp_path / "post.png", names, samples, table, "posterior")
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
