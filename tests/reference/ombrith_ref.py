"""Reference model of ombrith: the three-reservoir cascade route_cascade
and the host entry."""
from ieee import div, int32_mul
from values import Arr, Outcome


def reservoir(inflow, content, k):
    """One reservoir for one sub-step: (new content, outflow)."""
    a = 1.0 - k
    content = a * inflow + a * content
    return content, div(k, 1.0 - k) * content


def route_cascade(days, inflow, contents, coefficients, routed, final):
    n = int32_mul(4, days)
    if n is None or n <= 0:
        return
    s1, s2, s3 = contents[0], contents[1], contents[2]
    k1, k2, k3 = coefficients[0], coefficients[1], coefficients[2]
    for i in range(n):
        s1, q1 = reservoir(inflow[i], s1, k1)
        final[0] = s1
        s2, q2 = reservoir(q1, s2, k2)
        final[1] = s2
        s3, q3 = reservoir(q2, s3, k3)
        final[2] = s3
        routed[i] = q3


def call(args, nargout):
    """The host call ombrith(args{:}) with nargout results."""
    if len(args) < 4:
        return Outcome(error="ombrith:nargin")
    if nargout > 2:
        return Outcome(error="ombrith:nargout")
    for a in args[:4]:
        if not isinstance(a, Arr) or not a.is_real_double():
            return Outcome(error="ombrith:class")
    days, inflow, contents, coefficients = args[:4]
    n = days.cols
    size_bad = inflow.numel < 4 * n or contents.numel < 3 or coefficients.numel < 3
    large = int32_mul(4, n) is None
    if size_bad and large:
        return Outcome(error="ombrith:size|ombrith:toolarge")
    if size_bad:
        return Outcome(error="ombrith:size")
    if large:
        return Outcome(error="ombrith:toolarge")
    routed = [0.0] * (4 * n)
    final = [0.0] * 3
    route_cascade(n, inflow.values(), contents.values(), coefficients.values(),
                  routed, final)
    results = [Arr(4 * n, 1, routed), Arr(3, 1, final)]
    return Outcome(results=results[:max(nargout, 1)])
