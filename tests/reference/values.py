"""Host values as the reference models see them, and their text form.

A case file holds one block per case:

    case <kernel> <name> <nargout>
    <one value per input>
    end

and a value is one line (a structure is a header line followed by its
field values, element by element):

    D r c <hex>...   real full double, column-major
    Z r c            zeros(r, c)
    S|I|L|P r c <hex>...  the same values as single, int32, logical, sparse
    X r c <hex>...   complex(values, 1)
    C r c <hex>...   char(values)
    E r c            cell(r, c)
    T <elements> <fields> <name>...   struct array, then elements x fields values

Every double is written as the 16 hex digits of its bit pattern, which
Octave reads back with hex2num and writes with num2hex.
"""
from ieee import bits, from_bits

CLASS_TOKENS = {"double": "D", "single": "S", "int32": "I", "logical": "L",
                "sparse": "P", "complex": "X", "char": "C"}
TOKEN_CLASSES = {v: k for k, v in CLASS_TOKENS.items()}


class Arr:
    """A host array. kind is 'double' for a real full double; data holds its
    values in storage order, or None for an all-zero array."""

    def __init__(self, rows, cols, data=None, kind="double"):
        self.rows, self.cols, self.kind = rows, cols, kind
        if data is not None:
            data = [float(v) for v in data]
            assert len(data) == rows * cols, (rows, cols, len(data))
        self.data = data

    @property
    def numel(self):
        return self.rows * self.cols

    def values(self):
        return self.data if self.data is not None else [0.0] * self.numel

    def is_real_double(self):
        return self.kind == "double"


class Cell:
    def __init__(self, rows=1, cols=1):
        self.rows, self.cols = rows, cols


class Struct:
    """A struct array: elements is a list of dicts with the same field names."""

    def __init__(self, elements, names=None):
        self.elements = elements
        if names is None:
            names = list(elements[0].keys()) if elements else []
        self.names = names


def row(values):
    return Arr(1, len(values), list(values))


def col(values):
    return Arr(len(values), 1, list(values))


def matrix(rows, cols, values):
    return Arr(rows, cols, list(values))


def scalar(v):
    return Arr(1, 1, [v])


def hexes(values):
    return " ".join("%016x" % bits(v) for v in values)


def unhex(tokens):
    return [from_bits(int(t, 16)) for t in tokens]


def encode(value, out):
    """Append the text lines of value to out."""
    if isinstance(value, Struct):
        out.append("T %d %d %s" % (len(value.elements), len(value.names),
                                   " ".join(value.names)))
        for element in value.elements:
            for name in value.names:
                encode(element[name], out)
    elif isinstance(value, Cell):
        out.append("E %d %d" % (value.rows, value.cols))
    elif value.kind == "double" and value.data is None:
        out.append("Z %d %d" % (value.rows, value.cols))
    else:
        line = "%s %d %d" % (CLASS_TOKENS[value.kind], value.rows, value.cols)
        if value.numel:
            line += " " + hexes(value.values())
        out.append(line)


class Case:
    def __init__(self, kernel, name, args, nargout):
        assert " " not in name
        self.kernel, self.name, self.args, self.nargout = kernel, name, args, nargout

    def lines(self):
        out = ["case %s %s %d" % (self.kernel, self.name, self.nargout)]
        for a in self.args:
            encode(a, out)
        out.append("end")
        return out


class Outcome:
    """What a call gives: an error identifier (or a set of acceptable ones),
    or results; plus warnings and console text."""

    def __init__(self, results=None, error=None, console="", warnings=(),
                 intact=True):
        self.results = results or []
        self.error = error          # None, or a '|'-separated set of ids
        self.console = console
        self.warnings = list(warnings)
        self.intact = intact

    def lines(self, name):
        out = ["case %s" % name]
        out.append("error %s" % (self.error or "-"))
        out.append("warn %d %s" % (len(self.warnings),
                                   self.warnings[-1] if self.warnings else "-"))
        text = self.console.encode("utf-8").hex()
        out.append("console %s" % (text or "-"))
        out.append("inputs %s" % ("intact" if self.intact else "modified"))
        for k, r in enumerate(self.results, 1):
            line = "R %d %s %d %d" % (k, r.kind, r.rows, r.cols)
            if r.numel:
                line += " " + hexes(r.values())
            out.append(line)
        out.append("end")
        return out


def read_outcomes(path):
    """Parse an outcome file into {name: Outcome}."""
    outcomes, order = {}, []
    cur = name = None
    with open(path) as f:
        for raw in f:
            tok = raw.split()
            if not tok:
                continue
            if tok[0] == "case":
                name, cur = tok[1], Outcome()
            elif tok[0] == "error":
                cur.error = None if tok[1] == "-" else tok[1]
            elif tok[0] == "warn":
                cur.warnings = [] if tok[1] == "0" else [tok[2]] * int(tok[1])
            elif tok[0] == "console":
                cur.console = "" if tok[1] == "-" else bytes.fromhex(tok[1]).decode("utf-8", "replace")
            elif tok[0] == "inputs":
                cur.intact = tok[1] == "intact"
            elif tok[0] == "R":
                r = Arr(int(tok[3]), int(tok[4]), unhex(tok[5:]), kind=tok[2])
                cur.results.append(r)
            elif tok[0] == "end":
                outcomes[name] = cur
                order.append(name)
    return outcomes, order
