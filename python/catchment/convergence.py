"""Whether chains have converged: each parameter's integrated
autocorrelation time tau, the effective sample size, and the Gelman-Rubin
potential scale reduction R-hat across chains.

tau is emcee's estimate (Goodman and Weare 2010; Sokal's window, c = 5) of
the autocorrelation function averaged over the chains; a chain is long
enough to trust it, and the intervals drawn from it, once it is at least
``MIN_TAUS`` times tau long (emcee's guidance, after Sokal). R-hat is the
split form of Gelman et al. (2013, Bayesian Data Analysis, 3rd ed., 11.4):
each chain halved, the between- and within-sequence variances compared;
near 1 when the chains sample one distribution, above ``MAX_RHAT`` when
they sit in different places.
"""

import numpy as np

__all__ = ["MIN_TAUS", "MAX_RHAT", "autocorrelation_time", "split_rhat", "effective_samples"]

MIN_TAUS = 50
MAX_RHAT = 1.1


def autocorrelation_time(chain):
    """tau of each parameter, in steps, from ``chain`` (steps, chains,
    parameters); NaN for a parameter whose chains never moved."""
    import emcee

    chain = np.asarray(chain, dtype=np.float64)
    if chain.shape[0] < 2:
        return np.full(chain.shape[2], np.nan)
    with np.errstate(invalid="ignore", divide="ignore"):
        tau = emcee.autocorr.integrated_time(chain, tol=0, quiet=True)
    return np.where(np.isfinite(tau) & (tau > 0), tau, np.nan)


def split_rhat(chain):
    """R-hat of each parameter from ``chain`` (steps, chains, parameters),
    each chain split in two halves; NaN where every sequence is constant."""
    chain = np.asarray(chain, dtype=np.float64)
    half = chain.shape[0] // 2
    if half < 2:
        return np.full(chain.shape[2], np.nan)
    seqs = np.concatenate([chain[:half], chain[chain.shape[0] - half:]], axis=1)   # (half, 2 chains, d)
    n = half
    means = seqs.mean(axis=0)
    within = seqs.var(axis=0, ddof=1).mean(axis=0)
    between = n * means.var(axis=0, ddof=1)
    with np.errstate(invalid="ignore", divide="ignore"):
        pooled = (n - 1) / n * within + between / n
        return np.where(within > 0, np.sqrt(pooled / within), np.nan)


def effective_samples(chain, tau=None):
    """Effective samples of each parameter: steps x chains / tau."""
    tau = autocorrelation_time(chain) if tau is None else tau
    return chain.shape[0] * chain.shape[1] / tau
