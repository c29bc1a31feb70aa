"""Checks of the reference models against known values (a worked sub-step,
exact routing results, conservation, values of the threshold function), so
that the comparison with the kernels rests on a checked reference."""
import math
import unittest

import ieee
import kelvora_ref as K
import ombrith_ref as O
import varnhal_ref as V
from values import Arr, Struct, row, col, scalar

NAN, INF = float("nan"), math.inf
PARAMS = [50, 40, 0.3, 0.05, 0.1, 40, 2, 120, 30, 100, 0.1, 0.01, 0.2]
CONTENTS = [10, 30, 60, 10, 50, 30]


class Arithmetic(unittest.TestCase):
    def test_ieee_helpers(self):
        cases = [  # (value, expected)
            (ieee.div(1.0, 0.0), INF), (ieee.div(-1.0, 0.0), -INF),
            (ieee.div(1.0, -0.0), -INF), (ieee.fmin(NAN, 1.0), 1.0),
            (ieee.fmin(1.0, NAN), NAN), (ieee.fmax(NAN, 1.0), 1.0),
            (ieee.fmax(2.0, NAN), NAN), (ieee.pow(-0.5, 0.25), NAN),
            (ieee.pow(0.0, -0.5), INF), (ieee.exp(1000.0), INF)]
        for got, want in cases:
            self.assertTrue(got == want or (got != got and want != want), (got, want))
        self.assertTrue(math.isnan(ieee.div(0.0, 0.0)))
        self.assertEqual([ieee.to_int32(v) for v in (2.9, -0.5, NAN, 2147483648.0, -2147483648.5)],
                         [2, 0, None, None, -2147483648])
        self.assertEqual(ieee.cformat_f(-INF), "-inf")
        self.assertEqual(ieee.ulps_apart(1.0, math.nextafter(1.0, 2)), 1)
        self.assertEqual(ieee.ulps_apart(-0.0, 0.0), 0)


def substep(params, contents, pxv, edmnd):
    r = K.new_record(params, contents)
    r.pxv, r.edmnd = pxv, edmnd
    console = []
    K.land_substep(r, console)
    return r, console


class Kelvora(unittest.TestCase):
    def test_worked_substep(self):
        r, console = substep(PARAMS, CONTENTS, 100.0, 0.5)
        got = [r.uztwc, r.uzfwc, r.lztwc, r.lzfsc, r.lzfpc, r.adimc, r.quickflow, r.baseflow]
        want = [50, 40, 68.0, 10.4, 51.2, 91.7, 42.6, 0.34]
        places = [9, 9, 1, 1, 1, 1, 1, 2]
        for g, w, p in zip(got, want, places):
            self.assertAlmostEqual(g, w, delta=0.5 * 10 ** -p)
        self.assertEqual(console, [])

    def test_empty_stores(self):
        r, _ = substep(PARAMS, [0.0] * 6, 0.0, 0.0)
        self.assertEqual([r.uztwc, r.uzfwc, r.lztwc, r.lzfsc, r.lzfpc, r.adimc,
                          r.quickflow, r.baseflow], [0.0] * 8)
        r, _ = substep(PARAMS, [0.0] * 6, 7.5, 0.0)
        self.assertEqual((r.uztwc, r.adimc, r.quickflow, r.baseflow), (7.5, 7.5, 7.5 * 0.05, 0.0))

    def test_increment_counts(self):
        for total, ninc in ((4.999999999999998, 1), (5.0, 2), (10.0, 3)):
            contents = [50.0, total, 120.0, 5.0, 20.0, 50.0]
            events = []
            r = K.new_record(PARAMS, contents)
            r.pxv, r.edmnd = 0.0, 0.0
            K.land_substep(r, [], events)
            self.assertIn("ninc=%d" % ninc, events)

    def test_warnings_and_stop(self):
        _, console = substep(PARAMS[:2] + [1.2] + PARAMS[3:10] + [1.5, 2.0, 0.2], CONTENTS, 1.0, 0.0)
        self.assertEqual(console, ["uzk = 1.200000\n", "lzpk = 2.000000\n", "lzsk = 1.500000\n"])
        out = K.call([row([1]), row([10, 30, 500, 10, 50, 30]), row(PARAMS),
                      row([2.0, 100.0, 0.0, 0.0, 0.0])], 3)
        self.assertEqual(out.error, "kelvora:deficiency")
        self.assertEqual(out.console.splitlines()[1:],
                         ["498.823529  49.993021  9.985377", "120.000000  100.000000  30.000000"])

    def test_driver_layout(self):
        forcing = Arr(2, 5, [8.0, 4.0, 1, 2, 3, 4, 5, 6, 7, 8])
        out = K.call([row([1, 2]), row(CONTENTS + [1.0]), row(PARAMS), forcing], 3)
        quick, daily, base = out.results
        self.assertEqual((quick.rows, daily.rows, base.rows), (8, 14, 8))
        self.assertEqual(daily.values()[12:], [0.0, 0.0])
        # day 1 alone continues into day 2 from its last contents
        first = K.call([row([1]), row(CONTENTS), row(PARAMS), Arr(1, 5, [8.0, 1, 3, 5, 7])], 3)
        second = K.call([row([1]), row(first.results[1].values()), row(PARAMS),
                         Arr(1, 5, [4.0, 2, 4, 6, 8])], 3)
        self.assertEqual(quick.values(), first.results[0].values() + second.results[0].values())
        self.assertEqual(daily.values()[1:12:2], second.results[1].values())


class Ombrith(unittest.TestCase):
    def route(self, inflow, s0, k, n=None):
        n = n if n is not None else len(inflow) // 4
        out = O.call([Arr(1, n), col(inflow), row(s0), row(k)], 2)
        return out.results[0].values(), out.results[1].values()

    def test_exact_halves(self):
        routed, final = self.route([1.0, 0.0, 0.0, 0.0], [0.0] * 3, [0.5] * 3)
        self.assertEqual(routed, [1 / 8, 3 / 16, 3 / 16, 5 / 32])
        self.assertEqual(final, [1 / 16, 1 / 8, 5 / 32])

    def test_balance_and_special_coefficients(self):
        inflow = [0.3 * i for i in range(40)]
        routed, final = self.route(inflow, [1.0, 2.0, 3.0], [0.3, 0.6, 0.2])
        self.assertAlmostEqual(sum(routed) + sum(final), sum(inflow) + 6.0, places=9)
        routed, final = self.route(inflow, [1.0, 2.0, 3.0], [0.0] * 3)
        self.assertEqual((set(routed), final[1:]), ({0.0}, [2.0, 3.0]))
        self.assertAlmostEqual(final[0], 1.0 + sum(inflow), places=9)
        routed, final = self.route(inflow, [1.0, 2.0, 3.0], [0.5, 0.5, 1.0])
        self.assertTrue(all(math.isnan(v) for v in routed))
        self.assertEqual(final[2], 0.0)
        self.assertTrue(math.isfinite(final[0]) and math.isfinite(final[1]))
        self.assertEqual(self.route([], [5.0, 6.0, 7.0], [0.3] * 3, n=0), ([], [0.0] * 3))


def model(**kw):
    fields = {"P": row([5.0, 0.0, 1.0]), "Ep": row([2.0, 3.0, 1.0]), "Imax": scalar(2.0),
              "Sumax": scalar(200.0), "Qsmax": scalar(3.0), "aE": scalar(2.0),
              "aF": scalar(-3.0), "aS": scalar(1.5), "Kf": scalar(2.0), "Ks": scalar(50.0)}
    fields.update({k: v if isinstance(v, Arr) else scalar(v) for k, v in kw.items()})
    return Struct([fields])


def options(**kw):
    fields = {"InitialStep": scalar(0.25), "MaxStep": scalar(1.0), "MinStep": scalar(1e-4),
              "RelTol": scalar(1e-3), "AbsTol": row([1e-3] * 5), "Order": scalar(2.0)}
    fields.update({k: v if isinstance(v, Arr) else scalar(v) for k, v in kw.items()})
    return Struct([fields])


STATE = [1.0, 100.0, 2.0, 20.0, 0.0]


class Varnhal(unittest.TestCase):
    def test_smooth_threshold(self):
        T = V.smooth_threshold
        for a in (50.0, -50.0, 1e-6, -1000.0, 1000.0, 3.0):
            self.assertEqual((T(0.0, a), T(1.0, a)), (0.0, 1.0))
        self.assertEqual([T(x, 0.0) for x in (0.3, -2.0, 7.0)], [0.3, 0.0, 1.0])
        self.assertEqual(T(0.3, 9.99e-7), 0.3)
        self.assertAlmostEqual(T(0.5, 1e-6) - 0.5, 0.25 * 1e-6 / 2, delta=1e-9)
        self.assertAlmostEqual(T(0.5, 5.0) + T(0.5, -5.0), 1.0, places=15)
        self.assertEqual([T(x, -1000.0) for x in (0.3, 0.7)], [1.0, 1.0])
        self.assertLess(T(0.29, -1000.0), 1.0)
        self.assertEqual(T(0.04, 1000.0), 1.0)

    def test_fluxes(self):
        rates = [0.0] * 5
        m = V.Model(model())
        V.storage_fluxes(1, [0.5, 120.0, 2.0, 20.0, 99.0], rates, m)
        self.assertAlmostEqual(rates[4], 2.0 / 2.0 + 20.0 / 50.0, places=15)
        V.storage_fluxes(1, [3.0, 120.0, 2.0, 20.0, 0.0], rates, m)   # Si above Imax
        self.assertAlmostEqual(rates[0], -2.0, places=14)
        V.storage_fluxes(1, [-1.0, 120.0, 2.0, 20.0, 0.0], rates, m)  # Si below 0
        self.assertEqual(rates[0], 5.0)
        V.storage_fluxes(2, STATE, rates, V.Model(model(Imax=0.0)))
        self.assertEqual(rates[0], 0.0)

    def integrate(self, times, **kw):
        return V.call([row(times), col(STATE), kw.pop("model", model()), options(**kw)], 1)

    def test_time_loop(self):
        out = self.integrate([0.0])
        self.assertEqual(out.results[0].values(), STATE)
        out = self.integrate([0.0, 1.0, 1.0, 0.5])
        cols = out.results[0].values()
        self.assertEqual(cols[5:10], cols[10:15])
        self.assertEqual(cols[10:15], cols[15:20])
        self.assertNotEqual(cols[0:5], cols[5:10])
        self.assertEqual(out.warnings, [])
        self.assertEqual(self.integrate([]).results[0].rows, 5)

    def test_bounded_loops(self):
        stiff = self.integrate([0.0, 1.0], model=model(Kf=1e-3), MinStep=0.1)
        self.assertEqual(stiff.warnings, ["varnhal:minstep"])
        self.assertEqual(self.integrate([0.0, 1.0], MinStep=0.0, MaxStep=0.0).error,
                         "varnhal:stalled")


if __name__ == "__main__":
    unittest.main()
