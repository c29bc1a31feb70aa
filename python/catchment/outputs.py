"""A study's daily series as a pandas DataFrame or a NetCDF file following
the CF conventions (1.8, one time series: ``featureType = "timeSeries"``),
and a table over many basins as NetCDF.

A series file has a ``time`` axis (days since 1970-01-01, proleptic
Gregorian calendar), the basin's identifier (``basin_id``, the series'
``cf_role = "timeseries_id"``) and coordinates (``lat``, ``lon``) as scalar
coordinates, each series with its units and long name (NaN as the fill
value where a day has none), and as global attributes the basin's name and
area, the model, its parameters (``parameter_<name>``) and its metrics
(``<period>_<metric>``).

NetCDF needs python3-netcdf4 (:func:`netcdf_available`); DataFrames need
python3-pandas. Neither is needed for the CSV results.
"""

import dataclasses
import datetime
import importlib.util

import numpy as np

__all__ = ["Column", "netcdf_available", "basin_columns", "simulation_columns", "frame", "write_series",
           "write_table", "metric_attributes"]

FLOWS = ("quick", "routed", "base")
EPOCH = np.datetime64("1970-01-01", "D")


@dataclasses.dataclass
class Column:
    name: str
    values: np.ndarray
    units: str
    long_name: str


def netcdf_available():
    return importlib.util.find_spec("netCDF4") is not None


def basin_columns(basin):
    """The basin's forcing and observed flow as Columns."""
    units = basin.units or {}
    return [Column("P", basin.P, units.get("P", "mm/day"), "precipitation"),
            Column("Ep", basin.Ep, units.get("Ep", "mm/day"), "potential evaporation"),
            Column("Q_obs", basin.Q, units.get("Q", "mm/day"), "observed streamflow, as depth over the basin")]


def simulation_columns(sim):
    """A Simulation's flow and further series as Columns."""
    out = [Column("Q_sim", sim.Q, "mm/day", "simulated streamflow, as depth over the basin")]
    for name, values in sim.series.items():
        if name in FLOWS:
            out.append(Column(name, values, "mm/day", f"simulated {name} flow"))
        else:
            out.append(Column(name, values, "mm", f"content of store {name} at the end of the day"))
    return out


def metric_attributes(parameters, metrics):
    """{name: value} of the parameters and of each period's metrics."""
    out = {f"parameter_{k}": float(v) for k, v in parameters.items()}
    for period, row in metrics.items():
        out.update({f"{period}_{k}": v for k, v in row.items()})
    return out


def frame(dates, columns, attrs=None):
    """A pandas DataFrame indexed by date, a column each; ``attrs`` kept in
    ``.attrs`` (units by column in ``attrs["units"]``)."""
    import pandas as pd

    out = pd.DataFrame({c.name: np.asarray(c.values) for c in columns},
                       index=pd.DatetimeIndex(np.asarray(dates, dtype="datetime64[ns]"), name="date"))
    out.attrs = {**(attrs or {}), "units": {c.name: c.units for c in columns}}
    return out


def _attribute(value):
    """A value netCDF can hold as an attribute, or None."""
    if isinstance(value, (bool, np.bool_)):
        return int(value)
    if isinstance(value, (int, float, str, np.integer, np.floating)):
        return value
    if isinstance(value, (list, tuple)) and value and all(isinstance(v, (int, float)) for v in value):
        return np.asarray(value, dtype=np.float64)
    return None


def _global_attributes(ds, title, attributes):
    ds.Conventions = "CF-1.8"
    ds.title = title
    ds.history = f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%dT%H:%M:%SZ} written by catchment"
    for key, value in attributes.items():
        value = _attribute(value)
        if value is not None:
            ds.setncattr(key, value)


def _coordinate(ds, name, value, standard_name, units, dims=()):
    var = ds.createVariable(name, "f8", dims, fill_value=np.nan)
    var.standard_name = standard_name
    var.long_name = standard_name
    var.units = units
    var[...] = value
    return var


def _number(value):
    try:
        return float(value)
    except (TypeError, ValueError):
        return np.nan


def write_series(path, basin, columns, title, attributes=None):
    """Writes ``columns`` (each of shape (N,), over ``basin.dates``) as a CF
    time series of the basin to the NetCDF file ``path``."""
    import netCDF4

    info = basin.attributes
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        _global_attributes(ds, title, {"featureType": "timeSeries", "basin_id": basin.id,
                                       "basin_name": info.get("name"), "area_km2": info.get("area_km2"),
                                       "dataset": info.get("dataset"), "source": basin.source or None,
                                       **(attributes or {})})
        ds.createDimension("time", basin.days)
        time = ds.createVariable("time", "f8", ("time",))
        time.standard_name = "time"
        time.long_name = "time"
        time.axis = "T"
        time.units = "days since 1970-01-01 00:00:00"
        time.calendar = "proleptic_gregorian"
        time[:] = (basin.dates - EPOCH).astype(np.float64)
        ident = ds.createVariable("basin_id", str)
        ident.cf_role = "timeseries_id"
        ident.long_name = "basin identifier"
        ident[0] = basin.id
        _coordinate(ds, "lat", _number(info.get("lat")), "latitude", "degrees_north")
        _coordinate(ds, "lon", _number(info.get("lon")), "longitude", "degrees_east")
        for c in columns:
            var = ds.createVariable(c.name, "f8", ("time",), fill_value=np.nan)
            var.units = c.units
            var.long_name = c.long_name
            var.coordinates = "lat lon basin_id"
            var[:] = np.asarray(c.values, dtype=np.float64)
    return path


def write_table(path, ids, columns, title, attributes=None):
    """Writes one row a basin (``columns``: Columns of shape (B,), numbers
    or text) to the NetCDF file ``path``, along a ``basin`` dimension, the
    ids as ``basin_id`` (``cf_role = "timeseries_id"``); ``lat`` and
    ``lon`` among the columns become the coordinates."""
    import netCDF4

    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        _global_attributes(ds, title, {"featureType": "timeSeries", **(attributes or {})})
        ds.createDimension("basin", len(ids))
        ident = ds.createVariable("basin_id", str, ("basin",))
        ident.cf_role = "timeseries_id"
        ident.long_name = "basin identifier"
        ident[:] = np.array(list(ids), dtype=object)
        for c in columns:
            values = np.asarray(c.values)
            if c.name in ("lat", "lon"):
                _coordinate(ds, c.name, values.astype(np.float64), {"lat": "latitude", "lon": "longitude"}[c.name],
                            {"lat": "degrees_north", "lon": "degrees_east"}[c.name], ("basin",))
                continue
            if values.dtype.kind in "fiub":
                var = ds.createVariable(c.name, "f8", ("basin",), fill_value=np.nan)
                var[:] = values.astype(np.float64)
            else:
                var = ds.createVariable(c.name, str, ("basin",))
                var[:] = np.array([str(v) for v in values], dtype=object)
            if c.units:
                var.units = c.units
            var.long_name = c.long_name
            var.coordinates = "lat lon basin_id" if any(k.name == "lat" for k in columns) else "basin_id"
    return path
