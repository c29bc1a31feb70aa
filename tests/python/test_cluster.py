"""Over a dask.distributed LocalCluster of two worker processes on loopback:
the same results as one process, bit for bit, and nothing lost with a
worker."""

import os

import numpy as np
import pytest

from catchment import cluster, ensemble, models
from catchment.calibrate import calibrate
from catchment.data import read_basin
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
    settings = dict(popsize=3, maxiter=2, seed=5, spinup=100)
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
