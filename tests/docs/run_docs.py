"""Runs every command of every README and doc as it is written.

Each fenced block is taken from the Markdown files of the source tree:
shell blocks command by command, Octave and MATLAB blocks through Octave
with the built MEX files, Python blocks (and `>>>` sessions) through the
build's package. A doc's blocks run in order, in one scratch folder that
looks like the top of the tree (its folders linked, `build` the build
being tested), so a command reads `data/mopex/231.csv` and writes
`results/` as a user's would. A doc's Python blocks share one namespace,
its Octave blocks one session, its shell commands one shell.

Every shell command must match a row of COMMANDS: run as written, run with
a smaller run budget appended, or not run (with the reason) and checked as
far as it can be. Octave and Python blocks run unless a row of SNIPPETS
says otherwise. A command no row knows fails with its doc and line.

    run_docs.py SOURCE_DIR BUILD_DIR [DOC...]
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import textwrap
from dataclasses import dataclass

# Runs cut short for make test; every other word of a command is as written.
CALIBRATION = "--max-runs 100"
SENSITIVITY = "--samples 8 --replicates 2 --bootstrap 20 --trajectories 4"
UNCERTAINTY = "--max-runs 2000 --start-runs 100 --draws 10"
NOT_CONVERGED = "chains stopped at a run limit this small are not converged, which the command reports with exit status 3"


@dataclass
class Rule:
    pattern: str          # a regular expression the command (or a block's first line) starts with
    append: str = ""      # a smaller run budget appended
    status: int = 0       # the exit status the command must give
    reason: str = ""      # why it is not run (empty: it is run)
    check: str = ""       # what is run instead, a shell command (an Octave one for SNIPPETS)
    why: str = ""         # why the status is not 0


def skip(pattern, reason, check=""):
    return Rule(pattern, reason=reason, check=check)


MAKE_STAGE = "a stage of make test itself, or one that installs and builds: checked with make -n"
COMMANDS = [
    Rule(r"export PYTHONPATH="),
    Rule(r"python3 -m catchment (--help|bench|run )"),
    Rule(r"python3 -m catchment calibrate .*--scheduler", reason="needs a Dask scheduler at that address",
         check="python3 -m catchment calibrate --help | grep -q -- --scheduler"),
    Rule(r"python3 -m catchment calibrate ", append=CALIBRATION),
    Rule(r"python3 -m catchment sensitivity ", append=SENSITIVITY),
    Rule(r"python3 -m catchment uncertainty ", append=UNCERTAINTY, status=3, why=NOT_CONVERGED),
    Rule(r"head "),
    skip(r"make (demo|test|test-exact|test-fuzz|win64|octave-pkg|wheel)$", MAKE_STAGE, "make -n {target}"),
    skip(r"make (bench|best-fits|maths-campaign)\b", "a benchmark or a long campaign (hours): checked with make -n",
         "make -n {target}"),
    skip(r"python3 -m venv ", "makes an environment in the user's home; python.test_package does it in a scratch folder",
         "python3 -m venv --help > /dev/null"),
    skip(r"~/venvs/catchment/bin/pip install ", "installs the package; python.test_package installs it in a scratch venv",
         "grep -q '^name = \"catchment\"' pyproject.toml"),
    skip(r"~/venvs/catchment/bin/catchment ", "the installed command; python.test_package runs it",
         "python3 -m catchment calibrate --help > /dev/null"),
    skip(r"cmake -S \. -B ", "a whole configuration; make test's stages configure each build",
         "cmake --version > /dev/null"),
    skip(r"cmake --build ", "a whole build; make test's stages build each one", "test -f build/CMakeCache.txt"),
    skip(r"ctest --test-dir build", "every test, or a label of them: make test runs them",
         "ctest --test-dir build -N > /dev/null"),
    Rule(r"build/bench/bench_kernels --help"),
    skip(r"build/bench/bench_kernels ", "a benchmark (make bench)", "test -x build/bench/bench_kernels"),
    skip(r"octave-cli .*bench_ensemble", "a benchmark (make bench)", "test -f bench/bench_ensemble.m"),
    skip(r"(PYTHONPATH=build/python )?/usr/bin/python3 python/bench/", "a benchmark or a campaign (make bench, "
         "make best-fits; its smoke runs are python.bench_smoke.*)", "PYTHONPATH=build/python python3 {script} --help"),
    skip(r"/usr/bin/python3 tests/docs/run_docs\.py ", "this runner, on one doc: docs.commands runs it on all",
         "test -f tests/docs/run_docs.py"),
    skip(r"/usr/bin/python3 tests/reference/check\.py", "the reference.* tests run it",
         "python3 tests/reference/check.py --help > /dev/null"),
    skip(r"(FUZZCALL_\w+=1 )?build(-fuzz)?/fuzz/", "a fuzz target or replay (make test-fuzz builds and runs them)",
         "make -n test-fuzz > /dev/null"),
]

SNIPPETS = [
    skip(r"pkg install build/pkg/", "installs into the user's Octave packages; install.octave_pkg does it in a "
         "scratch folder", "assert(exist('build_mex.m', 'file') == 2)"),
    skip(r"build_mex ", "a whole build with the host's mex; install.build_mex runs it in a scratch folder",
         "assert(exist('build_mex.m', 'file') == 2)"),
    skip(r"addpath\('/path/to/mexa64'\)", "MATLAB on the machine the files are copied to",
         "assert(exist('kelvora') == 3)"),
    skip(r"addpath\('build/mex'\) +% or: pkg load", "a synopsis of the call, its inputs named only; the worked "
         "example of the same doc makes the call", "assert(exist('ensemble') == 3)"),
    skip(r"score = nse\(Q, Qobs, judged\)", "a synopsis of the measures; the worked example of the same doc "
         "calls nse", "assert(exist('nse') == 2 && exist('kge') == 2 && exist('log_nse') == 2)"),
    skip(r"f = @\(X\) misfit", "MATLAB's Global Optimization Toolbox (ga, particleswarm), which Octave has not",
         "assert(exist('misfit') == 2 || exist('misfit') == 103)"),
]

SHELL = {"sh", "bash", "shell", "console"}
OCTAVE = {"octave", "matlab"}
PYTHON = {"python", "pycon"}
# Blocks that show a file, an output or code to read, never a command.
SHOWN = {"", "text", "txt", "output", "csv", "json", "toml", "ini", "yaml", "c", "cpp", "c++", "diff"}


@dataclass
class Block:
    doc: str
    line: int             # of the block's first line of code
    lang: str
    lines: list


def blocks(path, rel):
    found, block = [], None
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            text = text.rstrip("\n")
            fence = re.match(r"^\s*```\s*([\w+-]*)", text)
            if fence and block is None:
                block = Block(rel, number + 1, fence.group(1).lower(), [])
            elif fence:
                found.append(block)
                block = None
            elif block is not None:
                block.lines.append(text)
    return found


def shell_commands(block):
    """(line, command) of a shell block: continuations joined, comments dropped.
    An unlabelled block holds commands only on its `$ ` lines."""
    prompted = block.lang not in SHELL
    out, pending, start = [], "", 0
    for i, text in enumerate(block.lines):
        if prompted:
            if text.startswith("$ "):
                out.append((block.line + i, text[2:].strip()))
            continue
        if not pending:
            start = block.line + i
        text = re.sub(r"(^|\s)#.*$", "", text).strip()
        if text.endswith("\\"):
            pending += text[:-1].rstrip() + " "
            continue
        command = (pending + text).strip()
        pending = ""
        if command:
            out.append((start, command))
    return out


def match(rules, text):
    for rule in rules:
        if re.match(rule.pattern, text):
            return rule
    return None


def shell_script(commands):
    """One bash script for a doc's commands, each reporting its doc and line."""
    lines = ["fails=0"]
    for where, command, rule in commands:
        if rule.reason:
            target = re.match(r"make ([\w-]+)", command)
            words = command.split()
            script = next((w for w in words if w.startswith("python/bench/")), "")
            check = rule.check.format(target=target.group(1) if target else "", script=script)
            run, expected, label = f"{check} > /dev/null", 0, f"not run ({rule.reason}); checked"
        else:
            run = command + (" " + rule.append if rule.append else "")
            expected, label = rule.status, "ran"
        lines.append(f"echo {shlex.quote(f'-- {where}: {command}')}")
        lines.append(f"{run}\nstatus=$?")
        lines.append(f'if [ $status -ne {expected} ]; then echo {shlex.quote(f"FAILED {where}: {command}")}'
                     f'" (exit $status, {expected} expected)"; fails=$((fails + 1)); '
                     f'else echo {shlex.quote(f"   {label}")}; fi')
    lines.append("exit $fails")
    return "\n".join(lines) + "\n"


def python_code(block):
    if any(t.startswith(">>>") for t in block.lines):
        return "\n".join(t[4:] for t in block.lines if t.startswith((">>> ", "... ")) or t in (">>>", "..."))
    return "\n".join(block.lines)


PYTHON_DRIVER = r'''
import sys, traceback
namespace = {"__name__": "__main__"}
fails = 0
for where, code in BLOCKS:
    print("-- " + where, flush=True)
    try:
        exec(compile(code, where, "exec"), namespace)
    except BaseException:
        traceback.print_exc()
        print("FAILED " + where, flush=True)
        fails += 1
sys.exit(fails)
'''


def octave_script(functions, snippets):
    """The functions first, as Octave wants a script's functions defined
    before its code, then each snippet reporting its doc and line."""
    lines = ["1;"] + functions + ["fails = 0;"]
    for where, code in snippets:
        lines += [f"disp('-- {where}')", "try", textwrap.indent(code, "  "), "catch err",
                  f"  disp(['FAILED {where}: ' err.message]); fails = fails + 1;", "end"]
    lines.append("exit(fails);")
    return "\n".join(lines) + "\n"


def scratch(source, build):
    """A folder that looks like the top of the tree, with the data sets' fixtures."""
    top = tempfile.mkdtemp(prefix="docs-")
    for name in os.listdir(source):
        built = name.startswith("build") and os.path.isdir(os.path.join(source, name))
        if not name.startswith(".") and not built:
            os.symlink(os.path.join(source, name), os.path.join(top, name))
    os.symlink(build, os.path.join(top, "build"))
    # python3 is the interpreter the build is for, as /usr/bin/python3 is the docs'.
    os.mkdir(os.path.join(top, ".bin"))
    os.symlink(sys.executable, os.path.join(top, ".bin", "python3"))
    fixtures(source, top)
    return top


def fixtures(source, top):
    """Small stand-ins of what the docs name but the tree does not hold:
    CAMELS-US and Caravan folders, a basin as a CSV of other columns and as
    a NetCDF file, a list of basins."""
    sys.path.insert(0, os.path.join(source, "tests", "python"))
    import numpy as np
    import dataset_files
    from catchment import data

    days = 731
    with open(os.path.join(source, "data", "mopex", "231.csv")) as f:
        head = [next(f) for _ in range(days + 1)]
    short = os.path.join(top, ".231_short.csv")
    with open(short, "w") as f:
        f.writelines(head)
    basin = data.read_basin(short)
    dates = np.arange("2000-01-01", "2002-01-01", dtype="datetime64[D]")[:days]
    camels = {g: (dates, basin.P, basin.Q, 500.0 + 10 * i) for i, g in enumerate(("01022500", "01031500"))}
    root = dataset_files.camels_folder(os.path.join(top, "camels_us"), camels)
    for gauge in camels:
        daymet = os.path.join(root, "basin_mean_forcing", "daymet", "01", f"{gauge}_lump_cida_forcing_leap.txt")
        nldas = os.path.join(root, "basin_mean_forcing", "nldas", "01", f"{gauge}_lump_nldas_forcing_leap.txt")
        os.makedirs(os.path.dirname(nldas), exist_ok=True)
        with open(daymet) as f, open(nldas, "w") as g:
            g.write(f.read())
    with open(os.path.join(top, "basins.txt"), "w") as f:
        f.write("# two gauges\n01022500\n01031500\n")
    caravan = os.path.join(top, "Caravan")
    dataset_files.caravan_folder(caravan, {"mopex_231": basin}, source="mopex")
    dataset_files.caravan_folder(caravan, {"camels_01022500": basin}, source="camels", netcdf=False)
    dataset_files.caravan_folder(caravan, {"camelsgb_39001": basin}, source="camelsgb", netcdf=False)
    import pandas as pd
    frame = pd.DataFrame({"prcp": basin.P, "pet": basin.Ep, "qobs": basin.Q},
                         index=pd.Index(basin.dates.astype("datetime64[ns]"), name="date"))
    frame.to_csv(os.path.join(top, "my_basin.csv"))
    frame.rename(columns={"prcp": "pr", "qobs": "q"}).rename_axis("time").to_xarray().to_netcdf(
        os.path.join(top, "basin.nc"))


def docs(source):
    found = []
    for folder, dirs, files in os.walk(source):
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "build")))
        found += [os.path.relpath(os.path.join(folder, f), source) for f in sorted(files) if f.endswith(".md")]
    return found


def main(argv):
    source, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    wanted = argv[3:] or docs(source)
    sys.path.insert(0, os.path.join(build, "python"))
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), PYTHONDONTWRITEBYTECODE="1",
               MPLBACKEND="Agg")
    octave = os.environ.get("CATCHMENT_OCTAVE", "octave-cli").split()
    fails = 0
    for rel in wanted:
        found = blocks(os.path.join(source, rel), rel)
        commands, python, octave_blocks, functions = [], [], [], []
        for block in found:
            where = f"{rel}:{block.line}"
            if block.lang in SHELL or (block.lang == "" and any(t.startswith("$ ") for t in block.lines)):
                for line, command in shell_commands(block):
                    rule = match(COMMANDS, command)
                    if rule is None:
                        print(f"FAILED {rel}:{line}: a command no row of COMMANDS in {__file__} knows: {command}")
                        fails += 1
                    else:
                        commands.append((f"{rel}:{line}", command, rule))
            elif block.lang in PYTHON:
                python.append((where, python_code(block)))
            elif block.lang not in OCTAVE | SHOWN:
                print(f"FAILED {where}: a block of language '{block.lang}' that {__file__} does not know how to run")
                fails += 1
            elif block.lang in OCTAVE:
                code = "\n".join(block.lines)
                rule = match(SNIPPETS, code.lstrip())
                if code.lstrip().startswith("function "):     # a MATLAB function file
                    functions.append(code)
                elif rule is not None and rule.reason:
                    print(f"-- {where}: not run ({rule.reason}); checked")
                    octave_blocks.append((where, rule.check + ";"))
                else:
                    octave_blocks.append((where, code))
        if not (commands or python or octave_blocks):
            continue
        top = scratch(source, build)
        print(f"== {rel} in {top}", flush=True)
        before = fails
        env["PATH"] = os.path.join(top, ".bin") + os.pathsep + os.environ.get("PATH", "")
        if commands:
            fails += subprocess.run(["bash", "-c", shell_script(commands)], cwd=top, env=env).returncode
        if python:
            code = f"BLOCKS = {python!r}\n" + PYTHON_DRIVER
            fails += subprocess.run([sys.executable, "-c", code], cwd=top, env=env).returncode
        if octave_blocks:
            with open(os.path.join(top, ".snippets.m"), "w") as f:
                f.write(octave_script(functions, octave_blocks))
            fails += subprocess.run(octave + ["--no-gui", "--norc", "--quiet", "--no-window-system",
                                              "--path", os.path.join(build, "mex"), ".snippets.m"],
                                    cwd=top, env=env).returncode
        if fails == before:
            shutil.rmtree(top)
        else:
            print(f"== {rel}: its folder is kept, {top}")
    print(f"docs: {'all commands as written' if fails == 0 else f'{fails} failed'}")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
