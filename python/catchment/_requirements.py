"""What the package needs of the interpreter that runs it, said in one line
with how to get it, in place of an import traceback: NumPy and SciPy
always, the compiled modules built for this very Python, and the packages
only some commands import (checked before such a command starts)."""

import importlib
import pathlib
import re
import sys

# Exit status of a command this interpreter cannot run.
MISSING = 5

# What Ctrl-C says while the modules load, before any work (no traceback
# either), and its exit status (128 + SIGINT).
INTERRUPTED_LOADING = "catchment: interrupted; nothing written from the unfinished work"
INTERRUPTED = 130

# Top-level import name: (what it is, pip's name, Debian's package).
PACKAGES = {
    "numpy": ("NumPy", "numpy", "python3-numpy"),
    "scipy": ("SciPy", "scipy", "python3-scipy"),
    "matplotlib": ("Matplotlib", "matplotlib", "python3-matplotlib"),
    "emcee": ("emcee", "emcee", "python3-emcee"),
    "threadpoolctl": ("threadpoolctl", "threadpoolctl", "python3-threadpoolctl"),
    "dask": ("Dask's distributed", "distributed", "python3-distributed"),
    "distributed": ("Dask's distributed", "distributed", "python3-distributed"),
}


def _interpreter():
    return f"{sys.executable} (Python {sys.version_info.major}.{sys.version_info.minor})"


def _package_message(top, purpose):
    what, pip_name, debian = PACKAGES[top]
    return (f"{what} is missing{purpose}: this interpreter, {_interpreter()}, cannot import it; install it with "
            f"`{sys.executable} -m pip install {pip_name}`, or run Debian's /usr/bin/python3 after "
            f"`apt-get install {debian}`")


def _compiled_message():
    here = pathlib.Path(__file__).parent
    built = sorted({p.name.split(".")[1] for p in here.glob("_*.*.so")})
    found = f" (the ones in {here} are for {', '.join(built)})" if built else ""
    return (f"the package's compiled modules are not built for {_interpreter()}{found}: install the package "
            f"for this interpreter (`{sys.executable} -m pip install .` in the source tree, in a virtual "
            f"environment), or build them with `make build` and run /usr/bin/python3 with PYTHONPATH=build/python")


def _built_module(error):
    """Whether ``error`` is about one of our modules that the build makes
    (their names start with an underscore)."""
    parts = (error.name or "").split(".")
    if parts[0] != __package__:
        return False
    if len(parts) > 1:
        return parts[1].startswith("_")
    named = re.search(r"cannot import name '(\w+)'", str(error))
    return bool(named) and named.group(1).startswith("_")


def missing_message(error, purpose=""):
    """The line for an ImportError of a package the commands need or of
    our own compiled modules; None for any other, which is a fault to show
    whole."""
    if _built_module(error):
        return _compiled_message()
    top = (error.name or "").split(".")[0]
    if top in PACKAGES:
        return _package_message(top, purpose)
    return None


def first_missing(modules, purpose=""):
    """The line for the first of ``modules`` (import names) this interpreter
    cannot import, or None when it has them all."""
    for name in modules:
        try:
            importlib.import_module(name)
        except ImportError as e:
            message = missing_message(e, purpose)
            if message is None:
                raise
            return message
    return None
