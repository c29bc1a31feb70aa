"""Reference model of varnhal: the smoothed threshold, the storage fluxes,
the Heun step, the adaptive time loop and the host entry."""
from ieee import pow, exp, div, fmin, fmax, INT32_MAX
from values import Arr, Struct, Outcome

MODEL_FIELDS = ("P", "Ep", "Imax", "Sumax", "Qsmax", "aE", "aF", "aS", "Kf", "Ks")
OPTION_FIELDS = ("InitialStep", "MaxStep", "MinStep", "RelTol", "AbsTol", "Order")

# Bounds on the trials of one output interval: consecutive trials without
# progress of t, and trials in all (room for REJECTIONS_PER_STEP trials per
# MinStep-long step of the interval, between TRIALS_AT_LEAST and
# TRIALS_AT_MOST; TRIALS_AT_LEAST without a positive MinStep).
STALL_TRIALS = 100000
REJECTIONS_PER_STEP = 14000.0
TRIALS_AT_LEAST = 1e7
TRIALS_AT_MOST = 1e9


def trial_limit(min_step, length):
    if not min_step > 0:
        return TRIALS_AT_LEAST
    limit = TRIALS_AT_LEAST + REJECTIONS_PER_STEP * (div(length, min_step) + 2.0)
    return limit if limit < TRIALS_AT_MOST else TRIALS_AT_MOST


class Stalled(Exception):
    pass


def smooth_threshold(x, a):
    if x > 1:
        x = 1.0
    elif x < 0:
        x = 0.0
    if 1e-6 > abs(a):
        return x
    u = -(x * a)
    if u > 300:
        u = 300.0
    v = -a
    if v > 300:
        v = 300.0
    return div(1 - exp(u), 1 - exp(v))


class Model:
    """The model structure's element 0, looked up by field name."""

    def __init__(self, struct):
        self.fields = {name: struct.elements[0][name].values() for name in MODEL_FIELDS}


def storage_fluxes(interval, state, rates, model):
    f = model.fields
    p_series, ep_series = f["P"], f["Ep"]
    imax, sumax, qsmax = f["Imax"][0], f["Sumax"][0], f["Qsmax"][0]
    a_e, a_f, a_s = f["aE"][0], f["aF"][0], f["aS"][0]
    kf, ks = f["Kf"][0], f["Ks"][0]
    si, su, sf, ss = state[0], state[1], state[2], state[3]
    p = p_series[interval - 1]
    if imax > 0:
        ep = ep_series[interval - 1]
        x = div(si, imax)
        ei = smooth_threshold(x, 50.0) * ep
        pe = smooth_threshold(x, -50.0) * p
        epr = ep - ei
        if 0 > epr:
            epr = 0.0
    else:
        ei = 0.0
        pe = p
        epr = ep_series[interval - 1]
    y = div(su, sumax)
    rs = smooth_threshold(y, a_s) * qsmax
    rf = smooth_threshold(y, a_f) * pe
    ea = smooth_threshold(y, a_e) * epr
    qs = div(ss, ks)
    qf = div(sf, kf)
    rates[0] = (p - ei) - pe
    rates[1] = ((pe - ea) - rs) - rf
    rates[2] = rf - qf
    rates[3] = rs - qs
    rates[4] = qs + qf


def heun_step(model, m, interval, h, state, error_estimate):
    rates_start = [0.0] * m
    predictor = [0.0] * m
    rates_pred = [0.0] * m
    storage_fluxes(interval, state, rates_start, model)
    for j in range(m):
        predictor[j] = h * rates_start[j] + state[j]
    storage_fluxes(interval, predictor, rates_pred, model)
    half = h * 0.5
    for j in range(m):
        state[j] = (rates_pred[j] + rates_start[j]) * half + state[j]
    for j in range(m):
        error_estimate[j] = abs(predictor[j] - state[j])


def error_norm_of(m, trial_state, error_estimate, rel_tol, abs_tol):
    s = 0.0
    for j in range(m):
        w = div(1.0, abs(trial_state[j]) * rel_tol + abs_tol[j])
        e = w * error_estimate[j]
        s = s + e * e
    return pow(div(s, float(m)), 0.5)


def next_step(h, error_norm, order, min_step, max_step, t_end, t):
    step_factor = 0.9 * pow(error_norm, div(-1.0, order))
    step_factor = fmax(0.2, fmin(5.0, step_factor))
    h = h * step_factor
    h = fmax(min_step, fmin(h, max_step))
    return fmin(h, t_end - t)


def integrate_series(m, n, times, initial, model, options, out):
    """Fills out (m*n doubles, column-major); returns the number of forced
    acceptances. Raises Stalled when an interval makes no progress."""
    for j in range(m):
        out[j] = initial[j]
    error_estimate = [0.0] * m
    trial_state = [0.0] * m
    initial_step = options["InitialStep"][0]
    max_step = options["MaxStep"][0]
    min_step = options["MinStep"][0]
    rel_tol = options["RelTol"][0]
    abs_tol = options["AbsTol"]
    order = options["Order"][0]
    forced = 0
    for i in range(1, n):
        t = times[i - 1]
        t_end = times[i]
        h = fmin(fmax(min_step, fmin(initial_step, max_step)), times[i] - times[i - 1])
        col = i * m
        out[col:col + m] = out[col - m:col]
        trials = still = 0
        limit = trial_limit(min_step, t_end - t)
        while t_end > t:
            t_before = t
            trial_state[:] = out[col:col + m]
            heun_step(model, m, i, h, trial_state, error_estimate)
            error_norm = error_norm_of(m, trial_state, error_estimate, rel_tol, abs_tol)
            if error_norm <= 1:
                out[col:col + m] = trial_state
                t = t + h
                h = next_step(h, error_norm, order, min_step, max_step, t_end, t)
            else:
                h_next = next_step(h, error_norm, order, min_step, max_step, t_end, t)
                if h_next == h:
                    # The rule would retry the very step just rejected.
                    forced += 1
                    out[col:col + m] = trial_state
                    t = t + h
                    h_next = next_step(h, error_norm, order, min_step, max_step, t_end, t)
                h = h_next
            trials += 1
            still = 0 if t > t_before else still + 1
            if t_end > t and (still >= STALL_TRIALS or trials >= limit):
                raise Stalled()
    return forced


def _real_double(v):
    return isinstance(v, Arr) and v.is_real_double()


def call(args, nargout):
    """The host call varnhal(args{:}) with nargout results."""
    if len(args) < 4:
        return Outcome(error="varnhal:nargin")
    if nargout > 1:
        return Outcome(error="varnhal:nargout")
    times, initial, model, options = args[:4]
    if not (_real_double(times) and _real_double(initial)
            and isinstance(model, Struct) and isinstance(options, Struct)):
        return Outcome(error="varnhal:class")
    if times.numel < times.cols:
        return Outcome(error="varnhal:size|varnhal:toolarge" if times.cols > INT32_MAX
                       else "varnhal:size")
    if initial.rows != 5:
        return Outcome(error="varnhal:state")
    m, n = 5, times.cols
    # A structure array without elements has no element 0 to take fields from:
    # read here as a structure whose fields are missing.
    if not model.elements:
        return Outcome(error="varnhal:model|varnhal:class")
    for name in MODEL_FIELDS:
        v = model.elements[0].get(name) if name in model.names else None
        if not _real_double(v):
            return Outcome(error="varnhal:model")
        need = n - 1 if name in ("P", "Ep") else 1
        if v.numel < need:
            return Outcome(error="varnhal:model")
    if not options.elements:
        return Outcome(error="varnhal:options|varnhal:class")
    for name in OPTION_FIELDS:
        v = options.elements[0].get(name) if name in options.names else None
        if not _real_double(v):
            return Outcome(error="varnhal:options")
        if v.numel < (m if name == "AbsTol" else 1):
            return Outcome(error="varnhal:options")
    if n == 0:
        return Outcome(results=[Arr(m, 0)])
    opts = {name: options.elements[0][name].values() for name in OPTION_FIELDS}
    out = [0.0] * (m * n)
    try:
        forced = integrate_series(m, n, times.values()[:n], initial.values()[:m],
                                  Model(model), opts, out)
    except Stalled:
        return Outcome(error="varnhal:stalled")
    warnings = ["varnhal:minstep"] if forced else []
    return Outcome(results=[Arr(m, n, out)], warnings=warnings)
