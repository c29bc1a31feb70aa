#!/usr/bin/python3
"""Runs our MEX files under valgrind's memcheck and fails on any memory
error or leak of theirs: an invalid read or write, a use of uninitialised
values, a bad free, and a definitely, indirectly or possibly lost block
whose allocation stack passes through our code.

    memcheck.py standin --mexrun PATH --make-cases PATH --mopex DIR FILE.mexa64...
    memcheck.py octave --octave octave-cli --mex-dir build/mex --path DIR...

`standin` loads each .mexa64 file into the stand-in host (mexrun, our
adapter as libmx.so and libmex.so), a process whose start-up is ours, and
calls it on generated cases, ordinary and failing: it runs wherever
valgrind runs. A report counts as ours when one of its frames lies in
mexrun, the stand-in host or a MEX file.

`octave` runs memcheck_calls.m in Octave. Octave has memcheck reports of
its own, so there a report counts as ours only when one of its frames lies
in a MEX file of the given folder. Some machines' Octave does not start
under valgrind at all (a library it loads uses an instruction valgrind
cannot decode): a probe finds out first, and the test is then skipped
(exit status 77) with the reason.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

LEAKS = {"Leak_DefinitelyLost", "Leak_IndirectlyLost", "Leak_PossiblyLost"}
SKIPPED = 77
# Octave 7 may print this at exit, whatever it ran (upstream bug #62515).
OCTAVE_EXIT_LINE = "error: ignoring const execution_exception& while preparing to exit"


def valgrind_command(valgrind, report):
    return [valgrind, "--tool=memcheck", "--leak-check=full",
            "--show-leak-kinds=definite,indirect,possible", "--errors-for-leak-kinds=definite",
            # Keep the symbols of the MEX files even after they are unloaded.
            "--keep-debuginfo=yes", "--num-callers=40", "--xml=yes", "--xml-file=" + report]


def frames(error):
    for stack in error.iter("stack"):
        for frame in stack.iter("frame"):
            yield frame


def in_objects(frame, objects):
    obj = os.path.realpath(frame.findtext("obj") or "")
    return any(obj == o or obj.startswith(o + os.sep) for o in objects)


def describe(error, objects):
    lines = [error.findtext("kind", "?") + ": " + (error.findtext("what") or error.findtext("xwhat/text") or "")]
    for frame in frames(error):
        where = frame.findtext("fn") or frame.findtext("ip") or "?"
        if frame.findtext("file"):
            where += " (%s:%s)" % (frame.findtext("file"), frame.findtext("line"))
        mark = "*" if in_objects(frame, objects) else " "
        lines.append("   %s %s  [%s]" % (mark, where, os.path.basename(frame.findtext("obj") or "")))
    return "\n".join(lines)


def ours(report, objects):
    """The reports of an XML file with a frame in one of `objects` (files or
    folders); the total count beside them."""
    errors = ET.parse(report).getroot().findall("error")
    mine = [e for e in errors if any(in_objects(f, objects) for f in frames(e))
            and (e.findtext("kind") in LEAKS or not e.findtext("kind", "").startswith("Leak_"))]
    return mine, len(errors)


def show(output):
    for line in output.splitlines():
        if line != OCTAVE_EXIT_LINE:
            print(line)


def standin(args):
    modules = [os.path.realpath(m) for m in args.modules]
    objects = modules + [os.path.realpath(args.mexrun), os.path.dirname(os.path.realpath(args.mexrun))]
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for module in modules:
            kernel = os.path.splitext(os.path.basename(module))[0]
            cases = os.path.join(tmp, kernel + "-cases.txt")
            results = os.path.join(tmp, kernel + "-results.txt")
            report = os.path.join(tmp, kernel + ".xml")
            subprocess.run([args.make_cases, kernel, str(args.count), str(args.seed), args.mopex, cases],
                           check=True, stdout=subprocess.DEVNULL)
            run = subprocess.run(valgrind_command(args.valgrind, report) + [args.mexrun, module, cases, results],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if run.returncode != 0:
                sys.stdout.write(run.stdout)
                print("FAILED: %s: mexrun under valgrind ended with status %d" % (kernel, run.returncode))
                failed += 1
                continue
            raised = [line.split()[2] for line in open(results) if line.startswith("result ")]
            mine, total = ours(report, objects)
            print("memcheck: %s: %d calls (%d raised an error), %d reports in all, %d ours"
                  % (kernel, len(raised), raised.count("1"), total, len(mine)))
            for e in mine:
                print(describe(e, objects))
            # The check is only as good as its calls: both outcomes must occur.
            if "0" not in raised or "1" not in raised:
                print("FAILED: %s: the cases hold no %s call" % (kernel, "failing" if "1" not in raised else "ordinary"))
                failed += 1
            failed += 1 if mine else 0
    return 1 if failed else 0


def octave_cannot_start(args, tmp):
    """Why valgrind cannot run Octave here, or None where it can."""
    marker = "valgrind probe: Octave runs"
    run = subprocess.run(valgrind_command(args.valgrind, os.path.join(tmp, "probe.xml"))
                         + [args.octave, "--no-gui", "--norc", "--quiet", "--no-window-system",
                            "--eval", "disp('%s')" % marker],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode == 0 and marker in run.stdout:
        return None
    # valgrind's own account (an instruction it cannot decode, the signal),
    # else the end of what was printed.
    lines = [l.strip() for l in run.stdout.splitlines() if l.strip()]
    told = [l for l in lines if re.search(r"unhandled instruction|Process terminating|signal \d+", l)]
    status = ("killed by signal %d" % -run.returncode) if run.returncode < 0 else "exit status %d" % run.returncode
    return "%s; %s" % (status, " / ".join((told or lines[-2:])[:3]) or "no output")


def octave(args):
    mex_dir = os.path.realpath(args.mex_dir)
    with tempfile.TemporaryDirectory() as tmp:
        reason = octave_cannot_start(args, tmp)
        if reason:
            print("SKIPPED: valgrind cannot run Octave on this machine, with or without our files "
                  "(%s); the stand-in host's memcheck runs in its place" % reason)
            return SKIPPED
        report = args.keep or os.path.join(tmp, "memcheck.xml")
        paths = "".join("addpath('%s'); " % p for p in [mex_dir] + args.path)
        run = subprocess.run(valgrind_command(args.valgrind, report)
                             + [args.octave, "--no-gui", "--norc", "--quiet", "--no-window-system",
                                "--eval", paths + "memcheck_calls"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        show(run.stdout)
        if "memcheck calls done" not in run.stdout:
            print("FAILED: the Octave calls did not complete (exit status %d)" % run.returncode)
            return 1
        mine, total = ours(report, [mex_dir])
    print("memcheck: %d reports in all, %d in our MEX files (%s)" % (total, len(mine), mex_dir))
    for e in mine:
        print(describe(e, [mex_dir]))
    return 1 if mine else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--valgrind", default="valgrind")
    sub = parser.add_subparsers(dest="host", required=True)
    s = sub.add_parser("standin")
    s.add_argument("--mexrun", required=True)
    s.add_argument("--make-cases", required=True)
    s.add_argument("--mopex", default="-", help="folder of the basin files, or - for synthetic weather")
    s.add_argument("--count", type=int, default=70, help="cases a kernel: every edge and error case, then runs")
    s.add_argument("--seed", type=int, default=20261218)
    s.add_argument("modules", nargs="+")
    o = sub.add_parser("octave")
    o.add_argument("--octave", required=True)
    o.add_argument("--mex-dir", required=True)
    o.add_argument("--path", action="append", default=[], help="folders added to Octave's path")
    o.add_argument("--keep", help="keep the XML report in this file")
    args = parser.parse_args()
    return standin(args) if args.host == "standin" else octave(args)


if __name__ == "__main__":
    sys.exit(main())
