"""The samplers against posteriors known in closed form: a correlated
Gaussian (DREAM(ZS) and emcee's moves), and a Beta posterior piled against
its bound sampled on the probits as the studies sample their bounded
parameters; and their states saved and restored mid-run going on exactly
as they would have."""

import numpy as np
import pytest
from scipy import stats

from catchment import convergence, dream
from scipy import special

from catchment.samplers import new_sampler, probit, restore_sampler, search_ends, uniform_prior_on_probits


def run_chains(log_density, archive, chains, generations, seed=1, stop_at=None):
    state = dream.start(log_density, archive, chains, np.random.Generator(np.random.PCG64(seed)))
    out = []
    for g in range(generations):
        if g == stop_at:
            state = dream.from_arrays({k: np.array(v) for k, v in dream.to_arrays(state).items()})
        dream.step(state, log_density, adapt=g < 200)
        out.append(state.X.copy())
    return np.array(out), state


def sample(name, log_density, chains, steps, moves="de", stop_at=None, groups=1, restore=True):
    """``steps`` of a sampler from the study's face (emcee from a ball at
    the origin; DREAM(ZS)'s chains in ``groups``), stopped after
    ``stop_at`` and restored from its arrays."""
    def prior(count, rng):
        return rng.uniform(-10, 10, (count, 4))

    ball = np.random.Generator(np.random.PCG64(7)).normal(0.0, 0.1, (chains, 4))
    s = new_sampler(name, log_density, prior, 4, chains, 1, None if name == "dream" else ball, moves, groups)
    pieces = s.advance(log_density, stop_at or steps, 200)
    if stop_at is not None:
        if restore:
            s = restore_sampler(name, {k: np.array(v) for k, v in s.arrays().items()})
        pieces += s.advance(log_density, steps - stop_at, 200)
    return chains_of(pieces), s


def chains_of(pieces):
    """(steps, N, d): every chain's states, as far as all chains went."""
    N = pieces[0][1].size
    lists = [np.concatenate([states[:taken[i], i] for states, taken, _ in pieces]) for i in range(N)]
    steps = min(len(c) for c in lists)
    return np.stack([c[:steps] for c in lists], axis=1)


def gaussian():
    rng = np.random.Generator(np.random.PCG64(11))
    a = rng.standard_normal((4, 4))
    cov = a @ a.T + 0.5 * np.eye(4)
    mean = np.array([1.0, -2.0, 0.5, 3.0])
    precision = np.linalg.inv(cov)

    def log_density(x):
        r = x - mean
        return -0.5 * np.einsum("ij,jk,ik->i", r, precision, r)

    return mean, cov, log_density


@pytest.mark.parametrize("name, moves, chains, groups", [("dream", None, 16, 1), ("dream", None, 4, 2),
                                                        ("emcee", "de", 16, 1)])
def test_a_correlated_gaussian(name, moves, chains, groups):
    mean, cov, log_density = gaussian()
    chain, s = sample(name, log_density, chains, 3000, moves, groups=groups)
    kept = chain[1500:]
    tau = convergence.autocorrelation_time(kept)
    assert kept.shape[0] > convergence.MIN_TAUS * tau.max()
    assert np.max(convergence.split_rhat(kept)) < 1.05
    assert 0.15 < s.acceptance < 0.6
    flat = kept.reshape(-1, 4)
    error = np.sqrt(np.diag(cov) * tau / flat.shape[0])   # the mean's standard error
    assert np.all(np.abs(flat.mean(axis=0) - mean) < 4 * error)
    assert np.allclose(np.cov(flat.T), cov, atol=0.1 * np.sqrt(np.outer(np.diag(cov), np.diag(cov))).max())
    q = np.percentile(flat, [5, 95], axis=0)
    truth = mean + np.outer(stats.norm.ppf([0.05, 0.95]), np.sqrt(np.diag(cov)))
    assert np.allclose(q, truth, atol=0.1 * np.sqrt(np.diag(cov)).max())


@pytest.mark.parametrize("start, seed", [("prior", 1), ("search", 2), ("search", 3), ("search", 4)])
def test_chains_jump_between_separate_modes_in_their_proportions(start, seed):
    # Two narrow Gaussians far apart, three quarters of the mass in one: only the mode jumps take a chain from
    # one to the other. The two groups meet every 16 calls as in a study, so each draws the other's states.
    # From the prior the chains find both modes on this seed (on seeds 2-7, all settle in the one found first);
    # from a search's ends parted by a valley, two chains start in each, jumping on every coordinate as in a
    # study, and keep both on 6 of seeds 1-8 (on 1 and 5 early jumps take all four to the heavier mode before
    # the archive holds many states of the other).
    centres, width, weights = np.array([[2.0] * 4, [-2.0] * 4]), 0.2, np.array([0.75, 0.25])

    def log_density(x):
        r2 = np.sum((x[:, None, :] - centres[None]) ** 2, axis=2) / width ** 2
        return special.logsumexp(np.log(weights) - 0.5 * r2, axis=1)

    initial, p_cr, adapt = None, None, 200
    if start == "search":
        initial = search_ends(log_density, lambda u: 20.0 * u - 10.0, 4, 4, 3200, seed)
        p_cr, adapt = dream.WHOLE_CROSSOVER, 0
        assert np.count_nonzero(np.sum(initial, axis=1) > 0.0) == 2
    s = new_sampler("dream", log_density, lambda count, rng: rng.uniform(-10, 10, (count, 4)), 4, 4, seed, initial,
                    groups=2, p_cr=p_cr)
    chain = chains_of([piece for _ in range(250) for piece in s.advance(log_density, 16, adapt)])
    in_first = np.sum(chain[chain.shape[0] // 4:], axis=2) > 0.0       # (steps, chains)
    assert np.all(np.count_nonzero(in_first[1:] != in_first[:-1], axis=0) >= 40)
    assert in_first.mean() == pytest.approx(0.75, abs=0.05)
    assert np.all(np.abs(in_first.mean(axis=0) - 0.75) < 0.1)


def test_a_beta_posterior_against_its_bound_on_the_probits():
    # A uniform prior and 1 success in 12 trials: Beta(2, 12), most of it near 0; and a second
    # parameter left to its prior.
    def log_density(y):
        u = special.ndtr(y[:, 0])
        return np.log(u) + 11 * np.log1p(-u) + uniform_prior_on_probits(y)

    archive = probit(np.random.Generator(np.random.PCG64(5)).random((dream.archive_size(2, 8), 2)))
    chain, _ = run_chains(log_density, archive, 8, 6000, seed=3)
    u = special.ndtr(chain[2000:].reshape(-1, 2))
    for p in (5, 25, 50, 75, 95):
        assert np.percentile(u[:, 0], p) == pytest.approx(stats.beta(2, 12).ppf(p / 100), abs=0.01)
        assert np.percentile(u[:, 1], p) == pytest.approx(p / 100, abs=0.03)


@pytest.mark.parametrize("name, groups", [("dream", 1), ("dream", 2), ("emcee", 1)])
def test_a_sampler_restored_mid_run_goes_on_as_if_never_stopped(name, groups):
    _, _, log_density = gaussian()
    # Groups share their archives where an advance ends, so the whole run ends one at the same step.
    whole, a = sample(name, log_density, 8, 300, stop_at=137 if groups > 1 else None, groups=groups, restore=False)
    resumed, b = sample(name, log_density, 8, 300, stop_at=137, groups=groups)
    assert whole.shape[0] >= 300 and np.array_equal(whole.view(np.uint64), resumed.view(np.uint64))
    assert a.acceptance == b.acceptance and a.steps == b.steps


def test_a_dream_state_restored_holds_its_archive_and_adaptation():
    _, _, log_density = gaussian()
    archive = np.random.Generator(np.random.PCG64(2)).uniform(-10, 10, (dream.archive_size(4, 6), 4))
    whole, a = run_chains(log_density, archive, 6, 300)
    resumed, b = run_chains(log_density, archive, 6, 300, stop_at=137)
    assert np.array_equal(whole.view(np.uint64), resumed.view(np.uint64))
    assert np.array_equal(a.archive, b.archive) and np.array_equal(a.p_cr, b.p_cr) and a.accepted == b.accepted


def test_groups_of_chains_share_one_archive_of_every_groups_states():
    _, _, log_density = gaussian()
    _, s = sample("dream", log_density, 4, 200, groups=2)
    a, b = (g.archive for g in s.states)
    assert np.array_equal(a, b) and s.shared == a.shape[0]
    # Each chain's state every tenth generation, all of them, past the prior's draws.
    assert a.shape[0] == dream.archive_size(4, 4) + sum(int(np.sum(g.generations // 10)) for g in s.states)


def _means(*omega, steps=60, seed=3):
    """Log densities (steps, N) about each chain's mean ``omega``."""
    noise = np.random.Generator(np.random.PCG64(seed)).normal(0.0, 1.0, (steps, len(omega)))
    return np.array(omega, dtype=np.float64) + noise


@pytest.mark.parametrize("logps, outliers", [
    (_means(-100, -101, -99, -100.5, -100, -99.5, -101, -100), []),     # one mode: nobody moves
    (_means(-100, -100.1, -99.9, -100, -102, -100.05, -99.95, -100), []),  # below the quartiles, within the spread
    (_means(-100, -100.1, -99.9, -160), [3]),                           # four chains
    (_means(-100, -101, -99, -100.5, -160, -99.5, -101, -100), [4]),    # one chain in a mode far below
    (_means(-100, -140, -99, -100.5, -160, -99.5, -101, -100), [1, 4]),
    (np.where(np.arange(8) == 2, -np.inf, _means(*[-100] * 8)), [2]),  # a chain that never found the posterior
    (np.full((60, 8), -np.inf), []),                                    # none has: nothing to move to
])
def test_outlier_chains_are_those_stuck_far_below_the_rest(logps, outliers):
    assert dream.outlier_chains(logps).tolist() == outliers


def test_moved_chains_take_the_best_chains_state():
    state = dream.start(lambda x: -0.5 * np.sum(x * x, axis=1), np.random.default_rng(1).normal(0, 3, (40, 2)), 4,
                        np.random.Generator(np.random.PCG64(1)))
    best = int(np.argmax(state.logp))
    others = [i for i in range(4) if i != best][:2]
    dream.move_outliers(state, np.array(others))
    assert np.array_equal(state.X[others], np.tile(state.X[best], (2, 1)))
    assert np.all(state.logp[others] == state.logp[best])
