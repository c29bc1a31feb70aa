"""Where KERNELS_LANES forces the lanes of kelvora's batches, the run
checks that its batches take them; forced to AVX2 on a processor without,
it stops with exit status 77, a skip."""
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
