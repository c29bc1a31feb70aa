"""Compares what the built kernels gave with what the reference models give,
case by case, and reports every case that differs."""
from ieee import bits, ulps_apart


def where(kernel, k, index, days):
    """A readable position of a 1-based result element, or None."""
    if kernel == "kelvora" and k in (1, 3):
        return "day %d, sub-step %d" % ((index - 1) // 4 + 1, (index - 1) % 4 + 1)
    if kernel == "kelvora" and k == 2 and days:
        names = ("uztwc", "uzfwc", "lztwc", "lzfsc", "lzfpc", "adimc")
        j, d = (index - 1) // days, (index - 1) % days + 1
        return "%s at the end of day %d" % (names[j], d) if j < 6 else "padding after 6N"
    if kernel == "ombrith" and k == 1:
        return "sub-step %d" % index
    if kernel == "varnhal":
        return "state %d at output time %d" % ((index - 1) % 5 + 1, (index - 1) // 5 + 1)
    return None


def console_difference(exp, act):
    el, al = exp.splitlines(True), act.splitlines(True)
    i = next((i for i, (a, b) in enumerate(zip(el, al)) if a != b), min(len(el), len(al)))
    line = lambda ls: repr(ls[i]) if i < len(ls) else "(no line)"
    return "console: %d lines from the reference, %d from the kernel; first difference at line %d: " \
           "reference %s, kernel %s" % (len(el), len(al), i + 1, line(el), line(al))


def same_value(a, b, strict_nan):
    if a != a and b != b and not strict_nan:
        return True
    return bits(a) == bits(b)


def describe(a):
    return "%r (0x%016x)" % (a, bits(a))


def compare_case(kernel, name, exp, act, strict_nan=False, days=None):
    """A list of lines describing how act differs from exp (empty if equal)."""
    diffs = []
    if exp.error:
        allowed = exp.error.split("|")
        if act.error not in allowed:
            diffs.append("error: reference %s, kernel %s" % (exp.error, act.error or "returned normally"))
    elif act.error:
        diffs.append("error: reference returns normally, kernel raised %s" % act.error)
    if exp.console != act.console:
        diffs.append(console_difference(exp.console, act.console))
    if exp.warnings != act.warnings:
        diffs.append("warnings: reference %s, kernel %s" % (exp.warnings or "none", act.warnings or "none"))
    if not act.intact:
        diffs.append("inputs: the call changed an input")
    if exp.error or act.error:
        return diffs
    if len(exp.results) != len(act.results):
        diffs.append("results: reference %d, kernel %d" % (len(exp.results), len(act.results)))
    for k, (re_, ra) in enumerate(zip(exp.results, act.results), 1):
        if (re_.kind, re_.rows, re_.cols) != (ra.kind, ra.rows, ra.cols):
            diffs.append("result %d: reference %s %dx%d, kernel %s %dx%d" % (
                k, re_.kind, re_.rows, re_.cols, ra.kind, ra.rows, ra.cols))
            continue
        ve, va = re_.values(), ra.values()
        bad = [i for i in range(len(ve)) if not same_value(ve[i], va[i], strict_nan)]
        if bad:
            i = bad[0]
            a, b = ve[i], va[i]
            ulps = ulps_apart(a, b) if a == a and b == b else None
            pos = where(kernel, k, i + 1, days)
            diffs.append("result %d: %d of %d elements differ; first at element %d%s: "
                         "reference %s, kernel %s%s" % (
                             k, len(bad), len(ve), i + 1, " (%s)" % pos if pos else "",
                             describe(a), describe(b),
                             ", %d ulps apart" % ulps if ulps is not None else ""))
    return diffs
