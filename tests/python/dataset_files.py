"""Small CAMELS-US and Caravan folders of our own, written in the data sets'
layouts, for the readers' and the large-sample run's tests."""

import os

import numpy as np

from catchment import evaporation

CFS_MM_PER_DAY_KM2 = 2.4465755  # 1 ft3/s over 1 km2, in mm/day
DAYMET = "Year Mnth Day Hr\tdayl(s)\tprcp(mm/day)\tsrad(W/m2)\tswe(mm)\ttmax(C)\ttmin(C)\tvp(Pa)"
MAURER = "Year Mnth Day Hr Dayl(s) PRCP(mm/day) SRAD(W/m2) SWE(mm) Tmax(C) Tmin(C) Vp(Pa)"


def weather(dates, lat=44.8):
    """Plausible daily temperatures (degC), radiation and vapour pressure."""
    J = evaporation.day_of_year(dates)
    season = np.sin(2 * np.pi * (J - 110) / 365.0)
    tmax = 12.0 + 12.0 * season
    tmin = tmax - 9.0
    dayl = evaporation.daylight_hours(lat, J) * 3600.0
    srad = 250.0 + 120.0 * season
    vp = 1000.0 * evaporation.saturation_vapour_pressure(tmin)
    return {"dayl": dayl, "srad": srad, "swe": np.where(tmax < 2, 10.0, 0.0), "tmax": tmax, "tmin": tmin, "vp": vp}


def write_forcing(path, dates, P, lat=44.8, elevation=133.0, area_m2=1.0e8, header=DAYMET, rows=None):
    w = weather(dates, lat)
    lines = [f"  {lat:.2f}", f" {elevation:.2f}", f" {area_m2:.0f}", header]
    for i, d in enumerate(dates.astype(object)):
        lines.append(f"{d.year} {d.month:02d} {d.day:02d} 12\t{w['dayl'][i]:.2f}\t{P[i]:.2f}\t{w['srad'][i]:.2f}\t"
                     f"{w['swe'][i]:.2f}\t{w['tmax'][i]:.2f}\t{w['tmin'][i]:.2f}\t{w['vp'][i]:.2f}")
    lines += rows or []
    _write(path, lines)


def write_streamflow(path, gauge, dates, cfs, flags=None):
    flags = flags if flags is not None else ["A"] * len(dates)
    lines = [f"{gauge} {d.year} {d.month:02d} {d.day:02d} {q:8.2f} {f}"
             for d, q, f in zip(dates.astype(object), cfs, flags)]
    _write(path, lines)


def _write(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def camels_folder(root, basins, huc="01"):
    """A CAMELS-US folder of ``basins`` {gauge: (dates, P mm/day, Q mm/day,
    area km2)}, Daymet forcing, with camels_topo.txt and camels_name.txt;
    returns its path."""
    root = str(root)
    topo = ["gauge_id;gauge_lat;gauge_lon;elev_mean;slope_mean;area_gages2;area_geospa_fabric"]
    names = ["gauge_id;huc_02;gauge_name"]
    for gauge, (dates, P, Q, area) in basins.items():
        write_forcing(os.path.join(root, "basin_mean_forcing", "daymet", huc, f"{gauge}_lump_cida_forcing_leap.txt"),
                      dates, P, area_m2=area * 1.02e6)
        cfs = np.where(np.isnan(Q), -999.0, Q * area / CFS_MM_PER_DAY_KM2)
        write_streamflow(os.path.join(root, "usgs_streamflow", huc, f"{gauge}_streamflow_qc.txt"), gauge, dates, cfs,
                         np.where(np.isnan(Q), "M", "A"))
        topo.append(f"{gauge};44.6;-67.9;92.7;17.8;{area};{area * 1.08}")
        names.append(f"{gauge};{huc};Test River {gauge}, Maine")
    _write(os.path.join(root, "camels_attributes_v2.0", "camels_topo.txt"), topo)
    _write(os.path.join(root, "camels_attributes_v2.0", "camels_name.txt"), names)
    return root


CARAVAN_HEADER = ("date,snow_depth_water_equivalent_mean,surface_net_thermal_radiation_min,temperature_2m_mean,"
                  "temperature_2m_min,temperature_2m_max,total_precipitation_sum,potential_evaporation_sum,streamflow")


def _text(v):
    return "" if np.isnan(v) else repr(float(v))


def caravan_frame(basin):
    """The columns of a Caravan file holding ``basin`` (P, Ep, Q to the
    last bit) and a few of the data set's other columns."""
    n = basin.days
    k = np.arange(n)
    return {"snow_depth_water_equivalent_mean": np.where(k % 50 < 5, 12.5, 0.0),
            "surface_net_thermal_radiation_min": -104.59 + 0.01 * (k % 7),
            "temperature_2m_mean": 8.0 + 10.0 * np.sin(2 * np.pi * k / 365.25),
            "temperature_2m_min": 3.0 + 10.0 * np.sin(2 * np.pi * k / 365.25),
            "temperature_2m_max": 13.0 + 10.0 * np.sin(2 * np.pi * k / 365.25),
            "total_precipitation_sum": basin.P, "potential_evaporation_sum": basin.Ep, "streamflow": basin.Q}


def caravan_folder(root, basins, source="mopex", netcdf=True, attributes=True):
    """A Caravan folder of ``basins`` {caravan id: Basin}, CSV (and NetCDF)
    files and attributes_other_<source>.csv; returns its path."""
    root = str(root)
    other = ["gauge_id,gauge_lat,gauge_lon,gauge_name,country,area"]
    for basin_id, basin in basins.items():
        columns = caravan_frame(basin)
        lines = [CARAVAN_HEADER]
        for i, d in enumerate(basin.dates):
            lines.append(",".join([str(d)] + [_text(columns[c][i]) for c in CARAVAN_HEADER.split(",")[1:]]))
        _write(os.path.join(root, "timeseries", "csv", source, f"{basin_id}.csv"), lines)
        if netcdf:
            import xarray as xr

            ds = xr.Dataset({c: ("date", np.asarray(v, dtype=np.float64)) for c, v in columns.items()},
                            coords={"date": basin.dates.astype("datetime64[ns]")})
            path = os.path.join(root, "timeseries", "netcdf", source, f"{basin_id}.nc")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            ds.to_netcdf(path)
        other.append(f"{basin_id},38.5,-90.2,Test Creek {basin_id},United States of America,1234.5")
    if attributes:
        _write(os.path.join(root, "attributes", source, f"attributes_other_{source}.csv"), other)
    return root
