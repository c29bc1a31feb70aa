"""Ctrl-C and SIGTERM held back over the few steps where their exception
would be lost, and raised again once those steps are done.

A signal's handler runs in the main thread wherever that thread is, and
where it raises (KeyboardInterrupt, the command line's SIGTERM) inside a
ctypes callback or a Cython function that cannot pass an exception on,
the exception is printed and dropped, and the study goes on as if never
stopped: threadpoolctl walks the loaded libraries in a ctypes callback,
SciPy's Sobol engine fills its direction numbers in such a function. So
over those steps the handlers only note their signals.
"""

import contextlib
import signal
import threading

__all__ = ["held_back", "one_blas_thread"]

STOPPING_SIGNALS = (signal.SIGINT, signal.SIGTERM)


@contextlib.contextmanager
def held_back():
    """A block over which SIGINT and SIGTERM are only noted, and raised on
    leaving it (once each). Only the main thread runs handlers and may set
    them: elsewhere the block runs as it is."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    noted, previous = [], {}
    try:
        for s in STOPPING_SIGNALS:
            if signal.getsignal(s) is not None:  # None: set outside Python, left alone
                previous[s] = signal.signal(s, lambda signum, frame: noted.append(signum))
        yield
    finally:
        for s, handler in previous.items():
            signal.signal(s, handler)
    for s in dict.fromkeys(noted):
        signal.raise_signal(s)


def one_blas_thread():
    """A context manager in which the BLAS libraries run on one thread,
    restored to their own setting on leaving: CMA-ES's eigendecompositions
    are 14 x 14, and on BLAS threads of their own they take ten times
    longer and take cores from the members' threads."""
    from threadpoolctl import ThreadpoolController  # the searches' need alone

    with held_back():
        libraries = ThreadpoolController()
    return libraries.limit(limits=1, user_api="blas")
