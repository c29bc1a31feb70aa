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
      gamma = 2.38 / sqrt(2 delta d'),  lambda ~ U(-0.1, 0.1),  zeta ~ N(0, 1e-12);

  one in five of them (probability 0.2) a mode jump instead, the whole
  difference of one pair: dx = Z_a - Z_b + zeta on every coordinate
  (gamma = 1; no crossover, no lambda), which takes a chain from one mode
  to another whose states the archive holds;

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

__all__ = ["DreamState", "archive_size", "start", "step", "share_archives", "outlier_chains", "move_outliers",
           "to_arrays", "from_arrays"]

DELTA = 3             # pairs of archive points a jump adds up to
N_CR = 3              # crossover values 1/3, 2/3, 1
# The crossover values' probabilities that make every parallel-direction
# jump on all coordinates.
WHOLE_CROSSOVER = (0.0, 0.0, 1.0)
P_SNOOKER = 0.1
P_UNIT_JUMP = 0.2
ARCHIVE_EVERY = 10    # K
ARCHIVE_START = 10    # M0 = 10 d
LAMBDA_WIDTH = 0.1    # c
ZETA = 1e-12          # c*
# Each crossover value keeps at least this share of the choices while they
# adapt: a value that found no accepted jump early on is still tried.
CR_FLOOR = 0.02
# A chain whose mean log density lies this many interquartile ranges below
# the chains' lower quartile sits in a mode of its own (Vrugt 2016), if it
# also lies this many of the chains' own spreads of log density below
# their median: with a few chains the quartiles alone call a chain that
# merely wandered low an outlier.
OUTLIER_IQR = 2.0
OUTLIER_SPREADS = 3.0


@dataclasses.dataclass
class DreamState:
    X: np.ndarray         # (N, d) the chains' states
    logp: np.ndarray      # (N,) their log densities
    Z: np.ndarray         # (capacity, d): the archive, its first ``archived`` rows
    p_cr: np.ndarray      # (N_CR,) the crossover values' probabilities
    cr_jump: np.ndarray   # (N_CR,) the squared normalised jumps each made
    cr_tries: np.ndarray  # (N_CR,) and the times each was chosen
    generations: np.ndarray  # (N,) each chain's generations so far
    accepted: int
    proposed: int
    rng: np.random.Generator
    archive_start: int    # M0, the prior's points the archive began with
    archived: int = 0

    @property
    def archive(self):
        return self.Z[:self.archived]


def archive_size(d, chains):
    """M0, the prior draws the archive starts with."""
    return max(ARCHIVE_START * d, chains + 2 * DELTA)


def start(log_density, archive, chains, rng, initial=None, logp=None, p_cr=None):
    """The state at the start: the archive of prior draws ``archive``
    (M0, d), the chains' first states ``initial`` (N, d) or else the
    archive's last N points; ``log_density`` maps points (P, d) to (P,) log
    densities (-inf for zero), or ``logp`` holds those of the first
    states; ``p_cr`` the crossover values' first probabilities (equal if
    not given)."""
    archive = np.array(archive, dtype=np.float64)
    d = archive.shape[1]
    X = archive[-chains:].copy() if initial is None else np.array(initial, dtype=np.float64)
    if X.shape != (chains, d):
        raise ValueError(f"the chains' first states must be of shape ({chains}, {d}); found {X.shape}")
    logp = np.asarray(log_density(X) if logp is None else logp, dtype=np.float64)
    p_cr = np.full(N_CR, 1.0 / N_CR) if p_cr is None else np.array(p_cr, dtype=np.float64)
    return DreamState(X, np.where(np.isnan(logp), -np.inf, logp), archive, p_cr,
                      np.zeros(N_CR), np.zeros(N_CR), np.zeros(chains, dtype=np.int64), 0, 0, rng,
                      archive.shape[0], archive.shape[0])


def _distinct_rows(rng, M, rows, width):
    """(rows, width) archive indices, each row of distinct ones."""
    idx = rng.integers(0, M, (rows, width))
    ordered = np.sort(idx, axis=1)
    for i in np.flatnonzero(np.any(ordered[:, 1:] == ordered[:, :-1], axis=1)):
        while np.unique(idx[i]).size < width:
            idx[i] = rng.integers(0, M, width)
    return idx


def _propose(state, X):
    """A proposal from each row of ``X``: (proposals, log of the snooker
    factor, crossover index or -1 for a snooker or mode jump)."""
    rng, Z = state.rng, state.archive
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

    # A mode jump moves the whole state by one pair's difference, unscaled:
    # from a state in one mode, an archive point of another minus one of its
    # own lands in the other. The crossover's subspace, a sum of pairs or
    # lambda's tenth of the jump on each coordinate would land it beside it.
    mask[unit] = True
    delta = np.where(unit, 1, delta)
    lam[unit] = 0.0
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
    # Neither a snooker jump nor a mode jump tells how good a crossover value is.
    return proposals, log_factor, np.where(snooker | unit, -1, m)


def step(state, log_density, adapt=False, ahead=1):
    """Every chain's next generations, ``ahead`` of them looked at in one
    call of ``log_density``: each chain draws the proposals of its next
    ``ahead`` generations as they would be were each refused (from its
    present state, the archive as it is), and takes its generations up to
    the first it accepts by Metropolis; the proposals after that one are
    dropped, drawn from a state the chain has left. So a chain's law is
    that of one generation a call, its proposals at most ``ahead`` - 1
    generations behind the archive.

    Updates ``state``; returns (states (ahead, N, d), taken (N,), log
    densities (ahead, N)): chain i's states after each of its ``taken[i]``
    new generations are ``states[:taken[i], i]``, of log densities
    ``logps[:taken[i], i]``.
    """
    X, (N, d) = state.X, state.X.shape
    proposals, log_factor, cr = _propose(state, np.tile(X, (ahead, 1)))
    proposals = proposals.reshape(ahead, N, d)
    log_factor, cr = log_factor.reshape(ahead, N), cr.reshape(ahead, N)
    u = state.rng.random((ahead, N))
    inside = np.all(np.isfinite(proposals), axis=2) & np.isfinite(log_factor)
    logp = np.full((ahead, N), -np.inf)
    if inside.any():
        found = np.asarray(log_density(proposals[inside]), dtype=np.float64)
        logp[inside] = np.where(np.isnan(found), -np.inf, found)
    with np.errstate(invalid="ignore"):
        ratio = logp - state.logp + log_factor
    accept = inside & np.isfinite(logp) & ((np.log(u) < ratio) | ~np.isfinite(state.logp))
    first = np.where(accept.any(axis=0), np.argmax(accept, axis=0), ahead)
    taken = np.minimum(first + 1, ahead)
    # From its accepted generation on a chain holds that proposal; before it (or throughout) its state.
    after = np.arange(ahead)[:, None] >= first[None, :]
    pick = np.minimum(first, ahead - 1), np.arange(N)
    states = np.where(after[..., None], proposals[pick][None], X[None])
    logps = np.where(after, logp[pick][None], state.logp[None])
    if adapt:
        _adapt_crossover(state, X, proposals, first, taken, cr)
    state.X = states[taken - 1, np.arange(N)]
    state.logp = logps[taken - 1, np.arange(N)]
    _archive(state, states, taken)
    state.generations = state.generations + taken
    state.accepted += int(np.count_nonzero(first < ahead))
    state.proposed += int(taken.sum())
    return states, taken, logps


def share_archives(states, shared):
    """Groups of chains that sample side by side, each with its own state,
    meet at fixed points: each group's archive then becomes the ``shared``
    rows they had in common, followed by every group's rows since, group by
    group; the new count of shared rows. So what a group draws from does
    not depend on how far the others had got when it drew."""
    added = np.concatenate([s.Z[shared:s.archived] for s in states])
    end = shared + added.shape[0]
    for s in states:
        _reserve(s, end)
        s.Z[shared:end] = added
        s.archived = end
    return end


def outlier_chains(logps):
    """The chains stuck in a mode of their own, from their log densities
    ``logps`` (steps, N) over the latter half of their run: those whose
    mean lies more than ``OUTLIER_IQR`` interquartile ranges below the
    lower quartile of the chains' means and ``OUTLIER_SPREADS`` of their
    standard deviations below the median. A chain whose density was ever
    zero there is one, unless most are."""
    omega = np.mean(logps, axis=0)
    finite = np.isfinite(omega)
    with np.errstate(invalid="ignore"):
        q1, median, q3 = np.percentile(omega, [25, 50, 75])
        floor = q1 - OUTLIER_IQR * (q3 - q1)
    if not np.isfinite(floor):
        return np.flatnonzero(~finite) if np.isfinite(q1) else np.array([], dtype=np.int64)
    spread = np.sqrt(np.mean(np.var(logps[:, finite], axis=0)))
    return np.flatnonzero(~((omega >= floor) | (omega >= median - OUTLIER_SPREADS * spread)))


def move_outliers(states, outliers):
    """Moves each of the ``outliers`` to the present state of the chain of
    the highest log density, over a state's chains or those of the groups'
    ``states`` numbered group after group. The chains' balance holds only
    from then on, so the caller's burn-in must cover the time of the move."""
    states = [states] if isinstance(states, DreamState) else list(states)
    X = np.concatenate([s.X for s in states])
    logp = np.concatenate([s.logp for s in states])
    best = int(np.argmax(logp))
    start = 0
    for s in states:
        mine = outliers[(outliers >= start) & (outliers < start + s.X.shape[0])] - start
        s.X[mine], s.logp[mine] = X[best], logp[best]
        start += s.X.shape[0]


def _archive(state, states, taken):
    """Each chain's state at each of its generations that is a multiple
    of K, chain by chain."""
    j = np.arange(states.shape[0])[None, :]
    chain, generation = np.nonzero((j < taken[:, None]) & ((state.generations[:, None] + j + 1) % ARCHIVE_EVERY == 0))
    if not chain.size:
        return
    rows = states[generation, chain]
    end = state.archived + rows.shape[0]
    _reserve(state, end)
    state.Z[state.archived:end] = rows
    state.archived = end


def _reserve(state, rows):
    """Room in the archive for ``rows`` rows, doubling it as it grows."""
    if rows > state.Z.shape[0]:
        bigger = np.empty((max(2 * state.Z.shape[0], rows), state.Z.shape[1]))
        bigger[:state.archived] = state.archive
        state.Z = bigger


def _adapt_crossover(state, before, proposals, first, taken, cr):
    """The squared normalised jump each crossover value brought, over the
    generations the chains took (a refused one brought none)."""
    spread = np.std(before, axis=0)
    spread[spread == 0.0] = 1.0
    tried = (np.arange(cr.shape[0])[:, None] < taken[None, :]) & (cr >= 0)
    state.cr_tries += np.bincount(cr[tried], minlength=N_CR)
    for i in np.flatnonzero(first < cr.shape[0]):
        m = cr[first[i], i]
        if m >= 0:
            state.cr_jump[m] += np.sum(((proposals[first[i], i] - before[i]) / spread) ** 2)
    rate = np.where(state.cr_tries > 0, state.cr_jump / np.maximum(state.cr_tries, 1), 0.0)
    if rate.sum() > 0.0:
        p = np.maximum(rate / rate.sum(), CR_FLOOR)
        state.p_cr = p / p.sum()


def to_arrays(state, prefix="dream_"):
    """The state as arrays and a JSON text, for a checkpoint, each named
    with ``prefix``."""
    scalars = {"generations": state.generations.tolist(), "accepted": state.accepted, "proposed": state.proposed,
               "rng": state.rng.bit_generator.state, "archive_start": state.archive_start}
    arrays = {"X": state.X, "logp": state.logp, "Z": state.archive, "p_cr": state.p_cr, "cr_jump": state.cr_jump,
              "cr_tries": state.cr_tries, "scalars": np.array(json.dumps(scalars))}
    return {prefix + k: v for k, v in arrays.items()}


def from_arrays(arrays, prefix="dream_"):
    a = {k: arrays[prefix + k] for k in ("X", "logp", "Z", "p_cr", "cr_jump", "cr_tries", "scalars")}
    scalars = json.loads(str(a["scalars"]))
    rng = np.random.Generator(np.random.PCG64())
    rng.bit_generator.state = scalars["rng"]
    return DreamState(a["X"].copy(), a["logp"].copy(), a["Z"].copy(), a["p_cr"].copy(), a["cr_jump"].copy(),
                      a["cr_tries"].copy(), np.array(scalars["generations"], dtype=np.int64), int(scalars["accepted"]),
                      int(scalars["proposed"]), rng, int(scalars["archive_start"]), a["Z"].shape[0])
