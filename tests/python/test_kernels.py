"""The kernels from Python against the MEX files in Octave: the same results,
console, warnings, errors; inputs borrowed, left unchanged; the GIL free."""

import threading
import time
import warnings

import numpy as np
import pytest

import catchment
from catchment import KernelError, KernelWarning, kernels
from helpers import (CONTENTS, PARAMS, VARNHAL_MODEL, VARNHAL_OPTIONS, arg, bits, octave_calls,
                     python_value)


def kelvora_forcing(n, seed=3):
    rng = np.random.Generator(np.random.PCG64(seed))
    f = np.empty((n, 5), order="F")
    f[:, 0] = 1 + 3 * rng.random(n)
    f[:, 1:] = rng.exponential(3.0, (n, 4)) * (rng.random((n, 4)) < 0.4)
    return f


def varnhal_args(n, model=None, options=None):
    rng = np.random.Generator(np.random.PCG64(5))
    m = {name: arg(v) for name, v in (model or VARNHAL_MODEL).items()}
    m["P"] = arg(rng.exponential(4.0, n - 1) * (rng.random(n - 1) < 0.5))
    m["Ep"] = arg(np.full(n - 1, 2.0))
    o = {name: arg(v) for name, v in (options or VARNHAL_OPTIONS).items()}
    o["AbsTol"] = arg(np.full((5, 1), 1e-6))
    return [arg(np.arange(n)), arg(np.array([[0.5], [120.0], [3.0], [40.0], [0.0]])), ("struct", m), ("struct", o)]


def python_call(kernel, args, nargout):
    """What the Python function gives: (outputs, error, console, warnings)."""
    import contextlib
    import io

    out = io.StringIO()
    with contextlib.redirect_stdout(out), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            r = getattr(catchment, kernel)(*[python_value(a) for a in args], nargout=nargout)
        except KernelError as e:
            return None, (e.identifier, e.message), out.getvalue(), caught
    outputs = [r] if max(nargout, 1) == 1 else list(r)
    return outputs, None, out.getvalue(), caught


N = 40
F = kelvora_forcing(N)
INFLOW = np.abs(np.sin(np.arange(4 * N))) * 3

# Calls both hosts make; errors among them compare identifier and message.
CASES = [
    ("kelvora", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS), arg(PARAMS), arg(F)], 3),
    ("kelvora wider contents", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS + [0, 0]), arg(PARAMS), arg(F)], 2),
    ("kelvora rate above 1", "kelvora", [arg(np.ones((1, 3))), arg(CONTENTS), arg(PARAMS[:2] + [1.25] + PARAMS[3:]), arg(F[:3])], 1),
    ("kelvora deficiency", "kelvora", [arg(np.ones((1, 3))), arg([50, 0, 120, 30, 110, 50]), arg(PARAMS), arg(F[:3])], 3),
    ("kelvora three inputs", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS), arg(PARAMS)], 1),
    ("kelvora four results", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS), arg(PARAMS), arg(F)], 4),
    ("kelvora char days", "kelvora", [arg(np.ones((1, N)), "char"), arg(CONTENTS), arg(PARAMS), arg(F)], 1),
    ("kelvora single contents", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS, "single"), arg(PARAMS), arg(F)], 1),
    ("kelvora complex params", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS), arg(PARAMS, "complex"), arg(F)], 1),
    ("kelvora sparse forcing", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS), arg(PARAMS), arg(F, "sparse")], 1),
    ("kelvora int32 contents", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS, "int32"), arg(PARAMS), arg(F)], 1),
    ("kelvora logical contents", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS, "logical"), arg(PARAMS), arg(F)], 1),
    ("kelvora five contents", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS[:5]), arg(PARAMS), arg(F)], 1),
    ("kelvora twelve params", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS), arg(PARAMS[:12]), arg(F)], 1),
    ("kelvora short forcing", "kelvora", [arg(np.ones((1, N))), arg(CONTENTS), arg(PARAMS), arg(F[:-1])], 1),
    ("kelvora struct days", "kelvora", [("struct", {"a": arg(1)}), arg(CONTENTS), arg(PARAMS), arg(F)], 1),
    ("ombrith", "ombrith", [arg(np.ones((1, N))), arg(INFLOW), arg([1, 2, 3]), arg([0.5, 0.4, 0.3])], 2),
    ("ombrith short inflow", "ombrith", [arg(np.ones((1, N))), arg(INFLOW[:-1]), arg([1, 2, 3]), arg([0.5, 0.4, 0.3])], 1),
    ("ombrith two contents", "ombrith", [arg(np.ones((1, N))), arg(INFLOW), arg([1, 2]), arg([0.5, 0.4, 0.3])], 1),
    ("ombrith three results", "ombrith", [arg(np.ones((1, N))), arg(INFLOW), arg([1, 2, 3]), arg([0.5, 0.4, 0.3])], 3),
    ("varnhal", "varnhal", varnhal_args(30), 1),
    ("varnhal minstep", "varnhal", varnhal_args(30, options=dict(VARNHAL_OPTIONS, MinStep=0.05, MaxStep=0.05, RelTol=1e-12)), 1),
    ("varnhal three inputs", "varnhal", varnhal_args(30)[:3], 1),
    ("varnhal two results", "varnhal", varnhal_args(30), 2),
    ("varnhal row state", "varnhal", [varnhal_args(30)[0], arg([0.5, 120, 3, 40, 0])] + varnhal_args(30)[2:], 1),
    ("varnhal no Ks", "varnhal", varnhal_args(30)[:2] + [("struct", {k: v for k, v in varnhal_args(30)[2][1].items() if k != "Ks"}),
                                        varnhal_args(30)[3]], 1),
    ("varnhal single Kf", "varnhal", varnhal_args(30)[:2] + [("struct", dict(varnhal_args(30)[2][1], Kf=arg(3, "single"))),
                                        varnhal_args(30)[3]], 1),
    ("varnhal four AbsTol", "varnhal", varnhal_args(30)[:3] + [("struct", dict(varnhal_args(30)[3][1], AbsTol=arg([1e-6] * 4)))], 1),
    ("varnhal stalled", "varnhal", varnhal_args(30)[:3] + [("struct", dict(varnhal_args(30)[3][1], InitialStep=arg(0),
                                                        MinStep=arg(0)))], 1),
    ("varnhal number model", "varnhal", [varnhal_args(30)[0], varnhal_args(30)[1], arg(1), varnhal_args(30)[3]], 1),
]


@pytest.fixture(scope="module")
def octave_results():
    return octave_calls([c[1:] for c in CASES])


@pytest.mark.parametrize("case", range(len(CASES)), ids=[c[0] for c in CASES])
def test_same_as_the_mex_function(case, octave_results):
    name, kernel, args, nargout = CASES[case]
    outputs, error, console, caught = python_call(kernel, args, nargout)
    expected_outputs, expected_error, expected_console = octave_results[case]
    if expected_error is not None:
        # Octave puts the MEX file's name before a message it raises.
        identifier, message = expected_error
        assert message.startswith(f"{kernel}: ")
        expected_error = (identifier, message[len(kernel) + 2:])
    assert error == expected_error
    # The MEX function prints every line; through Python a repeated line is shown once with its count.
    assert console == kernels.condensed(expected_console)
    if expected_error is None:
        assert len(outputs) == len(expected_outputs)
        for got, want in zip(outputs, expected_outputs):
            assert got.shape == want.shape
            assert np.array_equal(bits(got), bits(want))
    # Octave prints its warnings on stderr; ours are Python warnings.
    kernel_warnings = [w.message for w in caught if issubclass(w.category, KernelWarning)]
    if name == "varnhal minstep":
        assert [w.identifier for w in kernel_warnings] == ["varnhal:minstep"]
        assert "accepted" in kernel_warnings[0].message
    else:
        assert kernel_warnings == []


def test_the_cases_cover_every_kind_of_outcome(octave_results):
    errors = {e[0] for _, e, _ in octave_results if e}
    assert {"kelvora:nargin", "kelvora:nargout", "kelvora:class", "kelvora:size", "kelvora:deficiency",
            "ombrith:size", "ombrith:nargout", "varnhal:nargin", "varnhal:nargout", "varnhal:state",
            "varnhal:model", "varnhal:options", "varnhal:stalled", "varnhal:class"} <= errors
    assert any(c.startswith("uzk = ") for _, _, c in octave_results)


def test_errors_and_warnings_carry_identifier_and_message():
    with pytest.raises(KernelError) as e:
        catchment.kelvora(1, 2, 3)
    assert e.value.identifier == "kelvora:nargin"
    assert str(e.value) == e.value.message == "expected 4 inputs (days, initial contents, parameters, forcing); found 3."
    assert isinstance(e.value, Exception) and not isinstance(e.value, ValueError)
    w = KernelWarning("varnhal:minstep", "text")
    assert isinstance(w, Warning) and w.identifier == "varnhal:minstep"
    import pickle

    again = pickle.loads(pickle.dumps(e.value))
    assert (again.identifier, again.message) == (e.value.identifier, e.value.message)


def test_too_large_counts_are_refused_without_allocating():
    # 2^29 columns of no rows: 4N is beyond 32 bits, and no memory is needed.
    with pytest.raises(KernelError) as e:
        catchment.kelvora(np.empty((0, 1 << 29)), CONTENTS, PARAMS, np.empty((0, 0)))
    assert e.value.identifier == "kelvora:toolarge"
    with pytest.raises(KernelError) as e:
        catchment.ombrith(np.empty((0, 1 << 29)), [], [0, 0, 0], [0.5, 0.5, 0.5])
    assert e.value.identifier == "ombrith:toolarge"


def test_results_have_the_mex_shapes_and_nargout_picks_them():
    quick, daily, base = catchment.kelvora(np.ones((1, N)), CONTENTS, PARAMS, F)
    assert quick.shape == base.shape == (4 * N, 1) and daily.shape == (6 * N, 1)
    assert quick.flags.f_contiguous and quick.flags.writeable
    only = catchment.kelvora(np.ones((1, N)), CONTENTS, PARAMS, F, nargout=1)
    assert np.array_equal(bits(only), bits(quick))
    zero = catchment.kelvora(np.ones((1, N)), CONTENTS, PARAMS, F, nargout=0)
    assert np.array_equal(bits(zero), bits(quick))
    states = catchment.varnhal(*[python_value(a) for a in varnhal_args(12)])
    assert states.shape == (5, 12)
    empty = catchment.varnhal(np.empty((1, 0)), *[python_value(a) for a in varnhal_args(12)[1:]])
    assert empty.shape == (5, 0)


@pytest.mark.parametrize("make, borrowed", [
    (lambda a: np.asfortranarray(a), True),
    (lambda a: a.ravel(), True),                                 # 1-D contiguous
    (lambda a: np.asfortranarray(a)[:, :3], True),               # leading columns of an F array
    (lambda a: np.ascontiguousarray(a), False),                  # C order: one copy
    (lambda a: np.asfortranarray(np.repeat(a, 2, axis=1))[:, ::2], False),  # strided
    (lambda a: a.astype(">f8"), False),                          # other byte order
])
def test_float64_inputs_are_borrowed_in_place(make, borrowed):
    a = make(np.arange(20.0).reshape(4, 5))
    descriptor = kernels.host_descriptor(a)
    address = kernels._kelvora.input_address(descriptor)
    assert (address == a.__array_interface__["data"][0]) == borrowed
    kind, rows, cols, values = descriptor[:4]
    assert (rows, cols) == ((1, a.size) if a.ndim == 1 else a.shape)
    assert np.array_equal(values.reshape((rows, cols), order="F"), a.reshape(rows, cols))


def test_borrowed_inputs_give_the_results_of_copies_and_stay_unchanged():
    arrays = [np.ones((1, N)), np.array(CONTENTS, float), np.array(PARAMS, float), F]
    before = [a.copy() for a in arrays]
    borrowed = catchment.kelvora(*arrays)
    copied = catchment.kelvora(*[np.ascontiguousarray(a.copy()) for a in arrays])
    for x, y in zip(borrowed, copied):
        assert np.array_equal(bits(x), bits(y))
    for a, b in zip(arrays, before):
        assert np.array_equal(bits(a), bits(b))
    # A read-only input is fine: the kernels only read.
    frozen = F.copy(order="F")
    frozen.setflags(write=False)
    assert np.array_equal(bits(catchment.kelvora(np.ones((1, N)), CONTENTS, PARAMS, frozen)[0]), bits(borrowed[0]))


@pytest.mark.parametrize("value, expected", [
    (3, ("double", 1, 1)),
    ([1, 2, 3], ("double", 1, 3)),
    (np.zeros((2, 3, 4)), ("double", 2, 12)),
    (None, ("double", 0, 0)),
    ("text", ("other", "char", 1, 4)),
    (np.int64(3), ("other", "int64", 1, 1)),
    (np.zeros(3, np.uint8), ("other", "uint8", 1, 3)),
    (np.zeros(2, np.complex64), ("other", "single", 1, 2)),
    (np.array([object()]), ("other", "cell", 1, 1)),
])
def test_how_python_values_map_to_host_arrays(value, expected):
    assert kernels.host_descriptor(value)[: len(expected)] == expected


def test_the_kernel_runs_without_the_gil():
    # A long call on a thread; this thread keeps running Python meanwhile,
    # which it could not if the call held the GIL.
    args = [python_value(a) for a in varnhal_args(4000, options=dict(VARNHAL_OPTIONS, RelTol=1e-9))]
    started = threading.Event()
    result = {}

    def work():
        started.set()
        result["states"] = catchment.varnhal(*args)

    t = threading.Thread(target=work)
    t.start()
    started.wait()
    ticks = 0
    while t.is_alive():
        ticks += 1
        time.sleep(0.001)
    t.join()
    assert result["states"].shape == (5, 4000)
    assert ticks >= 10


def test_calls_on_many_threads_at_once_equal_single_calls():
    import concurrent.futures

    forcings = [kelvora_forcing(200, seed=s) for s in range(24)]
    alone = [catchment.kelvora(np.ones((1, 200)), CONTENTS, PARAMS, f) for f in forcings]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        together = list(pool.map(lambda f: catchment.kelvora(np.ones((1, 200)), CONTENTS, PARAMS, f), forcings * 3))
    for k, r in enumerate(together):
        for x, y in zip(r, alone[k % 24]):
            assert np.array_equal(bits(x), bits(y))


def test_repeated_console_lines_are_counted_once(capsys):
    """kelvora's rate warning comes once a sub-step: a year is 1460 lines
    through the MEX function, one line with its count through Python; the
    results are the same."""
    days = 365
    forcing = np.tile(F, (1, days // N + 1))[:, :days]
    params = PARAMS[:2] + [1.25] + PARAMS[3:5] + [40, 2, 120, 30, 100, 0.1, 1.5, 0.2]
    catchment.kelvora(np.ones((1, days)), CONTENTS, params, forcing, nargout=3)
    assert capsys.readouterr().out == "uzk = 1.250000 (1460 times)\nlzpk = 1.500000 (1460 times)\n"
    table = [("", ""), ("a\n", "a\n"), ("a\nb\na\na\n", "a (3 times)\nb\n"), ("x\ny\n", "x\ny\n")]
    for text, shown in table:
        assert kernels.condensed(text) == shown
