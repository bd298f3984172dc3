#!/usr/bin/env python3
"""Writes the tables of expected integer results for tests/unit/test_int.cpp.

Operands span small ints, the 2^30 small-int boundary, the 2^31, 2^32,
2^63 and 2^64 word boundaries and values of several hundred bits, with
negatives and zero; digit patterns with long runs of 0x0000 and 0xFFFF
stress carries and borrows.  Integers are written as signed hex text.
"""

import random
import struct
import sys

sys.path.insert(0, __file__.rsplit("/", 3)[0] + "/tools")
from generated import c_string, write_if_changed  # noqa: E402

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

SMALL_MIN, SMALL_MAX = -(1 << 30), (1 << 30) - 1
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def hx(v):
    return ("-" if v < 0 else "") + format(abs(v), "x")


def q(text):
    return c_string(text.encode())


def pattern_value(rng, n_digits):
    """A value whose 16-bit digits favour 0, 0xFFFF, 1 and 0x8000."""
    v = 0
    for _ in range(n_digits):
        d = rng.choice([0, 0xFFFF, 1, 0x8000, rng.getrandbits(16), rng.getrandbits(16)])
        v = (v << 16) | d
    return v or 1


def operand(rng):
    r = rng.random()
    if r < 0.2:
        v = rng.randint(SMALL_MIN, SMALL_MAX)
    elif r < 0.45:
        base = rng.choice([1 << 15, 1 << 16, 1 << 30, 1 << 30, 1 << 31, 1 << 31, 1 << 32, 1 << 32,
                           1 << 47, 1 << 48, 1 << 63, 1 << 63, 1 << 64, 1 << 64, 1 << 96, 1 << 128])
        v = base + rng.randint(-3, 3)
    elif r < 0.55:
        v = rng.choice([0, 1, -1, 2, (1 << rng.randint(1, 200)) - 1, 1 << rng.randint(1, 200)])
    elif r < 0.75:
        v = pattern_value(rng, rng.randint(2, 25))
    else:
        v = rng.getrandbits(rng.randint(33, 420)) | 1
    return -v if rng.random() < 0.4 else v


def division_corrections(u, v):
    """How often long division by 16-bit digits must add the divisor back,
    with quotient digits estimated from the top two remainder digits and the
    normalised top divisor digit."""
    B = 1 << 16
    vd = []
    while v:
        vd.append(v % B)
        v //= B
    if len(vd) < 2:
        return 0
    s = 16 - vd[-1].bit_length()
    vn = [(x << s) % B for x in vd]
    for i in range(1, len(vd)):
        vn[i] |= vd[i - 1] >> (16 - s) if s else 0
    un = u << s
    ud = []
    while un:
        ud.append(un % B)
        un //= B
    ud.append(0)
    n, count = len(vn), 0
    vval = sum(d << (16 * i) for i, d in enumerate(vn))
    for j in range(len(ud) - n - 1, -1, -1):
        qhat = min(((ud[j + n] << 16) | ud[j + n - 1]) // vn[-1], B - 1)
        window = sum(ud[j + i] << (16 * i) for i in range(n + 1))
        while qhat * vval > window:
            qhat -= 1
            count += 1
        window -= qhat * vval
        for i in range(n + 1):
            ud[j + i] = (window >> (16 * i)) % B
    return count


def binary_cases(rng):
    ops = ["ADD", "SUBTRACT", "MULTIPLY", "FLOOR_DIVIDE", "MODULO", "DIVMOD", "POWER",
           "LSHIFT", "RSHIFT", "AND", "OR", "XOR"]
    cases = []

    def add(op, a, b):
        if op in ("FLOOR_DIVIDE", "MODULO", "DIVMOD") and b == 0:
            result = "!ZeroDivisionError"
        elif op in ("LSHIFT", "RSHIFT") and b < 0:
            result = "!ValueError"
        elif op == "ADD":
            result = hx(a + b)
        elif op == "SUBTRACT":
            result = hx(a - b)
        elif op == "MULTIPLY":
            result = hx(a * b)
        elif op == "FLOOR_DIVIDE":
            result = hx(a // b)
        elif op == "MODULO":
            result = hx(a % b)
        elif op == "DIVMOD":
            result = hx(a // b) + "," + hx(a % b)
        elif op == "POWER":
            result = hx(a ** b)
        elif op == "LSHIFT":
            result = hx(a << b)
        elif op == "RSHIFT":
            result = hx(a >> b)
        elif op == "AND":
            result = hx(a & b)
        elif op == "OR":
            result = hx(a | b)
        else:
            result = hx(a ^ b)
        # The in-place forms must behave as the plain ones.
        name = ("INPLACE_" + op) if op != "DIVMOD" and rng.random() < 0.15 else op
        cases.append((name, hx(a), hx(b), result))

    for op in ops:
        for _ in range(260):
            a = operand(rng)
            if op == "POWER":
                b = rng.randint(0, 40 if abs(a) < (1 << 64) else 6)
            elif op in ("LSHIFT", "RSHIFT"):
                b = rng.choice([0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, rng.randint(0, 500), rng.randint(0, 40)])
                if rng.random() < 0.03:
                    b = -rng.randint(1, 5)
            else:
                b = operand(rng)
                if op in ("FLOOR_DIVIDE", "MODULO", "DIVMOD") and rng.random() < 0.5:
                    # Divisors a little shorter than the dividend exercise
                    # every step of long division.
                    bits = max(1, abs(a).bit_length() - rng.randint(0, 80))
                    b = rng.getrandbits(bits) | 1
                    b = -b if rng.random() < 0.4 else b
            add(op, a, b)
        add(op, 0, 0)

    # Small operands, where the interpreter loop takes its own fast paths:
    # the ends of the small range, signs of every combination, shifts that
    # leave the range or the word.
    edges = [0, 1, -1, 2, -2, 3, -3, 7, -7, 1000, -1000, 46340, -46341, 65536, SMALL_MAX, SMALL_MIN,
             SMALL_MAX - 1, SMALL_MIN + 1, (1 << 29), -(1 << 29)]
    for op in ops:
        for _ in range(60):
            a = rng.choice(edges) if rng.random() < 0.5 else rng.randint(SMALL_MIN, SMALL_MAX)
            if op == "POWER":
                b = rng.randint(0, 33)
            elif op in ("LSHIFT", "RSHIFT"):
                b = rng.choice([0, 1, 2, 29, 30, 31, 32, 33, 40, -1])
            else:
                b = rng.choice(edges) if rng.random() < 0.6 else rng.randint(-100, 100)
            add(op, a, b)

    # Division where an estimated quotient digit is one or two too large.
    found = {1: 0, 2: 0}
    while found[1] < 12 or found[2] < 12:
        nb = rng.randint(2, 6)
        v = pattern_value(rng, nb)
        if v.bit_length() <= 16:
            continue
        u = pattern_value(rng, nb + rng.randint(1, 5))
        c = division_corrections(u, v)
        c = min(c, 2)
        if c in found and found[c] < 12:
            found[c] += 1
            for sa, sb in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
                add("DIVMOD", sa * u, sb * v)
    return cases


def compare_cases(rng):
    cases = []
    for _ in range(500):
        a = operand(rng)
        r = rng.random()
        b = a if r < 0.15 else (a + rng.choice([-1, 1])) if r < 0.3 else -a if r < 0.4 else operand(rng)
        cases.append((hx(a), hx(b), (a > b) - (a < b)))
    return cases


def float32_bits_nearest(v):
    """Bits of the single-precision float nearest to the integer v (ties to
    even), infinity beyond the range."""
    sign = 0x80000000 if v < 0 else 0
    m = abs(v)
    if m == 0:
        return 0
    shift = max(0, m.bit_length() - 24)
    mant, rem = m >> shift, m & ((1 << shift) - 1)
    half = 1 << (shift - 1) if shift else 0
    if shift and (rem > half or (rem == half and mant & 1)):
        mant += 1
        if mant == 1 << 24:
            mant >>= 1
            shift += 1
    if mant.bit_length() + shift > 128:
        return sign | 0x7F800000
    return sign | struct.unpack("<I", struct.pack("<f", float(mant << shift)))[0]


def small_hash(v):
    h = v % (1 << 32)
    h = (h << 1) % (1 << 32)
    h = h - (1 << 32) if h >= 1 << 31 else h
    return h >> 1


def value_cases(rng):
    values = [0, 1, -1, SMALL_MAX, SMALL_MIN, SMALL_MAX + 1, SMALL_MIN - 1, (1 << 31) - 1, -(1 << 31) + 1,
              1 << 31, -(1 << 31), (1 << 32) - 1, 1 << 32, -(1 << 32), (1 << 63) - 1, -(1 << 63), (1 << 64) - 1,
              1 << 64, (1 << 24) + 1, (1 << 25) + 3, (1 << 25) + 1, (1 << 128) - 1, (1 << 128) - (1 << 103),
              (1 << 128) - (1 << 104), -(1 << 127), (1 << 40) + 5, -(1 << 40) - 5]
    values += [operand(rng) for _ in range(150)]
    cases = []
    for v in values:
        checked = abs(v) <= (1 << 31) - 1
        trunc = v % (1 << 32)
        trunc = trunc - (1 << 32) if trunc >= 1 << 31 else trunc
        cases.append((hx(v), hx(-v), hx(~v), hx(abs(v)), small_hash(v), checked, v if checked else 0, trunc,
                      float32_bits_nearest(v), abs(v).bit_length()))
    return cases


def to_base(v, base):
    if v == 0:
        return "0"
    out = []
    m = abs(v)
    while m:
        out.append(DIGITS[m % base])
        m //= base
    return ("-" if v < 0 else "") + "".join(reversed(out))


def text_cases(rng):
    values = [0, 1, -1, SMALL_MAX, SMALL_MIN, 1 << 30, (1 << 31) - 1, 1 << 32, (1 << 64) - 1, -(1 << 64)]
    values += [operand(rng) for _ in range(40)]
    values.append(rng.getrandbits(1500))
    cases = []
    for v in values:
        for base in range(2, 37):
            cases.append((hx(v), base, to_base(v, base)))
    return cases


def with_underscores(rng, digits):
    if len(digits) < 2 or rng.random() < 0.6:
        return digits
    out = [digits[0]]
    for c in digits[1:]:
        if rng.random() < 0.2:
            out.append("_")
        out.append(c)
    return "".join(out)


def parse_cases(rng):
    cases = []
    blanks = ["", "", " ", "  ", "\t", "\n", " \r\n"]
    prefixes = {2: "0b", 8: "0o", 16: "0x"}
    for _ in range(700):
        v = operand(rng) if rng.random() < 0.8 else rng.getrandbits(rng.randint(1, 3000))
        base = rng.choice([0, 0, 2, 8, 10, 10, 16, 16] + list(range(2, 37)))
        digit_base = base if base else rng.choice([2, 8, 10, 16])
        digits = to_base(abs(v), digit_base)
        if rng.random() < 0.5:
            digits = "".join(c.upper() if rng.random() < 0.5 else c for c in digits)
        digits = with_underscores(rng, digits)
        prefix = ""
        if digit_base in prefixes and (base == 0 or rng.random() < 0.3):
            prefix = prefixes[digit_base]
            if rng.random() < 0.3:
                prefix = prefix.upper()
            if rng.random() < 0.2:
                prefix += "_"
        sign = "-" if v < 0 else rng.choice(["", "", "+"])
        text = rng.choice(blanks) + sign + prefix + digits + rng.choice(blanks)
        if rng.random() < 0.1:
            # Damage the text: a stray character, a doubled sign or nothing
            # after the prefix.
            kind = rng.randint(0, 3)
            if kind == 0:
                pos = rng.randint(0, len(text))
                text = text[:pos] + rng.choice("g!.z#") + text[pos:]
            elif kind == 1:
                text = "+" + text if not text.lstrip().startswith(("+", "-")) else "-" + text.lstrip()
            elif kind == 2:
                text = sign + (prefix or "0x")
            else:
                text = text + " 1"
        cases.append(parse_case(text, base))
    for text, base in [("0", 0), ("00", 0), ("0_0", 0), ("-0", 0), ("012", 0), ("0b1", 16), ("0x1f", 0),
                       ("0x1f", 16), ("1_000_000_000_000", 10), (" 42 ", 10), ("42x", 10), ("", 10), (" ", 10),
                       ("-", 10), ("+-1", 10), ("1 2", 10), ("0x", 16), ("0x_1f", 0), ("z", 36), ("Z", 36),
                       ("1073741823", 10), ("1073741824", 10), ("-1073741824", 10), ("-1073741825", 10),
                       ("2147483648", 10), ("0o777", 8), ("0b102", 0), ("12\x00", 10),
                       ("_1", 10), ("1_", 10), ("1_2", 10), ("0x_", 0), ("0_x1", 0), ("-_1", 10), ("1_ ", 10),
                       ("0x1f_", 16), ("1" * 40 + "_", 10), ("1" * 40 + "_1", 10)]:
        cases.append(parse_case(text, base))
    return cases


def parse_case(text, base):
    """(text, base, expected hex or None, the base an error message names)."""
    try:
        return (text, base, hx(int(text, base)), 0)
    except ValueError:
        pass
    if base != 0:
        return (text, base, None, base)
    # With base 0 the prefix decides; a leading 0 without one names base 0.
    body = text.lstrip(" \t\n\r\v\f")
    if body[:1] in ("+", "-"):
        body = body[1:]
    if len(body) >= 2 and body[0] == "0":
        return (text, base, None, {"x": 16, "o": 8, "b": 2}.get(body[1].lower(), 0))
    return (text, base, None, 10)


def to_bytes_cases(rng):
    cases = []
    values = [0, 1, -1, 255, 256, -128, -129, 127, 128, 32767, -32768, 65535, SMALL_MAX, SMALL_MIN, 1 << 31,
              -(1 << 31), (1 << 32) - 1, 1 << 63, -(1 << 63), (1 << 64) - 1]
    values += [operand(rng) for _ in range(60)]
    for v in values:
        nbytes = max(1, (abs(v).bit_length() + 7) // 8)
        for length in sorted({0, 1, 2, 3, 4, 5, 8, nbytes - 1, nbytes, nbytes + 1, nbytes + 3}):
            if length < 0:
                continue
            for big in (True, False):
                for signed in (False, True):
                    try:
                        out = v.to_bytes(length, "big" if big else "little", signed=signed).hex()
                    except OverflowError:
                        out = None
                    if length == 0 and v == -1:
                        # CPython gives b'' here, but no negative value lies
                        # in the signed range of zero bytes.
                        out = None
                    cases.append((hx(v), length, big, signed, out))
    return cases


def from_bytes_cases(rng):
    cases = []
    blobs = [b"", b"\x00", b"\x01\x00", b"\x00\x01", b"\xff", b"\x3f\xff\xff\xff", b"\x40\x00\x00\x00",
             b"\x00\x40\x00\x00\x00", b"\xff\xff\xff\xff", b"\x00\x00\x00\x00\x00\x00\x00\x01",
             b"\x00\x00\x00\x00\x00\x00\x00\x00\x00"]
    blobs += [bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 40))) for _ in range(60)]
    for blob in blobs:
        for big in (True, False):
            cases.append((blob.hex(), big, hx(int.from_bytes(blob, "big" if big else "little"))))
    return cases


def format_cases(rng):
    """Integer output under the printer's flags, from % and format()."""
    LEFT, SIGN, SPACE, PREFIX, AFTER_SIGN, CENTER, OCTAL_LETTER = 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x80
    cases = []
    values = [0, 7, -7, 255, -255, 1 << 40, -(1 << 40), SMALL_MAX, SMALL_MIN, (1 << 31) + 5]
    values += [operand(rng) for _ in range(12)]
    for v in values:
        # printf-style: flags, width, precision (the zero flag is not combined
        # with a precision).
        for conv, base, base_char in (("d", 10, "a"), ("x", 16, "a"), ("X", 16, "A"), ("o", 8, "a")):
            for _ in range(6):
                flags, text_flags, fill = 0, "", " "
                if rng.random() < 0.3:
                    flags |= LEFT
                    text_flags += "-"
                if rng.random() < 0.3:
                    flags |= SIGN
                    text_flags += "+"
                elif rng.random() < 0.2:
                    flags |= SPACE
                    text_flags += " "
                if conv != "d" and rng.random() < 0.4:
                    flags |= PREFIX | (OCTAL_LETTER if conv == "o" else 0)
                    text_flags += "#"
                width = rng.choice([0, 0, 5, 12, 30])
                prec = rng.choice([-1, -1, 0, 1, 3, 8, 25])
                if prec < 0 and not flags & LEFT and rng.random() < 0.4:
                    fill = "0"
                    flags |= AFTER_SIGN
                    text_flags += "0"
                fmt = "%" + text_flags + (str(width) if width else "") + ("." + str(prec) if prec >= 0 else "") + conv
                cases.append((hx(v), base, base_char, flags, fill, width, prec, fmt % v))
        # format()-style separators, alignment and bases.
        for fmt, base, base_char, flags, fill, width in (
                (",", 10, "a", ord(",") << 9, " ", 0),
                ("_", 10, "a", ord("_") << 9, " ", 0),
                ("_x", 16, "a", ord("_") << 9, " ", 0),
                ("_b", 2, "a", ord("_") << 9, " ", 0),
                ("#b", 2, "a", PREFIX, " ", 0),
                ("#o", 8, "a", PREFIX | OCTAL_LETTER, " ", 0),
                ("#X", 16, "A", PREFIX, " ", 0),
                ("^30", 10, "a", CENTER, " ", 30),
                ("<25", 10, "a", LEFT, " ", 25),
                ("*>25", 10, "a", 0, "*", 25),
                ("+,", 10, "a", SIGN | (ord(",") << 9), " ", 0),
                ("#012x", 16, "a", PREFIX | AFTER_SIGN, "0", 12),
                ("=+20", 10, "a", SIGN | AFTER_SIGN, " ", 20)):
            cases.append((hx(v), base, base_char, flags, fill, width, -1, format(v, fmt)))
    return cases


def float_to_int_cases(rng):
    cases = []
    bits_list = [0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F7FFFFF, 0x4039999A, 0xC039999A,
                 0x4E800000, 0xCE800000, 0x4E7FFFFF, 0x4F000000, 0xCF000000, 0x60AD78EC, 0x7F7FFFFF, 0xFF7FFFFF,
                 0x00000001, 0x4B000001, 0x4B800001]
    for _ in range(150):
        exponent = rng.randint(100, 254)
        bits_list.append((rng.getrandbits(1) << 31) | (exponent << 23) | rng.getrandbits(23))
    for bits in bits_list:
        f = struct.unpack("<f", struct.pack("<I", bits))[0]
        cases.append((bits, hx(int(f))))
    return cases


def pow3_cases(rng):
    cases = []
    for _ in range(120):
        a = operand(rng)
        e = rng.choice([0, 1, 2, 3, rng.randint(0, 1000), abs(operand(rng)) % (1 << 80)])
        m = operand(rng) or 7
        cases.append((hx(a), hx(e), hx(m), hx(pow(a, e, m))))
    for a, e, m in ((3, 2, -5), (5, 0, 1), (5, 0, -1), (-3, 3, 7), (0, 0, 9), (2, 100, 1 << 64)):
        cases.append((hx(a), hx(e), hx(m), hx(pow(a, e, m))))
    return cases


def main():
    rng = random.Random(0x1A7E)
    out = ["// Generated by tests/gen/int_cases.py from CPython's integers; do not edit.\n"]

    out.append("const IntBinaryCase kIntBinaryCases[] = {\n")
    for op, a, b, r in binary_cases(rng):
        out.append("    {QN_BINARY_OP_%s, %s, %s, %s},\n" % (op, q(a), q(b), q(r)))
    out.append("};\n\n")

    out.append("const IntCompareCase kIntCompareCases[] = {\n")
    for a, b, order in compare_cases(rng):
        out.append("    {%s, %s, %d},\n" % (q(a), q(b), order))
    out.append("};\n\n")

    out.append("const IntValueCase kIntValueCases[] = {\n")
    for v, neg, inv, ab, h, ok, checked, trunc, fbits, bl in value_cases(rng):
        out.append("    {%s, %s, %s, %s, %d, %s, %d, %d, 0x%08Xu, %d},\n"
                   % (q(v), q(neg), q(inv), q(ab), h, "true" if ok else "false", checked, trunc, fbits, bl))
    out.append("};\n\n")

    out.append("const IntTextCase kIntTextCases[] = {\n")
    for v, base, text in text_cases(rng):
        out.append("    {%s, %d, %s},\n" % (q(v), base, q(text)))
    out.append("};\n\n")

    out.append("const IntParseCase kIntParseCases[] = {\n")
    for text, base, expected, err_base in parse_cases(rng):
        out.append("    {%s, %d, %d, %s, %d},\n" % (q(text), len(text.encode()), base,
                                                   q(expected) if expected is not None else "nullptr", err_base))
    out.append("};\n\n")

    out.append("const IntToBytesCase kIntToBytesCases[] = {\n")
    for v, length, big, signed, hexbytes in to_bytes_cases(rng):
        out.append("    {%s, %d, %s, %s, %s},\n" % (q(v), length, "true" if big else "false",
                                                   "true" if signed else "false",
                                                   q(hexbytes) if hexbytes is not None else "nullptr"))
    out.append("};\n\n")

    out.append("const IntFromBytesCase kIntFromBytesCases[] = {\n")
    for blob, big, v in from_bytes_cases(rng):
        out.append("    {%s, %s, %s},\n" % (q(blob), "true" if big else "false", q(v)))
    out.append("};\n\n")

    out.append("const IntFormatCase kIntFormatCases[] = {\n")
    for v, base, base_char, flags, fill, width, prec, text in format_cases(rng):
        out.append("    {%s, %d, '%s', 0x%X, '%s', %d, %d, %s},\n" % (q(v), base, base_char, flags, fill, width,
                                                                    prec, q(text)))
    out.append("};\n\n")

    out.append("const IntFloatCase kIntFloatCases[] = {\n")
    for bits, v in float_to_int_cases(rng):
        out.append("    {0x%08Xu, %s},\n" % (bits, q(v)))
    out.append("};\n\n")

    out.append("const IntPow3Case kIntPow3Cases[] = {\n")
    for a, e, m, r in pow3_cases(rng):
        out.append("    {%s, %s, %s, %s},\n" % (q(a), q(e), q(m), q(r)))
    out.append("};\n")

    write_if_changed(sys.argv[1], "".join(out))


if __name__ == "__main__":
    main()
