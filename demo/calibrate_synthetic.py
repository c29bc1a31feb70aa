"""The main job's calibration: the synthetic catchment's "observed" flow is
kelvora with ombrith routing, run with known parameters on the demo's
climate, times 10 % lognormal noise. Calibrating against it shows how close
the search comes to the parameters and the flow that made it.

    PYTHONPATH=build/python /usr/bin/python3 demo/calibrate_synthetic.py [--out DIR]
"""

import argparse
import os
import sys

import numpy as np

from catchment import metrics
from catchment.calibrate import calibrate
from catchment.cli import save_calibration
from catchment.data import Periods, write_basin
from catchment.models import get_model
from catchment.synthetic import synthetic_basin


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--out", default="build/demo")
    p.add_argument("--years", type=int, default=10)
    p.add_argument("--maxiter", type=int, default=150)
    p.add_argument("--threads", type=int, default=None)
    args = p.parse_args()

    model = get_model("kelvora")
    basin = synthetic_basin(args.years, model="kelvora")
    os.makedirs(args.out, exist_ok=True)
    # The same basin as a file, for `python3 -m catchment` to read.
    write_basin(os.path.join(args.out, "synthetic.csv"), basin)

    periods = Periods.split(basin.dates)
    truth = np.array(model.example)
    ceiling = {w: metrics.evaluate(basin.extra["Q_true"], basin.Q, periods.mask(basin.dates, w))
               for w in ("calibration", "validation")}

    print(f"\nCalibrating kelvora (+ ombrith routing) on the synthetic catchment, {args.years} years;")
    print("its observed flow is the model with known parameters times 10 % lognormal noise.", flush=True)
    result = calibrate(basin, "kelvora", periods=periods, maxiter=args.maxiter, threads=args.threads)
    paths = save_calibration(result, basin, args.out)

    sim = result.simulation.Q
    print()
    print(result.report())
    print()
    print("How close it gets:")
    print(f"{'':<12} {'NSE vs observed':>16} {'ceiling':>8} {'NSE vs noise-free':>18} {'KGE vs noise-free':>18}")
    for w in ("calibration", "validation"):
        mask = periods.mask(basin.dates, w)
        clean = metrics.evaluate(sim, basin.extra["Q_true"], mask)
        print(f"{w:<12} {result.metrics[w]['NSE']:>16.4f} {ceiling[w]['NSE']:>8.4f} {clean['NSE']:>18.4f} "
              f"{clean['KGE']:>18.4f}")
    print("(ceiling: the true parameters' NSE against the noisy observations)")
    print()
    print(f"{'parameter':<9} {'true':>9} {'found':>9} {'bounds':>18}")
    for p, t in zip(model.parameters, truth):
        print(f"{p.name:<9} {t:>9.4g} {result.parameters[p.name]:>9.4g} {f'[{p.low:g}, {p.high:g}]':>18}")
    print()
    print("wrote " + ", ".join(paths.values()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
