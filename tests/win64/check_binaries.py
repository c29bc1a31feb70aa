#!/usr/bin/env python3
"""Checks the Windows deliverables' export and import tables.

check_binaries.py [--no-maths-imports] --objdump OBJDUMP --expect win64/imports.txt
                  --header host/mex_api.h --def NAME.def ... DLL ...

For each DLL (read with `objdump -p`): a PE32+ DLL; exports exactly as
expected; imports from libmx.dll and libmex.dll exactly the expected
operations; imports of the maths functions of msvcrt_math.def exactly the
expected ones (so none comes from the compiler's own libm), or none at all
with --no-maths-imports (binaries with our own exp and pow); no DLL imported
but the host's and the system's; where a kernel32.dll line lists names, at
least those from KERNEL32.dll, and a threads line, at least those from
msvcrt.dll (what the ensemble function starts its threads with). Also: the
host .def files list exactly the operations mex_api.h declares, and every
expected kernel was built.
"""
import argparse
import os
import re
import subprocess
import sys

HOST_DLLS = {"libmx.dll", "libmex.dll"}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def def_names(path):
    library, names, in_exports = None, set(), False
    for line in open(path):
        line = line.split(";", 1)[0].strip()
        if not line:
            continue
        if line.upper().startswith("LIBRARY"):
            library = line.split()[1].lower()
        elif line.upper() == "EXPORTS":
            in_exports = True
        elif in_exports:
            names.add(line.split()[0])
    return library, names


def header_operations(path):
    """Host operations declared for our own host (after KERNELS_OWN_HOST)."""
    text = open(path).read()
    start = text.find("#if !defined(KERNELS_OWN_HOST)")
    own = text[text.index("#else", start):] if start >= 0 else text
    return set(re.findall(r"^[\w\s\*]*?\b(mx\w+|mex\w+)\s*\(", own, re.M)) - {"mexFunction"}


def read_expectations(path):
    expected = {}
    for line in open(path):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        kernel, table, names = line[0], line[1].lower(), line[2:]
        expected.setdefault(kernel, {}).setdefault(table, set()).update(names)
    return expected


def built_kernels(expected, built, expect_path, failures):
    """(kernel, file, its expectations) for each built kernel, in order; a
    kernel expected but not built, or built with no expectations, is a
    failure."""
    for kernel in sorted(set(expected) - set(built)):
        failures.append("%s: expected in %s but not built" % (kernel, expect_path))
    for kernel, path in sorted(built.items()):
        exp = expected.get(kernel)
        if exp is None:
            failures.append("%s: no lines in %s" % (kernel, expect_path))
            continue
        yield kernel, path, exp


def comparer(kernel, failures):
    """compare(what, found, wanted): a failure naming what is unexpected
    and what is missing when the two sets differ."""
    def compare(what, found, wanted):
        if found != wanted:
            failures.append("%s: %s: unexpected %s, missing %s"
                            % (kernel, what, sorted(found - wanted), sorted(wanted - found)))
    return compare


def read_tables(objdump, dll):
    out = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    info = {"pe32plus": bool(re.search(r"^Magic\s+020b\s+\(PE32\+\)", out, re.M)),
            "dll": bool(re.search(r"^Characteristics\s.*\n(?:\s+.*\n)*?\s+DLL\b", out, re.M)),
            "exports": set(), "imports": {}}
    section = None
    current = None
    for line in out.splitlines():
        if line.startswith("The Import Tables"):
            section = "imports"
        elif line.startswith("The Export Tables"):
            section = "exports"
        if section == "imports":
            m = re.match(r"\s+DLL Name:\s+(\S+)", line)
            if m:
                current = info["imports"].setdefault(m.group(1).lower(), set())
                continue
            m = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\S+)$", line)
            if m and current is not None:
                current.add(m.group(1))
        if section == "exports":
            m = re.match(r"\s+\[\s*\d+\]\s+(\S+)$", line)
            if m:
                info["exports"].add(m.group(1))
    if "Import Tables" not in out:
        info["imports"] = None
    return info


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--expect", required=True)
    ap.add_argument("--header", required=True)
    ap.add_argument("--def", dest="defs", action="append", required=True)
    ap.add_argument("--no-maths-imports", action="store_true")
    ap.add_argument("dlls", nargs="+")
    args = ap.parse_args()

    failures = []
    defs = {}
    for path in args.defs:
        library, names = def_names(path)
        defs[os.path.basename(path)] = (library, names)
    host_in_defs = set()
    for library, names in defs.values():
        if library in HOST_DLLS:
            host_in_defs |= names
    declared = header_operations(args.header)
    if declared != host_in_defs:
        failures.append("host .def files and mex_api.h differ: only in mex_api.h %s, only in the .def files %s"
                        % (sorted(declared - host_in_defs), sorted(host_in_defs - declared)))
    maths = defs.get("msvcrt_math.def", (None, set()))[1]

    expected = read_expectations(args.expect)
    built = {os.path.splitext(os.path.basename(d))[0]: d for d in args.dlls}
    for kernel, dll, exp in built_kernels(expected, built, args.expect, failures):
        info = read_tables(args.objdump, dll)
        if not info["pe32plus"] or not info["dll"]:
            failures.append("%s: not a PE32+ DLL" % kernel)
        if info["imports"] is None:
            failures.append("%s: objdump shows no import table" % kernel)
            continue
        compare = comparer(kernel, failures)
        compare("exports", info["exports"], exp.get("exports", set()))
        for lib in sorted(HOST_DLLS):
            compare("imports from " + lib, info["imports"].get(lib, set()), exp.get(lib, set()))
        compare("maths imports from msvcrt.dll", info["imports"].get("msvcrt.dll", set()) & maths,
                set() if args.no_maths_imports else exp.get("msvcrt.dll", set()))
        for lib, table in (("kernel32.dll", "kernel32.dll"), ("msvcrt.dll", "threads")):
            missing = exp.get(table, set()) - info["imports"].get(lib, set())
            if missing:
                failures.append("%s: does not import %s from %s" % (kernel, sorted(missing), lib))
        others = set(info["imports"]) - HOST_DLLS - SYSTEM_DLLS
        if others:
            failures.append("%s: imports from DLLs other than the host's and the system's: %s"
                            % (kernel, sorted(others)))
        host = {lib: sorted(info["imports"].get(lib, ())) for lib in sorted(HOST_DLLS)}
        print("%s: exports %s; imports %s; maths %s; DLLs %s" % (
            kernel, " ".join(sorted(info["exports"])),
            "; ".join("%s %s" % (lib, " ".join(names)) for lib, names in host.items() if names),
            " ".join(sorted(info["imports"].get("msvcrt.dll", set()) & maths)) or "none",
            " ".join(sorted(info["imports"]))))

    for f in failures:
        print("FAIL " + f)
    print("%d DLLs checked, %d problems" % (len(built), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
