"""What the studies (calibration, sensitivity, uncertainty) share: the
bounds they search, the calibration period's inputs, their outputs written
whole or not at all, and one Dask task a basin."""

import contextlib
import dataclasses
import os

import numpy as np

from . import ensemble, part_files
from .data import Periods
from .models import get_model

__all__ = ["search_bounds", "parse_bounds", "CalibrationInputs", "calibration_inputs", "atomic_outputs",
           "map_basins"]


def search_bounds(model, overrides=None):
    """The (k, 2) array of (low, high) a study searches: the model's
    documented bounds, narrowed by ``overrides`` {name: (low, high)}.

    A bound outside the parameter's documented range, low >= high or an
    unknown name is a ValueError that says which.
    """
    m = get_model(model) if isinstance(model, str) else model
    names = [p.name for p in m.parameters]
    out = np.array([[p.low, p.high] for p in m.parameters], dtype=np.float64)
    for name, pair in (overrides or {}).items():
        if name not in names:
            raise ValueError(f"{m.name} has no parameter {name!r} (its parameters: {', '.join(names)})")
        p = m.parameters[names.index(name)]
        try:
            low, high = (float(v) for v in pair)
        except (TypeError, ValueError):
            raise ValueError(f"bounds of {name}: expected (low, high); found {pair!r}") from None
        if not (np.isfinite(low) and np.isfinite(high)) or low >= high:
            raise ValueError(f"bounds of {name}: low must be below high; found {low:g}:{high:g}")
        if low < p.low or high > p.high:
            raise ValueError(f"bounds of {name} {low:g}:{high:g} leave its range {p.low:g}:{p.high:g} "
                             f"({p.unit}); give bounds inside it")
        out[names.index(name)] = (low, high)
    return out


def parse_bounds(texts):
    """{name: (low, high)} from command-line words NAME=LOW:HIGH."""
    out = {}
    for text in texts or ():
        name, eq, rest = text.partition("=")
        low, colon, high = rest.partition(":")
        try:
            if not (eq and colon and name):
                raise ValueError
            out[name.strip()] = (float(low), float(high))
        except ValueError:
            raise ValueError(f"--bounds {text!r}: expected NAME=LOW:HIGH, e.g. uzk=0.2:0.5") from None
    return out


@dataclasses.dataclass
class CalibrationInputs:
    """A model's inputs up to the end of the calibration period, shared by
    every run of a study, and the observations it is judged on."""

    model: object
    periods: Periods
    prepared: dict
    obs: np.ndarray
    mask: np.ndarray
    spinup: int
    budget: object = "default"

    def simulate(self, thetas, threads=None, pool=None, flow_errors=None):
        """Flow of P sets (shape (P, k)) up to the end of the calibration
        period: (Q of shape (P, N), ok of shape (P,), warned runs, runs
        stopped at the cost budget), on ``pool`` if given, the runner
        filling ``flow_errors`` (see :func:`catchment.models.flow_errors`)
        if given. A member stopped at the budget is not ok, as a refused
        one."""
        run = ensemble.simulate(self.model, np.ascontiguousarray(thetas), None, None, threads=threads,
                                errors="keep", prepared=self.prepared, warn=False, budget=self.budget, pool=pool,
                                flow_errors=flow_errors)
        over = sum(1 for e in run.errors.values() if e.identifier.endswith(":budget"))
        return run["Q"], run.ok, len(run.warnings), over


def calibration_inputs(basin, model, periods=None, spinup=365, budget="default"):
    """A study's inputs; ``budget`` is a member's cost budget (see
    :func:`catchment.ensemble.simulate`), checked here."""
    m = get_model(model) if isinstance(model, str) else model
    m.budget_of(budget)
    periods = periods or Periods.split(basin.dates)
    periods.check(basin.dates)
    mask = periods.mask(basin.dates, "calibration")
    if not np.any(mask & ~np.isnan(basin.Q)):
        raise ValueError("the calibration period has no observed flow")
    end = int(np.flatnonzero(mask)[-1]) + 1
    return CalibrationInputs(m, periods, m.prepare(basin.P[:end], basin.Ep[:end], spinup), basin.Q[:end],
                             mask[:end], spinup, budget)


@contextlib.contextmanager
def atomic_outputs(paths):
    """Yields {key: temporary path} beside each of ``paths`` {key: final
    path}; on a clean exit renames them all into place (``last``, if a key
    is named so, renamed after the others), and on an error removes them,
    so that a result file never holds part of a study. Part files that a
    killed earlier run of this host left for the same results are removed
    first."""
    os.makedirs(os.path.dirname(os.path.abspath(next(iter(paths.values())))), exist_ok=True)
    temporary = {}
    try:
        for key, path in paths.items():
            directory, name = os.path.split(os.path.abspath(path))
            part_files.remove_abandoned(directory, name)
            fd, tmp = part_files.new_part(directory, name)
            os.close(fd)
            temporary[key] = tmp
        yield dict(temporary)
    except BaseException:
        for tmp in temporary.values():
            with contextlib.suppress(OSError):
                os.unlink(tmp)
        raise
    # mkstemp's files are private; the results get what open() would give them.
    umask = os.umask(0)
    os.umask(umask)
    for key in sorted(paths, key=lambda k: k == "last"):
        os.chmod(temporary[key], 0o666 & ~umask)
        os.replace(temporary[key], paths[key])


def map_basins(client, function, basins, *args, progress=None, label="study"):
    """``function(basin, *args)`` for each basin as one Dask task; returns
    {basin id: result} in the basins' order."""
    from . import cluster

    tasks = {b.id: (b,) + tuple(args) for b in basins}
    return cluster.map_tasks(client, function, tasks, progress=progress, label=label)
