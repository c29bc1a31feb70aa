#!/usr/bin/python3
"""Runs the generated cases through the built MEX files in Octave and
through the reference models, and reports every case where they differ.

    check.py --mex-dir build/mex [--work DIR] [--kernels kelvora,ombrith,varnhal]

Kernels whose MEX file is not built are skipped. Exit status: 0 when every
compared case agrees bit for bit, 1 on any difference, 77 when no kernel
could be compared.
"""
import argparse
import os
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import compare  # noqa: E402
import generate  # noqa: E402
import kelvora_ref  # noqa: E402
import ombrith_ref  # noqa: E402
import varnhal_ref  # noqa: E402
from values import read_outcomes  # noqa: E402

MODELS = {"kelvora": kelvora_ref, "ombrith": ombrith_ref, "varnhal": varnhal_ref}
SKIP = 77


def reference_outcome(case):
    return MODELS[case.kernel].call(case.args, case.nargout)


def write_lines(path, blocks):
    with open(path, "w") as f:
        for block in blocks:
            f.write("\n".join(block))
            f.write("\n")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mex-dir", required=True)
    ap.add_argument("--work", default=None, help="folder for the case and outcome files")
    ap.add_argument("--kernels", default="kelvora,ombrith,varnhal")
    ap.add_argument("--octave", default="octave-cli")
    ap.add_argument("--only", default=None, help="run only the cases whose name contains this")
    ap.add_argument("--strict-nan", action="store_true",
                    help="compare the bit patterns of NaNs too (sign and payload)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    opt = ap.parse_args(argv)

    work = opt.work or os.path.join(os.path.dirname(os.path.abspath(opt.mex_dir)), "reference")
    os.makedirs(work, exist_ok=True)
    compared, failed = 0, 0
    for kernel in opt.kernels.split(","):
        mex = os.path.join(opt.mex_dir, kernel + ".mex")
        if not os.path.exists(mex):
            print("%s: skipped (%s not built)" % (kernel, mex))
            continue
        cases = generate.cases(kernel)
        if opt.only:
            cases = [c for c in cases if opt.only in c.name]
        case_file = os.path.join(work, kernel + "_cases.txt")
        actual_file = os.path.join(work, kernel + "_kernel.txt")
        expected_file = os.path.join(work, kernel + "_reference.txt")
        write_lines(case_file, (c.lines() for c in cases))

        start = time.time()
        octave = subprocess.Popen(
            [opt.octave, "--no-gui", "--norc", "--quiet", "--no-window-system", "--eval",
             "addpath('%s'); addpath('%s'); run_cases('%s', '%s')" % (
                 os.path.abspath(opt.mex_dir), HERE, case_file, actual_file)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        with ProcessPoolExecutor(max_workers=opt.jobs) as pool:
            expected = list(pool.map(reference_outcome, cases, chunksize=4))
        write_lines(expected_file, (o.lines(c.name) for c, o in zip(cases, expected)))
        log, _ = octave.communicate()
        if octave.returncode != 0 or not os.path.exists(actual_file):
            print("%s: Octave failed (status %d):\n%s" % (kernel, octave.returncode, log))
            failed += 1
            continue
        actual, _ = read_outcomes(actual_file)

        bad = 0
        for case, exp in zip(cases, expected):
            act = actual.get(case.name)
            if act is None:
                diffs = ["no outcome from the kernel run"]
            else:
                days = case.args[0].cols if kernel == "kelvora" and case.args else None
                diffs = compare.compare_case(kernel, case.name, exp, act, opt.strict_nan, days)
            if diffs:
                bad += 1
                print("%s %s: DIFFERS" % (kernel, case.name))
                for d in diffs:
                    print("    " + d)
        compared += 1
        failed += bad
        errors = sum(1 for o in expected if o.error)
        print("%s: %d cases (%d expected errors), %d differ [%.1f s]" % (
            kernel, len(cases), errors, bad, time.time() - start))
    if compared == 0:
        return SKIP
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
