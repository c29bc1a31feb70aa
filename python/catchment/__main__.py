"""``python3 -m catchment`` and the ``catchment`` command."""

import sys

from ._requirements import MISSING, missing_message


def main(argv=None):
    try:
        from .cli import main as run
    except KeyboardInterrupt:  # Ctrl-C while the libraries load: before any work
        print("catchment: interrupted; nothing written from the unfinished work", file=sys.stderr)
        return 130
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
