"""Reference model of kelvora: the catchment record, the daily driver
run_catchment, the sub-step water balance land_substep and the host entry.

Written operation by operation in the model's own order of evaluation;
every operation is one IEEE double operation (see ieee.py).
"""
from ieee import pow, div, to_int32, int32_mul, cformat_f, INT32_MAX
from values import Arr, Outcome


class DeficiencyStop(Exception):
    """The lower zone held more water than its capacities."""


class CatchmentRecord:
    __slots__ = ("uztwm", "uzfwm", "uzk", "pctim", "adimp", "riva", "zperc",
                 "rexp", "lztwm", "lzfsm", "lzfpm", "lzsk", "lzpk", "pfree",
                 "rserv", "side", "pxadj", "uztwc", "uzfwc", "lztwc", "lzfsc",
                 "lzfpc", "adimc", "dt", "pxv", "edmnd", "edfrac",
                 "quickflow", "baseflow")


PARAM_FIELDS = ("uztwm", "uzfwm", "uzk", "pctim", "adimp", "zperc", "rexp",
                "lztwm", "lzfsm", "lzfpm", "lzsk", "lzpk", "pfree")
CONTENT_FIELDS = ("uztwc", "uzfwc", "lztwc", "lzfsc", "lzfpc", "adimc")


def snap(x):
    return 0.0 if abs(x) < 1e-5 else x


def land_substep(r, console, events=None):
    """One sub-step; console is a list that receives the printed lines,
    events (optional) the names of the rarer branches taken."""
    def ev(name):
        if events is not None:
            events.append(name)

    uztwm, uzfwm, lztwm, lzfsm, lzfpm = r.uztwm, r.uzfwm, r.lztwm, r.lzfsm, r.lzfpm
    edmnd, pxv = r.edmnd, r.pxv
    uztwc, uzfwc, lztwc, lzfsc, lzfpc, adimc = (
        r.uztwc, r.uzfwc, r.lztwc, r.lzfsc, r.lzfpc, r.adimc)

    # 1. upper-zone tension water
    etuzt = div(edmnd * uztwc, uztwm)
    edres = edmnd - etuzt
    uztwc = uztwc - etuzt
    if abs(uztwc) < 1e-5 and uztwc != 0.0:
        ev("snap_uztwc")
    uztwc = snap(uztwc)
    etuzf = 0.0

    # 2. overdraft
    if uztwc < 0:
        ev("overdraft")
        etuzt = etuzt + uztwc
        uztwc = 0.0
        edres = edmnd - etuzt
        if edres > uzfwc:
            etuzf = uzfwc
            uzfwc = 0.0
            edres = edres - etuzf
        else:
            etuzf = edres
            uzfwc = uzfwc - edres
            edres = 0.0

    # 3. upper-zone rebalance
    if div(uzfwc, uzfwm) > div(uztwc, uztwm):
        ev("rebalance")
        uzrat = div(uzfwc + uztwc, uzfwm + uztwm)
        uztwc = uztwm * uzrat
        uzfwc = uzfwm * uzrat

    # 4. lower-zone tension water
    etlzt = div(edres * lztwc, lztwm + uztwm)
    lztwc = lztwc - etlzt
    if abs(lztwc) < 1e-5 and lztwc != 0.0:
        ev("snap_lztwc")
    lztwc = snap(lztwc)
    if lztwc < 0:
        ev("lztwc_negative")
        etlzt = etlzt + lztwc
        lztwc = 0.0

    # 5. lower-zone refill
    ratlzt = div(lztwc, lztwm)
    saved = (lzfsm + lzfpm) * r.rserv
    ratlz = div(lzfpc + lztwc + lzfsc - saved, lzfpm + lztwm + lzfsm - saved)
    if ratlz > ratlzt:
        ev("refill")
        lzfill = (ratlz - ratlzt) * lztwm
        lztwc = lztwc + lzfill
        lzfsc = lzfsc - lzfill
        if lzfsc < 0:
            ev("refill_from_primary")
            lzfpc = lzfpc + lzfsc
            lzfsc = 0.0

    # 6. additional impervious area
    etadi = div((adimc - etuzt - uztwc) * (etuzf + edres), lztwm + uztwm) + etuzt
    adimc = adimc - etadi
    if abs(adimc) < 1e-5 and adimc != 0.0:
        ev("snap_adimc")
    adimc = snap(adimc)
    if adimc < 0:
        adimc = 0.0

    # 7. precipitation into upper-zone tension water
    twx = pxv + uztwc - uztwm
    if twx < 0:
        uztwc = uztwc + pxv
        twx = 0.0
    else:
        if twx == 0.0:
            ev("twx_zero")
        uztwc = uztwm
    adimc = adimc + (pxv - twx)
    roimp = pxv * r.pctim

    # 8. increments
    ninc = to_int32((twx + uzfwc) * 0.2 + 1)
    if ninc is None or ninc < 1:
        ev("no_increment")
        ninc = 0
    else:
        ev("ninc=%d" % ninc)
        dinc = (1 / float(ninc)) * r.dt
        pinc = div(twx, float(ninc))

    # 9. parameter warnings
    if r.uzk > 1:
        console.append("uzk = %s\n" % cformat_f(r.uzk))
    if r.lzpk > 1:
        console.append("lzpk = %s\n" % cformat_f(r.lzpk))
    if r.lzsk > 1:
        console.append("lzsk = %s\n" % cformat_f(r.lzsk))

    # 10. depletion fractions
    if ninc:
        duz = 1 - pow(1 - r.uzk, dinc)
        dlzp = 1 - pow(1 - r.lzpk, dinc)
        dlzs = 1 - pow(1 - r.lzsk, dinc)
    parea = 1 - r.adimp - r.pctim
    adimp = r.adimp
    sadro = ssur = sif = sbf = 0.0
    z = 0.0 if r.zperc < 0 else r.zperc
    pfree = r.pfree

    # 11. increments
    for _ in range(ninc):
        # a. direct runoff of the additional impervious area
        ratio = div(adimc - uztwc, lztwm)
        adro = (ratio * ratio) * pinc
        sadro = sadro + adro * adimp
        adsur = 0.0
        # b. primary baseflow
        bfp = dlzp * lzfpc
        lzfpc = lzfpc - bfp
        if lzfpc <= 1e-4:
            if lzfpc != 0.0:
                ev("empty_lzfpc")
            bfp = bfp + lzfpc
            lzfpc = 0.0
        sbf = sbf + bfp
        # c. supplementary baseflow
        bfs = dlzs * lzfsc
        lzfsc = lzfsc - bfs
        if lzfsc <= 1e-4:
            if lzfsc != 0.0:
                ev("empty_lzfsc")
            bfs = bfs + lzfsc
            lzfsc = 0.0
        sbf = sbf + bfs
        # d. little upper-zone free water
        if uzfwc + pinc <= 0.01:
            ev("short_path")
            uzfwc = uzfwc + pinc
        else:
            # e. percolation demand
            percm = lzfpm * dlzp + lzfsm * dlzs
            lower = lztwc + lzfpc + lzfsc
            defr = 1 - div(lower, lzfpm + lztwm + lzfsm)
            if defr < 0:
                console.append("defr = %s\n" % cformat_f(defr))
                console.append("%s  %s  %s\n" % (cformat_f(lztwc), cformat_f(lzfpc),
                                                 cformat_f(lzfsc)))
                console.append("%s  %s  %s\n" % (cformat_f(lztwm), cformat_f(lzfpm),
                                                 cformat_f(lzfsm)))
                raise DeficiencyStop()
            if defr == 0.0:
                ev("defr_zero")
            # f. percolation
            perc = div(percm * uzfwc, uzfwm) * (1 + z * pow(defr, r.rexp))
            if perc >= uzfwc:
                ev("perc_all")
                perc = uzfwc
            uzfwc = uzfwc - perc
            overfill = perc + lower - lztwm - lzfpm - lzfsm
            if overfill > 0:
                ev("overfill")
                perc = perc - overfill
                uzfwc = uzfwc + overfill
            # g. interflow
            intf = duz * uzfwc
            sif = sif + intf
            uzfwc = uzfwc - intf
            # h. percolation into lower-zone tension water
            t = lztwc + (1 - pfree) * perc
            if t <= lztwm:
                lztwc = t
                percf = 0.0
            else:
                lztwc = lztwm
                percf = t - lztwm
            percf = percf + pfree * perc
            # i. percolation into lower-zone free water
            if percf != 0:
                ratlp = div(lzfpc, lzfpm)
                ratls = div(lzfsc, lzfsm)
                fracp = div((2 * div(lzfpm, lzfsm + lzfpm)) * (1 - ratlp),
                            (1 - ratlp) + 1 - ratls)
                if fracp > 1:
                    fracp = 1.0
                percs = percf - fracp * percf
                lzfsc = lzfsc + percs
                if lzfsc > lzfsm:
                    ev("lzfsc_full")
                    percs = percs + (lzfsm - lzfsc)
                    lzfsc = lzfsm
                lzfpc = lzfpc + (percf - percs)
                if lzfpc > lzfpm:
                    ev("lzfpc_full")
                    lztwc = lztwc + (lzfpc - lzfpm)
                    lzfpc = lzfpm
            else:
                ev("percf_zero")
            # j. the increment's precipitation
            if pinc != 0:
                s = uzfwc + pinc
                if s <= uzfwm:
                    uzfwc = s
                else:
                    sur = s - uzfwm
                    uzfwc = uzfwm
                    adsur = (1 - div(adro, pinc)) * sur
                    ssur = ssur + sur * parea + adsur * adimp
        # k. additional impervious store
        adimc = adimc + ((pinc - adro) - adsur)
        if adimc > lztwm + uztwm:
            ev("adimc_cap")
            adimc = lztwm + uztwm

    # 12. and 13. results
    baseflow = div(1, 1 + r.side) * (parea * sbf)
    etrip = (edmnd - (etuzf + etuzt + etlzt)) * r.riva
    quickflow = sadro + roimp + ssur + parea * sif - etrip
    if quickflow < 0:
        quickflow = 0.0
    # 14.
    if uztwc > adimc:
        adimc = uztwc

    r.uztwc, r.uzfwc, r.lztwc, r.lzfsc, r.lzfpc, r.adimc = (
        uztwc, uzfwc, lztwc, lzfsc, lzfpc, adimc)
    r.quickflow, r.baseflow = quickflow, baseflow


def new_record(params, contents):
    r = CatchmentRecord()
    for name, v in zip(PARAM_FIELDS, params[:13]):
        setattr(r, name, v)
    r.riva, r.rserv, r.side, r.pxadj = 0.0, 0.3, 0.0, 1.0
    for name, v in zip(CONTENT_FIELDS, contents[:6]):
        setattr(r, name, v)
    r.dt, r.edfrac = 0.25, 0.25
    return r


def run_catchment(days, params, contents, forcing, quick, daily, base, console, events=None):
    r = new_record(params, contents)
    if days <= 0:
        return
    n = days
    for d in range(n):
        r.edmnd = r.edfrac * forcing[d]
        for k in range(1, 5):
            r.pxv = r.pxadj * forcing[k * n + d]
            land_substep(r, console, events)
            quick[4 * d + k - 1] = r.quickflow
            base[4 * d + k - 1] = r.baseflow
        for j, name in enumerate(CONTENT_FIELDS):
            daily[j * n + d] = getattr(r, name)


def call(args, nargout):
    """The host call kelvora(args{:}) with nargout results."""
    if len(args) < 4:
        return Outcome(error="kelvora:nargin")
    if nargout > 3:
        return Outcome(error="kelvora:nargout")
    for a in args[:4]:
        if not isinstance(a, Arr) or not a.is_real_double():
            return Outcome(error="kelvora:class")
    days, contents, params, forcing = args[:4]
    n, c = days.cols, contents.cols
    size_bad = contents.numel < 6 or params.numel < 13 or forcing.numel < 5 * n
    daily_rows = int32_mul(n, c if c >= 6 else 6)
    large = int32_mul(4, n) is None or daily_rows is None
    if size_bad and large:
        return Outcome(error="kelvora:size|kelvora:toolarge")
    if size_bad:
        return Outcome(error="kelvora:size")
    if large:
        return Outcome(error="kelvora:toolarge")
    quick = [0.0] * (4 * n)
    daily = [0.0] * daily_rows
    base = [0.0] * (4 * n)
    console = []
    try:
        run_catchment(n, params.values(), contents.values(), forcing.values(),
                      quick, daily, base, console)
    except DeficiencyStop:
        return Outcome(error="kelvora:deficiency", console="".join(console))
    results = [Arr(4 * n, 1, quick), Arr(daily_rows, 1, daily), Arr(4 * n, 1, base)]
    return Outcome(results=results[:max(nargout, 1)], console="".join(console))
