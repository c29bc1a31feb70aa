"""Ensembles: every member bit for bit its single call, whatever the thread
count; refused members kept apart; many basins at once."""

import warnings

import numpy as np
import pytest

import catchment
from catchment import KernelError, KernelWarning, ensemble, models
from catchment.data import kelvora_forcing
from catchment.synthetic import synthetic_climate
from helpers import CONTENTS, PARAMS, VARNHAL_MODEL, VARNHAL_OPTIONS, bits

_, P, EP = synthetic_climate(2)
N = P.shape[0]
FORCING = kelvora_forcing(P, EP)


def draws(model, count, seed=11):
    m = models.get_model(model)
    low = np.array([p.low for p in m.parameters])
    high = np.array([p.high for p in m.parameters])
    return low + (high - low) * np.random.Generator(np.random.PCG64(seed)).random((count, low.size))


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_kernel_ensembles_equal_single_calls(threads):
    params = np.array(PARAMS) * (1 + 0.2 * np.random.Generator(np.random.PCG64(1)).random((20, 13)))
    run = ensemble.kelvora(params, CONTENTS, FORCING, threads=threads)
    assert run["quick"].shape == (20, 4 * N) and run["daily"].shape == (20, N, 6)
    for i in (0, 7, 19):
        q, d, b = catchment.kelvora(np.ones((1, N)), CONTENTS, params[i], FORCING)
        assert np.array_equal(bits(run["quick"][i]), bits(q[:, 0]))
        assert np.array_equal(bits(run["base"][i]), bits(b[:, 0]))
        assert np.array_equal(bits(run["daily"][i]), bits(d[:, 0].reshape(N, 6, order="F")))

    coefficients = np.linspace(0.1, 0.9, 30).reshape(10, 3)
    routed = ensemble.ombrith(coefficients, run["quick"][0], [1, 2, 3], threads=threads)
    r, final = catchment.ombrith(np.ones((1, N)), run["quick"][0], [1, 2, 3], coefficients[4])
    assert np.array_equal(bits(routed["routed"][4]), bits(r[:, 0]))
    assert np.array_equal(bits(routed["final"][4]), bits(final[:, 0]))

    names = ensemble.VARNHAL_PARAMETERS
    sets = np.tile([VARNHAL_MODEL[n] for n in names], (6, 1)) * np.linspace(0.8, 1.2, 6)[:, None]
    times = np.arange(60.0)
    states = ensemble.varnhal(sets, times, [0, 100, 1, 20, 0], P[:59], EP[:59], VARNHAL_OPTIONS, threads=threads)
    model = dict(zip(names, sets[5]), P=P[:59], Ep=EP[:59])
    single = catchment.varnhal(times, np.array([[0.0], [100], [1], [20], [0]]), model, VARNHAL_OPTIONS)
    assert np.array_equal(bits(states["states"][5]), bits(single))


@pytest.mark.parametrize("model", ["kelvora", "varnhal"])
def test_model_ensembles_equal_single_runs_on_any_thread_count(model):
    m = models.get_model(model)
    thetas = draws(model, 12 if model == "kelvora" else 5)
    prepared = m.prepare(P, EP, spinup=100)
    one = ensemble.simulate(m, thetas, P, EP, spinup=100, threads=1, errors="keep")
    many = ensemble.simulate(m, thetas, P, EP, spinup=100, threads=4, errors="keep")
    assert one.errors.keys() == many.errors.keys()
    assert np.array_equal(bits(one["Q"]), bits(many["Q"]))
    for i in range(thetas.shape[0]):
        if i not in one.errors:
            assert np.array_equal(bits(one["Q"][i]), bits(m.run(thetas[i], prepared).Q))


def test_refused_members_are_kept_apart_or_raised():
    params = np.tile(PARAMS, (5, 1)).astype(float)
    contents = np.tile(CONTENTS, (5, 1)).astype(float)
    contents[[1, 3]] = [50, 0, 120, 30, 110, 50]  # lower zone above its capacities
    run = ensemble.kelvora(params, contents, FORCING, errors="keep", quiet=True)
    assert sorted(run.errors) == [1, 3]
    assert all(e.identifier == "kelvora:deficiency" for e in run.errors.values())
    assert np.isnan(run["quick"][[1, 3]]).all() and np.isfinite(run["quick"][[0, 2, 4]]).all()
    assert list(run.ok) == [True, False, True, False, True]
    assert run.console[1].startswith("defr = ") and run.console[0] == ""
    with pytest.raises(KernelError) as e:
        ensemble.kelvora(params, contents, FORCING, quiet=True)
    assert e.value.identifier == "kelvora:deficiency"


def test_console_text_in_member_order_and_warnings_issued_once(capsys):
    params = np.tile(PARAMS, (3, 1)).astype(float)
    params[1, 2] = 1.5  # uzk above 1: a line every sub-step
    ensemble.kelvora(params, CONTENTS, FORCING[:2], threads=3)
    assert capsys.readouterr().out == "uzk = 1.500000 (8 times)\n"

    options = dict(VARNHAL_OPTIONS, MinStep=0.5, MaxStep=0.5, RelTol=1e-12)
    sets = np.tile([VARNHAL_MODEL[n] for n in ensemble.VARNHAL_PARAMETERS], (4, 1))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        run = ensemble.varnhal(sets, np.arange(20.0), [0, 100, 1, 20, 0], P[:19], EP[:19], options, threads=2)
    issued = [w.message for w in caught if issubclass(w.category, KernelWarning)]
    assert len(issued) == 1 and issued[0].identifier == "varnhal:minstep"
    assert issued[0].message.startswith("4 of 4 members")
    assert sorted(run.warnings) == [0, 1, 2, 3]


def test_many_basins_at_once():
    forcings = [FORCING[:100], FORCING[100:400], FORCING[:1]]
    results, errors = ensemble.kelvora_basins(PARAMS, CONTENTS, forcings, threads=3)
    assert errors == {}
    for f, r in zip(forcings, results):
        expected = catchment.kelvora(np.ones((1, f.shape[0])), CONTENTS, PARAMS, f)
        assert all(np.array_equal(bits(x), bits(y)) for x, y in zip(r, expected))

    series = [(P[:30], EP[:30]), (P[200:260], EP[200:260])]
    names = ensemble.VARNHAL_PARAMETERS
    states, errors = ensemble.varnhal_basins([VARNHAL_MODEL[n] for n in names], [0, 100, 1, 20, 0], series,
                                             VARNHAL_OPTIONS, threads=2)
    model = dict(VARNHAL_MODEL, P=series[1][0], Ep=series[1][1])
    single = catchment.varnhal(np.arange(61.0), np.array([[0.0], [100], [1], [20], [0]]), model, VARNHAL_OPTIONS)
    assert states[0].shape == (5, 31) and np.array_equal(bits(states[1]), bits(single))


def test_shapes_are_checked():
    with pytest.raises(ValueError, match=r"\(P, 13\)"):
        ensemble.kelvora(np.ones((3, 12)), CONTENTS, FORCING)
    with pytest.raises(ValueError, match="contents"):
        ensemble.kelvora(np.ones((3, 13)), np.ones((2, 6)), FORCING)
    with pytest.raises(ValueError, match="threads"):
        ensemble.kelvora(np.ones((3, 13)), CONTENTS, FORCING, threads=0)
    with pytest.raises(ValueError, match="errors"):
        ensemble.kelvora(np.ones((3, 13)), CONTENTS, FORCING, errors="ignore")


def test_non_finite_forcing_is_named_before_varnhal_runs():
    """A NaN or infinite day of P or Ep makes varnhal's step control give
    up there and warn varnhal:minstep; the Python layer names the forcing,
    its first bad day and the count first."""
    m = models.get_model("varnhal")
    cases = [  # (P, Ep, the warnings' text)
        (P[:30], EP[:30], []),
        (np.where(np.arange(30) % 10 == 4, np.nan, P[:30]), EP[:30],
         ["P is not finite on 3 of 30 days, the first at index 4 (nan)"]),
        (P[:30], np.where(np.arange(30) == 29, np.inf, EP[:30]),
         ["Ep is not finite on 1 of 30 days, the first at index 29 (inf)"]),
    ]
    for p, ep, expected in cases:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            m.prepare(p, ep, spinup=0)
        named = [w.message for w in caught if issubclass(w.category, models.ForcingWarning)]
        assert [str(w).split(":")[0] for w in named] == expected
        assert all("fill or leave out those days" in str(w) and w.identifier == "varnhal:forcing" for w in named)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ensemble.varnhal_basins([VARNHAL_MODEL[n] for n in ensemble.VARNHAL_PARAMETERS], [0, 100, 1, 20, 0],
                                [(P[:10], EP[:10]), (np.full(10, np.nan), EP[:10])], VARNHAL_OPTIONS, errors="keep")
    said = [str(w.message) for w in caught if issubclass(w.category, models.ForcingWarning)]
    assert said and said[0].startswith("P of basin 1 is not finite on 10 of 10 days")
