#!/usr/bin/env python3
"""Checks the Linux deliverables' dynamic sections and symbol tables.

check_elf.py --readelf READELF --expect mexa64/imports.txt
             --def win64/libmx.def --def win64/libmex.def FILE.mexa64 ...

For each file (read with `readelf`): a 64-bit x86-64 shared object with no
RPATH or RUNPATH, no text relocations and a stack that is not executable
(newer C libraries refuse to load a library that asks for one); its NEEDED entries, exports, host operations (from the
host libraries of the .def files), imports from libm and required symbol
versions exactly as expected; no other unversioned import but weak ones
that may stay unbound; and no required version newer than GLIBC_2.28, nor
from a file other than the C library's. Also: every expected kernel was
built.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win64"))
from check_binaries import built_kernels, comparer, def_names, read_expectations  # noqa: E402

NEWEST_GLIBC = (2, 28)
GLIBC_FILES = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}


def readelf(tool, path, *options):
    return subprocess.run([tool, "-W", *options, path], check=True, capture_output=True, text=True).stdout


def read_file_info(tool, path):
    header = readelf(tool, path, "-h")
    dynamic = readelf(tool, path, "-d")
    segments = readelf(tool, path, "-l")
    info = {
        "shared": bool(re.search(r"^\s*Class:\s+ELF64", header, re.M))
        and bool(re.search(r"^\s*Type:\s+DYN", header, re.M))
        and bool(re.search(r"^\s*Machine:\s+Advanced Micro Devices X86-64", header, re.M)),
        "needed": re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic),
        "search_paths": re.findall(r"\((?:RPATH|RUNPATH)\)\s+.*\[([^\]]*)\]", dynamic),
        "text_relocations": bool(re.search(r"\(TEXTREL\)|\bTEXTREL\b", dynamic)),
        "stack": (re.findall(r"^\s*GNU_STACK\s.*\s([RWE ]+?)\s+0x[0-9a-f]+$", segments, re.M) or ["none"])[0],
        "exports": set(), "unversioned": {}, "versioned": {}, "required": [],
    }
    files = {}  # version index: file
    current = None
    for line in readelf(tool, path, "-V").splitlines():
        m = re.search(r"Version: \d+\s+File: (\S+)", line)
        if m:
            current = m.group(1)
            continue
        m = re.search(r"Name: (\S+)\s+Flags: \S+\s+Version: (\d+)", line)
        if m and current:
            info["required"].append((current, m.group(1)))
            files[m.group(2)] = current
    for line in readelf(tool, path, "--dyn-syms").splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].rstrip(":").isdigit():
            continue
        bind, ndx, name = fields[4], fields[6], fields[7]
        if not name or bind == "LOCAL":
            continue
        if ndx != "UND":
            info["exports"].add(name)
        elif "@" in name:
            index = fields[8].strip("()") if len(fields) > 8 else ""
            info["versioned"].setdefault(files.get(index, "?"), set()).add(name)
        else:
            info["unversioned"][name] = bind
    return info


def glibc_version(name):
    m = re.fullmatch(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?", name)
    return (int(m.group(1)), int(m.group(2))) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--readelf", required=True)
    ap.add_argument("--expect", required=True)
    ap.add_argument("--def", dest="defs", action="append", required=True)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()

    host = {}  # libmx.so: names, libmex.so: names
    for path in args.defs:
        library, names = def_names(path)
        host[os.path.splitext(library)[0] + ".so"] = names
    expected = read_expectations(args.expect)
    built = {os.path.splitext(os.path.basename(f))[0]: f for f in args.files}
    failures = []
    for kernel, path, exp in built_kernels(expected, built, args.expect, failures):
        info = read_file_info(args.readelf, path)
        compare = comparer(kernel, failures)

        if not info["shared"]:
            failures.append("%s: not a 64-bit x86-64 shared object" % kernel)
        if info["text_relocations"]:
            failures.append("%s: has text relocations" % kernel)
        if info["stack"] != "RW":
            failures.append("%s: stack segment flags %r, expected RW" % (kernel, info["stack"]))
        if info["search_paths"]:
            failures.append("%s: carries library search paths %s" % (kernel, info["search_paths"]))
        if len(set(info["needed"])) != len(info["needed"]):
            failures.append("%s: a NEEDED entry repeats: %s" % (kernel, info["needed"]))
        compare("NEEDED", set(info["needed"]), exp.get("needed", set()))
        compare("exports", info["exports"], exp.get("exports", set()))
        unversioned = set(info["unversioned"])
        for lib, names in sorted(host.items()):
            compare("imports from " + lib, unversioned & names, exp.get(lib, set()))
        others = {n for n in unversioned if not any(n in names for names in host.values())}
        strong = sorted(n for n in others if info["unversioned"][n] != "WEAK")
        if strong:
            failures.append("%s: unversioned imports that are not host operations: %s" % (kernel, strong))
        compare("weak unversioned imports", others - set(strong), exp.get("weak", set()))
        compare("imports from libm.so.6", info["versioned"].get("libm.so.6", set()), exp.get("libm.so.6", set()))
        compare("required versions", {"%s:%s" % r for r in info["required"]}, exp.get("versions", set()))
        for file, version in info["required"]:
            number = glibc_version(version)
            if file not in GLIBC_FILES or number is None:
                failures.append("%s: requires %s of %s, not a C library version" % (kernel, version, file))
            elif number > NEWEST_GLIBC:
                failures.append("%s: requires %s of %s, newer than GLIBC_%d.%d"
                                % (kernel, version, file, *NEWEST_GLIBC))
        newest = max((glibc_version(v) or (0, 0) for _, v in info["required"]), default=(0, 0))
        beyond = sorted(n for names in info["versioned"].values() for n in names if not n.endswith("@GLIBC_2.2.5"))
        print("%s: NEEDED %s; exports %s; libm %s; newest version required GLIBC_%d.%d (%s)" % (
            kernel, " ".join(info["needed"]), " ".join(sorted(info["exports"])),
            " ".join(sorted(info["versioned"].get("libm.so.6", ()))) or "none", *newest, " ".join(beyond)))

    for f in failures:
        print("FAIL " + f)
    print("%d files checked, %d problems" % (len(built), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
