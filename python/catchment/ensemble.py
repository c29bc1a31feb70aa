"""Many runs at once on a thread pool: P parameter sets on one forcing, or
many basins.

The kernels release the GIL, so the members run in parallel on ``threads``
threads (default: every core this process may use), the GIL released once
for the whole batch. Each member of a kernel ensemble is exactly one call
of the kernel with its own inputs; a member of a model ensemble
(:func:`simulate`) is one run of the model in the extension's C++ runner,
which makes the same operations as the single kernel calls of one run. So
every member's results are bit for bit those of single calls; the results
are stacked in member order.

``errors`` says what a failing member does: ``"raise"`` raises the first
failure (in member order) after the others finished; ``"keep"`` leaves NaN
in its rows and records the KernelError in ``errors`` of the result, as
calibration needs for parameter sets the kernel refuses. Console text is
printed in member order unless ``quiet``, each repeated line once with its
count; a warning issued by several members is issued once, saying how many.
"""

import concurrent.futures
import dataclasses
import os
import sys
import warnings

import numpy as np

from .kernels import KernelError, KernelWarning, call_many_quietly, condensed
from .models import get_model, warn_nonfinite_forcing

__all__ = ["available_threads", "map_members", "Ensemble", "kelvora", "ombrith", "varnhal",
           "kelvora_basins", "varnhal_basins", "simulate", "simulate_basins"]


def available_threads():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def map_members(function, count, threads=None):
    """[function(i) for i in range(count)] on a pool of ``threads`` threads,
    in contiguous chunks; exceptions other than KernelError propagate."""
    threads = available_threads() if threads is None else int(threads)
    if threads < 1:
        raise ValueError(f"threads must be at least 1; found {threads}")
    out = [None] * count

    def chunk(indices):
        for i in indices:
            try:
                out[i] = function(i)
            except KernelError as e:
                out[i] = e

    if threads == 1 or count <= 1:
        chunk(range(count))
        return out
    # A few chunks a thread evens out members of unequal cost.
    pieces = np.array_split(np.arange(count), min(count, 4 * threads))
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
        for f in [pool.submit(chunk, p.tolist()) for p in pieces]:
            f.result()
    return out


@dataclasses.dataclass
class Ensemble:
    """Stacked results: ``results`` by name, each of shape (P, ...), and
    ``errors`` {member index: KernelError} (``errors="keep"`` only),
    ``warnings`` {member index: [KernelWarning]}, ``console`` per member."""

    results: dict
    errors: dict
    warnings: dict
    console: list

    def __getitem__(self, name):
        return self.results[name]

    @property
    def ok(self):
        """Shape (P,): True for the members that ran."""
        count = len(self.console)
        return np.array([i not in self.errors for i in range(count)], dtype=bool)


def _finish(outcomes, errors, quiet, warn=True):
    """Prints, warns and raises as one call per member would, in order."""
    failed, issued, console = {}, {}, []
    try:
        for i, outcome in enumerate(outcomes):
            text, warned, error = outcome[1], outcome[2], outcome[3]
            console.append(text)
            if warned:
                issued[i] = warned
            if error is not None:
                if errors == "raise":
                    raise error
                failed[i] = error
    finally:
        if not quiet:
            _print_console(console)
    by_id = {}
    for i, ws in issued.items():
        for w in ws:
            by_id.setdefault(w.identifier, []).append((i, w))
    for identifier, hits in (by_id.items() if warn else ()):
        members = sorted({i for i, _ in hits})
        first = hits[0][1].message
        message = first
        if len(outcomes) > 1:
            message = f"{len(members)} of {len(outcomes)} members (first: member {members[0]}): {first}"
        warnings.warn(KernelWarning(identifier, message), stacklevel=3)
    return failed, issued, console


def _print_console(texts):
    """The members' console text in member order, each repeated line once
    with its count over the whole call."""
    text = condensed("".join(texts))
    if text:
        sys.stdout.write(text)


def _check_errors(errors):
    if errors not in ("raise", "keep"):
        raise ValueError(f"errors must be 'raise' or 'keep', not {errors!r}")


def _rows(x, count, width, what):
    """A per-member (count, width) stack, or one row for every member."""
    x = np.asarray(x, dtype=np.float64)
    if x.ndim == 1:
        if x.shape[0] < width:
            raise ValueError(f"{what}: expected {width} values; found {x.shape[0]}")
        return lambda i: x
    if x.ndim != 2 or x.shape[0] != count:
        raise ValueError(f"{what}: expected shape ({width},) or ({count}, {width}); found {x.shape}")
    x = np.ascontiguousarray(x)
    return lambda i: x[i]


def _stack(outcomes, names, shapes, threads):
    """The members' results stacked by name, NaN rows for failed members.
    The rows are copied on ``threads`` threads (NumPy releases the GIL for
    such copies): one thread's copying would take longer than the calls.
    Each member's own arrays are let go once copied (``outcomes`` keeps
    the rest), so that the batch does not hold its results twice."""
    results = {name: np.empty((len(outcomes),) + shape) for name, shape in zip(names, shapes)}

    def row(i):
        outcome = outcomes[i][0]
        outcomes[i] = (None,) + tuple(outcomes[i][1:])
        for j, (name, shape) in enumerate(zip(names, shapes)):
            if outcome is None:
                results[name][i] = np.nan
            else:
                results[name][i] = outcome[j].reshape(shape, order="F")

    map_members(row, len(outcomes), threads)
    return results


def _kernel_members(kernel, count, args_of, nargout, threads):
    """Each member one call, all of them in one batch on our own threads,
    the GIL released once (the inputs are borrowed, not copied)."""
    threads = available_threads() if threads is None else int(threads)
    if threads < 1:
        raise ValueError(f"threads must be at least 1; found {threads}")
    members = [args_of(i) for i in range(count)]
    return [(None if error else results, console, issued, error)
            for results, console, issued, error in call_many_quietly(kernel, members, nargout, threads)]


def kelvora(params, contents, forcing, threads=None, errors="raise", quiet=False):
    """kelvora for P parameter sets on one forcing.

    Arguments:
        params: shape (P, 13), one parameter set a row, in kelvora's order
            (uztwm, uzfwm, uzk, pctim, adimp, zperc, rexp, lztwm, lzfsm,
            lzfpm, lzsk, lzpk, pfree; mm, 1/day or -).
        contents: initial contents (mm), shape (6,) for all members or
            (P, 6), in kelvora's order.
        forcing: shape (N, 5): the day's demand (mm/day), then the
            precipitation of the four sub-steps (mm per sub-step); F-ordered
            it is read in place by every member.
        threads, errors, quiet: see the module.

    Returns an :class:`Ensemble` with ``quick`` and ``base`` of shape
    (P, 4N) (mm per sub-step) and ``daily`` of shape (P, N, 6) (mm).
    """
    _check_errors(errors)
    params = np.ascontiguousarray(params, dtype=np.float64)
    if params.ndim != 2 or params.shape[1] != 13:
        raise ValueError(f"params: expected shape (P, 13); found {params.shape}")
    count = params.shape[0]
    contents_of = _rows(contents, count, 6, "contents")
    forcing = np.asarray(forcing, dtype=np.float64, order="F")
    n = forcing.shape[0]
    days = np.empty((0, n))
    outcomes = _kernel_members("kelvora", count, lambda i: (days, contents_of(i)[:6], params[i], forcing), 3, threads)
    failed, issued, console = _finish(outcomes, errors, quiet)
    # daily comes as N x 6 column-major: (N, 6) in F order.
    for o in outcomes:
        if o[0] is not None:
            o[0][1] = o[0][1][: 6 * n]
    return Ensemble(_stack(outcomes, ("quick", "daily", "base"), ((4 * n,), (n, 6), (4 * n,)), threads),
                    failed, issued, console)


def ombrith(coefficients, inflow, contents, threads=None, errors="raise", quiet=False):
    """ombrith for P sets of release coefficients.

    Arguments:
        coefficients: shape (P, 3), the shares released per sub-step (-).
        inflow: shape (4N,) for all members or (P, 4N) (mm per sub-step).
        contents: shape (3,) or (P, 3), initial contents (mm).

    Returns an :class:`Ensemble` with ``routed`` of shape (P, 4N) (mm per
    sub-step) and ``final`` of shape (P, 3) (mm).
    """
    _check_errors(errors)
    coefficients = np.ascontiguousarray(coefficients, dtype=np.float64)
    if coefficients.ndim != 2 or coefficients.shape[1] != 3:
        raise ValueError(f"coefficients: expected shape (P, 3); found {coefficients.shape}")
    count = coefficients.shape[0]
    inflow = np.asarray(inflow, dtype=np.float64)
    steps = inflow.shape[-1]
    if steps % 4:
        raise ValueError(f"inflow: expected 4 values a day; found {steps}")
    inflow_of = _rows(inflow, count, steps, "inflow")
    contents_of = _rows(contents, count, 3, "contents")
    days = np.empty((0, steps // 4))
    outcomes = _kernel_members("ombrith", count,
                               lambda i: (days, inflow_of(i), contents_of(i), coefficients[i]), 2, threads)
    failed, issued, console = _finish(outcomes, errors, quiet)
    return Ensemble(_stack(outcomes, ("routed", "final"), ((steps,), (3,)), threads), failed, issued, console)


VARNHAL_PARAMETERS = ("Imax", "Sumax", "Qsmax", "aE", "aF", "aS", "Kf", "Ks")


def varnhal(params, times, initial, P, Ep, options, threads=None, errors="raise", quiet=False):
    """varnhal for P parameter sets on one forcing.

    Arguments:
        params: shape (P, 8), one set a row: Imax (mm), Sumax (mm), Qsmax
            (mm/day), aE, aF, aS (-), Kf, Ks (days).
        times: shape (n,), the output times (days).
        initial: shape (5,) for all members or (P, 5), the initial state
            [Si, Su, Sf, Ss, Qcum] (mm).
        P, Ep: shape (n-1,), the rates of each interval (mm/day).
        options: the step-control dict of :func:`catchment.varnhal`.

    Returns an :class:`Ensemble` with ``states`` of shape (P, 5, n).
    """
    _check_errors(errors)
    params = np.ascontiguousarray(params, dtype=np.float64)
    if params.ndim != 2 or params.shape[1] != 8:
        raise ValueError(f"params: expected shape (P, 8); found {params.shape}")
    count = params.shape[0]
    times = np.ascontiguousarray(times, dtype=np.float64)
    initial_of = _rows(initial, count, 5, "initial")
    P = np.ascontiguousarray(P, dtype=np.float64)
    Ep = np.ascontiguousarray(Ep, dtype=np.float64)
    warn_nonfinite_forcing("varnhal", P=P, Ep=Ep)

    def args(i):
        model = {"P": P, "Ep": Ep}
        model.update({name: params[i, j] for j, name in enumerate(VARNHAL_PARAMETERS)})
        return (times, initial_of(i)[:5].reshape(5, 1), model, options)

    outcomes = _kernel_members("varnhal", count, args, 1, threads)
    failed, issued, console = _finish(outcomes, errors, quiet)
    return Ensemble(_stack(outcomes, ("states",), ((5, times.shape[0]),), threads), failed, issued, console)


def _basin_members(kernel, items, args_of, nargout, threads, errors, quiet):
    outcomes = _kernel_members(kernel, len(items), args_of, nargout, threads)
    failed, issued, console = _finish(outcomes, errors, quiet)
    return [o[0] if o[0] is None else tuple(o[0]) for o in outcomes], failed


def kelvora_basins(params, contents, forcings, threads=None, errors="raise", quiet=False):
    """kelvora for many basins at once: ``forcings`` a list of B arrays of
    shape (N_b, 5), ``params`` shape (13,) for all or (B, 13), ``contents``
    shape (6,) or (B, 6). Returns (results, errors): results a list of B
    (quick, daily, base) tuples as :func:`catchment.kelvora` returns (None
    for a failed basin), errors {basin index: KernelError}."""
    _check_errors(errors)
    count = len(forcings)
    params_of = _rows(params, count, 13, "params")
    contents_of = _rows(contents, count, 6, "contents")
    forcings = [np.asarray(f, dtype=np.float64, order="F") for f in forcings]
    return _basin_members(
        "kelvora", forcings,
        lambda i: (np.empty((0, forcings[i].shape[0])), contents_of(i), params_of(i), forcings[i]),
        3, threads, errors, quiet)


def varnhal_basins(params, initial, series, options, threads=None, errors="raise", quiet=False):
    """varnhal for many basins: ``series`` a list of B (P, Ep) pairs of
    daily rates (mm/day), each integrated over daily output times 0..N;
    ``params`` shape (8,) or (B, 8); ``initial`` shape (5,) or (B, 5).
    Returns (results, errors) with results a list of B states arrays of
    shape (5, N_b + 1) (None for a failed basin)."""
    _check_errors(errors)
    count = len(series)
    params_of = _rows(params, count, 8, "params")
    initial_of = _rows(initial, count, 5, "initial")
    for i, (P, Ep) in enumerate(series):
        warn_nonfinite_forcing("varnhal", **{f"P of basin {i}": P, f"Ep of basin {i}": Ep})

    def args(i):
        P, Ep = (np.ascontiguousarray(x, dtype=np.float64) for x in series[i])
        model = {"P": P, "Ep": Ep}
        model.update({name: params_of(i)[j] for j, name in enumerate(VARNHAL_PARAMETERS)})
        return (np.arange(P.shape[0] + 1.0), initial_of(i)[:5].reshape(5, 1), model, options)

    results, failed = _basin_members("varnhal", series, args, 1, threads, errors, quiet)
    return [r if r is None else r[0] for r in results], failed


def simulate(model, thetas, P, Ep, spinup=365, threads=None, errors="raise", quiet=True, prepared=None, warn=True,
             budget=None, pool=None, flow_errors=None):
    """A model's daily flow for P parameter sets on one record.

    The whole batch is one call of the model's C++ runner: every member on
    our own threads, the GIL released once, the flows written into one
    (P, N) array.

    Arguments:
        model: "kelvora" or "varnhal" (see :mod:`catchment.models`).
        thetas: shape (P, k), the model's parameters a row.
        P, Ep: shape (N,), the daily forcing (mm/day).
        prepared: the model's prepared inputs (``model.prepare(P, Ep,
            spinup)``), to reuse them over many calls; P and Ep are then
            not used.
        warn: False gathers kernel warnings in the result's ``warnings``
            without issuing them.
        budget: a member's cost budget: None for none, "default" for the
            model's (see :mod:`catchment.models`), or the model's units of
            cost a day simulated. A member over it is stopped and fails
            with ``varnhal:budget``, as a refused member does.
        pool: a :func:`catchment.models.pool` to run on (its threads kept
            between calls), or None for threads of this call's own.
        flow_errors: what :func:`catchment.models.flow_errors` returns,
            whose array the runner fills with each member's Box-Cox errors.

    Returns an :class:`Ensemble` with ``Q`` of shape (P, N) (mm/day) and
    ``cost``, shape (P,), the kernel work each member took.
    """
    _check_errors(errors)
    m = get_model(model) if isinstance(model, str) else model
    thetas = np.ascontiguousarray(thetas, dtype=np.float64)
    if thetas.ndim != 2 or thetas.shape[1] != len(m.parameters):
        raise ValueError(f"{m.name}: expected parameters of shape (P, {len(m.parameters)}); found {thetas.shape}")
    prepared = prepared or m.prepare(P, Ep, spinup)
    threads = available_threads() if threads is None else int(threads)
    if threads < 1:
        raise ValueError(f"threads must be at least 1; found {threads}")
    batch = m.run_batch(thetas, prepared, threads, budget=budget, pool=pool, flow_errors=flow_errors)
    count = thetas.shape[0]
    console = [""] * count
    for i, text in batch.console.items():
        console[i] = text
    # As one call per member in order would: up to the first failure when it raises.
    last = min(batch.errors) if errors == "raise" and batch.errors else count
    if not quiet:
        _print_console(console[:last + 1])
    if last < count:
        raise batch.errors[last]
    if warn:
        _warn_grouped(batch.warnings, count)
    return Ensemble({"Q": batch.Q, "cost": batch.cost}, batch.errors, batch.warnings, console)


def _warn_grouped(issued, count):
    """A warning issued by several members once, saying how many."""
    by_id = {}
    for i in sorted(issued):
        for w in issued[i]:
            by_id.setdefault(w.identifier, []).append((i, w))
    for identifier, hits in by_id.items():
        members = sorted({i for i, _ in hits})
        message = hits[0][1].message
        if count > 1:
            message = f"{len(members)} of {count} members (first: member {members[0]}): {message}"
        warnings.warn(KernelWarning(identifier, message), stacklevel=3)


def simulate_basins(model, thetas, basins, spinup=365, threads=None, errors="raise", series=False):
    """A model over many basins at once: ``basins`` a list of B Basin,
    ``thetas`` shape (k,) for all or (B, k). Returns (simulations, errors):
    a list of B :class:`catchment.models.Simulation` (None for a failed
    basin) and {basin index: KernelError}."""
    _check_errors(errors)
    m = get_model(model) if isinstance(model, str) else model
    theta_of = _rows(thetas, len(basins), len(m.parameters), "parameters")

    def member(i):
        try:
            sim = m.run(theta_of(i), m.prepare(basins[i].P, basins[i].Ep, spinup), series=series)
        except KernelError as e:
            return (None, "", [], e)
        return (sim, sim.console, sim.warnings, None)

    outcomes = map_members(member, len(basins), threads)
    failed, _, _ = _finish(outcomes, errors, quiet=True)
    return [o[0] for o in outcomes], failed
