"""The three kernels on NumPy arrays, with the conventions of the MEX functions.

Each function runs the kernel's own gateway through our host adapter: the
inputs, results, console lines, warnings and errors are those of the MEX
function of the same name. Arrays map to host arrays as follows:

* a 2-D array of shape (m, n) is an m x n matrix; a 1-D array of n values
  is a 1 x n row (as ``1:N`` is in a script); a scalar is 1 x 1; an array
  of three or more dimensions is m x (the product of the others).
* float64 arrays that are F-contiguous (every 1-D contiguous array is) are
  borrowed: the kernel reads them in place, without a copy. Other float64
  arrays are copied once into column-major order.
* Python numbers, lists and tuples are doubles, as numbers typed in a script
  are. A NumPy array of any other type keeps its class, so ``int32``,
  ``float32`` (single), ``bool`` (logical), complex and ``str`` inputs are
  refused with the kernel's ``<kernel>:class`` error. SciPy sparse matrices
  are sparse doubles. ``None`` is an empty 0 x 0 double.
* a dict (or a dataclass instance) with string keys is a 1 x 1 structure
  whose fields are converted by the same rules.

Results are F-ordered float64 arrays of exactly the MEX shapes (a 4N x 1
column has shape (4N, 1)); they own their memory and are not copies of
anything. The kernel runs with the GIL released, so calls on several threads
run at once.

Text a kernel prints goes to ``sys.stdout``, each repeated line once with
its count (``uzk = 2.000000 (160 times)``; the MEX function prints every
one). A host warning becomes a Python
warning of class :class:`KernelWarning`, and a host error a
:class:`KernelError`; both carry the kernel's identifier
(``kelvora:deficiency``, ``varnhal:minstep``...) and its message.
"""

import dataclasses
import sys
import warnings

import numpy as np

from . import _kelvora, _ombrith, _varnhal

__all__ = ["KernelError", "KernelWarning", "condensed", "kelvora", "ombrith", "varnhal"]


class KernelError(Exception):
    """An error a kernel raised; ``identifier`` is e.g. ``"kelvora:size"``."""

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier
        self.message = message

    def __reduce__(self):
        # Crosses process boundaries (thread and Dask workers) intact.
        return (type(self), (self.identifier, self.message))


class KernelWarning(UserWarning):
    """A warning a kernel issued; ``identifier`` is e.g. ``"varnhal:minstep"``."""

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier
        self.message = message

    def __reduce__(self):
        return (type(self), (self.identifier, self.message))


_CLASS_NAMES = {
    "f4": "single", "f2": "half", "i1": "int8", "i2": "int16", "i4": "int32", "i8": "int64",
    "u1": "uint8", "u2": "uint16", "u4": "uint32", "u8": "uint64", "b1": "logical",
}


def _dims(shape):
    if len(shape) == 0:
        return 1, 1
    if len(shape) == 1:
        return 1, shape[0]
    return shape[0], int(np.prod(shape[1:], dtype=np.int64))


def _is_sparse(obj):
    sparse = sys.modules.get("scipy.sparse")
    return sparse is not None and sparse.issparse(obj)


def host_descriptor(obj):
    """How ``obj`` is handed to a gateway (see the module's rules).

    Returns ``("double", rows, cols, array, complex, sparse)``,
    ``("other", class_name, rows, cols)`` or ``("struct", [(name, ...)])``,
    where ``array`` is a float64, F-contiguous array that the kernel reads in
    place (``None`` when its values are never read).
    """
    if isinstance(obj, dict):
        fields = []
        for name, value in obj.items():
            if not isinstance(name, str):
                raise TypeError(f"structure field names must be strings; found {name!r}")
            fields.append((name, host_descriptor(value)))
        return ("struct", fields)
    if dataclasses.is_dataclass(obj) and not isinstance(obj, type):
        return host_descriptor({f.name: getattr(obj, f.name) for f in dataclasses.fields(obj)})
    if obj is None:
        return ("double", 0, 0, None, False, False)
    if _is_sparse(obj):
        rows, cols = obj.shape
        return ("double", rows, cols, None, bool(np.iscomplexobj(obj.data)), True)
    if isinstance(obj, str):
        return ("other", "char", 1 if obj else 0, len(obj))

    explicit = isinstance(obj, (np.ndarray, np.generic))
    a = np.asarray(obj)
    if not explicit and a.dtype.kind in "iu":
        a = a.astype(np.float64)  # numbers typed in Python are doubles
    rows, cols = _dims(a.shape)
    kind = a.dtype.kind
    if kind == "f" and a.dtype.itemsize == 8:
        # A no-op (no copy) for a native, F-contiguous array.
        a = np.asarray(a, dtype=np.float64, order="F")
        if a.ndim > 1 and not a.flags.f_contiguous:
            a = np.asfortranarray(a)
        return ("double", rows, cols, a.reshape(-1, order="F") if a.ndim != 1 else a, False, False)
    if kind == "c":
        if a.dtype.itemsize == 16:
            return ("double", rows, cols, None, True, False)
        return ("other", "single", rows, cols)
    if kind in "US":
        return ("other", "char", rows, cols)
    name = _CLASS_NAMES.get(f"{kind}{a.dtype.itemsize}")
    if name is None:
        name = "cell" if kind == "O" else str(a.dtype)
    return ("other", name, rows, cols)


MODULES = {"kelvora": _kelvora, "ombrith": _ombrith, "varnhal": _varnhal}


def call_quietly(kernel, args, nargout):
    """Runs a kernel without printing or warning, for callers that gather
    many calls (ensembles, calibration).

    Returns (results, console, issued, error): the list of max(nargout, 1)
    result arrays (None where the call failed), the text the kernel printed,
    a list of KernelWarning, and a KernelError or None.
    """
    results, console, issued, error, _ = MODULES[kernel].call(int(nargout), [host_descriptor(a) for a in args])
    console = console.decode("utf-8", "replace")
    issued = [KernelWarning(identifier, message) for identifier, message in issued]
    return results, console, issued, (KernelError(*error) if error is not None else None)


def call_many_quietly(kernel, members, nargout, threads):
    """Many independent calls of a kernel on ``threads`` threads, the GIL
    released once for them all: ``members`` a list of argument tuples.
    Returns a list of what :func:`call_quietly` returns, in member order;
    each call is exactly the one :func:`call_quietly` makes."""
    memo = {}

    def descriptor(obj):
        # Shared inputs (the forcing of every member) are converted once.
        key = id(obj)
        if key not in memo:
            memo[key] = (obj, host_descriptor(obj))
        return memo[key][1]

    described = [[descriptor(a) for a in args] for args in members]
    out = []
    for results, console, issued, error, _ in MODULES[kernel].call_many(int(nargout), described, int(threads)):
        out.append((results, console.decode("utf-8", "replace"),
                    [KernelWarning(identifier, message) for identifier, message in issued],
                    KernelError(*error) if error is not None else None))
    return out


def condensed(text):
    """Console text with each repeated line shown once, with its count:
    kelvora prints its rate warning once a sub-step, tens of thousands of
    identical lines over a long record, which would bury everything else.
    Lines keep the order of their first appearance."""
    counts = {}
    for line in text.splitlines():
        counts[line] = counts.get(line, 0) + 1
    return "".join(f"{line} ({n} times)\n" if n > 1 else f"{line}\n" for line, n in counts.items())


def _run(kernel, args, nargout):
    results, console, issued, error = call_quietly(kernel, args, nargout)
    if console:
        sys.stdout.write(condensed(console))
    if error is not None:
        raise error
    for w in issued:
        warnings.warn(w, stacklevel=3)
    if max(int(nargout), 1) == 1:
        return results[0]
    return tuple(results)


def kelvora(*args, nargout=3):
    """Continuous soil-moisture accounting of one catchment, 4 sub-steps a day.

    ``quick, daily, base = kelvora(days, contents, params, forcing)``

    Runs N days of four sub-steps of 0.25 day from the initial store
    contents. All depths are in one unit of your choice (mm here
    throughout); rates are fractions per day.

    Arguments (float64 arrays; see the module for how arrays map):
        days: any array with N columns, e.g. ``np.ones((1, N))`` or
            ``np.arange(1.0, N + 1)``; only its column count N is used.
        contents: 6 initial contents, shape (6,) or (1, 6), mm:
            ``[uztwc, uzfwc, lztwc, lzfsc, lzfpc, adimc]``, the upper-zone
            tension and free water, the lower-zone tension, supplementary
            free and primary free water, and the tension water of the
            additional impervious area. Its column count c (at least 6 is
            used) sizes ``daily``.
        params: 13 values, shape (13,):
            uztwm (mm), uzfwm (mm), uzk (1/day), pctim (-), adimp (-),
            zperc (-), rexp (-), lztwm (mm), lzfsm (mm), lzfpm (mm),
            lzsk (1/day), lzpk (1/day), pfree (-).
        forcing: N x 5, shape (N, 5), best F-ordered (borrowed without a
            copy): column 0 the day's evapotranspiration demand (mm/day, a
            quarter of it applied in each sub-step), columns 1 to 4 the
            precipitation of sub-steps 1 to 4 (mm per sub-step).
        nargout: the number of results requested, as in a script (at most
            3); 0 or 1 returns ``quick`` alone.

    Returns:
        quick: shape (4N, 1), quick flow of every sub-step (mm per
            sub-step); sub-step k of day d (from 1) is row 4(d-1)+k-1.
        daily: shape (N*c, 1), the end-of-day contents, an N x 6 matrix in
            column-major order: ``daily[:6*N, 0].reshape(6, N).T`` has one
            row a day in the order of ``contents`` (mm).
        base: shape (4N, 1), channel baseflow of every sub-step, as quick.

    Prints ``uzk = ...`` (and ``lzpk``, ``lzsk``) on every sub-step when a
    depletion rate exceeds 1.

    Raises:
        KernelError: ``kelvora:nargin`` (fewer than 4 inputs),
            ``kelvora:nargout`` (more than 3 results), ``kelvora:class`` (an
            input not a real full double array), ``kelvora:size`` (too few
            values), ``kelvora:toolarge`` (4N or N*c beyond 2147483647),
            ``kelvora:deficiency`` (the lower zone held more than its
            capacities; three diagnostic lines are printed first).
    """
    return _run("kelvora", args, nargout)


def ombrith(*args, nargout=2):
    """Routes a sub-step series through three linear reservoirs in series.

    ``routed, final = ombrith(days, inflow, contents, coefficients)``

    In every sub-step a reservoir with content S, inflow I and coefficient k
    keeps (1 - k)(I + S) and releases k(I + S); reservoir 1 takes the inflow
    and the outflow of reservoir 3 is the routed series.

    Arguments (float64 arrays):
        days: any array with N columns; only its column count N is used.
        inflow: 4N values (mm per sub-step), four sub-steps a day in the
            layout of kelvora's ``quick`` and ``base``, e.g. shape (4N, 1).
        contents: 3 initial contents ``[S1, S2, S3]`` (mm), shape (3,).
        coefficients: 3 release shares ``[k1, k2, k3]`` per sub-step (-),
            usually in [0, 1); not checked.
        nargout: results requested (at most 2); 0 or 1 returns ``routed``.

    Returns:
        routed: shape (4N, 1), outflow of reservoir 3 (mm per sub-step).
        final: shape (3, 1), contents after the last sub-step (mm).

    Raises:
        KernelError: ``ombrith:nargin``, ``ombrith:nargout``,
            ``ombrith:class``, ``ombrith:size`` (inflow shorter than 4N,
            contents or coefficients with fewer than 3 values),
            ``ombrith:toolarge`` (4N beyond 2147483647).
    """
    return _run("ombrith", args, nargout)


def varnhal(*args, nargout=1):
    """Four-store catchment model as ODEs, integrated by adaptive Heun steps.

    ``states = varnhal(times, initial, model, options)``

    Carries the state ``[Si, Su, Sf, Ss, Qcum]`` (interception, unsaturated
    zone, fast and slow stores, cumulative outflow; mm) through the output
    times. Each output interval is integrated on its own with its own
    constant forcing. Times and steps are on one axis (days here).

    Arguments:
        times: 1 x n output times (days), e.g. ``np.arange(n, dtype=float)``.
        initial: 5 x 1 initial state, shape (5, 1) (mm); a shape (5,) row
            is refused with ``varnhal:state``, as a row is in a script.
        model: dict of float64 arrays or numbers:
            ``P`` and ``Ep`` precipitation and potential evaporation rates
            (mm/day), at least n-1 values each, interval i uses element i;
            ``Imax`` interception capacity (mm, <= 0 switches it off),
            ``Sumax`` unsaturated-zone capacity (mm), ``Qsmax`` largest
            percolation rate (mm/day), ``aE``, ``aF``, ``aS`` threshold
            shapes (-), ``Kf``, ``Ks`` residence times of the fast and slow
            stores (days).
        options: dict of step control: ``InitialStep``, ``MaxStep``,
            ``MinStep`` (days), ``RelTol`` (-), ``AbsTol`` (5 values, mm),
            ``Order`` (-).
        nargout: results requested (at most 1).

    Returns:
        states: shape (5, n): column i is the state at ``times[i]``.

    Warns:
        KernelWarning: ``varnhal:minstep`` when trial steps failing the
            tolerances were accepted at the shortest step allowed.

    Raises:
        KernelError: ``varnhal:nargin``, ``varnhal:nargout``,
            ``varnhal:class``, ``varnhal:size``, ``varnhal:state``,
            ``varnhal:toolarge``, ``varnhal:model`` (a model field missing,
            not real double, or too short), ``varnhal:options``,
            ``varnhal:stalled`` (time stopped advancing).
    """
    return _run("varnhal", args, nargout)
