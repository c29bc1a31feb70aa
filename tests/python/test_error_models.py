"""The error models' likelihoods against direct evaluations of the same
densities on a small series with a gap, and their noise against the
distributions it is drawn from."""

import numpy as np
import pytest
from scipy import integrate, stats

from catchment.error_models import (_sep_log_density, add_noise, box_cox, inverse_box_cox, log_likelihood,
                                    observations, sep_sample)

# Eight days, the fourth unobserved and the sixth outside the judged period: gaps of 1, 2 and 3 days.
OBS = np.array([1.2, 0.8, 2.5, np.nan, 3.1, 0.9, 1.4, 0.6])
JUDGED = np.array([True, True, True, True, True, False, True, True])
SIM = np.array([[1.0, 1.1, 2.0, 2.2, 2.5, 1.0, 1.2, 0.7],
                [1.5, 0.6, 2.9, 1.0, 3.9, 0.8, 1.1, 0.5]])


def ar1_covariance(days, phi):
    """The correlation matrix of a stationary AR(1) process of unit
    innovations on these days."""
    lag = np.abs(days[:, None] - days[None, :])
    return phi ** lag / (1.0 - phi**2)


def test_box_cox_round_trip():
    Q = np.array([0.0, 0.01, 1.0, 37.5])
    assert np.allclose(inverse_box_cox(box_cox(Q, 0.02), 0.02), Q)


def test_the_judged_days_and_their_gaps():
    data = observations(OBS, JUDGED)
    assert data.days.tolist() == [0, 1, 2, 4, 6, 7] and data.gaps.tolist() == [1, 1, 2, 2, 1]
    assert data.offset == pytest.approx(0.01 * np.mean(OBS[data.days]))


@pytest.mark.parametrize("sigma, phi", [(0.3, 0.0), (0.3, 0.7), (1.2, 0.95)])
def test_box_cox_likelihoods_against_the_joint_gaussian(sigma, phi):
    data = observations(OBS, JUDGED)
    e = data.z - box_cox(SIM[:, data.days], data.offset)
    independent = [stats.norm.logpdf(row, scale=sigma).sum() for row in e]
    assert np.allclose(log_likelihood("independent", SIM, np.array([[sigma]] * 2), data), independent)
    cov = sigma**2 * ar1_covariance(data.days, phi)
    joint = [stats.multivariate_normal.logpdf(row, cov=cov) for row in e]
    assert np.allclose(log_likelihood("ar1", SIM, np.array([[sigma, phi]] * 2), data), joint)


@pytest.mark.parametrize("sigma0, sigma1, phi", [(0.2, 0.0, 0.0), (0.05, 0.3, 0.6)])
def test_the_generalized_likelihood_is_the_heteroscedastic_ar1_gaussian_at_beta_0_xi_1(sigma0, sigma1, phi):
    data = observations(OBS, JUDGED)
    sim = SIM[:, data.days]
    theta = np.array([[sigma0, sigma1, phi, 0.0, 1.0]] * 2)
    direct = []
    for row in sim:
        scale = sigma0 + sigma1 * row
        cov = np.outer(scale, scale) * ar1_covariance(data.days, phi)
        direct.append(stats.multivariate_normal.logpdf(data.Q - row, cov=cov))
    assert np.allclose(log_likelihood("generalized", SIM, theta, data), direct)


@pytest.mark.parametrize("beta, xi", [(0.5, 1.0), (1.0, 2.0), (-0.6, 0.4), (0.2, 3.0)])
def test_the_generalized_likelihood_without_correlation_against_the_skewed_generalised_normal(beta, xi):
    # Innovations of the exponential power family are scipy's generalised normal of shape 2 / (1 + beta)
    # scaled to unit variance, skewed by xi after Fernandez and Steel, then centred and scaled again.
    p = 2.0 / (1.0 + beta)
    base = stats.gennorm(p, scale=np.sqrt(stats.gennorm(p).var()) ** -1)
    mean_abs = 2 * integrate.quad(lambda x: x * base.pdf(x), 0, np.inf)[0]
    mu = mean_abs * (xi - 1 / xi)
    sd = np.sqrt((1 - mean_abs**2) * (xi**2 + 1 / xi**2) + 2 * mean_abs**2 - 1)

    def density(eta):
        z = mu + sd * eta
        return sd * 2 / (xi + 1 / xi) * np.where(z >= 0, base.pdf(z / xi), base.pdf(z * xi))

    data = observations(OBS, JUDGED)
    sigma0, sigma1 = 0.1, 0.2
    theta = np.array([[sigma0, sigma1, 0.0, beta, xi]] * 2)
    for row, found in zip(SIM[:, data.days], log_likelihood("generalized", SIM, theta, data)):
        scale = sigma0 + sigma1 * row
        assert found == pytest.approx(np.sum(np.log(density((data.Q - row) / scale) / scale)), rel=1e-10)
    # The innovations' density is a density of mean 0 and variance 1.
    moments = [integrate.quad(lambda e: e**j * np.exp(_sep_log_density(np.array([[e]]), np.array([beta]),
                                                                       np.array([xi])))[0, 0],
                              -30, 30, points=[0], limit=200)[0] for j in (0, 1, 2)]
    assert np.allclose(moments, [1, 0, 1], atol=1e-6)


def test_the_noise_follows_its_error_model():
    rng = np.random.Generator(np.random.PCG64(3))
    beta, xi = np.full(3, 0.4), np.full(3, 2.5)
    draws = sep_sample(beta, xi, (3, 200_000), rng)
    assert abs(draws.mean()) < 0.01 and abs(draws.var() - 1) < 0.02
    assert stats.skew(draws.ravel()) > 0.5        # xi above 1: skewed to the right

    # AR(1) noise in Box-Cox space: the lag-one correlation and the process's own variance.
    data = observations(OBS, JUDGED)
    Q = np.full((4, 50_000), 2.0)
    noisy = add_noise("ar1", Q, np.array([[0.3, 0.8]] * 4), data, rng)
    e = box_cox(noisy, data.offset) - box_cox(2.0, data.offset)
    assert np.corrcoef(e[:, 1:].ravel(), e[:, :-1].ravel())[0, 1] == pytest.approx(0.8, abs=0.01)
    assert e.std() == pytest.approx(0.3 / np.sqrt(1 - 0.64), rel=0.02)
    # The generalized model's noise grows with the flow and never makes it negative.
    low_high = np.vstack([np.full(50_000, 0.1), np.full(50_000, 10.0)])
    noisy = add_noise("generalized", low_high, np.array([[0.01, 0.2, 0.0, 0.0, 1.0]] * 2), data, rng)
    assert noisy.min() >= 0.0
    assert noisy[1].std() == pytest.approx(2.01, rel=0.03) and noisy[0].std() < 0.04
