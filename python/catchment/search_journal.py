"""A calibration's objective calls kept on disk, so that a stopped search
can go on.

Every search here is a function of its seed and of the values the
objective returns: given the same values it asks for the same points,
whatever the threads. So a search need not be stopped and restored part
by part: its journal holds each call's points (by their SHA-256) and the
values they got, and a resumed search runs again from the start, each
call whose points the journal holds answered from it without a model
run, until it reaches the calls the stopped run never made. It ends where
a search never stopped ends, bit for bit, for every method alike. (On
another machine a search whose path depends on the processor, CMA-ES's,
may ask for other points than the journal holds from some call on; from
there it runs live: a sound search, not the stopped one's bits.)

The journal is written as a checkpoint (:mod:`catchment.checkpoint`:
whole or not at all) every ``every`` seconds of live calls, and once more
when the search ends, early or not; it records what the settings and data
were, and a run with other ones is refused.
"""

import hashlib
import os
import threading
import time

import numpy as np

from . import checkpoint

__all__ = ["Journal"]


def _key(points):
    digest = hashlib.sha256(np.asarray(points.shape, dtype=np.int64).tobytes())
    digest.update(np.ascontiguousarray(points, dtype=np.float64).tobytes())
    return digest.digest()


class Journal:
    """The calls of one search: ``answer`` before a model run, ``record``
    after it. Both may be called from several threads at once.

    ``path`` None keeps nothing (every call is run). With ``resume`` and a
    checkpoint at ``path``, its calls are answered from it (a
    CheckpointError when it was written with another ``fingerprint``)."""

    def __init__(self, path, fingerprint, resume=False, every=30.0):
        self.path, self.fingerprint, self.every = path, fingerprint, float(every)
        self.calls = {}          # key: (values, warned, over_budget), the checkpoint's and this run's
        self.loaded = {}         # the checkpoint's alone, which answer a resumed search
        self.seconds_before = 0.0
        self.missing = False     # resumed with no checkpoint there: started afresh
        self._lock = threading.Lock()
        self._saving = threading.Lock()  # one save at a time; a call that finds one under way leaves it
        self._saved = time.monotonic()
        self._start = time.monotonic()
        self._unsaved = False
        if path and resume:
            self._load()

    def _load(self):
        if not os.path.exists(self.path):
            self.missing = True
            return
        arrays, found = checkpoint.load(self.path)
        checkpoint.check_settings(self.path, found, self.fingerprint)
        try:
            keys, sizes, values = arrays["keys"], arrays["sizes"], arrays["values"]
            warned, over = arrays["warned"], arrays["over_budget"]
            ends = np.cumsum(sizes)
            if keys.shape != (sizes.size, 32) or values.size != (ends[-1] if sizes.size else 0):
                raise ValueError("its arrays do not agree")
            for k in range(sizes.size):
                self.loaded[keys[k].tobytes()] = (values[ends[k] - sizes[k]:ends[k]].copy(), int(warned[k]),
                                                  int(over[k]))
            self.seconds_before = float(arrays["seconds"])
        except (KeyError, ValueError, IndexError) as e:
            raise checkpoint.CheckpointError(f"{self.path} is not a calibration's checkpoint ({e}); remove it to "
                                             f"start afresh") from None
        self.calls.update(self.loaded)

    @property
    def replayable(self):
        """The runs the checkpoint held."""
        return sum(values.size for values, _, _ in self.loaded.values())

    def answer(self, points):
        """(values, warned, over_budget) of the stopped run's call with
        these points, or None."""
        if not self.loaded:
            return None
        found = self.loaded.get(_key(points))  # not changed after loading
        return None if found is None else (found[0].copy(), found[1], found[2])

    def record(self, points, values, warned, over_budget):
        if not self.path:
            return
        key = _key(points)
        with self._lock:
            self.calls[key] = (np.array(values, dtype=np.float64), int(warned), int(over_budget))
            self._unsaved = True
            due = time.monotonic() - self._saved >= self.every
        if due:
            self.save()

    # The journal is saved when the search it keeps ends, early or not: a
    # stopped search goes on from its last call, a finished one is replayed
    # whole if its results were not written.
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.save()
        return False

    def seconds(self):
        """The search's wall time, the stopped runs' included."""
        return self.seconds_before + (time.monotonic() - self._start)

    def save(self):
        """Writes the calls so far (nothing without a path or new calls)."""
        if not self.path or not self._saving.acquire(blocking=False):
            return
        try:
            self._write()
        finally:
            self._saving.release()

    def _write(self):
        with self._lock:
            if not self._unsaved:
                return
            items = list(self.calls.items())
            self._unsaved = False
            self._saved = time.monotonic()
        sizes = np.array([v.size for _, (v, _, _) in items], dtype=np.int64)
        arrays = {
            "keys": np.frombuffer(b"".join(k for k, _ in items), dtype=np.uint8).reshape(len(items), 32),
            "sizes": sizes,
            "values": np.concatenate([v for _, (v, _, _) in items]) if items else np.empty(0),
            "warned": np.array([w for _, (_, w, _) in items], dtype=np.int64),
            "over_budget": np.array([o for _, (_, _, o) in items], dtype=np.int64),
            "seconds": np.array(self.seconds()),
        }
        checkpoint.save(self.path, arrays, self.fingerprint)
