"""Runs and calibrations over many basins, and big ensembles, on a
``dask.distributed`` cluster.

:func:`connect` gives a client of an existing scheduler (by address) or of
a LocalCluster of worker processes on this machine, listening on loopback
only. Each task is one basin (or one chunk of parameter sets); the results
come back keyed by basin id (or chunk). The scheduler re-runs the tasks of a
worker that is lost mid-run on the workers left (up to
``distributed.scheduler.allowed-failures`` times a task), so nothing is
lost; an error inside a task is not retried, it is raised with the basin
named.

The workers must be able to import this package: a LocalCluster's do (they
inherit the interpreter's path); for a cluster of your own, start its
workers with the package on their PYTHONPATH. The tasks run the same code as
a single process, so their results are bit for bit the same.

A LocalCluster's workers start without the glibc trim threshold Dask would
set (``MALLOC_TRIM_THRESHOLD_``): fixed, it fixes malloc's mmap threshold
too, so the large scratch arrays of every ensemble call are mapped and
faulted in anew, which made a calibration on a worker take nearly twice as
long as the same calibration on the same threads outside Dask. Workers of a
cluster of your own are best started without it, too.
"""

import contextlib
import logging
import uuid

import numpy as np

from . import ensemble
from .calibrate import calibrate
from .data import Periods
from .models import get_model

__all__ = ["connect", "describe", "map_tasks", "calibrate_basins", "run_basins", "simulate"]


@contextlib.contextmanager
def connect(address=None, n_workers=None, threads_per_worker=1, **cluster_options):
    """A dask.distributed Client, closed on leaving the block.

    Arguments:
        address: a scheduler's address (e.g. "tcp://10.0.0.5:8786"); by
            default a LocalCluster is started on this machine.
        n_workers: the LocalCluster's worker processes (default: one a
            core).
        threads_per_worker: tasks a worker runs at once (default 1: a task
            brings its own thread pool, see ``threads`` of the functions).
        cluster_options: further LocalCluster arguments.
    """
    import dask.config
    # Loaded first: its defaults are the worker environment read below.
    from dask.distributed import Client, LocalCluster

    if address:
        try:
            client = Client(address, timeout=CONNECT_SECONDS)
        except (OSError, TimeoutError) as e:
            # Dask's own message is a chain of retries; the user needs the address.
            raise ConnectionError(f"no Dask scheduler answers at {address} (waited {CONNECT_SECONDS} s): start one "
                                  f"(dask scheduler) or check the address") from e
        try:
            yield client
        finally:
            client.close()
        return
    options = {"n_workers": n_workers or ensemble.available_threads(), "threads_per_worker": threads_per_worker,
               "processes": True, "host": "127.0.0.1", "dashboard_address": None}
    options.update(cluster_options)
    logger = logging.getLogger("distributed")
    level = logger.level
    try:
        # Held for the cluster's life: a lost worker is started again under it.
        with dask.config.set({SPAWN_ENVIRON: _worker_environ()}), LocalCluster(**options) as cluster, \
                Client(cluster) as client:
            try:
                yield client
            except BaseException:
                # Stopped (Ctrl-C, SIGTERM) or failed: the workers still busy
                # in a kernel are killed on the way out, which Dask would
                # report line by line under the one line that says why.
                logger.setLevel(logging.ERROR)
                raise
    finally:
        logger.setLevel(level)


SPAWN_ENVIRON = "distributed.nanny.pre-spawn-environ"
# A scheduler that does not answer in this time is taken to be down.
CONNECT_SECONDS = 5


def _worker_environ():
    """What Dask sets before it starts a worker process, less the trim
    threshold (see the module's notes)."""
    import dask.config

    return {k: v for k, v in dask.config.get(SPAWN_ENVIRON, {}).items() if k != "MALLOC_TRIM_THRESHOLD_"}


def describe(client, task_threads=None):
    """The cluster in a line: its workers, how many tasks they run at once
    and, given ``task_threads`` (each task's thread pool), how many threads
    that makes."""
    info = client.scheduler_info()
    workers = info.get("workers", {})
    slots = sum(w.get("nthreads", 0) for w in workers.values())
    text = f"scheduler {info.get('address', '?')}, {len(workers)} workers running {slots} tasks at once"
    if task_threads:
        text += f", each task on {task_threads} thread{'s' if task_threads > 1 else ''}: " \
                f"{slots * task_threads} threads in all"
    return text


def map_tasks(client, function, tasks, progress=None, label="task"):
    """Runs ``function(*args)`` for each ``key: args`` of ``tasks`` as one
    task each and returns {key: result} in the order of ``tasks``.

    An exception inside a task is raised here with the key in its notes;
    tasks of a worker lost mid-run are re-run by the scheduler.
    """
    from dask.distributed import as_completed

    run = uuid.uuid4().hex[:8]
    futures = {}
    for key, args in tasks.items():
        future = client.submit(function, *args, key=f"{label}-{key}-{run}", pure=False)
        futures[future] = key
    results = {}
    try:
        for done, future in enumerate(as_completed(futures), start=1):
            key = futures[future]
            try:
                results[key] = future.result()
            except Exception as e:
                e.add_note(f"in the {label} of {key}")
                raise
            if progress is not None:
                progress.write(f"  {label} {key} done ({done}/{len(futures)})\n")
                progress.flush()
    finally:
        for future in futures:
            future.release()
    return {key: results[key] for key in tasks}


def _calibrate_one(basin, model, periods, settings, threads):
    # Progress lines of a worker would go to its own log; the client reports
    # each basin as it completes instead.
    return calibrate(basin, model, periods=periods, threads=threads, progress=None, **settings)


def calibrate_basins(client, basins, model, periods=None, threads=1, progress=None, **settings):
    """Calibrates ``model`` on each basin, one task a basin.

    Arguments:
        basins: a list of :class:`catchment.data.Basin` (distinct ids).
        periods: a Periods for all, {basin id: Periods}, or None for each
            basin's default split.
        threads: each task's thread pool (default 1: one task per worker
            thread).
        settings: objective, popsize, maxiter, tol, seed, spinup as for
            :func:`catchment.calibrate.calibrate`.

    Returns {basin id: CalibrationResult}.
    """
    tasks = {}
    for b in basins:
        p = periods.get(b.id) if isinstance(periods, dict) else periods
        tasks[b.id] = (b, model, p or Periods.split(b.dates), settings, threads)
    return map_tasks(client, _calibrate_one, tasks, progress=progress, label="calibration")


def _run_one(basin, model, theta, spinup):
    m = get_model(model)
    return m.run(theta, m.prepare(basin.P, basin.Ep, spinup), series=True)


def run_basins(client, basins, model, parameters, spinup=365, progress=None):
    """Runs ``model`` on each basin, one task a basin: ``parameters`` one
    vector for all or {basin id: vector}. Returns {basin id: Simulation}."""
    tasks = {}
    for b in basins:
        theta = parameters[b.id] if isinstance(parameters, dict) else parameters
        tasks[b.id] = (b, model, np.asarray(theta, dtype=np.float64), spinup)
    return map_tasks(client, _run_one, tasks, progress=progress, label="run")


def _simulate_chunk(thetas, P, Ep, model, spinup, threads):
    run = ensemble.simulate(model, thetas, P, Ep, spinup=spinup, threads=threads, errors="keep")
    return run["Q"], {i: e for i, e in run.errors.items()}


def simulate(client, model, thetas, P, Ep, chunk=256, spinup=365, threads=1, progress=None):
    """A model's daily flow for P parameter sets on one record, one task a
    chunk of ``chunk`` sets; the forcing is sent to the workers once.

    Returns (Q, errors): Q of shape (P, N) (mm/day, NaN rows for refused
    sets) and {member index: KernelError}.
    """
    thetas = np.ascontiguousarray(thetas, dtype=np.float64)
    P = np.ascontiguousarray(P, dtype=np.float64)
    Ep = np.ascontiguousarray(Ep, dtype=np.float64)
    shared_P, shared_Ep = client.scatter([P, Ep], broadcast=True)
    tasks = {first: (thetas[first: first + chunk], shared_P, shared_Ep, model, spinup, threads)
             for first in range(0, thetas.shape[0], chunk)}
    results = map_tasks(client, _simulate_chunk, tasks, progress=progress, label="chunk")
    Q = np.concatenate([results[first][0] for first in tasks]) if tasks else np.empty((0, P.shape[0]))
    errors = {first + i: e for first in tasks for i, e in results[first][1].items()}
    return Q, errors
