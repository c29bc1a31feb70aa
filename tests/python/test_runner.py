"""The whole-model runner against the composition of single kernel calls it
replaced: random members, refused and stopped ones included, give the same
flows bit for bit (NaNs alike), the same console text, warnings and errors, on any
thread count and block size, on a pool shared by batches in flight as on
threads of a batch's own; the cost budget stops exactly the members over
it."""

import numpy as np
import pytest

from catchment import error_models, models
from catchment.data import read_basin
from catchment.kernels import call_many_quietly
from helpers import arg, basin_file, bits, bits_nan_alike, octave_calls


# ---- the composition of single kernel calls, as the models ran before ----

def _sum4(x, days):
    t = x.reshape(days, 4)
    return ((t[:, 0] + t[:, 1]) + t[:, 2]) + t[:, 3]


class _Stages:
    def __init__(self, count):
        self.alive = list(range(count))
        self.console = [""] * count
        self.warnings = [[] for _ in range(count)]
        self.failed = {}

    def stage(self, kernel, args_of, nargout):
        members = list(self.alive)
        outcomes = call_many_quietly(kernel, [args_of(i) for i in members], nargout, 4)
        done = {}
        for i, (results, console, issued, error) in zip(members, outcomes):
            self.console[i] += console
            self.warnings[i] += issued
            if error is not None:
                self.failed[i] = error
            else:
                done[i] = results
        self.alive = [i for i in members if i in done]
        return done


def kelvora_reference(m, thetas, prepared):
    count = thetas.shape[0]
    runs = _Stages(count)
    params = [thetas[i, :13] for i in range(count)]
    coefficients = [np.full(3, thetas[i, 13]) for i in range(count)]
    contents = [m.initial_contents(theta) for theta in thetas]
    reservoirs = [np.zeros(3)] * count
    s = prepared["spinup"]
    if s:
        days = np.empty((0, s))
        spun = runs.stage("kelvora", lambda i: (days, contents[i], params[i], prepared["spin_forcing"]), 3)
        for i, (_, daily, _) in spun.items():
            contents[i] = daily[s - 1: 6 * s: s, 0].copy()
        routed = runs.stage("ombrith", lambda i: (days, spun[i][0], reservoirs[i], coefficients[i]), 2)
        for i, (_, final) in routed.items():
            reservoirs[i] = final[:, 0].copy()
    n = prepared["days"]
    days = np.empty((0, n))
    land = runs.stage("kelvora", lambda i: (days, contents[i], params[i], prepared["forcing"]), 3)
    routed = runs.stage("ombrith", lambda i: (days, land[i][0], reservoirs[i], coefficients[i]), 2)
    Q = np.full((count, n), np.nan)
    series = {}
    for i in runs.alive:
        quick, daily, base = land[i]
        r = routed[i][0]
        Q[i] = _sum4(r + base, n)
        series[i] = {"quick": _sum4(quick, n), "routed": _sum4(r, n), "base": _sum4(base, n),
                     "stores": daily[: 6 * n, 0].reshape(6, n)}
    return Q, runs, series


def varnhal_reference(m, thetas, prepared):
    names = [p.name for p in m.parameters]
    runs = _Stages(thetas.shape[0])
    params = [{name: float(v) for name, v in zip(names, theta)} for theta in thetas]
    states = [np.array([[0.0], [m.initial_fill * theta[1]], [0.0], [0.0], [0.0]]) for theta in thetas]
    options = prepared["options"]
    s = prepared["spinup"]
    if s:
        times, P, Ep = prepared["times"][: s + 1], prepared["P"][:s], prepared["Ep"][:s]
        spun = runs.stage("varnhal", lambda i: (times, states[i], dict(params[i], P=P, Ep=Ep), options), 1)
        for i, (out,) in spun.items():
            states[i] = out[:, -1:].copy()
            states[i][4, 0] = 0.0
    times, P, Ep = prepared["times"], prepared["P"], prepared["Ep"]
    done = runs.stage("varnhal", lambda i: (times, states[i], dict(params[i], P=P, Ep=Ep), options), 1)
    Q = np.full((thetas.shape[0], prepared["days"]), np.nan)
    series = {}
    for i, (out,) in done.items():
        Q[i] = np.diff(out[4])
        series[i] = {"stores": out[:4, 1:]}
    return Q, runs, series


REFERENCES = {"kelvora": kelvora_reference, "varnhal": varnhal_reference}


# ---- members to run ----

def draws(m, count, seed):
    low = np.array([p.low for p in m.parameters])
    high = np.array([p.high for p in m.parameters])
    return low + (high - low) * np.random.Generator(np.random.PCG64(seed)).random((count, low.size))


@pytest.fixture(scope="module")
def basin():
    return read_basin(basin_file(231))


class _Overfull(models.KelvoraModel):
    """Some members start with the lower zone above its capacities: 3 with
    upper-zone free water, which percolates at once (a stop on the first
    day), 9 and 17 with none over a dry spin-up: 9, a little over, drains
    below its capacities and runs; 17 stops days later."""

    def initial_contents(self, theta):
        c = super().initial_contents(theta)
        for row, t in zip(np.atleast_2d(c), np.atleast_2d(theta)):
            over, free = {3: (2.0, row[1]), 9: (1.05, 0.0), 17: (30.0, 0.0)}.get(int(round(t[0] * 1e6)) % 1000,
                                                                                 (None, None))
            if over is not None:
                row[1] = free
                row[2:5] = [t[7] * over, t[9] * over, t[8] * over]
        return c


def kelvora_members(basin, count=40):
    m = _Overfull()
    thetas = draws(m, count, 3)
    # The member number in the last digits of uztwm, for the fill above.
    thetas[:, 0] = np.round(thetas[:, 0] * 1e3) / 1e3 + np.arange(count) * 1e-6
    # Depletion rates above 1 print a line every sub-step.
    thetas[21, 2] = 1.25
    thetas[30, 11] = 1.5
    prepared = m.prepare(basin.P[:800], basin.Ep[:800], spinup=200)
    prepared["spin_forcing"] = prepared["spin_forcing"].copy(order="F")
    prepared["spin_forcing"][:, 1:] = 0.0
    return m, thetas, prepared


def varnhal_members(basin, count=24):
    m = models.get_model("varnhal")
    thetas = draws(m, count, 5)
    thetas[4 % count, 0] = 0.0      # interception off
    thetas[6 % count, 0] = 0.004    # a stiff interception threshold
    prepared = m.prepare(basin.P[:200], basin.Ep[:200], spinup=40)
    return m, thetas, prepared


def varnhal_stopping(basin):
    """Forced steps (a step floor above what the tolerance needs), and NaN
    and infinite forcing."""
    m = models.get_model("varnhal")
    thetas = draws(m, 10, 9)
    P, Ep = basin.P[:90].copy(), basin.Ep[:90].copy()
    P[40], Ep[55], P[62] = np.nan, np.inf, -np.inf
    options = dict(m.options, MinStep=0.5, MaxStep=0.5, RelTol=1e-12)
    return m, thetas, m.prepare(P, Ep, spinup=30, options=options)


def varnhal_stalling(basin):
    """Output times so large that no step advances them: every member
    stalls, in the spin-up."""
    m = models.get_model("varnhal")
    prepared = m.prepare(basin.P[:40], basin.Ep[:40], spinup=10)
    prepared["times"] = 1e17 + 16.0 * np.arange(prepared["times"].size)
    return m, draws(m, 3, 4), prepared


CASES = {"kelvora": kelvora_members, "varnhal": varnhal_members, "varnhal stopping": varnhal_stopping,
         "varnhal stalling": varnhal_stalling}


@pytest.mark.parametrize("block", [1, 3, 6])  # 6: more members than lanes (varnhal's refill)
@pytest.mark.parametrize("case", sorted(CASES))
def test_members_equal_the_composition_of_single_calls(basin, case, block):
    m, thetas, prepared = CASES[case](basin)
    Q, ref, ref_series = REFERENCES[m.name](m, thetas, prepared)
    for threads in (1, 5, 16):
        b = m.run_batch(thetas, prepared, threads, series=True, block=block)
        assert np.array_equal(bits_nan_alike(b.Q), bits_nan_alike(Q)), threads
        assert {i: (e.identifier, e.message) for i, e in b.errors.items()} == \
            {i: (e.identifier, e.message) for i, e in ref.failed.items()}
        assert {i: [(w.identifier, w.message) for w in ws] for i, ws in b.warnings.items()} == \
            {i: [(w.identifier, w.message) for w in ws] for i, ws in enumerate(ref.warnings) if ws}
        assert b.console == {i: text for i, text in enumerate(ref.console) if text}
        assert list(b.status) == [1 if i in ref.failed else 0 for i in range(thetas.shape[0])]
        for i, expected in ref_series.items():
            for name, x in expected.items():
                assert np.array_equal(bits_nan_alike(b.series[name][i]), bits_nan_alike(x)), (name, i)
    # The cases hold what they are meant to: refusals, console lines, warnings.
    if m.name == "kelvora":
        assert len({e.message for e in ref.failed.values()}) >= 2 and any(ref.console[i] for i in ref.alive)
    elif case == "varnhal stopping":
        assert any(ref.warnings) and ref.alive
    elif case == "varnhal stalling":
        assert all(e.identifier == "varnhal:stalled" for e in ref.failed.values()) and len(ref.failed) == 3
    elif case == "varnhal" and block > 1:
        assert m.plan(thetas, 5, block)[2] >= 1  # the stiff member ran alone


def _outcome(b):
    return (bits_nan_alike(b.Q).tobytes(), list(b.status), {i: (e.identifier, e.message) for i, e in b.errors.items()},
            {i: [(w.identifier, w.message) for w in ws] for i, ws in b.warnings.items()}, b.console,
            {name: bits_nan_alike(x).tobytes() for name, x in b.series.items()})


def test_batches_on_a_shared_pool_are_the_batches_alone(basin):
    """Two Python threads at once, kelvora's and varnhal's batches (two
    kinds of scratch on the same threads), again and again on one pool:
    every batch the same as on threads of its own; then a pool used in a
    forked process (a Dask worker's) runs on that process's own threads."""
    import os
    import pickle
    import threading

    cases = [kelvora_members(basin, 32), varnhal_stopping(basin)]
    want = [_outcome(m.run_batch(thetas, prepared, 3, series=True)) for m, thetas, prepared in cases]
    got = [[], []]
    with models.pool(3) as pool:
        assert (pool.threads, pool.started) == (3, 2)

        def run(k):
            m, thetas, prepared = cases[k]
            for _ in range(6):
                got[k].append(_outcome(m.run_batch(thetas, prepared, 3, series=True, pool=pool)))

        other = threading.Thread(target=run, args=(1,))
        other.start()
        run(0)
        other.join()
        for k in (0, 1):
            assert len(got[k]) == 6 and all(g == want[k] for g in got[k]), cases[k][0].name

        read, write = os.pipe()
        child = os.fork()
        if child == 0:  # pragma: no cover (the child's outcome goes through the pipe)
            try:
                m, thetas, prepared = cases[0]
                os.write(write, pickle.dumps(_outcome(m.run_batch(thetas, prepared, 3, series=True, pool=pool))))
            finally:
                os._exit(0)
        os.close(write)
        with os.fdopen(read, "rb") as r:
            forked = r.read()
        os.waitpid(child, 0)
        assert forked and pickle.loads(forked) == want[0]
    m, thetas, prepared = cases[0]
    with pytest.raises(ValueError, match="pool: closed"):
        m.run_batch(thetas, prepared, 3, pool=pool)
    with pytest.raises(ValueError, match="threads must be at least 1"):
        models.pool(0)


def test_the_plan_starts_the_dearest_first_and_alone():
    m = models.get_model("varnhal")
    thetas = np.tile(m.example, (64, 1))
    thetas[:, 0] = np.linspace(2.0, 5.0, 64)
    thetas[10, 0], thetas[20, 0], thetas[30, 0] = 0.05, 0.0, 0.2  # stiff, interception off, stiffer than most
    order, block, alone = m.plan(thetas, 4)
    # Only the stiffest alone: member 30 in a block still ends before member 10.
    assert list(order[:2]) == [10, 30] and order[-1] == 20 and block == 4 and alone == 1
    thetas[30, 0] = 0.06
    assert m.plan(thetas, 4)[2] == 2
    assert m.plan(thetas, 1)[1:] == (16, 0)    # one thread: nothing waits on the dearest, the lanes refill
    assert m.plan(thetas, 17)[1:] == (1, 0)    # too few members to fill every thread's lanes
    assert list(models.get_model("kelvora").plan(thetas[:, :1].repeat(14, 1), 4)[0]) == list(range(64))


def test_run_many_and_run_are_the_same_members(basin):
    m, thetas, prepared = kelvora_members(basin, 32)
    sims = m.run_many(thetas, prepared, 3, series=True)
    Q, ref, ref_series = kelvora_reference(m, thetas, prepared)
    for i, sim in enumerate(sims):
        if i in ref.failed:
            assert sim.identifier == ref.failed[i].identifier
            continue
        assert np.array_equal(bits(sim.Q), bits(Q[i]))
        assert np.array_equal(bits(sim.series["lzfpc"]), bits(ref_series[i]["stores"][4]))
        assert sim.console == ref.console[i]
    i = next(i for i in range(len(sims)) if i not in ref.failed)
    assert np.array_equal(bits(m.run(thetas[i], prepared).Q), bits(Q[i]))


def test_the_budget_stops_exactly_the_members_over_it(basin):
    m, thetas, prepared = varnhal_members(basin)
    prepared = dict(prepared, spinup=0)
    free = m.run_batch(thetas, prepared, 4)
    cost = free.cost
    assert (cost > 0).all() and not free.errors
    days = prepared["days"]
    # A budget between the members' costs: those above it stop, the others
    # run to the same bits as without one, whatever the thread count.
    per_day = int(np.median(cost)) // days
    over = cost > per_day * days
    assert over.any() and not over.all()
    for threads in (1, 6):
        b = m.run_batch(thetas, prepared, threads, budget=per_day)
        assert list(b.status) == [2 if o else 0 for o in over]
        assert np.array_equal(bits(b.Q[~over]), bits(free.Q[~over])) and np.isnan(b.Q[over]).all()
        assert (b.cost[over] == per_day * days).all() and (b.cost[~over] == cost[~over]).all()
        e = b.errors[int(np.flatnonzero(over)[0])]
        assert e.identifier == "varnhal:budget"
        assert e.message == (f"the member was stopped in its record of {days} days after {per_day * days} trial "
                             f"steps, its budget of {per_day} a day (a budget of 0 runs every member to its end).")
    # The spin-up has a budget of its own days.
    spun = m.run_batch(thetas[:3], dict(prepared, spinup=40), 2, budget=1)
    assert list(spun.status) == [2, 2, 2] and "spin-up of 40 days after 40 trial steps" in spun.errors[0].message
    # No budget, or one no member reaches, changes nothing.
    assert np.array_equal(bits(m.run_batch(thetas, prepared, 3, budget=10**12).Q), bits(free.Q))


def test_faulty_inputs_are_refused_before_any_member_runs(basin):
    m, thetas, prepared = varnhal_members(basin, 3)
    from catchment import KernelError

    bad = dict(prepared, options={k: v for k, v in prepared["options"].items() if k != "RelTol"})
    with pytest.raises(KernelError) as e:
        m.run_batch(thetas, bad, 2)
    assert e.value.identifier == "varnhal:options" and "RelTol" in str(e.value)
    with pytest.raises(ValueError, match="threads"):
        m.run_batch(thetas, prepared, 0)
    with pytest.raises(ValueError, match="budget"):
        m.run_batch(thetas, prepared, 1, budget=-1)


@pytest.mark.parametrize("setting", ["avx512", "SSE2", " sse2"])
def test_a_lanes_setting_of_no_known_lanes_is_refused(basin, monkeypatch, setting):
    m, thetas, prepared = kelvora_members(basin)
    monkeypatch.setenv("KERNELS_LANES", setting)
    with pytest.raises(ValueError, match=f"KERNELS_LANES={setting}: expected sse2 or avx2"):
        m.run_batch(thetas, prepared, 1)


@pytest.mark.parametrize("name", ["kelvora", "varnhal"])
def test_the_ensemble_mex_function_runs_the_same_members(basin, name):
    """The MEX function over the same runner, from Octave, with the model's
    defaults on both sides (spin-up, stores half full, the budget)."""
    m = models.get_model(name)
    thetas = draws(m, 13, 21)
    if name == "kelvora":
        thetas[3, 7] = -60.0    # a negative capacity: refused on the first day
        thetas[5, 2] = 1.25     # a rate above 1: lines every sub-step, NaN flows
        days = 4000
    else:
        thetas[3, 0] = 0.004    # stiff enough to stop at the budget
        thetas[5, 0] = 0.0
        days = 500
    P, Ep = basin.P[:days], basin.Ep[:days]
    b = m.run_batch(thetas, m.prepare(P, Ep), 4, budget="default")
    assert set(b.status) == {0, 1 if name == "kelvora" else 2}
    case = ("ensemble", [("text", name), arg(thetas.T), arg(P[:, None]), arg(Ep[:, None])], 2)
    ((Q, status), error, console), = octave_calls([case])
    assert error is None and console == ""
    assert np.array_equal(bits_nan_alike(Q.T), bits_nan_alike(b.Q))
    assert list(status[0]) == list(b.status)


@pytest.mark.parametrize("name", ["kelvora", "varnhal"])
def test_the_runners_box_cox_errors_are_numpys_bits(basin, name):
    """The errors a batch works out beside its flows equal the error
    model's own steps over the flows it returns, bit for bit: refused and
    stopped members' rows NaN, the judged days with gaps, on a pool as on
    threads of its own."""
    m, thetas, prepared = kelvora_members(basin) if name == "kelvora" else varnhal_members(basin)
    n = prepared["days"]
    obs = np.abs(np.sin(np.arange(n) * 0.37)) + 0.05
    obs[[3, 4, 90, n - 2]] = np.nan
    data = error_models.observations(obs, np.arange(n) >= 10)
    assert data.days.size < data.days[-1] - data.days[0] + 1    # gaps among the judged days
    with models.pool(3) as pool:
        for on in (None, pool):
            wanted = models.flow_errors(data.days, data.offset, data.z, thetas.shape[0])
            b = m.run_batch(thetas, prepared, 3, budget="default", pool=on, flow_errors=wanted)
            assert set(b.status) > {0}      # some members refused or stopped
            expected = error_models._box_cox_errors(data.of(b.Q), data)
            assert np.array_equal(bits_nan_alike(wanted[-1]), bits_nan_alike(expected))
            assert np.all(np.isnan(wanted[-1][b.status != 0]))
    with pytest.raises(ValueError, match="a judged day outside the record"):
        m.run_batch(thetas, prepared, 1, flow_errors=models.flow_errors([0, n], 0.1, [0.0, 0.0], thetas.shape[0]))
    with pytest.raises(ValueError, match="errors' out: unexpected shape"):
        m.run_batch(thetas, prepared, 1, flow_errors=models.flow_errors(data.days, 0.1, data.z, 2))
