"""Where KERNELS_LANES forces the lanes of kelvora's batches, the run
checks that its batches take them; forced to AVX2 on a processor without,
it stops with exit status 77, a skip. The same for KERNELS_FMA, the build
of our own exp and pow (a package with them): off takes the portable one,
on the fused one, a skip on a processor without FMA."""
import os

import pytest

SKIPPED = 77


def _check_forced(setting, unavailable, taken_of, expected):
    """The path the setting forces is the one taken; a path the processor
    lacks (the setting's value ``unavailable``) ends the run as a skip."""
    wanted = os.environ.get(setting)
    if not wanted:
        return
    try:
        taken = taken_of()
    except ValueError as e:
        if wanted != unavailable:
            raise
        print(f"SKIPPED: {e}")
        pytest.exit(str(e), returncode=SKIPPED)
    assert taken == expected(wanted), f"{setting}={wanted}, but the run takes the {taken} path"


def pytest_configure(config):
    if not (os.environ.get("KERNELS_LANES") or os.environ.get("KERNELS_FMA")):
        return
    from catchment import _build, _models
    _check_forced("KERNELS_LANES", "avx2", _models.lanes, lambda wanted: wanted)
    if _build.MATH == "exact":
        _check_forced("KERNELS_FMA", "on", _models.maths_path, {"off": "portable", "on": "fma"}.get)
