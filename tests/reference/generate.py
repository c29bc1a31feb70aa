"""The generated cases of the three kernels: realistic runs from a fixed
seed and hand-built edge cases. cases(kernel) returns a list of Case."""
import csv
import math
import os
import random

from values import Arr, Cell, Case, Struct, row, col, matrix, scalar

SEED = 20240611
NAN = float("nan")
INF = math.inf

HERE = os.path.dirname(os.path.abspath(__file__))
# The project's copy of the catchment records (KERNELS_MOPEX_DIR names
# another folder).
MOPEX = os.path.normpath(os.environ.get("KERNELS_MOPEX_DIR") or os.path.join(HERE, "..", "..", "data", "mopex"))


def mopex_series(rng, days):
    """(P, Ep) of `days` consecutive days of a catchment record, or None when
    the shared data are not beside the checkout."""
    if not os.path.isdir(MOPEX):
        return None
    files = sorted(f for f in os.listdir(MOPEX) if f.endswith(".csv"))
    if not files:
        return None
    with open(os.path.join(MOPEX, rng.choice(files))) as f:
        rows = list(csv.DictReader(f))
    start = rng.randrange(0, len(rows) - days)
    part = rows[start:start + days]
    return [float(r["P"]) for r in part], [float(r["Ep"]) for r in part]


# --------------------------------------------------------------------------
# kelvora

BASE_PARAMS = [50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2]
BASE_CONTENTS = [10, 30, 60, 10, 50, 30]


def k_params(rng):
    return [rng.uniform(10, 150), rng.uniform(5, 100), rng.uniform(0.15, 0.75),
            rng.uniform(0, 0.1), rng.uniform(0, 0.4), rng.uniform(5, 350),
            rng.uniform(1, 5), rng.uniform(50, 400), rng.uniform(10, 300),
            rng.uniform(20, 800), rng.uniform(0.03, 0.3), rng.uniform(0.001, 0.03),
            rng.uniform(0, 0.8)]


def k_contents(rng, p, fill=1.0):
    f = lambda: rng.uniform(0, fill)
    return [f() * p[0], f() * p[1], f() * p[7], f() * p[8], f() * p[9],
            f() * (p[0] + p[7])]


def precip(rng, rounded=False):
    u = rng.random()
    if u < 0.55:
        v = 0.0
    elif u < 0.97:
        v = rng.expovariate(1 / 4.0)
    else:
        v = rng.uniform(30, 180)
    return round(v, 1) if rounded else v


def forcing(demand, p_sub):
    """N x 5 forcing from N demands and N rows of four sub-step amounts."""
    n = len(demand)
    vals = list(demand)
    for k in range(4):
        vals += [p_sub[d][k] for d in range(n)]
    return matrix(n, 5, vals)


def k_random_forcing(rng, n, rounded=False):
    demand = [round(rng.uniform(0, 7), 1) if rounded else rng.uniform(0, 7) for _ in range(n)]
    return forcing(demand, [[precip(rng, rounded) for _ in range(4)] for _ in range(n)])


def k_case(name, n, contents, params, forc, nargout=3, days=None):
    days = days if days is not None else row(range(1, n + 1))
    if not isinstance(contents, Arr):
        contents = row(list(contents))
    if not isinstance(params, Arr):
        params = row(params)
    return Case("kelvora", name, [days, contents, params, forc], nargout)


def one_day(demand, p):
    """Forcing of a single day: daily demand and four sub-step amounts."""
    return forcing([demand], [list(p) + [0.0] * (4 - len(p))])


def kelvora_cases():
    rng = random.Random(SEED)
    cases = []
    # realistic runs
    for i in range(110):
        n = rng.choice([1, 2, 3, 5, 10, 20, 40, 60])
        p = k_params(rng)
        cases.append(k_case("random%03d" % i, n, k_contents(rng, p), p,
                            k_random_forcing(rng, n), nargout=rng.choice([0, 1, 2, 3, 3, 3])))
    for i in range(25):
        n = rng.choice([5, 30, 90])
        p = [round(v, 3) for v in k_params(rng)]
        cases.append(k_case("rounded%03d" % i, n, [round(v, 1) for v in k_contents(rng, p)],
                            p, k_random_forcing(rng, n, rounded=True)))
    # catchment records, from a stream of their own so that the other cases
    # stay the same where the records are missing
    mrng = random.Random(SEED + 10)
    for i in range(6):
        series = mopex_series(mrng, 365)
        if series is None:
            break
        P, Ep = series
        p = k_params(mrng)
        split = [[0.25 * v] * 4 if i % 2 else [0.0, v, 0.0, 0.0] for v in P]
        cases.append(k_case("mopex%d" % i, 365, k_contents(mrng, p), p, forcing(Ep, split)))
    for i in range(2):
        series = mopex_series(mrng, 3650)
        if series is None:
            break
        P, Ep = series
        p = k_params(mrng)
        cases.append(k_case("mopex_decade%d" % i, 3650, k_contents(mrng, p), p,
                            forcing(Ep, [[0.0, 0.5 * v, 0.5 * v, 0.0] for v in P])))
    # parameters at and beyond the ends of their ranges
    for i in range(40):
        p = k_params(rng)
        for j in rng.sample(range(13), 3):
            p[j] = rng.choice({3: [0.0, 0.1], 4: [0.0, 0.9], 12: [0.0, 1.0],
                               6: [0.0, 0.5, 8.0], 5: [0.0, -5.0, 1000.0],
                               2: [1.0, 0.999], 10: [1.0, 0.0], 11: [1.0, 0.0]}.get(j, [p[j]]))
        n = rng.choice([3, 10, 30])
        cases.append(k_case("extreme%03d" % i, n, k_contents(rng, p), p,
                            k_random_forcing(rng, n)))
    # overfull lower zones: most end in the deficiency stop
    for i in range(20):
        p = k_params(rng)
        c = k_contents(rng, p)
        c[2] = p[7] * rng.uniform(1.0, 1.6)
        c[3], c[4] = p[8] * rng.uniform(0.8, 1.3), p[9] * rng.uniform(0.8, 1.3)
        n = rng.choice([1, 5, 20])
        cases.append(k_case("overfull%03d" % i, n, c, p, k_random_forcing(rng, n)))
    # nearly full zones: percolation meets the capacities of the lower zone
    for i in range(15):
        p = k_params(rng)
        c = k_contents(rng, p)
        c[0], c[1] = p[0], p[1] * rng.choice([1.0, rng.uniform(0.99, 1.0)])
        c[2], c[3], c[4] = (p[j] * (1.0 if i % 2 == 0 else rng.uniform(0.97, 1.0)) for j in (7, 8, 9))
        n = rng.choice([1, 3, 10])
        f = k_random_forcing(rng, n)
        if i % 3:
            f.data[:n] = [0.0] * n   # no demand
        cases.append(k_case("nearfull%03d" % i, n, c, p, f))
    # nearly empty free water drained by fast rates
    for i in range(12):
        p = k_params(rng)
        p[10], p[11] = rng.uniform(0.3, 1.0), rng.uniform(0.3, 1.0)
        c = k_contents(rng, p)
        c[3], c[4] = rng.uniform(0, 0.002), rng.uniform(0, 0.002)
        n = rng.choice([3, 10])
        cases.append(k_case("nearempty%03d" % i, n, c, p, k_random_forcing(rng, n)))

    P, C = BASE_PARAMS, BASE_CONTENTS
    CONTENT_NAMES = ("uztwc", "uzfwc", "lztwc", "lzfsc", "lzfpc", "adimc")
    zero6 = [0.0] * 6
    with_ = lambda base, **kw: [kw.get(n, v) for n, v in zip(
        ("uztwm", "uzfwm", "uzk", "pctim", "adimp", "zperc", "rexp", "lztwm", "lzfsm",
         "lzfpm", "lzsk", "lzpk", "pfree"), base)]
    contents_ = lambda **kw: [kw.get(n, v) for n, v in zip(CONTENT_NAMES, C)]
    e = lambda name, *a, **kw: cases.append(k_case(name, *a, **kw))

    e("worked_substep", 1, C, P, one_day(2.0, [100.0]))
    e("empty_dry", 3, zero6, P, forcing([0.0] * 3, [[0.0] * 4] * 3))
    e("empty_small_rain", 1, zero6, P, one_day(0.0, [7.5, 0, 0, 0]))
    # increment counts at (twx + uzfwc) = 5 and 10
    full_tension = contents_(uztwc=50.0, uzfwc=0.0, lztwc=120.0, lzfsc=5.0, lzfpc=20.0, adimc=50.0)
    # just below 5 and 10 the sum still rounds up to the next count; these are the
    # largest amounts that stay below it
    for tag, v in (("below5_rounds_up", 4.999999999999999), ("below5", 4.999999999999998),
                   ("below10", 9.999999999999996), ("at10", 10.0)):
        e("uzfwc_" + tag, 1, dict(zip(CONTENT_NAMES, full_tension), uzfwc=v).values(), P,
          one_day(0.0, []))
    e("twx_at5", 1, full_tension, P, one_day(0.0, [5.0]))
    e("twx_at10", 1, full_tension, P, one_day(0.0, [10.0]))
    e("twx_uzfwc_at5", 1, contents_(uztwc=50.0, uzfwc=2.0, lztwc=120.0, adimc=50.0), P,
      one_day(0.0, [3.0]))
    e("twx_zero", 1, contents_(uztwc=20.0, adimc=20.0), P, one_day(0.0, [30.0]))
    # snapping of tension contents at 1e-5
    for tag, v in (("below", 9.99e-6), ("at", 1e-5), ("neg_below", -9.99e-6),
                   ("neg_at", -1e-5), ("next", math.nextafter(1e-5, 0))):
        e("snap_uztwc_" + tag, 1, contents_(uztwc=v, uzfwc=0.0, adimc=v), P, one_day(0.0, []))
        e("snap_lztwc_" + tag, 1, contents_(lztwc=v, lzfsc=0.0, lzfpc=0.0), P, one_day(0.0, [0.5]))
        e("snap_adimc_" + tag, 1, contents_(uztwc=0.0, uzfwc=0.0, adimc=v), P, one_day(0.0, []))
    # evapotranspiration leaving upper-zone tension water within 1e-5 of zero
    e("et_leaves_uztwc_tiny", 1, contents_(uztwc=1.0, uzfwc=0.0), with_(P, uztwm=2.00001),
      one_day(8.0, []))
    e("et_leaves_uztwc_tiny_negative", 1, contents_(uztwc=1.0, uzfwc=0.0), with_(P, uztwm=1.99999),
      one_day(8.0, []))
    e("overdraft_free_water", 1, contents_(uztwc=1.0, uzfwc=0.5), with_(P, uztwm=1.0),
      one_day(12.0, [0.0]))
    e("overdraft_free_water_short", 1, contents_(uztwc=1.0, uzfwc=5.0), with_(P, uztwm=1.0),
      one_day(12.0, [0.0]))
    # free-water contents at 1e-4 after the baseflow draw (no drainage)
    no_drain = with_(P, lzsk=0.0, lzpk=0.0)
    full_lt = dict(uztwc=50.0, uzfwc=0.0, lztwc=120.0, adimc=50.0)
    for tag, v in (("at", 1e-4), ("above", math.nextafter(1e-4, 1)), ("below", 9e-5)):
        e("lzfpc_" + tag, 1, contents_(lzfpc=v, lzfsc=5.0, **full_lt), no_drain, one_day(0.0, []))
        e("lzfsc_" + tag, 1, contents_(lzfsc=v, lzfpc=5.0, **full_lt), no_drain, one_day(0.0, []))
    # the short path of the increment at uzfwc + pinc = 0.01
    for tag, v in (("at", 0.01), ("above", math.nextafter(0.01, 1)), ("below", 0.009)):
        e("short_path_" + tag, 1, contents_(uztwc=50.0, uzfwc=v, lztwc=60.0, adimc=50.0), P,
          one_day(0.0, []))
    e("short_path_pinc", 1, contents_(uztwc=50.0, uzfwc=0.0, adimc=50.0), P,
      one_day(0.0, [0.01, 0.004, 0.006]))
    # the lower zone exactly full, and just over
    exact = contents_(uztwc=50.0, uzfwc=20.0, lztwc=120.0, lzfsc=30.0, lzfpc=100.0, adimc=60.0)
    e("defr_zero", 1, exact, no_drain, one_day(0.0, [10.0]))
    e("defr_zero_rexp0", 1, exact, with_(no_drain, rexp=0.0), one_day(0.0, [10.0]))
    e("overfill_full_zone", 1, contents_(uztwc=50.0, uzfwc=40.0, lztwc=120.0, lzfsc=30.0,
                                         lzfpc=100.0, adimc=60.0), P, one_day(0.0, [10.0, 3.0]))
    e("defr_negative_tiny", 1, contents_(uztwc=50.0, uzfwc=20.0, lztwc=120.00000000001,
                                         lzfsc=30.0, lzfpc=100.0, adimc=60.0),
      no_drain, one_day(0.0, [10.0]))
    # a rate above 1 turns the lower zone NaN before any stop; a stop in the very
    # first increment still follows the sub-step's warning
    e("warning_then_stop", 2, contents_(lztwc=200.0), with_(P, uzk=1.2), forcing([1.0, 1.0], [[20.0] * 4] * 2))
    e("rates_above_nan_no_stop", 5, contents_(lztwc=115.0, lzfsc=29.0, lzfpc=99.5), with_(P, uzk=1.2),
      forcing([0.0] * 5, [[0.0] * 4, [0.0] * 4, [60.0, 80.0, 0, 0], [5.0] * 4, [5.0] * 4]))
    # the diagnostic lines with very large and negative-zero values (an infinite
    # content turns NaN before the test)
    e("defr_stop_huge", 1, contents_(lztwc=1e300), P, one_day(0.0, [10.0]))
    e("lztwc_inf_turns_nan", 1, contents_(lztwc=INF), P, one_day(0.0, [10.0]))
    e("defr_stop_negative_zero_print", 1, contents_(lztwc=400.0, lzfpc=-1e-9, lzfsc=-0.0), P,
      one_day(0.0, [10.0]))
    e("defr_stop_first", 2, contents_(lztwc=200.0), P, forcing([1.0, 1.0], [[20.0] * 4] * 2),
      nargout=1)
    # depletion rates at and above 1
    for name, field in (("uzk", "uzk"), ("lzpk", "lzpk"), ("lzsk", "lzsk")):
        e("%s_one" % name, 2, C, with_(P, **{field: 1.0}), k_random_forcing(rng, 2))
        e("%s_above" % name, 2, C, with_(P, **{field: 1.25}), k_random_forcing(rng, 2))
    e("all_rates_above", 1, C, with_(P, uzk=2.0, lzpk=3.5, lzsk=1.000001), one_day(1.0, [1, 2, 3, 4]))
    e("rates_above_no_increment", 1, contents_(uzfwc=-30.0), with_(P, uzk=1.5, lzsk=7.0),
      one_day(0.0, []))
    e("zperc_negative", 10, C, with_(P, zperc=-20.0), k_random_forcing(rng, 10))
    e("zperc_negative_zero", 10, C, with_(P, zperc=-0.0), k_random_forcing(rng, 10))
    e("adimc_below_uztwc", 1, contents_(uztwc=45.0, adimc=5.0), P, one_day(1.0, [20.0, 1.0]))
    e("adimc_cap", 1, contents_(adimc=165.0), P, one_day(0.0, [150.0, 150.0]))
    e("dry_rebalance", 1, contents_(uztwc=5.0, uzfwc=39.0), P, one_day(0.0, []))
    # the whole lower zone exactly as full as its tension water: no refill, though
    # supplementary free water is negative
    e("refill_ratio_equal", 1, contents_(lztwc=0.0, lzfsc=-1.0, lzfpc=40.0), P, one_day(0.0, []))
    e("refill_from_primary", 1, contents_(lztwc=0.0, lzfsc=1.0, lzfpc=100.0), P, one_day(0.0, []))
    e("percolation_full_lower", 2, contents_(lztwc=119.0, lzfsc=29.5, lzfpc=99.0, uzfwc=40.0),
      with_(P, pfree=0.9), forcing([0.0, 0.0], [[20.0] * 4] * 2))
    e("pfree_zero", 5, C, with_(P, pfree=0.0), k_random_forcing(rng, 5))
    e("pfree_one", 5, C, with_(P, pfree=1.0), k_random_forcing(rng, 5))
    e("demand_quartered", 2, C, P, forcing([8.0, 8.0], [[0.0] * 4] * 2))
    e("layout", 3, C, P, matrix(3, 5, [1.5 + 0.25 * k for k in range(15)]))
    e("storm", 2, C, P, forcing([3.0, 3.0], [[400.0, 0.0, 250.0, 0.0], [0.0] * 4]))
    e("negative_rain", 1, C, P, one_day(0.5, [-3.0, -40.0, 2.0, 0.0]))
    e("negative_uzfwc_no_increment", 1, contents_(uzfwc=-4.0, uztwc=50.0), P, one_day(0.0, []))
    e("negative_uzfwc_one_increment", 1, contents_(uzfwc=-4.0, uztwc=50.0), P, one_day(0.0, [6.0]))
    e("huge_rain_no_increment", 1, C, P, one_day(1.0, [1e12, 0.0, 3.0, 0.0]))
    # non-finite values flow on
    e("nan_demand_day2", 3, C, P, forcing([1.0, NAN, 1.0], [[2.0] * 4] * 3))
    e("inf_demand", 1, C, P, one_day(INF, [2.0]))
    e("nan_rain", 2, C, P, forcing([1.0, 1.0], [[2.0, NAN, 0, 0], [0.0] * 4]))
    e("inf_rain", 1, C, P, one_day(1.0, [INF]))
    e("neg_inf_rain", 1, C, P, one_day(1.0, [-INF]))
    for j, name in enumerate(("uztwm", "uzfwm", "uzk", "pctim", "adimp", "zperc", "rexp",
                              "lztwm", "lzfsm", "lzfpm", "lzsk", "lzpk", "pfree")):
        p = list(P)
        p[j] = NAN
        e("nan_%s" % name, 1, C, p, one_day(1.0, [3.0, 8.0]))
    for name in ("uztwm", "uzfwm", "lztwm", "lzfsm", "lzfpm"):
        e("zero_%s" % name, 2, C, with_(P, **{name: 0.0}), forcing([1.0, 0.0], [[3.0, 8.0, 0, 1], [0.0] * 4]))
    e("zero_capacities_empty", 1, zero6, [0.0] * 13, one_day(0.0, [1.0]))
    e("inf_content", 1, contents_(uzfwc=INF), P, one_day(1.0, [1.0]))
    e("nan_content", 1, contents_(lzfsc=NAN), P, one_day(1.0, [1.0]))
    e("negative_zero_contents", 1, [-0.0] * 6, P, one_day(0.0, []))
    # shapes and counts
    e("n0", 0, C, P, Arr(0, 5))
    e("n0_c8", 0, Arr(1, 8, C + [1.0, 2.0]), P, Arr(0, 0))
    e("n0_column", 0, col(C), P, Arr(0, 5), days=Arr(3, 0))
    e("n1_days_matrix", 2, C, P, k_random_forcing(rng, 2), days=Arr(3, 2, [9.0] * 6))
    e("days_values_unused", 2, C, P, k_random_forcing(rng, 2), days=row([NAN, -1.0]))
    e("contents_column", 3, col(C), P, k_random_forcing(rng, 3))
    e("contents_2x3", 3, matrix(2, 3, C), P, k_random_forcing(rng, 3))
    e("contents_c7", 3, row(C + [5.0]), P, k_random_forcing(rng, 3))
    e("contents_c8", 4, row(C + [5.0, 6.0]), P, k_random_forcing(rng, 4))
    e("contents_2x8", 2, matrix(2, 8, C + list(range(10))), P, k_random_forcing(rng, 2))
    e("params_column_long", 2, C, col(P + [99.0, 98.0]), k_random_forcing(rng, 2))
    e("forcing_row", 2, C, P, Arr(1, 10, k_random_forcing(rng, 2).values()))
    e("forcing_longer", 2, C, P, Arr(3, 5, k_random_forcing(rng, 3).values()))
    for k in (0, 1, 2):
        e("nargout%d" % k, 2, C, P, k_random_forcing(rng, 2), nargout=k)
    f2 = k_random_forcing(rng, 2)
    cases.append(Case("kelvora", "extra_input", [row([1, 2]), row(C), row(P), f2, scalar(7.0)], 3))
    # errors
    d2 = row([1, 2])
    good = [d2, row(C), row(P), f2]
    err = lambda name, args, nargout=3: cases.append(Case("kelvora", name, args, nargout))
    err("err_nargin3", good[:3])
    err("err_nargin0", [], 1)
    err("err_nargout4", good, 4)
    for i, kind in enumerate(("single", "int32", "complex", "logical")):
        for j in range(4):
            bad = list(good)
            a = good[j]
            bad[j] = Arr(a.rows, a.cols, [abs(v) > 0 for v in a.values()] if kind == "logical"
                         else [round(v) for v in a.values()] if kind == "int32" else a.values(),
                         kind=kind)
            err("err_class_%s_%d" % (kind, j + 1), bad)
    bad = list(good); bad[3] = Arr(2, 5, f2.values(), kind="sparse"); err("err_class_sparse", bad)
    bad = list(good); bad[1] = Cell(1, 6); err("err_class_cell", bad)
    bad = list(good); bad[2] = Arr(1, 13, [ord("a")] * 13, kind="char"); err("err_class_char", bad)
    bad = list(good); bad[2] = Struct([{"a": scalar(1)}]); err("err_class_struct", bad)
    err("err_size_contents", [d2, row(C[:5]), row(P), f2])
    err("err_size_contents_empty", [d2, Arr(0, 6), row(P), f2])
    err("err_size_params", [d2, row(C), row(P[:12]), f2])
    err("err_size_forcing", [d2, row(C), row(P), Arr(9, 1, f2.values()[:9])])
    err("err_size_params_n0", [Arr(1, 0), row(C), row(P[:12]), Arr(0, 5)])
    err("err_toolarge_nc", [Arr(0, 1000000), Arr(1, 2148), row(P), Arr(1000000, 5)])
    err("err_toolarge_4n", [Arr(0, 536870912), row(C), row(P), Arr(1, 5)])
    return cases


# --------------------------------------------------------------------------
# ombrith

def o_case(name, n, inflow, s0, k, nargout=2, days=None):
    days = days if days is not None else row(range(1, n + 1))
    inflow = inflow if isinstance(inflow, Arr) else col(inflow)
    s0 = s0 if isinstance(s0, Arr) else row(s0)
    k = k if isinstance(k, Arr) else row(k)
    return Case("ombrith", name, [days, inflow, s0, k], nargout)


def ombrith_cases():
    rng = random.Random(SEED + 1)
    cases = []
    for i in range(150):
        n = rng.choice([1, 2, 7, 30, 100, 365])
        inflow = [precip(rng) for _ in range(4 * n)]
        s0 = [rng.uniform(0, 50) for _ in range(3)]
        k = [rng.uniform(0.01, 0.99) for _ in range(3)]
        cases.append(o_case("random%03d" % i, n, inflow, s0, k,
                            nargout=rng.choice([0, 1, 2, 2])))
    for i in range(20):
        n = rng.choice([10, 100])
        k = [rng.choice([0.0, 0.5, 1.0, 1.5, -0.5, 0.25, 0.75, 2.0, 1e-300, 1 - 2 ** -53])
             for _ in range(3)]
        cases.append(o_case("special_k%03d" % i, n, [precip(rng) for _ in range(4 * n)],
                            [rng.uniform(0, 5) for _ in range(3)], k))
    series = mopex_series(random.Random(SEED + 11), 365)
    if series is not None:
        inflow = [v * 0.25 for v in series[0] for _ in range(4)]
        cases.append(o_case("mopex", 365, inflow, [1.0, 2.0, 3.0], [0.3, 0.2, 0.1]))
    e = lambda *a, **kw: cases.append(o_case(*a, **kw))
    e("halves_exact", 1, [1.0, 0.0, 0.0, 0.0], [0.0] * 3, [0.5] * 3)
    e("k_zero", 3, [1.0] * 12, [1.0, 2.0, 3.0], [0.0] * 3)
    e("k1_one", 2, [1.0] * 8, [1.0, 2.0, 3.0], [1.0, 0.5, 0.5])
    e("k2_one", 2, [1.0] * 8, [1.0, 2.0, 3.0], [0.5, 1.0, 0.5])
    e("k3_one", 2, [1.0] * 8, [1.0, 2.0, 3.0], [0.5, 0.5, 1.0])
    e("k_above_one", 5, [2.0] * 20, [1.0, 2.0, 3.0], [1.5, 1.2, 3.0])
    e("k_negative", 5, [2.0] * 20, [1.0, 2.0, 3.0], [-0.5, -0.1, 0.2])
    e("k_nan", 2, [2.0] * 8, [1.0, 2.0, 3.0], [0.2, NAN, 0.2])
    e("k_inf", 2, [2.0] * 8, [1.0, 2.0, 3.0], [INF, 0.2, 0.2])
    e("nan_inflow", 3, [1.0] * 5 + [NAN] + [1.0] * 6, [1.0, 2.0, 3.0], [0.3, 0.3, 0.3])
    e("inf_inflow", 2, [1.0, INF] + [0.0] * 6, [1.0, 2.0, 3.0], [0.3, 0.3, 0.3])
    e("neg_inflow", 2, [-1.0, -5.0, 3.0, 0.0] * 2, [1.0, 2.0, 3.0], [0.3, 0.3, 0.3])
    e("nan_content", 1, [1.0] * 4, [NAN, 2.0, 3.0], [0.3, 0.3, 0.3])
    e("negative_zero", 1, [-0.0] * 4, [-0.0] * 3, [0.3, 0.3, 0.3])
    e("n0", 0, Arr(0, 0), [5.0, 6.0, 7.0], [0.3, 0.3, 0.3])
    e("n0_inflow_present", 0, [1.0, 2.0], [5.0, 6.0, 7.0], [0.3, 0.3, 0.3], days=Arr(4, 0))
    e("inflow_row", 2, row([1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]), [0.0] * 3, [0.3, 0.2, 0.1])
    e("inflow_matrix_longer", 2, matrix(3, 4, range(12)), [0.0] * 3, [0.3, 0.2, 0.1])
    e("days_matrix", 2, [1.0] * 8, [0.0] * 3, [0.3, 0.2, 0.1], days=Arr(2, 2, [NAN] * 4))
    e("contents_long", 1, [1.0] * 4, col([1.0, 2.0, 3.0, 4.0]), col([0.1, 0.2, 0.3, 0.4]))
    for k in (0, 1, 2):
        e("nargout%d" % k, 1, [1.0] * 4, [1.0, 2.0, 3.0], [0.3, 0.3, 0.3], nargout=k)
    good = [row([1.0]), col([1.0, 2.0, 3.0, 4.0]), row([1.0, 2.0, 3.0]), row([0.1, 0.2, 0.3])]
    cases.append(Case("ombrith", "extra_input", good + [scalar(1.0)], 2))
    err = lambda name, args, nargout=2: cases.append(Case("ombrith", name, args, nargout))
    err("err_nargin3", good[:3])
    err("err_nargin0", [], 1)
    err("err_nargout3", good, 3)
    for kind in ("single", "int32", "complex", "logical"):
        for j in range(4):
            bad = list(good)
            a = good[j]
            bad[j] = Arr(a.rows, a.cols, a.values(), kind=kind)
            err("err_class_%s_%d" % (kind, j + 1), bad)
    bad = list(good); bad[1] = Arr(4, 1, [1.0] * 4, kind="sparse"); err("err_class_sparse", bad)
    bad = list(good); bad[2] = Cell(1, 3); err("err_class_cell", bad)
    err("err_size_inflow", [row([1.0, 2.0]), col([1.0] * 7), good[2], good[3]])
    err("err_size_contents", [good[0], good[1], row([1.0, 2.0]), good[3]])
    err("err_size_coefficients", [good[0], good[1], good[2], Arr(0, 0)])
    err("err_toolarge", [Arr(0, 536870912), good[1], good[2], good[3]])
    return cases


# --------------------------------------------------------------------------
# varnhal

def v_model(P, Ep, Imax=2.0, Sumax=200.0, Qsmax=3.0, aE=2.0, aF=-3.0, aS=1.5, Kf=2.0, Ks=50.0):
    return {"P": row(P), "Ep": row(Ep), "Imax": scalar(Imax), "Sumax": scalar(Sumax),
            "Qsmax": scalar(Qsmax), "aE": scalar(aE), "aF": scalar(aF), "aS": scalar(aS),
            "Kf": scalar(Kf), "Ks": scalar(Ks)}


def v_options(InitialStep=0.25, MaxStep=1.0, MinStep=1e-4, RelTol=1e-3, AbsTol=None, Order=2.0):
    return {"InitialStep": scalar(InitialStep), "MaxStep": scalar(MaxStep),
            "MinStep": scalar(MinStep), "RelTol": scalar(RelTol),
            "AbsTol": row(AbsTol if AbsTol is not None else [1e-3] * 5), "Order": scalar(Order)}


def v_case(name, times, state, model, options, nargout=1, extra=()):
    times = times if isinstance(times, Arr) else row(times)
    state = state if isinstance(state, Arr) else col(state)
    model = model if isinstance(model, Struct) else Struct([model])
    options = options if isinstance(options, Struct) else Struct([options])
    return Case("varnhal", name, [times, state, model, options] + list(extra), nargout)


def shape(rng):
    u = rng.random()
    if u < 0.1:
        return rng.choice([0.0, 1e-6, -1e-6, 9.99e-7, -9.99e-7, 1000.0, -1000.0,
                           300.0, -300.0, -301.0, 50.0, -50.0])
    return rng.uniform(-10, 10)


def v_random_model(rng, n):
    P = [0.0 if rng.random() < 0.5 else rng.expovariate(1 / 8.0) for _ in range(n - 1)]
    Ep = [rng.uniform(0, 5) for _ in range(n - 1)]
    return v_model(P, Ep, Imax=rng.choice([rng.uniform(0.5, 5), 0.0, -1.0]),
                   Sumax=rng.uniform(50, 500), Qsmax=rng.uniform(0, 10),
                   aE=shape(rng), aF=shape(rng), aS=shape(rng),
                   Kf=rng.uniform(0.5, 10), Ks=rng.uniform(10, 200))


def v_random_state(rng, model):
    imax = max(model["Imax"].data[0], 1.0)
    return [rng.uniform(0, imax), rng.uniform(0, model["Sumax"].data[0] * 1.1),
            rng.uniform(0, 20), rng.uniform(0, 100), rng.uniform(0, 1000)]


def v_random_options(rng):
    return v_options(InitialStep=rng.choice([0.01, 0.1, 0.25, 0.5, 1.0, rng.uniform(0.01, 1)]),
                     MaxStep=rng.choice([1.0, 0.5, rng.uniform(0.1, 2)]),
                     MinStep=rng.choice([1e-6, 1e-4, 1e-3, rng.uniform(0, 0.01)]),
                     RelTol=rng.choice([1e-3, 1e-4, 1e-6, rng.uniform(1e-6, 1e-2)]),
                     AbsTol=[rng.choice([1e-3, 1e-5, rng.uniform(1e-6, 1e-2)]) for _ in range(5)],
                     Order=rng.choice([2.0, 2.0, 2.0, 1.0, 3.0]))


def varnhal_cases():
    rng = random.Random(SEED + 2)
    cases = []
    for i in range(140):
        n = rng.choice([2, 3, 5, 10, 20, 40])
        model = v_random_model(rng, n)
        times = list(range(n)) if rng.random() < 0.6 else \
            [sum(rng.choice([0.5, 1.0, 1.0, 2.0, rng.uniform(0.1, 3)]) for _ in range(k)) for k in range(n)]
        cases.append(v_case("random%03d" % i, times, v_random_state(rng, model), model,
                            v_random_options(rng), nargout=rng.choice([0, 1, 1])))
    # stiff stores against a floor on the step: forced acceptances mid-run
    for i in range(40):
        n = rng.choice([3, 6, 12])
        model = v_random_model(rng, n)
        model["Kf"] = scalar(rng.choice([1e-3, 0.01, 0.05, 0.2]))
        model["Ks"] = scalar(rng.choice([0.02, 1.0, 30.0]))
        opts = v_random_options(rng)
        opts["MinStep"] = scalar(rng.choice([0.01, 0.05, 0.1, 0.3]))
        cases.append(v_case("stiff%03d" % i, [0.5 * k for k in range(n)],
                            v_random_state(rng, model), model, opts))
    # wide option ranges, odd orders, states outside the stores' ranges
    for i in range(30):
        n = rng.choice([2, 4, 8])
        model = v_random_model(rng, n)
        state = [rng.uniform(-5, 50) for _ in range(5)]
        opts = v_options(InitialStep=10 ** rng.uniform(-4, 1), MaxStep=10 ** rng.uniform(-2, 1),
                         MinStep=10 ** rng.uniform(-8, -1), RelTol=10 ** rng.uniform(-10, 0),
                         AbsTol=[10 ** rng.uniform(-10, 0) for _ in range(5)],
                         Order=rng.choice([0.5, 1.0, 2.0, 4.0, 7.5]))
        times = [sum(rng.uniform(0, 2) for _ in range(k)) for k in range(n)]
        cases.append(v_case("wide%03d" % i, times, state, model, opts))
    mrng = random.Random(SEED + 12)
    for i in range(4):
        series = mopex_series(mrng, 120)
        if series is None:
            break
        P, Ep = series
        model = v_model(P[:119], Ep[:119], Imax=2.0, Sumax=mrng.uniform(100, 400), Qsmax=mrng.uniform(1, 5),
                        aE=mrng.uniform(0.5, 5), aF=mrng.uniform(-5, -0.5), aS=mrng.uniform(0.5, 5),
                        Kf=mrng.uniform(1, 5), Ks=mrng.uniform(20, 100))
        cases.append(v_case("mopex%d" % i, list(range(120)), [0.5, 100.0, 2.0, 20.0, 0.0], model,
                            v_options(InitialStep=1.0, MaxStep=1.0, MinStep=1e-5, RelTol=1e-4,
                                      AbsTol=[1e-4] * 5)))
    M = v_model([5.0, 0.0, 12.0, 1.0], [2.0, 3.0, 1.0, 0.5])
    S = [1.0, 100.0, 2.0, 20.0, 0.0]
    O = v_options()
    T = [0.0, 1.0, 2.0, 3.0, 4.0]
    mod = lambda **kw: dict(M, **{k: v if isinstance(v, (Arr, Cell, Struct)) else scalar(v) for k, v in kw.items()})
    opt = lambda **kw: dict(O, **{k: v if isinstance(v, (Arr, Cell, Struct)) else scalar(v) for k, v in kw.items()})
    e = lambda *a, **kw: cases.append(v_case(*a, **kw))
    e("base", T, S, M, O)
    e("equal_times", [0.0, 1.0, 1.0, 2.0, 2.0], S, M, O)
    e("decreasing_times", [0.0, 2.0, 1.0, 3.0, -5.0], S, M, O)
    e("nan_time", [0.0, 1.0, NAN, 3.0, 4.0], S, M, O)
    e("n1", [0.0], S, M, O)
    e("n1_column_times", col([0.0, 1.0, 2.0]), S, M, O)
    e("n1_model_never_read", [0.0], S, dict(M, P=Arr(0, 0), Ep=Arr(0, 0)), O)
    e("n0", Arr(1, 0), S, M, O)
    e("n0_0x0", Arr(0, 0), S, M, O)
    e("times_matrix", matrix(2, 3, [0.0, 0.5, 1.0, 1.5, 2.0, 2.5]), S, M, O)
    e("state_5x3", T, matrix(5, 3, S + [9.0] * 10), M, O)
    e("state_row_rejected", T, row(S), M, O)
    for v in (0.0, -1.0, NAN):
        e("imax_%s" % v, T, S, mod(Imax=v), O)
    e("imax_negative_ep", T, S, mod(Imax=0.0, Ep=row([-1.0, -2.0, 0.5, -0.5])), O)
    e("si_above_imax", T, [5.0, 100.0, 2.0, 20.0, 0.0], M, O)
    e("si_negative", T, [-1.0, 100.0, 2.0, 20.0, 0.0], M, O)
    e("negative_ep", T, S, mod(Ep=row([-1.0, -2.0, 0.5, -0.5])), O)
    e("su_above_sumax", T, [1.0, 300.0, 2.0, 20.0, 0.0], M, O)
    e("su_negative", T, [1.0, -10.0, 2.0, 20.0, 0.0], M, O)
    for v in (0.0, 1e-6, -1e-6, 9.99e-7, -9.99e-7, 1000.0, -1000.0, 300.0, -300.0, -301.0, 0.5,
              1e-300, NAN, INF, -INF):
        e("shapes_%r" % v, T, S, mod(aE=v, aF=v, aS=v), O)
    e("shapes_mixed_extreme", T, S, mod(aE=1000.0, aF=-1000.0, aS=1e-6), O)
    e("sumax_zero", T, S, mod(Sumax=0.0), O)
    e("sumax_zero_empty", T, [1.0, 0.0, 2.0, 20.0, 0.0], mod(Sumax=0.0), O)
    e("kf_zero", T, S, mod(Kf=0.0), O)
    e("ks_zero_empty", T, [1.0, 100.0, 2.0, 0.0, 0.0], mod(Ks=0.0), O)
    e("minstep_above_maxstep", T, S, M, opt(MinStep=0.3, MaxStep=0.1))
    e("minstep_above_maxstep_uneven", [0.0, 1.0, 1.7, 1.75], S, M, opt(MinStep=0.3, MaxStep=0.1))
    e("interval_shorter_than_step", [0.0, 0.1, 0.15, 0.35], S, M, opt(InitialStep=0.5))
    e("interval_shorter_than_minstep", [0.0, 0.01, 0.02], S, M, opt(MinStep=0.05))
    e("initialstep_above_maxstep", T, S, M, opt(InitialStep=5.0, MaxStep=0.5))
    e("long_intervals", [0.0, 10.0, 30.0, 31.0, 100.0], S, M, opt(InitialStep=1.0, MaxStep=5.0))
    e("tight_tolerances", T, S, M, opt(RelTol=1e-9, AbsTol=row([1e-9] * 5), MinStep=1e-9))
    e("loose_tolerances", T, S, M, opt(RelTol=1.0, AbsTol=row([10.0] * 5)))
    e("zero_tolerances", T, S, M, opt(RelTol=0.0, AbsTol=row([0.0] * 5)))
    e("order1", T, S, M, opt(Order=1.0))
    e("order_zero", T, S, M, opt(Order=0.0))
    e("order_negative", T, S, M, opt(Order=-2.0))
    e("quiet_model", T, [0.0] * 5, mod(P=row([0.0] * 4), Ep=row([0.0] * 4)), O)
    # a draining fast store alone, with steps of 0.5: the first trial's weighted errors
    # are exactly 1 (Sf) and 2 (Qcum), so its error norm is exactly 1
    exact_drain = dict(v_model([0.0] * 4, [0.0] * 4, Imax=0.0, Qsmax=0.0, Kf=1.0, Ks=1.0))
    e("error_norm_exactly_one", T, [0.0, 0.0, 1.0, 0.0, 0.0], exact_drain,
      opt(InitialStep=0.5, MaxStep=0.5, RelTol=0.0, AbsTol=row([1.0, 1.0, 0.125, 1.0, 0.0625])))
    e("error_norm_just_above_one", T, [0.0, 0.0, 1.0, 0.0, 0.0], exact_drain,
      opt(InitialStep=0.5, MaxStep=0.5, RelTol=0.0,
          AbsTol=row([1.0, 1.0, 0.125, 1.0, math.nextafter(0.0625, 0)])))
    e("abstol_long", T, S, M, opt(AbsTol=col([1e-3] * 7)))
    # stiff stores: the shortest allowed step keeps failing
    e("stiff_forced", T, S, mod(Kf=1e-3), opt(MinStep=0.1))
    e("stiff_moderate", [0.0, 1.0, 2.0], S, mod(Kf=0.02, Ks=0.05), opt(MinStep=0.02, MaxStep=0.5))
    e("stiff_last_step_short", [0.0, 0.25, 0.7], S, mod(Kf=0.01), opt(MinStep=0.2, MaxStep=0.2))
    e("stiff_order3", T, S, mod(Kf=5e-3), opt(MinStep=0.05, Order=3.0))
    e("nan_forcing", T, S, mod(P=row([5.0, NAN, 1.0, 1.0])), O)
    e("nan_forcing_initial_eq_max", T, S, mod(Ep=row([NAN, 1.0, 1.0, 1.0])), opt(InitialStep=1.0))
    e("inf_forcing", T, S, mod(P=row([INF, 1.0, 1.0, 1.0])), O)
    e("nan_state", T, [NAN, 100.0, 2.0, 20.0, 0.0], M, O)
    e("nan_maxstep", T, S, M, opt(MaxStep=NAN))
    e("nan_minstep", T, S, M, opt(MinStep=NAN))
    e("nan_initialstep", T, S, M, opt(InitialStep=NAN))
    # trials that make no progress
    e("stall_zero_steps", [0.0, 1.0], S, M, opt(MinStep=0.0, MaxStep=0.0))
    e("stall_negative_steps", [0.0, 1.0], S, M, opt(MinStep=-0.1, MaxStep=-0.1))
    e("stall_time_resolution", [1e16, 1e16 + 4.0], S, mod(P=row([1.0])), opt(MaxStep=0.5))
    # structures
    e("model_extra_fields", T, S, dict(M, Extra=Cell(1, 1), aaa=scalar(1.0)), O)
    e("model_struct_array", T, S, Struct([M, mod(Kf=1.0, Ks=1.0)]), O)
    e("options_struct_array", T, S, M, Struct([O, opt(MaxStep=0.01)]))
    e("forcing_column_and_longer", T, S, mod(P=col([5.0, 0.0, 12.0, 1.0, 99.0]),
                                             Ep=matrix(2, 3, [2.0, 3.0, 1.0, 0.5, 7.0, 7.0])), O)
    e("extra_input", T, S, M, O, extra=[scalar(1.0)])
    e("nargout0", T, S, M, O, nargout=0)
    err = lambda name, args, nargout=1: cases.append(Case("varnhal", name, args, nargout))
    sM, sO = Struct([M]), Struct([O])
    err("err_nargout2", [row(T), col(S), sM, sO], 2)
    err("err_size_times_no_values", [Arr(0, 3), col(S), sM, sO])
    err("err_toolarge_times", [Arr(0, 2147483648), col(S), sM, sO])
    err("err_nargin3", [row(T), col(S), sM])
    err("err_nargin0", [])
    err("err_class_times_single", [Arr(1, 5, T, kind="single"), col(S), sM, sO])
    err("err_class_times_complex", [Arr(1, 5, T, kind="complex"), col(S), sM, sO])
    err("err_class_state_int32", [row(T), Arr(5, 1, [1, 100, 2, 20, 0], kind="int32"), sM, sO])
    err("err_class_state_logical", [row(T), Arr(5, 1, [1, 1, 0, 1, 0], kind="logical"), sM, sO])
    err("err_class_model_double", [row(T), col(S), scalar(1.0), sO])
    err("err_class_options_cell", [row(T), col(S), sM, Cell(1, 1)])
    err("err_state_4", [row(T), col(S[:4]), sM, sO])
    err("err_state_6", [row(T), col(S + [1.0]), sM, sO])
    for name in ("P", "Ks", "aS"):
        m2 = dict(M); del m2[name]
        err("err_model_missing_%s" % name, [row(T), col(S), Struct([m2]), sO])
    err("err_model_short_P", [row(T), col(S), Struct([mod(P=row([1.0, 2.0, 3.0]))]), sO])
    err("err_model_short_Ep", [row(T), col(S), Struct([mod(Ep=Arr(0, 0))]), sO])
    err("err_model_single", [row(T), col(S), Struct([mod(Kf=Arr(1, 1, [2.0], kind="single"))]), sO])
    err("err_model_complex", [row(T), col(S), Struct([mod(P=Arr(1, 4, [1.0] * 4, kind="complex"))]), sO])
    err("err_model_cell", [row(T), col(S), Struct([mod(Imax=Cell(1, 1))]), sO])
    err("err_model_empty_scalar", [row(T), col(S), Struct([mod(Imax=Arr(0, 0))]), sO])
    err("err_model_empty_struct", [row(T), col(S), Struct([], names=list(M)), sO])
    err("err_options_empty_struct", [row(T), col(S), sM, Struct([], names=list(O))])
    for name in ("InitialStep", "Order", "AbsTol"):
        o2 = dict(O); del o2[name]
        err("err_options_missing_%s" % name, [row(T), col(S), sM, Struct([o2])])
    err("err_options_abstol4", [row(T), col(S), sM, Struct([opt(AbsTol=row([1e-3] * 4))])])
    err("err_options_single", [row(T), col(S), sM, Struct([opt(RelTol=Arr(1, 1, [1e-3], kind="single"))])])
    err("err_options_empty_scalar", [row(T), col(S), sM, Struct([opt(MinStep=Arr(1, 0))])])
    return cases


KERNELS = {"kelvora": kelvora_cases, "ombrith": ombrith_cases, "varnhal": varnhal_cases}


def cases(kernel):
    return KERNELS[kernel]()
