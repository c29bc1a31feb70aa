"""What a batch on one thread gains: the same members as one batch of the
whole-model runner (its blocks share the lanes of the multi-member cores)
and as one batch each (each member alone), both on one thread, taken in
turn, best of a few timings each; the gain is the ratio of members per
second.
Checks on the way that the two give the same flows bit for bit (exit
status 1 where they differ).

    PYTHONPATH=build-exact/python /usr/bin/python3 python/bench/lane_gain.py \\
        [--basin data/mopex/231.csv] [--members 32] [--years 30] [--varnhal-years 3] [--smoke]

Run on the package of the build to measure (its exp and pow: catchment._build.MATH).
"""

import argparse
import os
import time

import numpy as np

from catchment import _build, _models, ensemble
from catchment.data import read_basin
from catchment.models import get_model
from catchment.synthetic import synthetic_climate


def best_of_each(runs, repeat):
    """The best time of each run and its last result, the runs taken in
    turn, so that the machine's load falls on all alike."""
    best, outs = [np.inf] * len(runs), [None] * len(runs)
    for _ in range(repeat):
        for k, run in enumerate(runs):
            start = time.perf_counter()
            outs[k] = run()
            best[k] = min(best[k], time.perf_counter() - start)
    return best, outs


def main():
    p = argparse.ArgumentParser(description="one batch on one thread against one batch per member")
    p.add_argument("--basin", help="a basin CSV (default: 10 synthetic years)")
    p.add_argument("--members", type=int, default=32)
    p.add_argument("--years", type=float, default=None, help="kelvora: the record's first years only")
    p.add_argument("--varnhal-years", type=float, default=3.0)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--smoke", action="store_true", help="a moment of each, for CI: 8 members, 60 days")
    args = p.parse_args()

    if args.basin:
        basin = read_basin(args.basin)
        P, Ep, what = basin.P, basin.Ep, f"basin {basin.id}"
    else:
        _, P, Ep = synthetic_climate(10)
        what = "synthetic"
    if args.smoke:
        args.members, args.repeat, args.years, args.varnhal_years = 8, 1, 60 / 365.25, 60 / 365.25
    load = os.getloadavg()
    maths = _build.MATH if _build.MATH == "libm" else f"exact ({_models.maths_path()})"
    print(f"{what}; exp and pow: {maths}; kelvora's lanes {_models.lanes()}; "
          f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    differ = []
    for name, years in (("kelvora", args.years), ("varnhal", args.varnhal_years)):
        m = get_model(name)
        days = P.shape[0] if years is None else min(P.shape[0], int(round(years * 365.25)))
        prepared = m.prepare(P[:days], Ep[:days])
        low = np.array([q.low for q in m.parameters])
        high = np.array([q.high for q in m.parameters])
        thetas = low + (high - low) * np.random.Generator(np.random.PCG64(11)).random((args.members, low.size))

        def batch():
            return ensemble.simulate(m, thetas, None, None, threads=1, errors="keep", prepared=prepared)

        def alone():
            return [ensemble.simulate(m, thetas[i:i + 1], None, None, threads=1, errors="keep", prepared=prepared)
                    for i in range(args.members)]

        (together_s, alone_s), (together, singles) = best_of_each([batch, alone], args.repeat)
        same = all(np.array_equal(together["Q"][i].view(np.uint64), s["Q"][0].view(np.uint64))
                   for i, s in enumerate(singles))
        print(f"{name}: {args.members} members of {days} days on one thread: one batch {args.members / together_s:.1f} "
              f"members/s, one batch each {args.members / alone_s:.1f} members/s, gain {alone_s / together_s:.2f}; "
              f"the same flows bit for bit: {same}")
        if not same:
            differ.append(name)
    return 1 if differ else 0


if __name__ == "__main__":
    raise SystemExit(main())
