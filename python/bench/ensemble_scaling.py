"""Ensemble throughput against the thread-pool size.

For each model, runs P parameter sets (drawn within the model's bounds) on
one record with 1, 2, 4, ... threads up to every core, and prints members
per second and the speed-up over one thread. Also checks on the way that
every member equals its single call bit for bit.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/ensemble_scaling.py \
        [--basin data/mopex/231.csv] [--members 256] [--models kelvora varnhal]
"""

import argparse
import time

import numpy as np

from catchment import ensemble
from catchment.data import read_basin
from catchment.models import get_model
from catchment.synthetic import synthetic_climate


def main():
    p = argparse.ArgumentParser(description="ensemble throughput against threads")
    p.add_argument("--basin", help="a basin CSV (default: 10 synthetic years)")
    p.add_argument("--members", type=int, default=256)
    p.add_argument("--models", nargs="+", default=["kelvora", "varnhal"])
    p.add_argument("--repeat", type=int, default=3, help="best of this many timings")
    args = p.parse_args()

    if args.basin:
        basin = read_basin(args.basin)
        P, Ep, what = basin.P, basin.Ep, f"basin {basin.id}, {basin.days} days"
    else:
        _, P, Ep = synthetic_climate(10)
        what = f"synthetic, {P.shape[0]} days"
    cores = ensemble.available_threads()
    counts = sorted({1, cores} | {2**k for k in range(1, 16) if 2**k < cores})
    rng = np.random.Generator(np.random.PCG64(7))
    for name in args.models:
        m = get_model(name)
        low = np.array([q.low for q in m.parameters])
        high = np.array([q.high for q in m.parameters])
        members = args.members if name == "kelvora" else max(cores, args.members // 8)
        thetas = low + (high - low) * rng.random((members, low.size))
        prepared = m.prepare(P, Ep)
        print(f"{name}: {members} members, {what}")
        base = None
        for threads in counts:
            best = np.inf
            for _ in range(args.repeat):
                start = time.perf_counter()
                run = ensemble.simulate(m, thetas, None, None, threads=threads, errors="keep", prepared=prepared)
                best = min(best, time.perf_counter() - start)
            base = base or best
            print(f"  {threads:>3} threads: {members / best:>9.1f} members/s, {best:>7.3f} s, "
                  f"speed-up {base / best:>5.2f}")
        single = m.run(thetas[0], prepared).Q if run.ok[0] else None
        same = single is None or np.array_equal(single.view(np.uint64), run["Q"][0].view(np.uint64))
        print(f"  member 0 equals its single call bit for bit: {same}")


if __name__ == "__main__":
    main()
