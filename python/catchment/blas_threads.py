"""One BLAS thread for the searches' small linear algebra, set so that a
Ctrl-C or SIGTERM arriving meanwhile is never lost.

CMA-ES's eigendecompositions are 14 x 14: on BLAS threads of their own
they take ten times longer and take cores from the members' threads.

threadpoolctl finds the loaded BLAS libraries by walking them in a ctypes
callback, and ctypes prints and drops any exception raised inside one. A
signal whose handler raises (KeyboardInterrupt, the command line's
SIGTERM) and that lands in the walk would be dropped with it, and the
study would go on as if never stopped. So while the walk runs, the main
thread's handlers of those signals only note them, and the signals are
raised again once it has returned.
"""

import signal
import threading

from threadpoolctl import ThreadpoolController

__all__ = ["one_blas_thread"]

STOPPING_SIGNALS = (signal.SIGINT, signal.SIGTERM)


def one_blas_thread():
    """A context manager in which the BLAS libraries run on one thread,
    restored to their own setting on leaving."""
    return _libraries().limit(limits=1, user_api="blas")


def _libraries():
    """threadpoolctl's controller of the loaded libraries, found with the
    stopping signals held back (see above)."""
    # Only the main thread runs signal handlers, so only its walk can
    # swallow one, and only it may set them.
    if threading.current_thread() is not threading.main_thread():
        return ThreadpoolController()
    noted, previous = [], {}
    try:
        for s in STOPPING_SIGNALS:
            if signal.getsignal(s) is not None:  # None: set outside Python, left alone
                previous[s] = signal.signal(s, lambda signum, frame: noted.append(signum))
        controller = ThreadpoolController()
    finally:
        for s, handler in previous.items():
            signal.signal(s, handler)
    for s in dict.fromkeys(noted):
        signal.raise_signal(s)
    return controller
