"""The package as Python users install it: a wheel built by the standard
front end from pyproject.toml, installed into fresh virtual environments
outside the source tree, the `catchment` command it brings, and the one
line an interpreter without NumPy or without the compiled modules gets."""

import json
import os
import shutil
import subprocess
import sys

import pytest

from catchment import _build
from catchment._requirements import MISSING
from helpers import SOURCE, basin_file

PACKAGE_PATH = os.path.dirname(os.path.dirname(os.path.abspath(__import__("catchment").__file__)))
# A short calibration: the comparison is of bits, not of a converged search.
CALIBRATE = ("calibrate", "--max-runs", "600", "--threads", "2", "--quiet")


def run(command, cwd, pythonpath=None, timeout=900, **env_vars):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(env_vars)
    if pythonpath:
        env["PYTHONPATH"] = str(pythonpath)
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, cwd=cwd, env=env,
                          timeout=timeout)


def check(result, what):
    assert result.returncode == 0, f"{what} failed ({result.returncode}):\n{result.stdout[-3000:]}{result.stderr}"
    return result


def venv(path, system_site_packages):
    options = ["--system-site-packages"] if system_site_packages else []
    check(run([sys.executable, "-m", "venv", *options, path], cwd=path.parent), "python3 -m venv")
    return path / "bin"


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("dist")
    jobs = str(min(4, len(os.sched_getaffinity(0))))
    # The same exp and pow as the build it is compared with.
    math = f"--config-setting=cmake.define.KERNELS_MATH={_build.MATH}"
    check(run([sys.executable, "-m", "build", "--wheel", "--no-isolation", math, "--outdir", out, SOURCE], cwd=out,
              CMAKE_BUILD_PARALLEL_LEVEL=jobs), "python3 -m build --wheel")
    (built,) = out.glob("catchment-*.whl")
    return built


@pytest.fixture(scope="module")
def installed(wheel, tmp_path_factory):
    """A virtual environment with NumPy and SciPy from the system and the
    wheel installed, without the index: nothing is fetched."""
    bin_dir = venv(tmp_path_factory.mktemp("venv") / "env", system_site_packages=True)
    check(run([bin_dir / "python", "-m", "pip", "install", "--no-index", wheel], cwd=bin_dir), "pip install")
    return bin_dir


def without_timing(doc):
    doc["search"].pop("seconds")
    return doc


def test_the_installed_command_calibrates_as_the_build_does(installed, tmp_path):
    where = check(run([installed / "python", "-c", "import catchment; print(catchment.__file__)"], cwd=tmp_path),
                  "import catchment")
    assert where.stdout.startswith(str(installed.parent)), where.stdout

    basin = basin_file(231)
    check(run([installed / "catchment", *CALIBRATE, basin, "--out", "wheel"], cwd=tmp_path), "catchment calibrate")
    check(run([sys.executable, "-m", "catchment", *CALIBRATE, basin, "--out", "build"], cwd=tmp_path,
              pythonpath=PACKAGE_PATH), "the build's calibrate")
    for name in ("231_kelvora_simulated.csv", "231_kelvora.png"):
        assert (tmp_path / "wheel" / name).read_bytes() == (tmp_path / "build" / name).read_bytes(), name
    wheel_doc, build_doc = (json.loads((tmp_path / d / "231_kelvora.json").read_text()) for d in ("wheel", "build"))
    assert without_timing(wheel_doc) == without_timing(build_doc)


def lacks_numpy(wheel, tmp_path):
    bin_dir = venv(tmp_path / "bare", system_site_packages=False)
    check(run([bin_dir / "python", "-m", "pip", "install", "--no-index", "--no-deps", wheel], cwd=tmp_path),
          "pip install --no-deps")
    return [bin_dir / "catchment"], None


def lacks_compiled_modules(wheel, tmp_path):
    shutil.copytree(os.path.join(SOURCE, "python", "catchment"), tmp_path / "src" / "catchment")
    return [sys.executable, "-m", "catchment"], tmp_path / "src"


def lacking(module):
    """An interpreter whose ``module`` does not import: a command that needs
    it must say so before it starts, not when it gets there (calibrate plots
    only at the end)."""
    def interpreter(wheel, tmp_path):
        stub = tmp_path / "stub" / module
        stub.mkdir(parents=True)
        (stub / "__init__.py").write_text(f"raise ImportError('No module named {module}', name='{module}')\n")
        return [sys.executable, "-m", "catchment"], f"{tmp_path / 'stub'}{os.pathsep}{PACKAGE_PATH}"
    return interpreter


@pytest.mark.parametrize("interpreter, arguments, expected", [
    (lacks_numpy, ["--help"], ["NumPy is missing", "-m pip install numpy", "apt-get install python3-numpy"]),
    (lacks_numpy, ["calibrate", "x.csv"], ["NumPy is missing"]),
    (lacks_compiled_modules, ["--help"], ["compiled modules are not built for", "pip install .", "make build"]),
    (lacking("matplotlib"), ["calibrate", "x.csv"], ["catchment calibrate: Matplotlib is missing for `catchment "
                                                     "calibrate`", "apt-get install python3-matplotlib"]),
    (lacking("scipy"), ["run", "x.csv", "p.json"], ["catchment run: SciPy is missing", "python3-scipy"]),
    (lacking("emcee"), ["uncertainty", "x.csv"], ["emcee is missing for `catchment uncertainty`"]),
    (lacking("threadpoolctl"), ["calibrate", "x.csv"], ["threadpoolctl is missing for `catchment calibrate`",
                                                        "apt-get install python3-threadpoolctl"]),
])
def test_a_missing_requirement_is_one_line(wheel, tmp_path, interpreter, arguments, expected):
    command, pythonpath = interpreter(wheel, tmp_path)
    r = run([*command, *arguments], cwd=tmp_path, pythonpath=pythonpath)
    assert r.returncode == MISSING, r.stderr
    assert r.stdout == "" and len(r.stderr.splitlines()) == 1, r.stderr
    for text in expected:
        assert text in r.stderr
