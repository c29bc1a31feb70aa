"""Ensemble throughput against the thread count, and peak memory per batch.

For the kernel-level ensembles (``ensemble.kelvora``, ``ensemble.varnhal``:
one kernel call a member) and the whole-model ones (``ensemble.simulate``:
the C++ runner, spin-up and routing included), runs P members drawn within
the model's bounds on one record with 1, 2, 4, ... threads up to every
core, and prints members per second, the speed-up over one thread against
the goal of 0.67 x the thread count, and the peak memory the batch added
(resident set, reset before each batch). Checks on the way that a member
equals its single call bit for bit.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/ensemble_scaling.py \\
        [--basin data/mopex/231.csv] [--members 256] [--varnhal-years 3] [--kinds kernel model] [--smoke]

kelvora runs --members members over the whole record, varnhal half as many
over its first --varnhal-years years.

The machine's load is printed with the figures: on a shared machine the
speed-ups beyond the idle cores are not the code's.
"""

import argparse
import os
import time

import numpy as np

from catchment import ensemble
from catchment.data import kelvora_forcing, read_basin
from catchment.models import get_model
from catchment.synthetic import synthetic_climate


def resident_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak():
    # Linux: writing 5 resets the peak resident set (VmHWM) to the current one.
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def timed(run, repeat):
    best, peak = np.inf, 0
    for _ in range(repeat):
        before = resident_kib("VmRSS")
        resettable = reset_peak()
        start = time.perf_counter()
        out = run()
        best = min(best, time.perf_counter() - start)
        if resettable:
            peak = max(peak, resident_kib("VmHWM") - before)
        del out
    return best, peak


def draws(m, count, seed=7):
    low = np.array([q.low for q in m.parameters])
    high = np.array([q.high for q in m.parameters])
    return low + (high - low) * np.random.Generator(np.random.PCG64(seed)).random((count, low.size))


def scale(label, members, run, counts, repeat):
    print(f"{label}: {members} members")
    base = None
    for threads in counts:
        best, peak = timed(lambda: run(threads), repeat)
        base = base or best
        print(f"  {threads:>3} threads: {members / best:>9.1f} members/s, {best:>7.3f} s, speed-up "
              f"{base / best:>5.2f} (goal {0.67 * threads:>5.2f}), peak memory +{peak / 1024:.1f} MiB")


def main():
    p = argparse.ArgumentParser(description="ensemble throughput against threads")
    p.add_argument("--basin", help="a basin CSV (default: 10 synthetic years)")
    p.add_argument("--members", type=int, default=256)
    p.add_argument("--years", type=float, default=None, help="the record's first years only")
    p.add_argument("--varnhal-years", type=float, default=3.0, help="varnhal's members run this many years")
    p.add_argument("--models", nargs="+", default=["kelvora", "varnhal"])
    p.add_argument("--kinds", nargs="+", default=["kernel", "model"], choices=["kernel", "model"])
    p.add_argument("--threads", type=int, nargs="+", help="thread counts (default 1, 2, 4, ... every core)")
    p.add_argument("--repeat", type=int, default=3, help="best of this many timings")
    p.add_argument("--smoke", action="store_true", help="a moment of each, for CI: 8 members, 60 days")
    args = p.parse_args()

    if args.basin:
        basin = read_basin(args.basin)
        P, Ep, what = basin.P, basin.Ep, f"basin {basin.id}"
    else:
        _, P, Ep = synthetic_climate(10)
        what = "synthetic"
    if args.smoke:
        args.members, args.repeat, args.years = 8, 1, 60 / 365.25
    if args.years:
        days = int(round(args.years * 365.25))
        P, Ep = P[:days], Ep[:days]
    cores = ensemble.available_threads()
    counts = args.threads or sorted({1, cores} | {2**k for k in range(1, 16) if 2**k < cores})
    if args.smoke:
        counts = [1, 2]
    P_all, Ep_all = P, Ep
    varnhal_days = P.shape[0] if args.smoke else int(round(args.varnhal_years * 365.25))
    load = os.getloadavg()
    print(f"{what}; {cores} cores; load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")

    for name in args.models:
        m = get_model(name)
        # varnhal: members of a few years, enough of them that the batch
        # outweighs its most expensive member (some 6 times the mean).
        members = args.members if name == "kelvora" else max(min(cores, args.members), args.members // 2)
        thetas = draws(m, members)
        P, Ep = (P_all, Ep_all) if name == "kelvora" else (P_all[:varnhal_days], Ep_all[:varnhal_days])
        print(f"{name}: {P.shape[0]} days")
        if "model" in args.kinds:
            prepared = m.prepare(P, Ep)
            scale(f"{name} whole model (ensemble.simulate)", members,
                  lambda t: ensemble.simulate(m, thetas, None, None, threads=t, errors="keep", prepared=prepared),
                  counts, args.repeat)
            run = ensemble.simulate(m, thetas, None, None, threads=1, errors="keep", prepared=prepared)
            i = int(np.flatnonzero(run.ok)[0]) if run.ok.any() else None
            same = i is None or np.array_equal(m.run(thetas[i], prepared).Q.view(np.uint64),
                                               run["Q"][i].view(np.uint64))
            print(f"  a member equals its single run bit for bit: {same}")
        if "kernel" in args.kinds:
            if name == "kelvora":
                forcing = kelvora_forcing(P, Ep)
                contents = [10, 10, 60, 10, 50, 10]
                scale(f"{name} kernel calls (ensemble.kelvora)", members,
                      lambda t: ensemble.kelvora(thetas[:, :13], contents, forcing, threads=t, errors="keep"),
                      counts, args.repeat)
            else:
                times = np.arange(P.shape[0] + 1.0)
                scale(f"{name} kernel calls (ensemble.varnhal)", members,
                      lambda t: ensemble.varnhal(thetas, times, [0, 100, 1, 20, 0], P, Ep, m.options, threads=t,
                                                 errors="keep"),
                      counts, args.repeat)


if __name__ == "__main__":
    main()
