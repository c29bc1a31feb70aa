"""IEEE double arithmetic for the reference models.

Python floats are IEEE doubles and +, -, * and abs round each operation on
its own exactly as the C kernels do. Two things differ from C: float
division raises on a zero divisor, and math.pow/math.exp raise on domain
errors and overflow. `div` gives the IEEE quotient instead, and `pow`/`exp`
call the ones the built kernels use: the C library's own, or with
REFERENCE_MATH_LIBRARY set (a build with KERNELS_MATH=exact), our
exact_exp and exact_pow from that shared library.
Comparisons with the plain operators already follow IEEE (NaN compares
false, != true).
"""
import ctypes
import math
import os
import struct

if os.environ.get("REFERENCE_MATH_LIBRARY"):
    _maths = ctypes.CDLL(os.environ["REFERENCE_MATH_LIBRARY"])
    _pow, _exp = _maths.reference_pow, _maths.reference_exp
else:
    _maths = ctypes.CDLL("libm.so.6")
    _pow, _exp = _maths.pow, _maths.exp
_pow.restype = ctypes.c_double
_pow.argtypes = (ctypes.c_double, ctypes.c_double)
_exp.restype = ctypes.c_double
_exp.argtypes = (ctypes.c_double,)

INF = math.inf
# x86's default NaN (what 0/0 or inf-inf produce): sign bit set.
NAN = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000000))[0]

INT32_MIN = -2147483648
INT32_MAX = 2147483647


def pow(x, y):
    return _pow(x, y)


def exp(x):
    return _exp(x)


def div(a, b):
    """a / b with IEEE results for a zero divisor."""
    if b != 0.0:
        return a / b
    if a != a or a == 0.0:
        return NAN
    neg = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
    return -INF if neg else INF


def fmin(a, b):
    """a when a < b, otherwise b (a NaN operand yields b)."""
    return a if a < b else b


def fmax(a, b):
    """a when a > b, otherwise b (a NaN operand yields b)."""
    return a if a > b else b


def to_int32(x):
    """Truncation toward zero into a 32-bit signed integer, or None when
    x is NaN or its truncation does not fit."""
    if x != x or math.isinf(x):
        return None
    i = int(x)  # truncates toward zero
    if i < INT32_MIN or i > INT32_MAX:
        return None
    return i


def int32_mul(a, b):
    """Product of two counts as a 32-bit signed integer, or None on overflow."""
    p = a * b
    if p < INT32_MIN or p > INT32_MAX:
        return None
    return p


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def from_bits(u):
    return struct.unpack("<d", struct.pack("<Q", u))[0]


def cformat_f(x):
    """C printf "%f" of a double (glibc spelling of inf and nan)."""
    if x != x:
        return "-nan" if math.copysign(1.0, x) < 0 else "nan"
    if math.isinf(x):
        return "-inf" if x < 0 else "inf"
    return "%f" % x


def ulps_apart(a, b):
    """Distance in units in the last place between two non-NaN doubles."""
    def key(x):
        u = bits(x)
        return -(u & 0x7FFFFFFFFFFFFFFF) if u >> 63 else u
    return abs(key(a) - key(b))
