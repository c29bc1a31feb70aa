#!/usr/bin/python3
"""The closing lines of `make test`: every failed test by stage and name,
then one line that sums up the tests of all stages,

    make test: N passed, N failed[, N skipped]

Exits 1 if any stage failed. Each stage wrote its tests' outcomes to the
results folder: <stage>.xml, ctest's JUnit file, or <stage>.txt, a line
"passed NAME" or "failed NAME" a test. A stage whose make failed without
a failed test (its build, say), or that left no outcomes, counts as one
failure of its own.

    test_summary.py RESULTS_FOLDER STAGE=STATUS...
"""
import glob
import os
import sys
import xml.etree.ElementTree as ET


def junit_outcomes(path):
    """The outcomes of ctest's JUnit file, or None where it cannot be read."""
    try:
        cases = ET.parse(path).getroot().iter("testcase")
    except ET.ParseError:
        return None
    found = []
    for case in cases:
        status = case.get("status")
        skipped = case.find("skipped")
        # Not run for want of a fixture or an executable is a failure;
        # skipped by the test itself (its skip code or output) is not.
        if status == "run":
            found.append((case.get("name"), "passed"))
        elif status == "notrun" and skipped is not None and skipped.get("message", "").startswith("SKIP_"):
            said = [l for l in (case.findtext("system-out") or "").splitlines() if "SKIPPED" in l]
            found.append((case.get("name") + " (" + (said[0].strip() if said else skipped.get("message")) + ")",
                          "skipped"))
        else:
            found.append((case.get("name"), "failed"))
    return found


def outcomes(folder, stage):
    """(name, "passed" | "failed" | "skipped") of each test of a stage, or
    None where the stage left no outcomes."""
    xml = os.path.join(folder, stage + ".xml")
    txt = os.path.join(folder, stage + ".txt")
    if os.path.exists(xml):
        # A stage's further runs (<stage>.<part>.xml) count with it.
        found = []
        for path in [xml] + sorted(glob.glob(os.path.join(glob.escape(folder), glob.escape(stage) + ".*.xml"))):
            part = junit_outcomes(path)
            if part is None:
                return None
            found += part
        return found
    if os.path.exists(txt):
        with open(txt) as f:
            return [(name, status) for status, name in (line.split(None, 1) for line in f if line.strip())]
    return None


def main():
    folder = sys.argv[1]
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    failures, skips = [], []
    for arg in sys.argv[2:]:
        stage, status = arg.rsplit("=", 1)
        found = outcomes(folder, stage)
        if found is None:
            found = []
            if status == "0":
                status = None
        for name, outcome in found:
            counts[outcome] += 1
            if outcome == "failed":
                failures.append("%s: %s" % (stage, name.strip()))
            elif outcome == "skipped":
                skips.append("%s: %s" % (stage, name.strip()))
        if status is None:
            counts["failed"] += 1
            failures.append("%s: make test-%s left no test outcomes in %s" % (stage, stage, folder))
        elif status != "0" and not any(outcome == "failed" for _, outcome in found):
            counts["failed"] += 1
            failures.append("%s: make test-%s ended with exit status %s, no test of it failed "
                            "(its build or set-up; output above)" % (stage, stage, status))
    for line in skips:
        print("skipped " + line)
    for line in failures:
        print("FAILED " + line)
    summary = "%d passed, %d failed" % (counts["passed"], counts["failed"])
    if counts["skipped"]:
        summary += ", %d skipped" % counts["skipped"]
    print("make test: " + summary)
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
