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
    # The same basin as a file, for the `catchment` command to read.
    basin_path = os.path.join(args.out, "synthetic.csv")
    write_basin(basin_path, basin)

    periods = Periods.split(basin.dates)
    truth = np.array(model.example)
    true_set = {w: metrics.evaluate(basin.extra["Q_true"], basin.Q, periods.mask(basin.dates, w))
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
    print(f"{'':<12} {'NSE vs observed':>16} {'true set':>9} {'NSE vs noise-free':>18} {'KGE vs noise-free':>18}")
    for w in ("calibration", "validation"):
        mask = periods.mask(basin.dates, w)
        clean = metrics.evaluate(sim, basin.extra["Q_true"], mask)
        print(f"{w:<12} {result.metrics[w]['NSE']:>16.4f} {true_set[w]['NSE']:>9.4f} {clean['NSE']:>18.4f} "
              f"{clean['KGE']:>18.4f}")
    print(true_set_note(basin, periods.mask(basin.dates, "calibration")))
    print()
    print(f"{'parameter':<9} {'true':>9} {'found':>9} {'bounds':>18}")
    for p, t in zip(model.parameters, truth):
        print(f"{p.name:<9} {t:>9.4g} {result.parameters[p.name]:>9.4g} {f'[{p.low:g}, {p.high:g}]':>18}")
    print()
    print("wrote " + ", ".join([basin_path, *paths.values()]))
    return 0


def true_set_note(basin, calibration, peaks=5):
    """Why the true parameters' NSE is no ceiling: the noise is a share of
    the flow, so a few storm days hold most of its squared error, and a
    search can fit part of their noise."""
    errors = (basin.Q[calibration] - basin.extra["Q_true"][calibration]) ** 2
    share = np.sort(errors[~np.isnan(errors)])[::-1][:peaks].sum() / np.nansum(errors)
    return ("(true set: the NSE of the parameters that made the flow, against the same noisy observations.\n"
            f" It is no ceiling: the noise is a share of the flow, so the {peaks} largest storm days hold {share:.0%}\n"
            " of its squared error in calibration; the search fits part of their noise there, and pays for it\n"
            " in validation. The noise-free columns judge the fit itself.)")


if __name__ == "__main__":
    sys.exit(main())
