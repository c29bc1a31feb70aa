"""Where KERNELS_LANES forces the lanes of kelvora's batches, the run
checks that its batches take them; forced to AVX2 on a processor without,
it stops with exit status 77, a skip. The same for KERNELS_FMA, the build
of our own exp and pow (a package with them): off takes the portable one,
on the fused one, a skip on a processor without FMA."""
import os

import pytest

SKIPPED = 77


def pytest_configure(config):
    wanted = os.environ.get("KERNELS_LANES")
    if not wanted:
        return
    from catchment import _models
    try:
        taken = _models.lanes()
    except ValueError as e:
        if wanted != "avx2":
            raise
        print(f"SKIPPED: {e}")
        pytest.exit(str(e), returncode=SKIPPED)
    assert taken == wanted, f"KERNELS_LANES={wanted}, but the batches take the {taken} lanes"


def pytest_sessionstart(session):
    wanted = os.environ.get("KERNELS_FMA")
    if not wanted:
        return
    from catchment import _build, _models
    if _build.MATH != "exact":
        return
    try:
        taken = _models.maths_path()
    except ValueError as e:
        if wanted != "on":
            raise
        print(f"SKIPPED: {e}")
        pytest.exit(str(e), returncode=SKIPPED)
    expected = {"off": "portable", "on": "fma"}[wanted]
    assert taken == expected, f"KERNELS_FMA={wanted}, but our exp and pow take the {taken} build"
