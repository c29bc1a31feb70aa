"""The two catchment models built on the kernels, with their parameters.

``kelvora`` runs the soil-moisture kernel on the day's demand and a quarter
of the day's precipitation in each sub-step, routes its quick flow through
ombrith's three reservoirs (one release share for all three) and adds the
baseflow: the total flow, summed over the four sub-steps, is the day's flow.

``varnhal`` integrates the four-store model with one output interval a day,
the day's P and Ep as the rates of the interval; the day's flow is the
increase of its cumulative outflow.

Both start from stores half full and, unless ``spinup`` is 0, first run the
opening ``spinup`` days once and start again from where that left the
stores, so that slow stores begin near their working range. Every flow is
in mm/day, every store in mm.

The bounds are the ranges calibration searches; they keep depths and rates
physical and the depletion rates below 1 per day.
"""

import dataclasses

import numpy as np

from .kernels import KernelError, call_many_quietly

__all__ = ["Parameter", "Simulation", "MODELS", "get_model", "KelvoraModel", "VarnhalModel"]


@dataclasses.dataclass(frozen=True)
class Parameter:
    name: str
    low: float
    high: float
    unit: str
    meaning: str


@dataclasses.dataclass
class Simulation:
    """One member's run over a basin's record.

    Attributes:
        Q: shape (N,), simulated flow of each day (mm/day).
        series: further daily series by name, shape (N,) each (mm/day for
            flows, mm for end-of-day store contents).
        console: what the kernels printed.
        warnings: the KernelWarning the kernels issued.
    """

    Q: np.ndarray
    series: dict = dataclasses.field(default_factory=dict)
    console: str = ""
    warnings: list = dataclasses.field(default_factory=list)


class _Members:
    """Stage after stage of kernel calls for many members at once: each
    stage is one batch of independent calls on the thread pool, and a member
    whose call fails drops out with its KernelError."""

    def __init__(self, count, threads):
        self.alive = list(range(count))
        self.threads = threads
        self.console = [""] * count
        self.warnings = [[] for _ in range(count)]
        self.failed = {}

    def stage(self, kernel, args_of, nargout):
        members = list(self.alive)
        outcomes = call_many_quietly(kernel, [args_of(i) for i in members], nargout, self.threads)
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

    def finish(self, flows):
        """A Simulation for each member, or its KernelError."""
        out = []
        for i in range(len(self.console)):
            if i in self.failed:
                out.append(self.failed[i])
            else:
                q, series = flows[i]
                out.append(Simulation(q, series, self.console[i], self.warnings[i]))
        return out


def _sum4(x, days):
    # The four sub-steps of a day, added in their order.
    t = x.reshape(days, 4)
    return ((t[:, 0] + t[:, 1]) + t[:, 2]) + t[:, 3]


class _Model:
    def checked(self, thetas):
        """thetas as a C-ordered (P, k) float64 array, or ValueError."""
        thetas = np.ascontiguousarray(thetas, dtype=np.float64)
        k = len(self.parameters)
        if thetas.ndim != 2 or thetas.shape[1] != k:
            raise ValueError(f"{self.name} takes {k} parameters a set "
                             f"({', '.join(p.name for p in self.parameters)}); found shape {thetas.shape}")
        return thetas

    def run(self, theta, prepared, series=False):
        """One member: theta of shape (k,). Returns a :class:`Simulation`;
        raises KernelError (for example kelvora:deficiency)."""
        theta = np.asarray(theta, dtype=np.float64)
        if theta.ndim != 1:
            raise ValueError(f"{self.name}: one parameter set is a vector; found shape {theta.shape}")
        (sim,) = self.run_many(theta[None, :], prepared, 1, series)
        if isinstance(sim, KernelError):
            raise sim
        return sim


class KelvoraModel(_Model):
    """kelvora with ombrith routing of its quick flow; 14 parameters."""

    name = "kelvora"
    parameters = (
        Parameter("uztwm", 10.0, 150.0, "mm", "upper-zone tension-water capacity"),
        Parameter("uzfwm", 5.0, 100.0, "mm", "upper-zone free-water capacity"),
        Parameter("uzk", 0.1, 0.75, "1/day", "upper-zone free-water depletion rate"),
        Parameter("pctim", 0.0, 0.1, "-", "permanently impervious fraction"),
        Parameter("adimp", 0.0, 0.4, "-", "additional impervious fraction"),
        Parameter("zperc", 1.0, 250.0, "-", "percolation demand multiplier"),
        Parameter("rexp", 1.0, 5.0, "-", "percolation demand exponent"),
        Parameter("lztwm", 10.0, 500.0, "mm", "lower-zone tension-water capacity"),
        Parameter("lzfsm", 5.0, 400.0, "mm", "lower-zone supplementary free-water capacity"),
        Parameter("lzfpm", 10.0, 1000.0, "mm", "lower-zone primary free-water capacity"),
        Parameter("lzsk", 0.01, 0.35, "1/day", "supplementary free-water depletion rate"),
        Parameter("lzpk", 0.001, 0.05, "1/day", "primary free-water depletion rate"),
        Parameter("pfree", 0.0, 0.8, "-", "share of percolation going straight to free water"),
        Parameter("kroute", 0.05, 0.99, "-", "share each of the three routing reservoirs releases per sub-step"),
    )
    # The demo's catchment.
    example = (50.0, 40.0, 0.3, 0.05, 0.1, 40.0, 2.0, 120.0, 30.0, 100.0, 0.1, 0.01, 0.2, 0.55)
    initial_fill = 0.5

    def prepare(self, P, Ep, spinup=365):
        """The kernels' inputs for a record, shared by all members."""
        from .data import kelvora_forcing

        P = np.asarray(P, dtype=np.float64)
        days = P.shape[0]
        spinup = min(int(spinup), days)
        forcing = kelvora_forcing(P, Ep)
        return {"days": days, "forcing": forcing, "spinup": spinup,
                "spin_forcing": kelvora_forcing(P[:spinup], Ep[:spinup]) if spinup else None}

    def initial_contents(self, theta):
        uztwm, uzfwm, lztwm, lzfsm, lzfpm = theta[0], theta[1], theta[7], theta[8], theta[9]
        f = self.initial_fill
        return np.array([f * uztwm, f * uzfwm, f * lztwm, f * lzfsm, f * lzfpm, f * (uztwm + lztwm)])

    def run_many(self, thetas, prepared, threads, series=False):
        """Members thetas of shape (P, 14) on ``threads`` threads: a list of
        P Simulation, or the KernelError of a member the kernel refused."""
        thetas = self.checked(thetas)
        count = thetas.shape[0]
        runs = _Members(count, threads)
        params = [thetas[i, :13] for i in range(count)]
        coefficients = [np.full(3, thetas[i, 13]) for i in range(count)]
        contents = [self.initial_contents(theta) for theta in thetas]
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
            del spun, routed
        n = prepared["days"]
        days = np.empty((0, n))
        land = runs.stage("kelvora", lambda i: (days, contents[i], params[i], prepared["forcing"]), 3)
        routed = runs.stage("ombrith", lambda i: (days, land[i][0], reservoirs[i], coefficients[i]), 2)
        flows = {}
        for i in runs.alive:
            quick, daily, base = land[i]
            r = routed[i][0]
            extra = {}
            if series:
                extra = {"quick": _sum4(quick, n), "routed": _sum4(r, n), "base": _sum4(base, n)}
                stores = daily[: 6 * n, 0].reshape(6, n)
                for j, name in enumerate(("uztwc", "uzfwc", "lztwc", "lzfsc", "lzfpc", "adimc")):
                    extra[name] = stores[j].copy()
            flows[i] = (_sum4(r + base, n), extra)
        return runs.finish(flows)


class VarnhalModel(_Model):
    """The four-store model, daily output intervals; 8 parameters."""

    name = "varnhal"
    parameters = (
        Parameter("Imax", 0.0, 5.0, "mm", "interception capacity"),
        Parameter("Sumax", 20.0, 800.0, "mm", "unsaturated-zone capacity"),
        Parameter("Qsmax", 0.01, 20.0, "mm/day", "largest percolation rate to the slow store"),
        Parameter("aE", -5.0, 5.0, "-", "shape of the evaporation threshold (> 0 concave, < 0 convex)"),
        Parameter("aF", -5.0, 5.0, "-", "shape of the fast-recharge threshold"),
        Parameter("aS", -5.0, 5.0, "-", "shape of the percolation threshold"),
        Parameter("Kf", 0.5, 30.0, "day", "residence time of the fast store"),
        Parameter("Ks", 10.0, 300.0, "day", "residence time of the slow store"),
    )
    example = (2.0, 250.0, 2.5, 2.5, -1.5, 3.0, 3.0, 60.0)
    # Robust step control for daily intervals: times in days, stores in mm.
    options = {"InitialStep": 0.1, "MaxStep": 1.0, "MinStep": 1e-6, "RelTol": 1e-4,
               "AbsTol": np.full((5, 1), 1e-6), "Order": 2.0}
    initial_fill = 0.5

    def prepare(self, P, Ep, spinup=365, options=None):
        P = np.ascontiguousarray(P, dtype=np.float64)
        Ep = np.ascontiguousarray(Ep, dtype=np.float64)
        days = P.shape[0]
        return {"days": days, "P": P, "Ep": Ep, "times": np.arange(days + 1, dtype=np.float64),
                "spinup": min(int(spinup), days), "options": dict(options or self.options)}

    def run_many(self, thetas, prepared, threads, series=False):
        """Members thetas of shape (P, 8) on ``threads`` threads: a list of
        P Simulation, or the KernelError of a member the kernel refused."""
        thetas = self.checked(thetas)
        names = [p.name for p in self.parameters]
        runs = _Members(thetas.shape[0], threads)
        models = [{name: float(v) for name, v in zip(names, theta)} for theta in thetas]
        states = [np.array([[0.0], [self.initial_fill * theta[1]], [0.0], [0.0], [0.0]]) for theta in thetas]
        options = prepared["options"]
        s = prepared["spinup"]
        if s:
            times, P, Ep = prepared["times"][: s + 1], prepared["P"][:s], prepared["Ep"][:s]
            spun = runs.stage("varnhal", lambda i: (times, states[i], dict(models[i], P=P, Ep=Ep), options), 1)
            for i, (out,) in spun.items():
                states[i] = out[:, -1:].copy()
                states[i][4, 0] = 0.0
            del spun
        times, P, Ep = prepared["times"], prepared["P"], prepared["Ep"]
        done = runs.stage("varnhal", lambda i: (times, states[i], dict(models[i], P=P, Ep=Ep), options), 1)
        flows = {}
        for i, (out,) in done.items():
            extra = {}
            if series:
                for j, name in enumerate(("Si", "Su", "Sf", "Ss")):
                    extra[name] = out[j, 1:].copy()
            flows[i] = (np.diff(out[4]), extra)
        return runs.finish(flows)


MODELS = {"kelvora": KelvoraModel(), "varnhal": VarnhalModel()}


def get_model(name):
    try:
        return MODELS[name]
    except KeyError:
        raise ValueError(f"no model {name!r}; the models are {', '.join(MODELS)}") from None


def parameter_vector(model, values):
    """A parameter vector from a dict by name (all required) or a sequence."""
    names = [p.name for p in model.parameters]
    if isinstance(values, dict):
        missing = [n for n in names if n not in values]
        unknown = [n for n in values if n not in names]
        if missing or unknown:
            raise ValueError(f"{model.name} parameters: "
                             + (f"missing {', '.join(missing)}" if missing else "")
                             + ("; " if missing and unknown else "")
                             + (f"unknown {', '.join(unknown)}" if unknown else "")
                             + f" (expected {', '.join(names)})")
        return np.array([float(values[n]) for n in names])
    theta = np.asarray(values, dtype=np.float64)
    if theta.shape != (len(names),):
        raise ValueError(f"{model.name} takes {len(names)} parameters ({', '.join(names)}); found shape {theta.shape}")
    return theta
