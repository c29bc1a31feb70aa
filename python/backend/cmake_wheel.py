"""The build backend of the `catchment` wheel (PEP 517), in the tree so
that it works offline with nothing but the standard library.

The wheel's extension modules come from the project's own CMake build,
configured with only the Python package enabled, so they have the same
sources and floating-point flags as build/python: the backend builds the
package's target and packs the folder CMake assembled, with the metadata
of pyproject.toml and the version of pkg/DESCRIPTION (one version for the
Octave and the Python package).
"""

import base64
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import tomllib
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = "catchment"
# Everything a build would make besides the Python package stays off.
CMAKE_OPTIONS = ("-DCMAKE_BUILD_TYPE=Release", "-DKERNELS_OCTAVE=OFF", "-DKERNELS_TESTS=OFF",
                 "-DKERNELS_WIN64=OFF", "-DKERNELS_MEXA64=OFF")
CMAKE_TARGET = "catchment_package"
BUILD_TOOLS = "CMake 3.25 or newer, a C++17 compiler, pybind11 and this Python's headers " \
              "(on Debian: apt-get install cmake g++ pybind11-dev python3-dev)"
# Zip entries get a fixed time, so that one build's wheel is the same bytes as the next's.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def _project():
    with open(SOURCE / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _version():
    text = (SOURCE / "pkg" / "DESCRIPTION").read_text()
    match = re.search(r"^Version:\s*(\S+)", text, re.MULTILINE)
    if not match:
        raise RuntimeError("pkg/DESCRIPTION has no Version line")
    return match.group(1)


def _tag():
    if sys.implementation.name != "cpython":
        raise RuntimeError(f"the catchment wheel is built for CPython; this is {sys.implementation.name}")
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    abi = python + ("d" if sysconfig.get_config_var("Py_DEBUG") else "")
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{python}-{abi}-{platform}"


def _metadata(project):
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_version()}",
             f"Summary: {project['description']}", f"Requires-Python: {project['requires-python']}",
             f"License: {project['license']['text']}"]
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", ())]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f"Requires-Dist: {r}; extra == \"{extra}\"" for r in requirements]
    readme = (SOURCE / project["readme"]).read_text()
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme


def _dist_info(project):
    """{name: text} of the wheel's .dist-info folder, RECORD aside."""
    scripts = "".join(f"{name} = {target}\n" for name, target in project.get("scripts", {}).items())
    wheel = f"Wheel-Version: 1.0\nGenerator: {PACKAGE} cmake_wheel\nRoot-Is-Purelib: false\nTag: {_tag()}\n"
    return {"METADATA": _metadata(project), "WHEEL": wheel, "entry_points.txt": "[console_scripts]\n" + scripts,
            "LICENSE": (SOURCE / "LICENSE").read_text()}


def _dist_info_name():
    return f"{PACKAGE}-{_version()}.dist-info"


def _run(command):
    print("+ " + " ".join(command), flush=True)
    try:
        subprocess.run(command, check=True)
    except FileNotFoundError:
        raise SystemExit(f"building catchment needs {BUILD_TOOLS}; {command[0]} is not installed") from None
    except subprocess.CalledProcessError as e:
        raise SystemExit(f"building catchment failed in `{' '.join(command)}` (status {e.returncode}); "
                         f"it needs {BUILD_TOOLS}") from None


def _jobs():
    # CMake reads CMAKE_BUILD_PARALLEL_LEVEL itself when it is set.
    if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        return []
    return ["-j", str(len(os.sched_getaffinity(0)))]


def _defines(config_settings):
    """CMake settings from the front end's ``cmake.define.NAME=VALUE``
    (e.g. ``pip install -C cmake.define.KERNELS_MATH=exact .``)."""
    prefix = "cmake.define."
    return [f"-D{key[len(prefix):]}={value}" for key, value in (config_settings or {}).items()
            if key.startswith(prefix)]


def _build_package(build_dir, config_settings):
    """Configures and builds the package's target for this interpreter;
    returns the folder CMake assembled the package in."""
    _run(["cmake", "-S", str(SOURCE), "-B", str(build_dir), *CMAKE_OPTIONS, *_defines(config_settings),
          f"-DPython_EXECUTABLE={sys.executable}"])
    _run(["cmake", "--build", str(build_dir), "--target", CMAKE_TARGET, *_jobs()])
    package = build_dir / "python" / PACKAGE
    if not any(package.glob("_*" + sysconfig.get_config_var("EXT_SUFFIX"))):
        raise SystemExit(f"building catchment made no extension modules for {sys.executable} in {package}")
    return package


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def _write_wheel(path, files):
    """A wheel holding ``files`` {name in the wheel: bytes}, its RECORD last."""
    record_name = f"{_dist_info_name()}/RECORD"
    record = "".join(_record_line(name, data) for name, data in files.items()) + f"{record_name},,\n"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in [*files.items(), (record_name, record.encode())]:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = pathlib.Path(metadata_directory) / _dist_info_name()
    folder.mkdir(parents=True, exist_ok=True)
    for name, text in _dist_info(_project()).items():
        (folder / name).write_text(text)
    return folder.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    name = f"{PACKAGE}-{_version()}-{_tag()}.whl"
    with tempfile.TemporaryDirectory(prefix="catchment-wheel-") as tmp:
        package = _build_package(pathlib.Path(tmp) / "build", config_settings)
        files = {f"{PACKAGE}/{p.name}": p.read_bytes() for p in sorted(package.iterdir()) if p.is_file()}
        files.update({f"{_dist_info_name()}/{n}": t.encode() for n, t in _dist_info(project).items()})
        staged = pathlib.Path(tmp) / name
        _write_wheel(staged, files)
        os.makedirs(wheel_directory, exist_ok=True)
        shutil.move(staged, pathlib.Path(wheel_directory) / name)
    return name
