"""``python3 -m catchment`` and the ``catchment`` command."""

import sys

from ._requirements import INTERRUPTED, INTERRUPTED_LOADING, MISSING, missing_message


def main(argv=None):
    try:
        from .cli import main as run
    except KeyboardInterrupt:
        print(INTERRUPTED_LOADING, file=sys.stderr)
        return INTERRUPTED
    except ImportError as e:
        message = missing_message(e)
        if message is None:
            raise
        print(f"catchment: {message}", file=sys.stderr)
        return MISSING
    return run(argv)


# Guarded: Dask's worker processes import the main module again.
if __name__ == "__main__":
    sys.exit(main())
