"""The goodness-of-fit measures hydrologists report for simulated flow.

Every function takes simulated flow of shape (..., N) (one or many members)
and observed flow of shape (N,), both in the same unit (mm/day here), and an
optional boolean mask of shape (N,) of the days to judge; days whose
observation is NaN are always left out. A member with a NaN on a judged day
scores NaN.
"""

import numpy as np

__all__ = ["nse", "kge", "log_nse", "pbias", "evaluate", "METRICS"]


def _pick(sim, obs, mask):
    sim = np.asarray(sim, dtype=np.float64)
    obs = np.asarray(obs, dtype=np.float64)
    keep = ~np.isnan(obs)
    if mask is not None:
        keep &= np.asarray(mask, dtype=bool)
    if not keep.any():
        raise ValueError("no day with an observation to judge")
    if keep.all():
        return sim, obs  # in place: a copy would cost a calibration more than the sums
    return sim[..., keep], obs[keep]


def nse(sim, obs, mask=None):
    """Nash-Sutcliffe efficiency: 1 - sum((s - o)^2) / sum((o - mean o)^2).
    1 is a perfect fit, 0 no better than the observed mean."""
    s, o = _pick(sim, obs, mask)
    return 1.0 - np.sum((s - o) ** 2, axis=-1) / np.sum((o - o.mean()) ** 2)


def kge(sim, obs, mask=None):
    """Kling-Gupta efficiency, 1 - sqrt((r-1)^2 + (alpha-1)^2 + (beta-1)^2),
    with r the linear correlation, alpha = std(s)/std(o) the variability
    ratio and beta = mean(s)/mean(o) the bias ratio.

    Returns (kge, r, alpha, beta), each of shape sim.shape[:-1].
    """
    s, o = _pick(sim, obs, mask)
    ms, mo = s.mean(axis=-1), o.mean()
    ss, so = s.std(axis=-1), o.std()
    with np.errstate(invalid="ignore", divide="ignore"):
        r = np.mean((s - ms[..., None]) * (o - mo), axis=-1) / (ss * so)
    alpha = ss / so
    beta = ms / mo
    value = 1.0 - np.sqrt((r - 1.0) ** 2 + (alpha - 1.0) ** 2 + (beta - 1.0) ** 2)
    return value, r, alpha, beta


def log_nse(sim, obs, mask=None, epsilon=None):
    """NSE of log(Q + epsilon), weighting low flows; epsilon defaults to a
    hundredth of the mean judged observation, so that days of zero flow
    count."""
    s, o = _pick(sim, obs, mask)
    if epsilon is None:
        epsilon = 0.01 * o.mean()
    with np.errstate(invalid="ignore", divide="ignore"):
        return nse(np.log(s + epsilon), np.log(o + epsilon))


def pbias(sim, obs, mask=None):
    """Percent bias, 100 * sum(s - o) / sum(o): positive where the model
    gives too much water, negative where too little."""
    s, o = _pick(sim, obs, mask)
    return 100.0 * np.sum(s - o, axis=-1) / np.sum(o)


METRICS = ("NSE", "KGE", "r", "alpha", "beta", "logNSE", "PBIAS")


def evaluate(sim, obs, mask=None):
    """All the measures for one member: a dict with NSE, KGE and its three
    components r, alpha, beta, logNSE and PBIAS (%), plus ``days``, the
    number of days judged."""
    s, o = _pick(sim, obs, mask)
    value, r, alpha, beta = kge(s, o)
    return {"NSE": float(nse(s, o)), "KGE": float(value), "r": float(r), "alpha": float(alpha),
            "beta": float(beta), "logNSE": float(log_nse(s, o)), "PBIAS": float(pbias(s, o)),
            "days": int(o.size)}
