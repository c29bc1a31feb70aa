#!/usr/bin/python3
"""Installs the kernels one of the ways an Octave user without CMake does,
in a temporary folder, and compares them with the CMake build on the
generated cases of tests/reference, bit for bit.

    compare_builds.py --octave octave-cli --mex-dir build/mex pkg FILE.tar.gz
    compare_builds.py --octave octave-cli --mex-dir build/mex build_mex SOURCE_DIR

pkg: `pkg install` into a temporary prefix, then in a fresh session
`pkg load`, the cases and the demo, and `pkg uninstall`. build_mex: the
top-level build script run in a temporary folder, then the cases through
what it built. Exit status 0 when every outcome (results as bit patterns,
error identifiers, warnings, console text) is the same as the CMake
build's.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
REFERENCE = os.path.join(TESTS, "reference")
sys.path.insert(0, REFERENCE)

import generate  # noqa: E402

KERNELS = ("kelvora", "ombrith", "varnhal")


def octave(opt, script, env, cwd, paths):
    """Runs an Octave script file (never --eval: a session that loaded a C++
    MEX file then exits cleanly); the paths come first on the load path."""
    cmd = [opt.octave, "--no-gui", "--norc", "--quiet", "--no-window-system"]
    for p in paths:
        cmd += ["--path", p]
    cmd.append(os.path.join(HERE, script))
    run = subprocess.run(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        sys.stdout.write("%s failed (status %d):\n%s" % (script, run.returncode, run.stdout))
        sys.exit(1)
    return run.stdout


def first_difference(expected_file, actual_file):
    """The first case whose outcome differs: its name, and the first
    differing line from the first differing word on."""
    with open(expected_file) as f:
        expected = f.read().split("\ncase ")
    with open(actual_file) as f:
        actual = f.read().split("\ncase ")
    for e, a in zip(expected, actual):
        if e == a:
            continue
        for e_line, a_line in zip(e.split("\n"), a.split("\n")):
            if e_line != a_line:
                e_words, a_words = e_line.split(), a_line.split()
                at = next((i for i, (x, y) in enumerate(zip(e_words, a_words)) if x != y),
                          min(len(e_words), len(a_words)))
                head = " ".join(e_words[:min(at, 5)])
                return "  case %s, line %s... word %d:\n    CMake build: %s\n    this build:  %s" % (
                    e.split("\n")[0].replace("case ", ""), head, at,
                    " ".join(e_words[at:at + 4]), " ".join(a_words[at:at + 4]))
        return "  case %s: different line count" % e.split("\n")[0]
    return "  %d cases against %d" % (len(expected), len(actual))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--octave", default="octave-cli")
    ap.add_argument("--mex-dir", required=True, help="the CMake build's MEX files")
    ap.add_argument("way", choices=("pkg", "build_mex"))
    ap.add_argument("target", help="the package file, or the top of the source tree")
    opt = ap.parse_args(argv)

    with tempfile.TemporaryDirectory(prefix="kernels-install-") as work:
        cases = os.path.join(work, "cases")
        os.mkdir(cases)
        counts = {}
        for kernel in KERNELS:
            generated = generate.cases(kernel)
            counts[kernel] = len(generated)
            with open(os.path.join(cases, kernel + "_cases.txt"), "w") as f:
                for case in generated:
                    f.write("\n".join(case.lines()) + "\n")

        # Nothing of the user's: home, package lists and prefix all in work;
        # pkg's make uses OMP_NUM_THREADS jobs.
        home = os.path.join(work, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home, CASES_DIR=cases, OMP_NUM_THREADS="2")
        helpers = [os.path.join(TESTS, "octave"), REFERENCE, HERE]
        octave(opt, "run_kernel_cases.m", dict(env, CASES_TAG="cmake"), work,
               [os.path.abspath(opt.mex_dir)] + helpers)

        env["CASES_TAG"] = opt.way
        if opt.way == "pkg":
            root = os.path.join(work, "packages")
            os.mkdir(root)
            env.update(PKG_ROOT=root, PKG_FILE=os.path.abspath(opt.target))
            octave(opt, "pkg_install.m", env, work, helpers)
            octave(opt, "pkg_use.m", env, work, helpers)
        else:
            built = os.path.join(work, "user folder")
            os.mkdir(built)
            env["SOURCE_DIR"] = os.path.abspath(opt.target)
            octave(opt, "build_mex_use.m", env, built, helpers)

        failed = 0
        counts["ensemble"] = 3   # the fixed ensembles of tests/install/ensemble_cases.m
        for kernel in KERNELS + ("ensemble",):
            expected = os.path.join(cases, "%s_cmake.txt" % kernel)
            actual = os.path.join(cases, "%s_%s.txt" % (kernel, opt.way))
            with open(expected, "rb") as e, open(actual, "rb") as a:
                same = e.read() == a.read()
            print("%s: %d cases, %s" % (kernel, counts[kernel],
                                        "the same bits as the CMake build" if same else "DIFFERENT"))
            if not same:
                failed += 1
                print(first_difference(expected, actual))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
