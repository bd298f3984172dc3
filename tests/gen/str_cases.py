#!/usr/bin/env python3
"""Tables of str/bytes method calls, % formatting and str.format cases.

Writes a C++ fragment with three arrays (StrMethodCase, FormatCase,
ModuloCase) whose expected results come from this interpreter (CPython).
Where the firmware deliberately behaves otherwise (ASCII-only character
classes and whitespace, widths measured in bytes, center's placement, no
rsplit(None, n), floats of single precision), the expected value is computed
with the firmware's rule instead, or the case is left out; each such place is
marked "dialect".

Values are encoded for the test as: n None, T True, F False, i<int>; ,
f<float bits hex>; , s<len>:<utf-8>, b<len>:<bytes>, y<len>:<bytearray>,
t<n>: tuple, l<n>: list, d<n>: dict (key, value pairs).
Expected results are repr texts (the firmware's repr rules), or !ExcName.
"""

import random
import struct
import sys


random.seed(20240611)


# ---------------------------------------------------------------- encoding

def enc(v):
    if v is None:
        return b"n"
    if v is True:
        return b"T"
    if v is False:
        return b"F"
    if isinstance(v, int):
        return b"i%d;" % v
    if isinstance(v, float):
        bits = struct.unpack("<I", struct.pack("<f", v))[0]
        assert struct.unpack("<f", struct.pack("<I", bits))[0] == v or v != v, v
        assert bits & 3 == 0, v
        return b"f%x;" % bits
    if isinstance(v, str):
        d = v.encode()
        return b"s%d:" % len(d) + d
    if isinstance(v, bytes):
        return b"b%d:" % len(v) + v
    if isinstance(v, bytearray):
        return b"y%d:" % len(v) + bytes(v)
    if isinstance(v, tuple):
        return b"t%d:" % len(v) + b"".join(enc(x) for x in v)
    if isinstance(v, list):
        return b"l%d:" % len(v) + b"".join(enc(x) for x in v)
    if isinstance(v, dict):
        return b"d%d:" % len(v) + b"".join(enc(k) + enc(x) for k, x in v.items())
    raise TypeError(v)


def c_literal(data):
    out = ['"']
    for b in data:
        if 0x20 <= b < 0x7F and b not in (0x22, 0x5C, 0x3F):
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def lit(data):
    if isinstance(data, str):
        data = data.encode()
    return "{%s, %d}" % (c_literal(data), len(data))


# ---------------------------------------------------------------- repr rules

def repr_str(s):
    q = '"' if ("'" in s and '"' not in s) else "'"
    out = [q]
    for ch in s:
        c = ord(ch)
        if ch == q or ch == "\\":
            out.append("\\" + ch)
        elif 0x20 <= c < 0x7F:
            out.append(ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif c <= 0x1F or 0x7F <= c <= 0xA0 or c == 0xAD:
            out.append("\\x%02x" % c)
        elif 0x2000 <= c <= 0x200F or c in (0x2028, 0x2029, 0xFFFF):
            out.append("\\u%04x" % c)
        elif c == 0x1FFFF:
            out.append("\\U%08x" % c)
        else:
            out.append(ch)
    out.append(q)
    return "".join(out)


def frepr(v):
    if isinstance(v, str):
        return repr_str(v)
    if isinstance(v, bytearray):
        return "bytearray(%r)" % bytes(v)
    if isinstance(v, list):
        return "[" + ", ".join(frepr(x) for x in v) + "]"
    if isinstance(v, tuple):
        if len(v) == 1:
            return "(" + frepr(v[0]) + ",)"
        return "(" + ", ".join(frepr(x) for x in v) + ")"
    return repr(v)


def outcome(fn):
    try:
        return frepr(fn())
    except UnicodeError:
        return "!UnicodeError"
    except Exception as e:  # noqa: BLE001 - the type is the expected result
        return "!" + type(e).__name__


# ---------------------------------------------------------------- methods

STR_RECEIVERS = [
    "", "a", "hello world", "  padded text \t\n", "a,b,,c,", "Mixed Case 123",
    "UPPER", "lower", "12345", "line1\nline2\r\nline3\rend", "aaaa", "abcabcab",
    "h\u00e9llo w\u00f6rld", "na\u00efve caf\u00e9", "\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8",
    "a\u20acb\u20acc", "\U0001F600x\U0001F600", " \u00e9 \u00e9 ", "\u00c9T\u00c9", "x\u00e9\u00e9x",
]

BYTES_RECEIVERS = [
    b"", b"a", b"hello world", b"  padded \t\n", b"a,b,,c,", b"Mixed Case 123", b"UPPER",
    b"12345", b"l1\nl2\r\nl3\rend", b"aaaa", b"\x00\x01\xfe\xff", b"\x80abc\x80",
    "h\u00e9llo".encode(), b"abcabcab",
]

# Needles, separators and strip sets for each kind.
STR_SUBS = ["", "a", "l", "o w", "\u00e9", "\u20ac", "\U0001F600", "ab", "xyz", ",", "\n", "caf\u00e9", " "]
BYTES_SUBS = [b"", b"a", b"l", b"o w", b"\x80", b"ab", b"xyz", b",", b"\n", b"\xc3\xa9", b" "]
STR_STRIP = [None, "", " ", "a", "ah", "\u00e9 ", "x\u00e9", "\U0001F600", "\u8a9e\u65e5\u30c8", "\t\n "]
BYTES_STRIP = [None, b"", b" ", b"a", b"ah", b"\x80", b"\x80c", b"\t\n "]
INDEXES = [None, 0, 1, 2, -1, -3, 5, 100, -100]


def pairs(values):
    return [(a, b) for a in values for b in values]


def bytes_model(s, fn):
    """The firmware's ASCII-only rule for a str receiver: the bytes method on
    its UTF-8 text (dialect)."""
    r = fn(s.encode())
    if isinstance(r, bytes):
        return r.decode()
    if isinstance(r, list):
        return [x.decode() for x in r]
    return r


def center_model(recv, width):
    """center measures bytes and puts the odd blank on the right (dialect)."""
    data = recv.encode() if isinstance(recv, str) else bytes(recv)
    if width <= len(data):
        return recv
    left = (width - len(data)) // 2
    out = b" " * left + data + b" " * (width - len(data) - left)
    if isinstance(recv, str):
        return out.decode()
    return type(recv)(out)


def method_cases():
    cases = []

    def add(recv, method, args, fn=None):
        if fn is None:
            fn = lambda: getattr(recv, method)(*args)  # noqa: E731
        cases.append((recv, method, args, outcome(fn)))

    def each_receiver():
        for r in STR_RECEIVERS:
            yield r, STR_SUBS, STR_STRIP
        for r in BYTES_RECEIVERS:
            yield r, BYTES_SUBS, BYTES_STRIP
        for r in BYTES_RECEIVERS[:8]:
            yield bytearray(r), BYTES_SUBS, BYTES_STRIP

    for recv, subs, strips in each_receiver():
        n = len(recv)
        for method in ("find", "rfind", "index", "rindex", "count"):
            for sub in subs:
                add(recv, method, (sub,))
            for sub in random.sample(subs, 5):
                for start, end in random.sample(pairs(INDEXES), 6):
                    # An empty needle beyond the end: the firmware clamps the
                    # start to the end and finds it there (dialect).
                    if sub in ("", b"") and start is not None and start > n:
                        continue
                    if end is None:
                        add(recv, method, (sub, start))
                    else:
                        add(recv, method, (sub, start, end))
        for method in ("startswith", "endswith"):
            for sub in subs:
                add(recv, method, (sub,))
            add(recv, method, (tuple(subs[1:4]),))
            add(recv, method, (tuple(subs[4:7]), 1))
            for sub in random.sample(subs, 4):
                for start, end in random.sample(pairs(INDEXES), 4):
                    if sub in ("", b"") and start is not None and start > n:
                        continue
                    add(recv, method, (sub, start, end))
        for sep in [None] + subs:
            for maxsplit in (-1, 0, 1, 2, 5):
                if sep in ("", b"") and maxsplit == 0:
                    continue
                if isinstance(recv, str) and sep is None:
                    add(recv, "split", (sep, maxsplit),
                        lambda r=recv, m=maxsplit: bytes_model(r, lambda b: b.split(None, m)))
                else:
                    add(recv, "split", (sep, maxsplit))
                if sep is None and maxsplit >= 0:
                    add(recv, "rsplit", (sep, maxsplit), lambda: (_ for _ in ()).throw(NotImplementedError()))
                else:
                    add(recv, "rsplit", (sep, maxsplit))
            if sep is not None:
                add(recv, "split", (sep,))
                add(recv, "rsplit", (sep,))
        if isinstance(recv, str):
            add(recv, "split", (), lambda r=recv: bytes_model(r, lambda b: b.split()))
            for keep in (False, True):
                add(recv, "splitlines", (keep,), lambda r=recv, k=keep: bytes_model(r, lambda b: b.splitlines(k)))
        else:
            add(recv, "split", ())
            add(recv, "splitlines", (False,))
            add(recv, "splitlines", (True,))
        for method in ("strip", "lstrip", "rstrip"):
            for chars in strips:
                if isinstance(recv, str) and chars is None:
                    add(recv, method, (chars,), lambda r=recv, m=method: bytes_model(r, lambda b: getattr(b, m)()))
                else:
                    add(recv, method, (chars,))
            if isinstance(recv, str):
                add(recv, method, (), lambda r=recv, m=method: bytes_model(r, lambda b: getattr(b, m)()))
            else:
                add(recv, method, ())
        for old in subs:
            for new in random.sample(subs, 3):
                add(recv, "replace", (old, new))
                for count in (0, 1, 2, -1):
                    add(recv, "replace", (old, new, count))
        for sep in subs:
            add(recv, "partition", (sep,))
            add(recv, "rpartition", (sep,))
        for width in (-1, 0, 3, n, n + 1, n + 2, 11, 20):
            add(recv, "center", (width,), lambda r=recv, w=width: center_model(r, w))
        for method in ("lower", "upper", "isspace", "isalpha", "isdigit", "isupper", "islower"):
            if isinstance(recv, str):
                add(recv, method, (), lambda r=recv, m=method: bytes_model(r, lambda b: getattr(b, m)()))
            else:
                add(recv, method, ())
        parts = [subs[1:4], subs[2:8], [], [subs[5]], list(subs[3:6])]
        for items in parts:
            add(recv, "join", (items,))
            add(recv, "join", (tuple(items),))
        if isinstance(recv, str):
            add(recv, "encode", ())
            add(recv, "encode", ("utf-8",))
            add(recv, "encode", ("utf-8", "strict"))
        else:
            add(recv, "decode", ())
            add(recv, "decode", ("utf-8",))
            add(recv, "hex", ())
            add(recv, "hex", (":",))
            add(recv, "hex", (b"-",))
            for text in ("", "01", "01 ab", " 0a ff  10 ", "1", "0g", "abc", "0 1", "AbCd", "\u00e9"):
                add(recv, "fromhex", (text,))

    # Wrong argument kinds and counts.
    for recv in ("abc", b"abc"):
        other = b"a" if isinstance(recv, str) else "a"
        for method in ("find", "rfind", "index", "rindex", "count", "startswith", "endswith", "split",
                       "rsplit", "strip", "lstrip", "rstrip", "partition", "rpartition", "join"):
            add(recv, method, (other,))
            if isinstance(recv, bytes) and method in ("find", "rfind", "index", "rindex", "count"):
                # Needles must be bytes; CPython also takes a byte value (dialect).
                add(recv, method, (5,), lambda: (_ for _ in ()).throw(TypeError()))
            else:
                add(recv, method, (5,))
        add(recv, "replace", (other, other))
        add(recv, "replace", ("a" if isinstance(recv, str) else b"a",))
        add(recv, "center", ("x",))
        add(recv, "split", (recv[:1], "x"))
        add(recv, "join", ([recv, other],))
        add(recv, "join", ([recv, 5],))
        add(recv, "startswith", ((recv[:1], 5),))
    for recv in ("", "abc", "\u00e9\u00e9"):
        add(recv, "find", ())
    return cases


# ---------------------------------------------------------------- str.format

INT_VALUES = [0, 7, -7, 42, -42, 255, 1000, 123456, -123456, 65, 233, 8364, 1073741823, -1073741824, True, False,
              2**40, -(2**40) - 5, 2**62 + 1]
FLOAT_VALUES = [0.0, 1.5, -2.25, 3.75, 1234.5, -0.125, 1e6, 25000000.0, 0.0009765625, 100.0,
                float("inf"), float("-inf"), float("nan")]
STR_VALUES = ["", "ab", "hello", "h\u00e9llo", "\u65e5\u672c", "\U0001F600!", "it's", 'say "hi"']


def byte_width_adjust(text, spec_width):
    """Width for CPython that gives the firmware's byte-measured width
    (dialect): each extra UTF-8 byte takes one column."""
    extra = len(text.encode()) - len(text)
    return max(spec_width - extra, 0)


def build_spec(fill, align, sign, alt, zero, width, sep, prec, typ):
    s = ""
    if align:
        s += fill + align
    s += sign
    if alt:
        s += "#"
    if zero:
        s += "0"
    if width is not None:
        s += str(width)
    s += sep
    if prec is not None:
        s += "." + str(prec)
    s += typ
    return s


def format_cases():
    cases = []

    def add(template, args, kwargs, fn):
        cases.append((template, args, kwargs, outcome(fn)))

    def add_plain(template, args=(), kwargs=None):
        kwargs = kwargs or {}
        add(template, args, kwargs, lambda: template.format(*args, **kwargs))

    fills = ["", " ", "*", "0", "_"]
    aligns = ["", "<", ">", "^", "="]
    for _ in range(900):
        value = random.choice(INT_VALUES)
        fill = random.choice(fills)
        align = random.choice(aligns)
        sign = random.choice(["", "", "+", "-", " "])
        alt = random.random() < 0.3
        zero = random.random() < 0.3
        width = random.choice([None, None, 1, 5, 8, 12])
        typ = random.choice(["", "d", "b", "o", "x", "X", "c", "n"])
        sep = random.choice(["", "", ",", "_"])
        if typ in "bcoxXn" and sep == ",":
            continue  # CPython refuses ',' here; the firmware groups by 4 (dialect)
        if typ == "c" and (sep or alt):
            continue  # CPython refuses these with 'c'; the firmware ignores them (dialect)
        if typ == "c" and not (0 <= int(value) < 0x110000):
            continue
        if sep and value > 2**32 and typ in "bx":
            continue
        if typ == "c" and 0xD800 <= value < 0xE000:
            continue
        if sep and typ == "n":
            continue  # CPython refuses a separator with 'n' (dialect)
        zero_filled = zero and (not align or fill in ("", "0")) or (align and fill == "0")
        if sep and zero_filled and (align not in ("", "=") or sign or value < 0):
            continue  # grouping carries into zero fill on the left only, sign excluded (dialect)
        if sep == "_" and zero_filled and typ in ("", "d"):
            continue  # the zero fill groups '_' by four whatever the base (dialect)
        if not align:
            fill = ""
        spec = build_spec(fill, align, sign, alt, zero, width, sep, None, typ)
        if typ == "c" and not sign:
            text = chr(int(value))
            if width is not None:
                w = byte_width_adjust(text, width)
                cpy = build_spec(fill, align or ">", sign, alt, zero, w, sep, None, "")
                add("{:%s}" % spec, (value,), {}, lambda t=text, c=cpy: format(t, c.replace("=", ">")))
                continue
        add("{:%s}" % spec, (value,), {}, lambda v=value, s=spec: ("{:%s}" % s).format(v))

    for _ in range(400):
        value = random.choice(FLOAT_VALUES)
        fill = random.choice(fills)
        align = random.choice(aligns)
        sign = random.choice(["", "+", "-", " "])
        zero = random.random() < 0.3
        width = random.choice([None, 1, 6, 10, 14])
        prec = random.choice([None, 0, 1, 2, 3, 6])
        typ = random.choice(["", "e", "E", "f", "F", "g", "G", "%", "n"])
        if not align:
            fill = ""
        spec = build_spec(fill, align, sign, False, zero, width, "", prec, typ)
        # Without a type the firmware prints 'g' (CPython: the shortest
        # repr-like form) (dialect).
        cpy = build_spec(fill, align, sign, False, zero, width, "", prec, "g" if typ in ("", "n") else typ)
        add("{:%s}" % spec, (value,), {}, lambda v=value, c=cpy: ("{:%s}" % c).format(v))

    for _ in range(400):
        value = random.choice(STR_VALUES)
        fill = random.choice(fills)
        align = random.choice(["", "<", ">", "^"])
        width = random.choice([None, 0, 3, 6, 10])
        prec = random.choice([None, None, 0, 1, 2, 4])
        typ = random.choice(["", "s"])
        zero = random.random() < 0.15
        if not align:
            fill = ""
        spec = build_spec(fill, align, "", False, zero, width, "", prec, typ)
        text = value if prec is None else value[:prec]
        w = None if width is None else byte_width_adjust(text, width)
        cpy = build_spec(fill, align, "", False, zero, w, "", None, typ)
        add("{:%s}" % spec, (value,), {}, lambda t=text, c=cpy: ("{:%s}" % c).format(t))

    # Field forms, conversions and nesting.
    for template, args, kwargs in [
        ("", (), {}), ("plain", (), {}), ("{}", (1,), {}), ("{}{}", ("a", "b"), {}),
        ("{0}{1}{0}", ("x", "y"), {}), ("{1}", ("x", "y"), {}), ("{name}!", (), {"name": "kw"}),
        ("{a}{b}{a}", (), {"a": 1, "b": 2}), ("{0}{x}", (5,), {"x": 6}), ("{{}}", (), {}),
        ("{{{}}}", (3,), {}), ("}}{{", (), {}), ("{!r}", ("a\nb",), {}), ("{!s}", ("q",), {}),
        ("{!r:>10}", ("ab",), {}), ("{0!r}", (b"x\x00",), {}), ("{!r}", ("it's",), {}),
        ("{:{}}", ("ab", 5), {}), ("{:{}{}}", (3, ">", 6), {}), ("{:{w}.{p}}", ("abcdef",), {"w": 8, "p": 3}),
        ("{0:{1}}", (7, 4), {}), ("{0[1]}", ("abc",), {}), ("{0[0]}{0[2]}", ("xyz",), {}),
        ("{}", (None,), {}), ("{}", (True,), {}), ("{}", ((1, "a"),), {}), ("{}", ([1, [2]],), {}),
        ("{:5}", (True,), {}), ("{:d}", (True,), {}), ("{}", (1.5,), {}), ("{!s:^9}", (12,), {}),
        ("{}", ("h\u00e9",), {}), ("\u00e9{}\u00e9", ("\u20ac",), {}),
        ("{:08,}", (1234567,), {}), ("{:010,}", (1234,), {}), ("{:+d}", (5,), {}),
        ("{:^7}", ("ab",), {}), ("{:c}", (65,), {}), ("{:c}", (233,), {}), ("{:c}", (0x1F600,), {}),
        # Errors.
        ("{", (), {}), ("}", (), {}), ("a{", (), {}), ("{0}{}", (1, 2), {}), ("{}{0}", (1, 2), {}),
        ("{2}", (1,), {}), ("{}", (), {}), ("{x}", (), {}), ("{!x}", (1,), {}), ("{!rx}", (1,), {}),
        ("{!}", (1,), {}), ("{:s}", (1,), {}), ("{:d}", ("a",), {}), ("{:x}", (1.5,), {}),
        ("{:=5}", ("ab",), {}), ("{:+}", ("ab",), {}), ("{:+s}", ("ab",), {}), ("{:+c}", (65,), {}),
        ("{:q}", (1,), {}), ("{:5q}", ("a",), {}), ("{:.}", (1.5,), {}), ("{0[1}", ("abc",), {}),
        ("{:c}", (0x110000,), {}), ("{:c}", (-1,), {}), ("{:{}}", ("a",), {}),
    ]:
        add_plain(template, args, kwargs)
    return cases


# ---------------------------------------------------------------- % operator

def modulo_cases():
    cases = []

    def add(template, rhs, fn=None):
        if fn is None:
            fn = lambda: template % rhs  # noqa: E731
        cases.append((template, rhs, outcome(fn)))

    int_args = [0, 5, -5, 42, 255, -255, 65, 233, 8364, 123456, True, 3.75, -2.5]
    float_args = [0.0, 1.5, -2.25, 1234.5, 0.125, 1e6, 0.0009765625, float("inf"), float("nan")]
    str_args = ["", "ab", "hello", "h\u00e9llo", "\u65e5\u672c\u8a9e", "it's"]
    for _ in range(1200):
        conv = random.choice("diouxXcsreEfFgG")
        flags = "".join(sorted(set(random.choice(["", "", "-", "+", " ", "#", "0", "-0", "+0", "#0", " #"]))))
        width = random.choice(["", "", "1", "4", "8", "12"])
        prec = random.choice(["", "", ".0", ".1", ".3", ".6"])
        if conv in "diouxX":
            arg = random.choice(int_args)
            if conv not in "diu" and isinstance(arg, float):
                arg = 77
            if prec and (width or "0" in flags):
                continue  # a precision with a width or zero fill counts the sign (dialect)
        elif conv == "c":
            arg = random.choice([65, 97, 233, 8364, 0x1F600, "x", "\u00e9"])
            prec = ""
        elif conv in "sr":
            arg = random.choice(str_args + [17, None])
        else:
            arg = random.choice(float_args)
            flags = flags.replace("#", "")
        template = "%" + flags + width + prec + conv
        rhs = (arg,)
        if conv in "sr" or (conv == "c"):
            # Widths measure bytes and %r follows the firmware's repr rules
            # (dialect).
            if conv == "c":
                text = chr(arg) if isinstance(arg, int) else arg
            else:
                text = (repr_str(arg) if isinstance(arg, str) else repr(arg)) if conv == "r" else str(arg)
            if prec:
                text = text[:int(prec[1:])]
            w = int(width) if width else 0
            w = byte_width_adjust(text, w)
            cpy = "%" + ("-" if "-" in flags else "") + (str(w) if width else "") + "s"
            add("x" + template + "y", rhs, lambda c=cpy, t=text: "x" + (c % t) + "y")
        else:
            add("x" + template + "y", rhs)
    for template, rhs in [
        ("%5.2f|%-4d|%x|%#o", (3.25, 7, 255, 8)), ("%(a)s", {"a": 1}), ("%(a)s-%(b)d", {"a": "x", "b": 2}),
        ("%s", {"a": 1}), ("%%", ()), ("100%%", ()), ("%d %d", (1,)), ("%d", (1, 2)), ("%", ()), ("%-", (1,)),
        ("%5", (1,)), ("%.", (1,)), ("%(a", {"a": 1}), ("%(a)s", (1,)), ("%(b)s", {"a": 1}), ("%y", (1,)),
        ("%*d", (5, 42)), ("%-*d|", (5, 42)), ("%.*f", (2, 1.5)), ("%*d", ()), ("%*.*f", (8, 3, 1.5)),
        ("%c", ("ab",)), ("%c", (1.5,)), ("%c", (0x110000,)), ("%d", ("x",)), ("%x", (1.5,)),
        ("%s %s", ("a", "b")), ("%s", ((1, 2),)), ("%s", "single"), ("%r", "a'b"), ("%d", 3.75),
        ("%i", -3.75), ("%e", 0), ("%g", 0.000244140625), ("%.3f", 1.5), ("\u00e9%s\u00e9", "\u20ac"),
        ("%.1s", "\u00e9\u00e9"), ("%.2s", "\U0001F600\U0001F600x"), ("%c", 0x1F600), ("%c%c", (233, "\u00e9")),
        ("%s", [1, "a"]), ("%d", True), ("%05d", -3), ("%+05d", 3), ("%-05d|", 3), ("% d", 3), ("%x", -255),
        ("%#X", 255), ("%#x", -255), ("%o", 8), ("%#5o", 8),
    ]:
        add(template, rhs)
    for template, rhs in [
        (b"%s", b"abc"), (b"%d", 5), (b"%c", 65), (b"%c", b"z"), (b"%5s|", b"ab"), (b"%x", 255),
        (b"%s-%s", (b"a", b"b")), (b"%c", 256), (b"%%", ()), (b"%(k)s", {b"k": b"v"}),
    ]:
        add(template, rhs)
    return cases


def main():
    out = []
    out.append("// Generated by tests/gen/str_cases.py from CPython %s; do not edit." % sys.version.split()[0])
    out.append("static const StrMethodCase kStrMethodCases[] = {")
    for recv, method, args, expect in method_cases():
        out.append("    {%s, \"%s\", %s, %s}," % (lit(enc(recv)), method, lit(enc(list(args))), lit(expect)))
    out.append("};")
    out.append("static const FormatCase kFormatCases[] = {")
    for template, args, kwargs, expect in format_cases():
        out.append("    {%s, %s, %s, %s}," % (lit(enc(template)), lit(enc(list(args))), lit(enc(kwargs)), lit(expect)))
    out.append("};")
    out.append("static const ModuloCase kModuloCases[] = {")
    for template, rhs, expect in modulo_cases():
        out.append("    {%s, %s, %s}," % (lit(enc(template)), lit(enc(rhs)), lit(expect)))
    out.append("};")
    text = "\n".join(out) + "\n"
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
