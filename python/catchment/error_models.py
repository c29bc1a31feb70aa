"""What the posterior takes the simulated flow's errors to be: three error
models, each a log-likelihood of the calibration period's observations
given many members' simulated flow, and the noise it adds to a member's
flow for the predictive band.

``independent``: the flows Box-Cox transformed, z(Q) = ((Q + c)^lambda -
1) / lambda (lambda = 0.25, c a hundredth of the mean observed flow), which
evens out the errors of high and low flows; the errors e = z(Q_obs) -
z(Q_sim) independent and Gaussian with standard deviation sigma:

    log L = -n/2 log(2 pi sigma^2) - sum e^2 / (2 sigma^2)

``ar1``: the same errors as a stationary AR(1) process, e_t = phi e_(t-1)
+ sigma eta_t with eta_t standard Gaussian. Over days observed one after
another the likelihood is the usual one, the first day taken with the
process's own variance sigma^2 / (1 - phi^2); across a gap of g days the
next error is Gaussian about phi^g times the last with variance sigma^2
(1 - phi^(2g)) / (1 - phi^2), which is exact for a process observed on
some days only.

``generalized``: the generalized likelihood of Schoups and Vrugt (2010)
on the flows themselves: E_t = Q_sim, sigma_t = sigma0 + sigma1 E_t (the
errors grow with the flow), a_t = (Q_obs - E_t) / sigma_t an AR(1)
process, a_t = phi a_(t-1) + eta_t, and the innovations eta_t of the skew
exponential power distribution SEP(0, 1, xi, beta) of unit variance: beta
0 is Gaussian, 1 double exponential, towards -1 uniform; xi 1 symmetric,
above 1 skewed to the right. With

    M1      = Gamma(1 + beta) / sqrt(Gamma((1 + beta)/2) Gamma(3 (1 + beta)/2))
    mu_xi   = M1 (xi - 1/xi)
    sig_xi  = sqrt((1 - M1^2)(xi^2 + 1/xi^2) + 2 M1^2 - 1)
    omega   = sqrt(Gamma(3 (1 + beta)/2)) / ((1 + beta) Gamma((1 + beta)/2)^1.5)
    c_beta  = (Gamma(3 (1 + beta)/2) / Gamma((1 + beta)/2))^(1/(1 + beta))
    a_xi,t  = (mu_xi + sig_xi eta_t) / xi^sign(mu_xi + sig_xi eta_t)

    log L = n log(2 sig_xi omega / (xi + 1/xi)) - sum log sigma_t
            - c_beta sum |a_xi,t|^(2/(1 + beta))

The first day and the days after a gap are taken as in ``ar1`` (eta
scaled to unit variance, with its Jacobian), exact where beta = 0 and
xi = 1; Schoups and Vrugt's bias term is left out (mu_h = 0).

The transforms' Jacobians do not depend on the sampled parameters and are
left out. The error parameters' priors are uniform on ``bounds``.
"""

import dataclasses

import numpy as np

__all__ = ["ERROR_MODELS", "LAMBDA", "box_cox", "inverse_box_cox", "Observations", "observations",
           "log_likelihood", "add_noise", "sep_constants", "sep_sample"]

LAMBDA = 0.25
# The error models whose likelihood takes the Box-Cox errors of the flow.
BOX_COX_ERRORS = ("independent", "ar1")


def runner_errors(name, data):
    """Whether the model runner can work out the Box-Cox errors of ``name``
    beside the flows (:func:`catchment.models.flow_errors`): it takes the
    same steps as :func:`_box_cox_errors` where those are two square
    roots."""
    return name in BOX_COX_ERRORS and _by_square_roots(data)


def _by_square_roots(data):
    return data.lam == 0.25


@dataclasses.dataclass(frozen=True)
class ErrorModel:
    name: str
    parameters: tuple   # names of the error model's own parameters
    bounds: tuple       # their (low, high)
    description: str


ERROR_MODELS = {
    "independent": ErrorModel("independent", ("sigma",), ((0.001, 5.0),),
                              "independent Gaussian errors of Box-Cox transformed flows, standard deviation sigma"),
    "ar1": ErrorModel("ar1", ("sigma", "phi"), ((0.001, 5.0), (0.0, 0.99)),
                      "AR(1) Gaussian errors of Box-Cox transformed flows: lag-one correlation phi, "
                      "innovations of standard deviation sigma"),
    "generalized": ErrorModel("generalized", ("sigma0", "sigma1", "phi", "beta", "xi"),
                              ((1e-4, 1.0), (0.0, 1.0), (0.0, 0.99), (-0.99, 1.0), (0.1, 10.0)),
                              "generalized likelihood (Schoups and Vrugt 2010): AR(1) errors of the flows, "
                              "standard deviation sigma0 + sigma1 Q_sim, skew exponential power innovations "
                              "(kurtosis beta, skewness xi)"),
}


def error_model(name):
    try:
        return ERROR_MODELS[name]
    except KeyError:
        raise ValueError(f"no error model {name!r}; the error models are {', '.join(ERROR_MODELS)}") from None


def box_cox(Q, c, lam=LAMBDA):
    with np.errstate(invalid="ignore"):
        return ((np.asarray(Q) + c) ** lam - 1.0) / lam


def inverse_box_cox(z, c, lam=LAMBDA):
    return np.maximum(lam * np.asarray(z) + 1.0, 0.0) ** (1.0 / lam) - c


@dataclasses.dataclass
class Observations:
    """The days a likelihood judges: ``days`` (indices into the simulated
    series, increasing), the observed flow on them, its Box-Cox transform
    and the gaps between them (``gaps[j]`` days from ``days[j]`` to
    ``days[j + 1]``)."""

    days: np.ndarray
    Q: np.ndarray
    z: np.ndarray
    gaps: np.ndarray
    offset: float
    lam: float

    def of(self, Q):
        """The judged days' columns of ``Q`` (P, N): a view where they
        follow one another, as they mostly do."""
        first, last = int(self.days[0]), int(self.days[-1]) + 1
        return Q[:, first:last] if last - first == self.days.size else Q[:, self.days]


def observations(obs, judged, lam=LAMBDA):
    """The judged days of ``obs`` (mask ``judged``; NaN days never)."""
    days = np.flatnonzero(np.asarray(judged, dtype=bool) & ~np.isnan(obs))
    Q = np.asarray(obs, dtype=np.float64)[days]
    c = 0.01 * float(np.mean(Q))
    return Observations(days, Q, box_cox(Q, c, lam), np.diff(days), c, lam)


def _ar1_innovations(e, phi, gaps):
    """Innovations of unit-variance scale from AR(1) values ``e`` (P, n):
    (innovations, log-Jacobian per member). The first value is scaled by
    sqrt(1 - phi^2), the one after a gap of g days by the inverse of
    sqrt((1 - phi^(2g)) / (1 - phi^2))."""
    out = np.empty_like(e)
    root = np.sqrt(1.0 - phi * phi)
    out[:, 0] = e[:, 0] * root
    np.multiply(e[:, :-1], phi[:, None], out=out[:, 1:])
    np.subtract(e[:, 1:], out[:, 1:], out=out[:, 1:])
    jacobian = np.log(root)
    far = np.flatnonzero(gaps > 1)
    if far.size:
        lag = phi[:, None] ** gaps[far]
        scale = np.sqrt((1.0 - lag**2) / (1.0 - phi[:, None] ** 2))
        out[:, far + 1] = (e[:, far + 1] - lag * e[:, far]) / scale
        jacobian = jacobian - np.sum(np.log(scale), axis=1)
    return out, jacobian


def sep_constants(beta, xi):
    """(M1, mu_xi, sig_xi, omega, c_beta) of SEP(0, 1, xi, beta), each of
    the shape of ``beta`` and ``xi``."""
    from scipy import special

    beta, xi = np.asarray(beta, dtype=np.float64), np.asarray(xi, dtype=np.float64)
    half, three = special.gammaln((1.0 + beta) / 2.0), special.gammaln(1.5 * (1.0 + beta))
    m1 = np.exp(special.gammaln(1.0 + beta) - 0.5 * (half + three))
    mu = m1 * (xi - 1.0 / xi)
    sig = np.sqrt((1.0 - m1 * m1) * (xi * xi + 1.0 / (xi * xi)) + 2.0 * m1 * m1 - 1.0)
    omega = np.exp(0.5 * three - 1.5 * half) / (1.0 + beta)
    c = np.exp((three - half) / (1.0 + beta))
    return m1, mu, sig, omega, c


def _sep_log_density(eta, beta, xi, total=False):
    """log of the SEP(0, 1, xi, beta) density at ``eta`` (P, n), or with
    ``total`` its sum over each row; beta and xi of shape (P,)."""
    _, mu, sig, omega, c = (v[:, None] for v in sep_constants(beta, xi))
    x = mu + sig * eta
    x *= np.where(x >= 0.0, 1.0 / xi[:, None], xi[:, None])
    np.abs(x, out=x)
    # Towards beta = -1 the density flattens to a box: outside it |a|^p overflows to a density of 0.
    with np.errstate(over="ignore"):
        np.power(x, 2.0 / (1.0 + beta[:, None]), out=x)
    constant = np.log(2.0 * sig * omega / (xi[:, None] + 1.0 / xi[:, None]))
    if total:
        return eta.shape[1] * constant[:, 0] - c[:, 0] * np.sum(x, axis=1)
    return constant - c * x


def sep_sample(beta, xi, shape, rng):
    """Draws of SEP(0, 1, xi, beta), ``shape`` with its first axis the
    members of ``beta`` and ``xi``: |x| of the exponential power density by
    its Gamma variable, skewed by xi (Fernandez and Steel 1998), then
    centred and scaled to unit variance."""
    beta, xi = np.asarray(beta, dtype=np.float64), np.asarray(xi, dtype=np.float64)
    extra = (1,) * (len(shape) - 1)
    b, x = beta.reshape((-1,) + extra), xi.reshape((-1,) + extra)
    _, mu, sig, _, c = (v.reshape((-1,) + extra) for v in sep_constants(beta, xi))
    g = rng.standard_gamma(np.broadcast_to((1.0 + b) / 2.0, shape))
    size = (g / c) ** ((1.0 + b) / 2.0)
    right = rng.random(shape) < x * x / (1.0 + x * x)
    z = np.where(right, size * x, -size / x)
    return (z - mu) / sig


def _box_cox_errors(Qd, data):
    """z(Q_sim) - z(Q_obs) on the judged days, in one array worked in place
    (a fourth power by two square roots, which are exact)."""
    e = Qd + data.offset
    if _by_square_roots(data):
        np.sqrt(e, out=e)
        np.sqrt(e, out=e)
    else:
        np.power(e, data.lam, out=e)
    e -= 1.0
    e /= data.lam
    e -= data.z
    return e


def log_likelihood(name, Q, theta, data, errors=None):
    """log L of each member: ``Q`` (P, N) simulated flow (the days of
    ``data.days`` are judged), ``theta`` (P, m) the error model's
    parameters. Non-finite where a member's flow is. Each member's value
    is computed on its own row alone, so that it is the same whichever
    members come with it. ``errors``: for the models of BOX_COX_ERRORS,
    the members' Box-Cox errors on the judged days where the runner has
    worked them out already (see :func:`catchment.models.flow_errors`;
    taken over and overwritten)."""
    n = data.days.size
    if name in BOX_COX_ERRORS:
        if errors is not None:
            e = errors
        else:
            with np.errstate(invalid="ignore"):
                e = _box_cox_errors(data.of(Q), data)
        sigma = theta[:, 0]
        jacobian = 0.0
        if name == "ar1":
            e, jacobian = _ar1_innovations(e, theta[:, 1], data.gaps)
        np.multiply(e, e, out=e)
        return jacobian - 0.5 * n * np.log(2.0 * np.pi * sigma**2) - np.sum(e, axis=1) / (2.0 * sigma**2)
    if name == "generalized":
        Qd = data.of(Q)
        sigma0, sigma1, phi, beta, xi = theta.T
        scale = sigma0[:, None] + sigma1[:, None] * Qd
        eta, jacobian = _ar1_innovations((data.Q - Qd) / scale, phi, data.gaps)
        np.log(scale, out=scale)
        return jacobian - np.sum(scale, axis=1) + _sep_log_density(eta, beta, xi, total=True)
    error_model(name)


def _ar1_series(innovations, phi, sigma=1.0):
    """AR(1) series along the last axis from standard innovations, each row
    its own phi, started from the process's own variance."""
    from scipy import signal

    out = np.empty_like(innovations)
    for i in range(innovations.shape[0]):
        x = sigma[i] * innovations[i] if np.ndim(sigma) else sigma * innovations[i]
        x[0] /= np.sqrt(1.0 - phi[i] ** 2)
        out[i] = signal.lfilter([1.0], [1.0, -phi[i]], x)
    return out


def add_noise(name, Q, theta, data, rng):
    """Flows drawn from the error model about each member's simulated flow
    ``Q`` (D, N), one member a row with its error parameters ``theta``
    (D, m): the predictive band's draws. Flows are never negative."""
    if name == "independent":
        z = box_cox(Q, data.offset, data.lam) + theta[:, :1] * rng.standard_normal(Q.shape)
        return inverse_box_cox(z, data.offset, data.lam)
    if name == "ar1":
        e = _ar1_series(rng.standard_normal(Q.shape), theta[:, 1], theta[:, 0])
        return inverse_box_cox(box_cox(Q, data.offset, data.lam) + e, data.offset, data.lam)
    if name == "generalized":
        sigma0, sigma1, phi, beta, xi = theta.T
        a = _ar1_series(sep_sample(beta, xi, Q.shape, rng), phi)
        return np.maximum(Q + (sigma0[:, None] + sigma1[:, None] * Q) * a, 0.0)
    error_model(name)
