"""DREAM(ZS): differential evolution adaptive Metropolis with sampling from
an archive of past states (ter Braak and Vrugt 2008; Vrugt 2016).

The chains live wherever the caller's density does (here: the probits of
the parameters' places in their bounds). An archive Z starts with the
caller's draws of the prior, ``10 d`` of them, and takes the chains'
states every K = 10 generations; jumps are drawn from its newer half (at
least the prior's ``10 d`` points), so that the states of the chains' way
in from the prior, which would make most jumps far too long, fall out of
it as the chains grow. In each generation every chain proposes at once, so
one call of the density holds all chains' proposals:

- with probability 0.9 a parallel-direction jump: delta (1 to 3) pairs of
  archive points, their differences summed, on a random subspace (each
  coordinate with the crossover probability CR, at least one),

      dx = (1 + lambda) gamma sum_j (Z_a_j - Z_b_j) + zeta,
      gamma = 2.38 / sqrt(2 delta d'),  1 with probability 0.2 (mode hopping),
      lambda ~ U(-0.1, 0.1),  zeta ~ N(0, 1e-12);

- with probability 0.1 a snooker jump: an archive point z, the difference
  of two others projected on the line through the chain's state x and z,
  times gamma_s ~ U(1.2, 2.2); the Metropolis ratio then takes the factor
  (|x_p - z| / |x - z|)^(d - 1).

While ``adapt`` is
set, the choice among the three values CR = 1/3, 2/3, 1 adapts to the
squared jumps (normalised by the chains' spread) each brought; it is held
still after, so that the kept part of the chain is a fixed-kernel sample.
Every random draw comes from one generator in a fixed order, so a run is
the same whatever the threads, and a state saved and restored goes on
exactly as it would have.
"""

import dataclasses
import json

import numpy as np

__all__ = ["DreamState", "archive_size", "start", "step", "to_arrays", "from_arrays"]

DELTA = 3             # pairs of archive points a jump adds up to
N_CR = 3              # crossover values 1/3, 2/3, 1
P_SNOOKER = 0.1
P_UNIT_JUMP = float(__import__('os').environ.get('I21_UNIT', 0.2))
ARCHIVE_EVERY = 10    # K
ARCHIVE_START = 10    # M0 = 10 d
LAMBDA_WIDTH = 0.1    # c
ZETA = 1e-12          # c*
# Each crossover value keeps at least this share of the choices while they
# adapt: a value that found no accepted jump early on is still tried.
CR_FLOOR = 0.02


@dataclasses.dataclass
class DreamState:
    X: np.ndarray         # (N, d) the chains' states
    logp: np.ndarray      # (N,) their log densities
    Z: np.ndarray         # (M, d) the archive
    p_cr: np.ndarray      # (N_CR,) the crossover values' probabilities
    cr_jump: np.ndarray   # (N_CR,) the squared normalised jumps each made
    cr_tries: np.ndarray  # (N_CR,) and the times each was chosen
    generation: int
    accepted: int
    proposed: int
    rng: np.random.Generator
    archive_start: int    # M0, the prior's points the archive began with


def archive_size(d, chains):
    """M0, the prior draws the archive starts with."""
    return max(ARCHIVE_START * d, chains + 2 * DELTA)


def start(log_density, archive, chains, rng, initial=None):
    """The state at the start: the archive of prior draws ``archive``
    (M0, d), the chains' first states ``initial`` (N, d) or else the
    archive's last N points; ``log_density`` maps points (P, d) to (P,) log
    densities (-inf for zero)."""
    archive = np.array(archive, dtype=np.float64)
    d = archive.shape[1]
    X = archive[-chains:].copy() if initial is None else np.array(initial, dtype=np.float64)
    if X.shape != (chains, d):
        raise ValueError(f"the chains' first states must be of shape ({chains}, {d}); found {X.shape}")
    logp = np.asarray(log_density(X), dtype=np.float64)
    return DreamState(X, np.where(np.isnan(logp), -np.inf, logp), archive, np.full(N_CR, 1.0 / N_CR),
                      np.zeros(N_CR), np.zeros(N_CR), 0, 0, 0, rng, archive.shape[0])


def _distinct_rows(rng, M, rows, width):
    """(rows, width) archive indices, each row of distinct ones."""
    idx = rng.integers(0, M, (rows, width))
    for i in range(rows):
        while np.unique(idx[i]).size < width:
            idx[i] = rng.integers(0, M, width)
    return idx


def _propose(state):
    """Every chain's proposal: (proposals, log of the snooker factor,
    crossover index or -1 for a snooker jump)."""
    rng, X, Z = state.rng, state.X, state.Z
    N, d = X.shape
    snooker = rng.random(N) < P_SNOOKER
    delta = rng.integers(1, DELTA + 1, N)
    m = rng.choice(N_CR, size=N, p=state.p_cr)
    mask = rng.random((N, d)) < ((m + 1) / N_CR)[:, None]
    lone = rng.integers(0, d, N)
    empty = ~mask.any(axis=1)
    mask[empty, lone[empty]] = True
    unit = rng.random(N) < P_UNIT_JUMP
    window = max(state.archive_start, Z.shape[0] // 2)
    idx = Z.shape[0] - window + _distinct_rows(rng, window, N, 2 * DELTA)
    lam = rng.uniform(-LAMBDA_WIDTH, LAMBDA_WIDTH, (N, d))
    zeta = ZETA * rng.standard_normal((N, d))
    gamma_s = rng.uniform(1.2, 2.2, N)

    # Parallel direction: the first delta of the pairs.
    used = np.arange(DELTA)[None, :] < delta[:, None]
    diff = np.sum((Z[idx[:, :DELTA]] - Z[idx[:, DELTA:]]) * used[..., None], axis=1)
    gamma = np.where(unit, 1.0, 2.38 / np.sqrt(2.0 * delta * mask.sum(axis=1)))
    proposals = X + ((1.0 + lam) * gamma[:, None] * diff + zeta) * mask
    log_factor = np.zeros(N)

    # Snooker: along the line through the state and an archive point.
    s = np.flatnonzero(snooker)
    if s.size:
        z, z1, z2 = Z[idx[s, 0]], Z[idx[s, 1]], Z[idx[s, 2]]
        u = X[s] - z
        uu = np.sum(u * u, axis=1)
        ok = uu > 0.0
        along = np.where(ok, np.sum((z1 - z2) * u, axis=1) / np.where(ok, uu, 1.0), 0.0)
        moved = X[s] + gamma_s[s, None] * along[:, None] * u
        # A state on its archive point has no line to move along: refused.
        with np.errstate(divide="ignore", invalid="ignore"):
            ratio = np.log(np.sum((moved - z) ** 2, axis=1)) - np.log(np.where(ok, uu, 1.0))
        log_factor[s] = np.where(ok, 0.5 * (d - 1) * ratio, -np.inf)
        proposals[s] = moved
    return proposals, log_factor, np.where(snooker, -1, m)


def step(state, log_density, adapt=False):
    """One generation: every chain proposes, the proposals go to
    ``log_density`` in one call, each is accepted by Metropolis. Updates
    ``state`` and returns the chains' acceptance (N,) bool."""
    proposals, log_factor, cr = _propose(state)
    N = proposals.shape[0]
    u = state.rng.random(N)
    inside = np.all(np.isfinite(proposals), axis=1) & np.isfinite(log_factor)
    logp = np.full(N, -np.inf)
    if inside.any():
        found = np.asarray(log_density(proposals[inside]), dtype=np.float64)
        logp[inside] = np.where(np.isnan(found), -np.inf, found)
    with np.errstate(invalid="ignore"):
        ratio = logp - state.logp + log_factor
    accept = inside & np.isfinite(logp) & ((np.log(u) < ratio) | ~np.isfinite(state.logp))
    before = state.X
    state.X = np.where(accept[:, None], proposals, before)
    state.logp = np.where(accept, logp, state.logp)
    if adapt:
        _adapt_crossover(state, before, cr)
    state.generation += 1
    state.accepted += int(accept.sum())
    state.proposed += N
    if state.generation % ARCHIVE_EVERY == 0:
        state.Z = np.vstack([state.Z, state.X])
    return accept


def _adapt_crossover(state, before, cr):
    spread = np.std(before, axis=0)
    spread[spread == 0.0] = 1.0
    jump = np.sum(((state.X - before) / spread) ** 2, axis=1)
    for m in range(N_CR):
        chosen = cr == m
        state.cr_jump[m] += jump[chosen].sum()
        state.cr_tries[m] += chosen.sum()
    rate = np.where(state.cr_tries > 0, state.cr_jump / np.maximum(state.cr_tries, 1), 0.0)
    if rate.sum() > 0.0:
        p = np.maximum(rate / rate.sum(), CR_FLOOR)
        state.p_cr = p / p.sum()


def to_arrays(state):
    """The state as arrays and a JSON text, for a checkpoint."""
    scalars = {"generation": state.generation, "accepted": state.accepted, "proposed": state.proposed,
               "rng": state.rng.bit_generator.state, "archive_start": state.archive_start}
    return {"dream_X": state.X, "dream_logp": state.logp, "dream_Z": state.Z, "dream_p_cr": state.p_cr,
            "dream_cr_jump": state.cr_jump, "dream_cr_tries": state.cr_tries,
            "dream_scalars": np.array(json.dumps(scalars))}


def from_arrays(arrays):
    scalars = json.loads(str(arrays["dream_scalars"]))
    rng = np.random.Generator(np.random.PCG64())
    rng.bit_generator.state = scalars["rng"]
    return DreamState(arrays["dream_X"].copy(), arrays["dream_logp"].copy(), arrays["dream_Z"].copy(),
                      arrays["dream_p_cr"].copy(), arrays["dream_cr_jump"].copy(), arrays["dream_cr_tries"].copy(),
                      int(scalars["generation"]), int(scalars["accepted"]), int(scalars["proposed"]), rng,
                      int(scalars["archive_start"]))
