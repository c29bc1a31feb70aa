"""The demo's synthetic catchment, from Python.

:func:`synthetic_climate` draws the same climate as the demo's Octave
generator (demo/synthetic_catchment.m), number for number: a seasonal
evaporation demand, storms that cluster in wet spells, dry spells between
them. :func:`synthetic_basin` turns it into a basin whose "observed" flow a
model made from known parameters, with multiplicative noise, so that a
calibration can be judged by how close it comes to them.
"""

import math

import numpy as np

from .data import Basin
from .models import get_model

__all__ = ["synthetic_climate", "synthetic_basin", "DEMO_SEED"]

DEMO_SEED = 20261218


def synthetic_climate(years, seed=DEMO_SEED):
    """Returns (forcing, P, Ep): kelvora's N x 5 forcing (shape (N, 5), the
    day's demand then the precipitation of the four sub-steps, mm) and the
    daily P and Ep (shape (N,), mm/day), N = 365 * years.

    Scalar arithmetic in the generator's own order, so that every host
    draws the same series.
    """
    n = 365 * years
    state = int(seed)

    def uniform():
        nonlocal state
        state = (1664525 * state + 1013904223) % 2**32
        return (state + 0.5) / 2**32

    doy = [float(d % 365) for d in range(n)]
    Ep = np.array([0.4 + 2.8 * (1 - math.cos(2 * math.pi * (d - 20) / 365)) / 2 for d in doy])
    P = np.zeros(n)
    sub = np.zeros((n, 4))
    wet = False
    for k in range(n):
        season = 0.5 + 0.5 * math.cos(2 * math.pi * (doy[k] - 10) / 365)
        p_wet = 0.62 if wet else 0.18 + 0.14 * season
        wet = uniform() < p_wet
        if wet:
            amount = -math.log(uniform()) * (4 + 6 * season)
            if uniform() < 0.04:
                amount = amount * 6
            # Octave cubes a vector by multiplying, not by pow.
            w = [u * u * u for u in [uniform() for _ in range(4)]]
            total = ((w[0] + w[1]) + w[2]) + w[3]
            values = [amount * x / total for x in w]
            sub[k] = values
            P[k] = ((values[0] + values[1]) + values[2]) + values[3]
    forcing = np.asfortranarray(np.column_stack([Ep, sub]))
    return forcing, P, Ep


def synthetic_basin(years=10, seed=DEMO_SEED, model="kelvora", theta=None, noise=0.1, noise_seed=1,
                    start="2001-01-01", spinup=365, errors="lognormal", box_cox_lambda=0.25):
    """A basin from the synthetic climate whose observed Q is ``model`` run
    with ``theta`` (default: the model's example set) on the forcing a basin
    file gives (daily P split evenly over the sub-steps), times lognormal
    noise of standard deviation ``noise`` (in log space, mean 1).

    ``errors="box-cox"`` adds instead Gaussian errors of standard deviation
    ``noise`` to the Box-Cox transform of the flow (lambda
    ``box_cox_lambda``, offset a hundredth of the mean flow), the error
    model :mod:`catchment.uncertainty` assumes, so that its intervals can be
    checked against the truth.

    ``extra["Q_true"]`` holds the noise-free flow (mm/day).
    """
    m = get_model(model)
    theta = np.asarray(m.example if theta is None else theta, dtype=np.float64)
    _, P, Ep = synthetic_climate(years, seed)
    true = m.run(theta, m.prepare(P, Ep, spinup)).Q
    rng = np.random.Generator(np.random.PCG64(noise_seed))
    if errors == "lognormal":
        observed = true * np.exp(noise * rng.standard_normal(true.shape[0]) - noise**2 / 2)
    elif errors == "box-cox":
        lam, c = box_cox_lambda, 0.01 * float(np.mean(true))
        z = ((true + c) ** lam - 1.0) / lam + noise * rng.standard_normal(true.shape[0])
        observed = np.maximum(lam * z + 1.0, 0.0) ** (1.0 / lam) - c
    else:
        raise ValueError(f"errors must be 'lognormal' or 'box-cox'; found {errors!r}")
    dates = np.datetime64(start, "D") + np.arange(P.shape[0])
    return Basin(f"synthetic-{model}", dates, P, Ep, observed, extra={"Q_true": true}, source="synthetic")
