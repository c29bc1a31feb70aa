"""Potential evaporation from the forcing columns, for data sets that carry
none (CAMELS-US).

Both methods take daily series and return mm/day. The radiation and
humidity terms follow FAO Irrigation and Drainage Paper 56 (Allen, Pereira,
Raes and Smith 1998), whose equation numbers the comments give:

``priestley_taylor``
    Priestley and Taylor (1972): alpha * Delta / (Delta + gamma) * Rn / lambda,
    the soil heat flux taken as 0 over a day, alpha = 1.26 by default (the
    CAMELS-US benchmark of Newman et al. 2015 used this formula). Rn is the
    net radiation of a grass reference surface (albedo 0.23) from incoming
    solar radiation, the day's extreme temperatures and the actual vapour
    pressure.
``hargreaves``
    Hargreaves and Samani (1985) as FAO-56 gives it (eq. 52): from the
    day's extreme temperatures and the extraterrestrial radiation only.

Where a formula gives less than 0 (Priestley-Taylor on days of negative net
radiation, Hargreaves below a mean of -17.8 degC), the day's potential
evaporation is 0: the models take it as a demand.
"""

import numpy as np

__all__ = ["METHODS", "pressure", "psychrometric_constant", "saturation_vapour_pressure", "slope", "day_of_year",
           "extraterrestrial_radiation", "daylight_hours", "clear_sky_radiation", "net_radiation",
           "priestley_taylor", "hargreaves"]

METHODS = ("priestley-taylor", "hargreaves")

SOLAR_CONSTANT = 0.0820      # MJ m-2 min-1
STEFAN_BOLTZMANN = 4.903e-9  # MJ K-4 m-2 day-1
LATENT_HEAT = 2.45           # MJ kg-1, FAO-56's value at about 20 degC
ALBEDO = 0.23                # the grass reference surface
PRIESTLEY_TAYLOR_ALPHA = 1.26


def pressure(elevation):
    """Atmospheric pressure (kPa) at ``elevation`` m above sea level (eq. 7)."""
    return 101.3 * ((293.0 - 0.0065 * np.asarray(elevation, dtype=np.float64)) / 293.0) ** 5.26


def psychrometric_constant(elevation):
    """gamma (kPa degC-1) at ``elevation`` m (eq. 8)."""
    return 0.665e-3 * pressure(elevation)


def saturation_vapour_pressure(T):
    """e0(T) (kPa) at air temperature T (degC) (eq. 11)."""
    T = np.asarray(T, dtype=np.float64)
    return 0.6108 * np.exp(17.27 * T / (T + 237.3))


def slope(T):
    """Delta (kPa degC-1), the slope of the saturation vapour pressure
    curve at T (degC) (eq. 13)."""
    T = np.asarray(T, dtype=np.float64)
    return 4098.0 * saturation_vapour_pressure(T) / (T + 237.3) ** 2


def day_of_year(dates):
    """J, 1 on 1 January, of ``datetime64[D]`` dates."""
    dates = np.asarray(dates, dtype="datetime64[D]")
    return (dates - dates.astype("datetime64[Y]").astype("datetime64[D]")).astype(np.int64) + 1


def _sunset_angle(phi, delta):
    # Past the polar circles the sun neither rises nor sets on some days:
    # the angle is then 0 or pi, as the clipped cosine gives.
    return np.arccos(np.clip(-np.tan(phi) * np.tan(delta), -1.0, 1.0))


def _solar_geometry(latitude, J):
    phi = np.radians(np.asarray(latitude, dtype=np.float64))
    J = np.asarray(J, dtype=np.float64)
    dr = 1.0 + 0.033 * np.cos(2.0 * np.pi * J / 365.0)        # eq. 23
    delta = 0.409 * np.sin(2.0 * np.pi * J / 365.0 - 1.39)    # eq. 24
    return phi, dr, delta, _sunset_angle(phi, delta)         # eq. 25


def extraterrestrial_radiation(latitude, J):
    """Ra (MJ m-2 day-1) at ``latitude`` (degrees, south negative) on day
    of year J (eq. 21)."""
    phi, dr, delta, ws = _solar_geometry(latitude, J)
    ra = 24.0 * 60.0 / np.pi * SOLAR_CONSTANT * dr * (
        ws * np.sin(phi) * np.sin(delta) + np.cos(phi) * np.cos(delta) * np.sin(ws))
    return np.maximum(ra, 0.0)


def daylight_hours(latitude, J):
    """N (hours), the day's length (eq. 34)."""
    return 24.0 / np.pi * _solar_geometry(latitude, J)[3]


def clear_sky_radiation(Ra, elevation):
    """Rso (MJ m-2 day-1) from Ra at ``elevation`` m (eq. 37)."""
    return (0.75 + 2e-5 * np.asarray(elevation, dtype=np.float64)) * Ra


def net_radiation(Rs, tmax, tmin, ea, Ra, elevation):
    """Rn (MJ m-2 day-1) of the grass reference surface: net shortwave
    (eq. 38) less net longwave radiation (eq. 39), from incoming solar
    radiation Rs (MJ m-2 day-1), the day's extreme temperatures (degC), the
    actual vapour pressure ea (kPa) and Ra (for Rso)."""
    Rs = np.asarray(Rs, dtype=np.float64)
    rso = clear_sky_radiation(Ra, elevation)
    with np.errstate(invalid="ignore", divide="ignore"):
        relative = np.where(rso > 0.0, np.minimum(Rs / rso, 1.0), 1.0)
    kelvin4 = (np.power(np.asarray(tmax, dtype=np.float64) + 273.16, 4)
               + np.power(np.asarray(tmin, dtype=np.float64) + 273.16, 4)) / 2.0
    longwave = STEFAN_BOLTZMANN * kelvin4 * (0.34 - 0.14 * np.sqrt(ea)) * (1.35 * relative - 0.35)
    return (1.0 - ALBEDO) * Rs - longwave


def priestley_taylor(dates, tmax, tmin, Rs, ea, latitude, elevation, alpha=PRIESTLEY_TAYLOR_ALPHA):
    """Priestley-Taylor potential evaporation (mm/day) of each day.

    Arguments:
        dates: shape (N,), ``datetime64[D]``.
        tmax, tmin: shape (N,), the day's extreme air temperatures (degC).
        Rs: shape (N,), incoming solar radiation (MJ m-2 day-1).
        ea: shape (N,), actual vapour pressure (kPa).
        latitude: degrees north (south negative); elevation: m.
        alpha: the Priestley-Taylor coefficient.
    """
    tmax = np.asarray(tmax, dtype=np.float64)
    tmin = np.asarray(tmin, dtype=np.float64)
    Ra = extraterrestrial_radiation(latitude, day_of_year(dates))
    Rn = net_radiation(Rs, tmax, tmin, ea, Ra, elevation)
    d = slope((tmax + tmin) / 2.0)
    pet = alpha * d / (d + psychrometric_constant(elevation)) * Rn / LATENT_HEAT
    return np.where(pet > 0.0, pet, np.where(np.isnan(pet), np.nan, 0.0))


def hargreaves(dates, tmax, tmin, latitude):
    """Hargreaves potential evaporation (mm/day) of each day (eq. 52, Ra
    as evaporation equivalent, 1 / lambda mm per MJ m-2). A day whose
    minimum exceeds its maximum takes the two as the range's ends."""
    tmax = np.asarray(tmax, dtype=np.float64)
    tmin = np.asarray(tmin, dtype=np.float64)
    Ra = extraterrestrial_radiation(latitude, day_of_year(dates))
    pet = 0.0023 * ((tmax + tmin) / 2.0 + 17.8) * np.sqrt(np.abs(tmax - tmin)) * Ra / LATENT_HEAT
    return np.where(pet > 0.0, pet, np.where(np.isnan(pet), np.nan, 0.0))
