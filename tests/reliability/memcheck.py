#!/usr/bin/python3
"""Runs memcheck_calls.m in Octave under valgrind's memcheck and fails on
any memory error or leak of our MEX files.

Octave itself has memcheck reports of its own, so a report counts as ours
only when one of its stack frames lies in a MEX file of the given folder:
an invalid read or write, a use of uninitialised values, a bad free, and a
definitely, indirectly or possibly lost block whose allocation stack passes
through our code. Everything else is counted and left alone.

    memcheck.py --octave octave-cli --mex-dir build/mex --path DIR... [--keep FILE]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

LEAKS = {"Leak_DefinitelyLost", "Leak_IndirectlyLost", "Leak_PossiblyLost"}


def frames(error):
    for stack in error.iter("stack"):
        for frame in stack.iter("frame"):
            yield frame


def is_ours(frame, mex_dir):
    obj = frame.findtext("obj") or ""
    return os.path.realpath(obj).startswith(mex_dir + os.sep)


def describe(error, mex_dir):
    lines = [error.findtext("kind", "?") + ": " + (error.findtext("what") or error.findtext("xwhat/text") or "")]
    for frame in frames(error):
        where = frame.findtext("fn") or frame.findtext("ip") or "?"
        if frame.findtext("file"):
            where += " (%s:%s)" % (frame.findtext("file"), frame.findtext("line"))
        mark = "*" if is_ours(frame, mex_dir) else " "
        lines.append("   %s %s  [%s]" % (mark, where, os.path.basename(frame.findtext("obj") or "")))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--octave", required=True)
    parser.add_argument("--valgrind", default="valgrind")
    parser.add_argument("--mex-dir", required=True)
    parser.add_argument("--path", action="append", default=[], help="folders added to Octave's path")
    parser.add_argument("--keep", help="keep the XML report in this file")
    args = parser.parse_args()
    mex_dir = os.path.realpath(args.mex_dir)

    with tempfile.TemporaryDirectory() as tmp:
        report = args.keep or os.path.join(tmp, "memcheck.xml")
        paths = "".join("addpath('%s'); " % p for p in [mex_dir] + args.path)
        command = [args.valgrind, "--tool=memcheck", "--leak-check=full",
                   "--show-leak-kinds=definite,indirect,possible", "--errors-for-leak-kinds=definite",
                   # Keep the symbols of the MEX files even after Octave unloads them at exit.
                   "--keep-debuginfo=yes", "--num-callers=40", "--xml=yes", "--xml-file=" + report,
                   args.octave, "--no-gui", "--norc", "--quiet", "--no-window-system",
                   "--eval", paths + "memcheck_calls"]
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        sys.stdout.write(run.stdout)
        if "memcheck calls done" not in run.stdout:
            print("FAILED: the Octave calls did not complete (exit status %d)" % run.returncode)
            return 1
        errors = ET.parse(report).getroot().findall("error")

    ours = [e for e in errors if any(is_ours(f, mex_dir) for f in frames(e))
            and (e.findtext("kind") in LEAKS or not e.findtext("kind", "").startswith("Leak_"))]
    print("memcheck: %d reports in all, %d in our MEX files (%s)" % (len(errors), len(ours), mex_dir))
    for e in ours:
        print(describe(e, mex_dir))
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main())
