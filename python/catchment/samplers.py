"""The posterior's two samplers behind one face: DREAM(ZS) (:mod:`.dream`)
and emcee's ensemble sampler, each advanced a number of steps at a time,
each saved to arrays and restored so that it goes on exactly as it would
have. A step of either moves every chain once: DREAM(ZS) in one call of the
density (all chains' proposals), emcee in two (each half of the walkers
against the other half).

Both sample the probits of the parameters' places in their bounds: x =
low + (high - low) Phi(y), Phi the standard normal distribution function,
so that the uniform prior on [low, high] is the standard normal prior on
y (the caller's density holds it). No proposal falls outside the bounds,
so every chain's proposal is a run; a posterior piled against a bound is a
tail of Gaussian decay, which the jumps follow as easily as the inside.
"""

import json
import threading

import numpy as np

from . import dream

__all__ = ["SAMPLERS", "EMCEE_MOVES", "probit", "uniform_prior_on_probits", "search_ends", "new_sampler",
           "restore_sampler"]

SAMPLERS = ("dream", "emcee")
EMCEE_MOVES = ("de", "stretch")
# DREAM(ZS)'s proposals a call of a group, shared among its chains as
# generations each looks ahead (see dream.step): 32 fill 8 threads' four
# lanes.
CALL_RUNS = 32


def probit(u):
    from scipy import special

    return special.ndtri(np.clip(u, 1e-12, 1.0 - 1e-12))


def uniform_prior_on_probits(y):
    """log of the uniform prior's density on the probits (standard normal,
    without its constant), summed over each row of ``y``."""
    return -0.5 * np.sum(y * y, axis=-1)


# DDS searches for the chains' first states, one call of the density holding
# one candidate of each (see search_ends).
SEARCHES = 32
# Where on the line between two searches' ends the density is looked at for
# a valley between them.
BETWEEN = (0.25, 0.5, 0.75)
# The searches' random stream beside the sampler's: (seed, START_STREAM);
# DREAM(ZS)'s groups draw from (seed, g).
START_STREAM = 1 << 20


def search_ends(log_density, states_of_unit, d, chains, runs, seed):
    """The chains' first states, (chains, d): the ends of SEARCHES DDS
    searches of ``log_density`` (over the unit box, mapped to states by
    ``states_of_unit``), about ``runs`` runs in all. From the best end on,
    an end that a valley parts from every end taken (the density lower
    somewhere on the line between them than at both) is taken too, until
    there is one a chain; the chains then start from the ends taken in
    turn. A posterior's separate modes then each hold chains from the
    start, as far as the searches found them: chains started in the best
    mode alone sample it alone, since a mode jump needs archived states of
    the mode it lands in."""
    from . import dds

    found = dds.minimize(lambda u: -log_density(states_of_unit(u)), [(0.0, 1.0)] * d,
                         iterations=max(1, int(runs) // SEARCHES - 1), chains=SEARCHES, seed=[int(seed), START_STREAM])
    X, f = states_of_unit(found.chains_x), -found.chains_f
    order = [int(i) for i in np.argsort(found.chains_f, kind="stable") if np.isfinite(f[i])]
    if not order:
        raise ValueError("no point of the bounds has a positive density; the sampler has nowhere to start")
    taken, t = order[:1], np.array(BETWEEN)[:, None, None]
    for i in order[1:]:
        if len(taken) == chains:
            break
        line = (X[i] + t * (X[taken] - X[i])).reshape(-1, d)
        g = np.asarray(log_density(line), dtype=np.float64).reshape(t.size, len(taken))
        if np.all(np.any(~(g >= np.minimum(f[i], f[taken])), axis=0)):
            taken.append(i)
    return X[[taken[j % len(taken)] for j in range(chains)]]


class DreamSampler:
    """DREAM(ZS)'s chains in ``groups``: each group a state of its own (its
    chains, adaptation and random stream), the groups' calls of the density
    made side by side from a thread each, so that one group's proposals and
    likelihood are worked out while another's members run; they share their
    archives at the end of each :meth:`advance`, so that the chains are the
    same however the calls interleave."""

    name = "dream"

    def __init__(self, states, shared=None):
        self.states = list(states)
        self.shared = states[0].archived if shared is None else int(shared)
        self.ahead = max(1, CALL_RUNS // states[0].X.shape[0])

    def advance(self, log_density, calls, adapt_until):
        """``calls`` calls of the density from each group: a list of (states
        (ahead, N, d), taken (N,), log densities (ahead, N)), chain i's new
        states ``states[:taken[i], i]``, the groups' chains one after
        another."""
        def group(state):
            return [dream.step(state, log_density, adapt=int(state.generations.min()) < adapt_until,
                               ahead=self.ahead) for _ in range(calls)]

        if len(self.states) == 1:
            return group(self.states[0])
        from .ddscma import side_by_side

        pieces = side_by_side([lambda s=s: group(s) for s in self.states], threading.Event())
        self.shared = dream.share_archives(self.states, self.shared)
        return [tuple(np.concatenate(parts, axis=1 if k != 1 else 0) for k, parts in enumerate(zip(*call)))
                for call in zip(*pieces)]

    @property
    def steps(self):
        """The generations every chain has taken."""
        return min(int(s.generations.min()) for s in self.states)

    def move_outliers(self, logps):
        """Moves the chains stuck in a mode of their own, judged by their
        log densities ``logps`` (steps, N), to the best chain's state; how
        many it moved."""
        outliers = dream.outlier_chains(logps)
        if outliers.size:
            dream.move_outliers(self.states, outliers)
        return int(outliers.size)

    @property
    def acceptance(self):
        return sum(s.accepted for s in self.states) / max(sum(s.proposed for s in self.states), 1)

    def arrays(self):
        if len(self.states) == 1:
            return dream.to_arrays(self.states[0])
        out = {"dream_groups": np.array([len(self.states), self.shared])}
        for g, s in enumerate(self.states):
            out.update(dream.to_arrays(s, f"dream{g}_"))
        return out


class EmceeSampler:
    name = "emcee"

    def __init__(self, coords, logp, random_state, moves, steps=0, accepted=0):
        self.coords, self.logp, self.random_state = coords, logp, random_state
        self.moves, self.steps, self.accepted = moves, steps, accepted

    def advance(self, log_density, steps, adapt_until):
        """``steps`` steps, each of every walker: [(states (steps, W, d),
        taken (W,), log densities (steps, W))], as DREAM's."""
        import emcee

        def density(x):
            found = np.asarray(log_density(x), dtype=np.float64)
            return np.where(np.isnan(found), -np.inf, found)

        walkers, d = self.coords.shape
        moves = ([(emcee.moves.DEMove(), 0.8), (emcee.moves.DESnookerMove(), 0.2)] if self.moves == "de"
                 else emcee.moves.StretchMove())
        sampler = emcee.EnsembleSampler(walkers, d, density, vectorize=True, moves=moves)
        state = emcee.State(self.coords, log_prob=self.logp, random_state=self.random_state)
        out, logps = np.empty((steps, walkers, d)), np.empty((steps, walkers))
        for i, state in enumerate(sampler.sample(state, iterations=steps, store=False,
                                                 skip_initial_state_check=True)):
            self.accepted += int(np.count_nonzero(np.any(state.coords != self.coords, axis=1)))
            self.coords, self.logp = state.coords.copy(), state.log_prob.copy()
            out[i], logps[i] = self.coords, self.logp
        self.random_state = sampler.random_state
        self.steps += steps
        return [(out, np.full(walkers, steps), logps)]

    @property
    def acceptance(self):
        return self.accepted / max(self.steps * self.coords.shape[0], 1)

    def move_outliers(self, logps):
        """emcee's walkers move as one ensemble: none is moved on its own."""
        return 0

    def arrays(self):
        name, keys, pos, has_gauss, cached = self.random_state
        scalars = {"moves": self.moves, "steps": self.steps, "accepted": self.accepted, "pos": int(pos),
                   "has_gauss": int(has_gauss), "cached": float(cached), "name": name}
        return {"emcee_coords": self.coords, "emcee_logp": self.logp, "emcee_keys": np.asarray(keys),
                "emcee_scalars": np.array(json.dumps(scalars))}


def new_sampler(name, log_density, prior_draws, d, chains, seed, initial=None, moves="de", groups=1, p_cr=None):
    """A sampler at its start: DREAM(ZS)'s chains from ``initial`` (or its
    archive of ``prior_draws(count, rng)``), in ``groups`` (see
    :class:`DreamSampler`; the archive drawn from the stream ``seed``,
    group g's chains then drawing from the stream (seed, g) where there
    are several), ``p_cr`` its crossover values' first probabilities;
    emcee's walkers from ``initial``."""
    if name == "dream":
        rng = np.random.Generator(np.random.PCG64(seed))
        archive = prior_draws(dream.archive_size(d, chains), rng)
        if groups == 1:
            return DreamSampler([dream.start(log_density, archive, chains, rng, initial, p_cr=p_cr)])
        X = archive[-chains:] if initial is None else np.asarray(initial, dtype=np.float64)
        logp = np.asarray(log_density(X), dtype=np.float64)
        return DreamSampler([dream.start(None, archive, part.size, np.random.Generator(np.random.PCG64([seed, g])),
                                         X[part], logp[part], p_cr)
                             for g, part in enumerate(np.array_split(np.arange(chains), groups))])
    coords = np.array(initial, dtype=np.float64)
    logp = np.asarray(log_density(coords), dtype=np.float64)
    return EmceeSampler(coords, np.where(np.isnan(logp), -np.inf, logp), np.random.RandomState(seed).get_state(),
                        moves)


def restore_sampler(name, arrays):
    if name == "dream":
        if "dream_groups" not in arrays:
            return DreamSampler([dream.from_arrays(arrays)])
        groups, shared = (int(v) for v in arrays["dream_groups"])
        return DreamSampler([dream.from_arrays(arrays, f"dream{g}_") for g in range(groups)], shared)
    scalars = json.loads(str(arrays["emcee_scalars"]))
    random_state = (scalars["name"], arrays["emcee_keys"].astype(np.uint32), scalars["pos"], scalars["has_gauss"],
                    scalars["cached"])
    return EmceeSampler(arrays["emcee_coords"].copy(), arrays["emcee_logp"].copy(), random_state,
                        scalars["moves"], scalars["steps"], scalars["accepted"])
