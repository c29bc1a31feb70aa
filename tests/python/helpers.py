"""Shared by the Python tests: where the data and the MEX files are, and the
same calls made through Octave's MEX files for comparison."""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
DATA = os.environ.get("CATCHMENT_DATA") or os.path.join(SOURCE, "data", "mopex")
MEX = os.environ.get("CATCHMENT_MEX", "")

PARAMS = [50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2]
CONTENTS = [10, 10, 60, 10, 50, 10]
VARNHAL_MODEL = {"Imax": 2.0, "Sumax": 250.0, "Qsmax": 2.5, "aE": 2.5, "aF": -1.5, "aS": 3.0, "Kf": 3.0, "Ks": 60.0}
VARNHAL_OPTIONS = {"InitialStep": 0.1, "MaxStep": 1.0, "MinStep": 1e-6, "RelTol": 1e-4,
                   "AbsTol": np.full((5, 1), 1e-6), "Order": 2.0}


def basin_file(site):
    path = os.path.join(DATA, f"{site}.csv")
    if not os.path.exists(path):
        pytest.skip(f"no basin data at {path}")
    return path


def bits(a):
    """An array's bit patterns, so that comparisons are exact (NaN too)."""
    return np.ascontiguousarray(np.asarray(a, dtype=np.float64)).view(np.uint64)


def bits_nan_alike(a):
    """bits(a) with every NaN made one: where two NaNs meet in a sum, IEEE
    754 leaves open which one the result is, and vector code may keep the
    other operand's sign than scalar code."""
    a = np.array(a, dtype=np.float64)
    a[np.isnan(a)] = np.nan
    return bits(a)


# Arguments for both hosts: ("double"|"int32"|"single"|"logical"|"char"|
# "complex"|"sparse", 2-D values), ("struct", {name: argument}) or, for
# Octave, ("text", a string of letters).
def arg(values, kind="double"):
    return (kind, np.atleast_2d(np.asarray(values, dtype=np.float64)))


def python_value(a):
    kind, v = a
    if kind == "struct":
        return {name: python_value(x) for name, x in v.items()}
    if kind == "double":
        return np.asfortranarray(v)
    if kind == "int32":
        return v.astype(np.int32)
    if kind == "single":
        return v.astype(np.float32)
    if kind == "logical":
        return v.astype(bool)
    if kind == "complex":
        return v.astype(np.complex128)
    if kind == "char":
        return np.full(v.shape, "a")
    if kind == "sparse":
        from scipy import sparse

        return sparse.csc_matrix(v)
    raise ValueError(kind)


def _octave_value(a, files, name):
    kind, v = a
    if kind == "struct":
        lines = [f"{name} = struct ();"]
        for field, x in v.items():
            lines += _octave_value(x, files, f"{name}_{field}")
            lines.append(f"{name}.('{field}') = {name}_{field};")
        return lines
    if kind == "text":
        return [f"{name} = '{v}';"]
    path = os.path.join(files, f"{name}.bin")
    np.asfortranarray(v).ravel(order="F").tofile(path)
    m, n = v.shape
    read = f"fid = fopen ('{path}'); {name} = reshape (fread (fid, {m * n}, 'double'), {m}, {n}); fclose (fid);"
    convert = {"double": "", "int32": f"{name} = int32 ({name});", "single": f"{name} = single ({name});",
               "logical": f"{name} = logical ({name});", "complex": f"{name} = complex ({name}, 0);",
               "char": f"{name} = repmat ('a', {m}, {n});", "sparse": f"{name} = sparse ({name});"}[kind]
    return [read, convert]


def octave_calls(cases):
    """Each (kernel, args, nargout) through the MEX files in Octave; returns a
    list of (outputs, error, console): outputs a list of 2-D arrays (None on
    error), error None or (identifier, message)."""
    octave = os.environ.get("CATCHMENT_OCTAVE") or shutil.which("octave-cli")
    if not MEX or not octave or not os.path.isdir(MEX):
        pytest.skip("no Octave MEX build to compare with")
    with tempfile.TemporaryDirectory() as files:
        lines = [f"addpath ('{MEX}');"]
        for k, (kernel, args, nargout) in enumerate(cases):
            names = []
            for i, a in enumerate(args):
                lines += _octave_value(a, files, f"c{k}_a{i}")
                names.append(f"c{k}_a{i}")
            outs = ", ".join(f"o{j}" for j in range(max(nargout, 1)))
            call = f"{kernel} ({', '.join(names)})"
            lines.append(f"printf ('@@case {k}\\n');")
            lines.append("try")
            lines.append(f"  [{outs}] = {call};" if nargout > 0 else f"  {call}; o0 = ans;")
            for j in range(max(nargout, 1)):
                lines.append(f"  fid = fopen ('{files}/out{k}_{j}.bin', 'w'); "
                             f"fwrite (fid, [rows(o{j}) columns(o{j}) o{j}(:)'], 'double'); fclose (fid);")
            lines.append("catch err")
            lines.append(f"  fid = fopen ('{files}/err{k}.txt', 'w'); "
                         f"fprintf (fid, '%s\\n%s', err.identifier, err.message); fclose (fid);")
            lines.append("end")
            lines.append(f"clear -regexp ^o[0-9]+$ ^c{k}_;")
        script = os.path.join(files, "cases.m")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        run = subprocess.run([octave, "--no-gui", "--norc", "--quiet", "--no-window-system", script],
                             capture_output=True, text=True, timeout=600)
        assert run.returncode == 0, run.stderr
        consoles = run.stdout.split("@@case ")[1:]
        out = []
        for k, (_, _, nargout) in enumerate(cases):
            console = consoles[k].split("\n", 1)[1] if "\n" in consoles[k] else ""
            err = os.path.join(files, f"err{k}.txt")
            if os.path.exists(err):
                with open(err) as f:
                    identifier, message = f.read().split("\n", 1)
                out.append((None, (identifier, message), console))
                continue
            outputs = []
            for j in range(max(nargout, 1)):
                raw = np.fromfile(os.path.join(files, f"out{k}_{j}.bin"))
                m, n = int(raw[0]), int(raw[1])
                outputs.append(raw[2:].reshape((m, n), order="F"))
            out.append((outputs, None, console))
        return out


def lose_worker_once(marker, basin, model, theta, spinup):
    """A basin's run whose first attempt takes its worker process down with
    it, as a machine lost mid-run would; later attempts run normally."""
    from catchment import cluster

    if not os.path.exists(marker):
        with open(marker, "w") as f:
            f.write(str(os.getpid()))
        os._exit(1)
    return cluster._run_one(basin, model, theta, spinup)


def killed_after_checkpoints(module, count=3):
    """A script that runs the command line with ``module``'s checkpoints
    taken at every chance, and kills itself (SIGKILL: nothing is tidied
    up) right after the ``count``-th."""
    return f"""
import os, signal, sys
from catchment import checkpoint, cli, {module}
{module}.CHECKPOINT_EVERY = 0.0
save, saved = checkpoint.save, []
def save_then_die(*args, **kwargs):
    save(*args, **kwargs)
    saved.append(1)
    if len(saved) == {count}:
        os.kill(os.getpid(), signal.SIGKILL)
checkpoint.save = save_then_die
sys.exit(cli.main(sys.argv[1:]))
"""


def signal_inside_a_callback(sig=signal.SIGTERM):
    """Raises ``sig`` inside a ctypes callback (of the C library's qsort):
    there its handler runs, and an exception it raises is dropped, as in
    threadpoolctl's walk of the libraries or a Cython function of SciPy's."""
    compare = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def inside(a, b):
        signal.raise_signal(sig)
        return 0

    ctypes.CDLL(None).qsort((ctypes.c_int * 2)(), 2, ctypes.sizeof(ctypes.c_int), compare(inside))


class Stopped(BaseException):
    """What a stopping signal's handler raises, as the command line's does."""


def stopping(signum, frame):
    raise Stopped()
