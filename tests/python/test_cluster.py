"""Over a dask.distributed LocalCluster of two worker processes on loopback:
the same results as one process, bit for bit, and nothing lost with a
worker; with our own exp and pow, also on workers whose C libraries differ."""

import os

import numpy as np
import pytest

from catchment import _build, cluster, ensemble, models
from catchment.calibrate import calibrate
from catchment.data import Periods, read_basin
from catchment.synthetic import synthetic_basin
from helpers import DATA, bits, lose_worker_once

SITES = (231, 212, 173, 129, 46)


@pytest.fixture(scope="module")
def basins():
    if all(os.path.exists(os.path.join(DATA, f"{s}.csv")) for s in SITES):
        found = [read_basin(os.path.join(DATA, f"{s}.csv")) for s in SITES]
    else:
        found = [synthetic_basin(years=4, noise_seed=s) for s in range(5)]
        for k, b in enumerate(found):
            b.id = f"synthetic{k}"
    return found


@pytest.fixture(scope="module")
def client():
    with cluster.connect(n_workers=2, threads_per_worker=1) as c:
        yield c


def test_the_cluster_is_two_processes_on_loopback(client):
    workers = client.scheduler_info()["workers"]
    assert len(workers) == 2
    assert all(address.startswith("tcp://127.0.0.1:") for address in workers)
    assert len({w["id"] for w in workers.values()}) == 2
    pids = client.run(os.getpid)
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()


def test_workers_start_without_a_fixed_malloc_trim_threshold(client):
    # Dask would set one; with it, glibc maps every large scratch array anew
    # and a calibration on a worker takes nearly twice as long.
    assert set(client.run(os.environ.get, "MALLOC_TRIM_THRESHOLD_").values()) == {None}


def test_describe_says_how_many_threads_run(client):
    text = cluster.describe(client, task_threads=3)
    assert text.endswith("2 workers running 2 tasks at once, each task on 3 threads: 6 threads in all"), text


def test_runs_of_five_basins_equal_one_process(client, basins):
    theta = np.array(models.get_model("kelvora").example)
    remote = cluster.run_basins(client, basins, "kelvora", theta)
    local, errors = ensemble.simulate_basins("kelvora", theta, basins, series=True)
    assert errors == {} and list(remote) == [b.id for b in basins]
    for b, sim in zip(basins, local):
        assert np.array_equal(bits(remote[b.id].Q), bits(sim.Q))
        for name in sim.series:
            assert np.array_equal(bits(remote[b.id].series[name]), bits(sim.series[name]))


def test_calibrations_of_five_basins_equal_one_process(client, basins):
    short = [b.slice(0, 4 * 365) for b in basins]
    settings = dict(max_evaluations=600, chains=8, seed=5, spinup=100)
    remote = cluster.calibrate_basins(client, short, "kelvora", threads=1, **settings)
    assert list(remote) == [b.id for b in short]
    for b in short:
        alone = calibrate(b, "kelvora", progress=None, **settings)
        got = remote[b.id]
        assert got.basin == b.id
        assert got.parameters == alone.parameters and got.metrics == alone.metrics
        assert np.array_equal(bits(got.simulation.Q), bits(alone.simulation.Q))


def test_an_ensemble_in_chunks_equals_one_process(client, basins):
    b = basins[0].slice(0, 3 * 365)
    m = models.get_model("varnhal")
    low = np.array([p.low for p in m.parameters])
    high = np.array([p.high for p in m.parameters])
    thetas = low + (high - low) * np.random.Generator(np.random.PCG64(2)).random((10, low.size))
    Q, errors = cluster.simulate(client, "varnhal", thetas, b.P, b.Ep, chunk=3, spinup=100)
    local = ensemble.simulate("varnhal", thetas, b.P, b.Ep, spinup=100, errors="keep")
    assert errors.keys() == local.errors.keys()
    assert np.array_equal(bits(Q), bits(local["Q"]))


def test_an_error_in_a_task_names_the_basin(client, basins):
    with pytest.raises(ValueError) as e:
        cluster.run_basins(client, basins[:2], "kelvora", np.ones(3))
    assert any(basins[0].id in note or basins[1].id in note for note in e.value.__notes__)


def test_a_worker_lost_mid_run_loses_nothing(client, basins, tmp_path):
    theta = np.array(models.get_model("kelvora").example)
    marker = str(tmp_path / "lost")
    tasks = {b.id: ((marker if k == 2 else str(tmp_path / "never")), b, "kelvora", theta, 365)
             for k, b in enumerate(basins)}
    # Only the third basin's first attempt kills its worker.
    for k, b in enumerate(basins):
        if k != 2:
            open(tasks[b.id][0], "w").close()
    got = cluster.map_tasks(client, lose_worker_once, tasks, label="run")
    assert os.path.exists(marker)
    local, _ = ensemble.simulate_basins("kelvora", theta, basins)
    assert list(got) == [b.id for b in basins]
    for b, sim in zip(basins, local):
        assert np.array_equal(bits(got[b.id].Q), bits(sim.Q))
    killed = int(open(marker).read())
    assert killed not in client.run(os.getpid).values()


# Another machine's C library, on this one: glibc picks its exp and pow by
# CPU, and without FMA and AVX2 it takes variants whose last bits differ.
OTHER_CPU = "glibc.cpu.hwcaps=-AVX2,-FMA"


def libm_fingerprint():
    """The bits of the C library's pow and exp on fixed arguments."""
    import math
    import random
    import struct
    r = random.Random(5)
    values = []
    for _ in range(100000):
        x, y = r.uniform(0.5, 3.0), r.uniform(-30.0, 30.0)
        values += [math.pow(x, y), math.exp(y)]
    return struct.pack(f"{len(values)}d", *values)


@pytest.fixture(scope="module")
def mixed_client():
    """Two workers on loopback: one as this machine runs, one with the C
    library's maths of a CPU without FMA."""
    import subprocess
    import sys
    from dask.distributed import Client, LocalCluster
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as local:
        # The worker imports this module's functions, as the others can.
        here = os.path.dirname(os.path.abspath(__file__))
        path = os.pathsep.join(p for p in (here, os.environ.get("PYTHONPATH", "")) if p)
        env = dict(os.environ, GLIBC_TUNABLES=OTHER_CPU, PYTHONPATH=path)
        other = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", local.scheduler_address,
                                  "--nthreads", "1", "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with Client(local) as client:
                client.wait_for_workers(2, timeout=60)
                yield client
        finally:
            other.terminate()
            other.wait(timeout=60)


@pytest.mark.skipif(_build.MATH != "exact", reason="the C library's exp and pow differ between machines "
                    "(a build with -DKERNELS_MATH=exact makes this hold)")
def test_an_exact_calibration_is_the_same_whichever_worker_runs_which_basin(mixed_client, basins):
    workers = sorted(mixed_client.scheduler_info()["workers"])
    assert len(workers) == 2
    if len(set(mixed_client.run(libm_fingerprint).values())) != 2:
        pytest.skip("this CPU's glibc gives the same exp and pow without FMA: the workers do not differ")
    short = [b.slice(0, 2 * 365) for b in basins[:4]]
    settings = dict(method="de", popsize=3, maxiter=2, seed=5, spinup=100)
    runs = []
    for shift in (0, 1):
        futures = {b.id: mixed_client.submit(cluster._calibrate_one, b, "varnhal", Periods.split(b.dates), settings, 1,
                                             workers=[workers[(k + shift) % 2]], allow_other_workers=False,
                                             pure=False)
                   for k, b in enumerate(short)}
        runs.append({key: f.result() for key, f in futures.items()})
    for b in short:
        first, second = runs[0][b.id], runs[1][b.id]
        alone = calibrate(b, "varnhal", progress=None, **settings)
        for got in (first, second):
            assert got.parameters == alone.parameters and got.metrics == alone.metrics
            assert np.array_equal(bits(got.simulation.Q), bits(alone.simulation.Q))
