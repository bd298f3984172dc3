"""Expected float texts and values, computed with exact integer arithmetic.

A float is single precision boxed in the object word with its two lowest
mantissa bits dropped, so one word stands for four singles.  Text parses to
the correctly rounded single (round half to even, computed here exactly from
the decimal, not through a double, which could round twice), and two texts
mean the same float when their singles box to the same word.

Tables written (C++ initialisers):
- float_repr_cases: words and their repr.  The expected repr is the shortest
  decimal that parses back to the word, the one nearest the word's value
  among those, laid out as CPython lays out that decimal (repr of the double
  parsed from it, which keeps its digits: a decimal of at most nine digits
  survives a double unchanged).
- float_parse_cases: texts and the word float() gives, or an error.
- float_format_cases: printf-style formatting.  When fewer digits are asked
  for than the shortest repr has, the value itself is rounded, so CPython's
  own formatting of the value (exact in a double) is expected; otherwise the
  shortest decimal is shown padded with zeros, as CPython formats that
  decimal.
- float_divmod_cases: CPython's divmod over +-7, +-2, +-0 (all exact).
"""

import math
import random
import struct
import sys
from decimal import Decimal
from fractions import Fraction

sys.path.insert(0, __file__.rsplit("/tests/", 1)[0] + "/tools")
from generated import c_string, write_if_changed  # noqa: E402

MASK = 0xFFFFFFFF


def box(u):
    if (u & 0x7F800000) == 0x7F800000 and (u & 0x7FFFFF):
        return 0x00400002
    return (((u & ~3) | 2) + 0x80800000) & MASK


def unbox(word):
    return (((word + 0x7F800000) & MASK) & ~3) | ((word >> 2) & 3)


def value_of(u):
    """The exact value of a finite single as a Fraction."""
    sign = -1 if u >> 31 else 1
    biased = (u >> 23) & 0xFF
    mant = u & 0x7FFFFF
    if biased:
        mant |= 0x800000
        e = biased - 150
    else:
        e = -149
    return sign * Fraction(mant) * (Fraction(2) ** e)


def round_to_single(x, negative=False):
    """Bits of the single nearest the Fraction x, ties to even; negative
    gives the sign of a zero."""
    sign = 0x80000000 if negative else 0
    if x < 0:
        sign = 0x80000000
        x = -x
    num, den = x.numerator, x.denominator
    if num == 0:
        return sign
    # 2^e <= x < 2^(e+1)
    e = num.bit_length() - den.bit_length()
    if (num << max(0, -e)) < (den << max(0, e)):
        e -= 1
    if e > 127:
        return sign | 0x7F800000
    lsb = e - 23 if e >= -126 else -149
    # mant + rest = x / 2^lsb, rest in [0, 1) as rest_num / scaled_den.
    if lsb >= 0:
        scaled_num, scaled_den = num, den << lsb
    else:
        scaled_num, scaled_den = num << -lsb, den
    mant, rest_num = divmod(scaled_num, scaled_den)
    twice = 2 * rest_num
    if twice > scaled_den or (twice == scaled_den and mant & 1):
        mant += 1
    if e >= -126:
        if mant == 1 << 24:
            mant >>= 1
            e += 1
            if e > 127:
                return sign | 0x7F800000
        return sign | ((e + 127) << 23) | (mant & 0x7FFFFF)
    return sign | mant


def same_word(x, word):
    return box(round_to_single(x)) == word


def shortest(word):
    """(digits, exponent) of the shortest decimal d * 10^exponent that parses
    back to word, nearest the word's value; None for the zero group."""
    u = unbox(word)
    v = abs(value_of(u))
    if box(u & 0x7FFFFFFF) == box(0):
        return None
    sign_word = word if not u >> 31 else box(u & 0x7FFFFFFF)
    lead = math.floor(math.log10(v))
    while Fraction(10) ** lead > v:
        lead -= 1
    while Fraction(10) ** (lead + 1) <= v:
        lead += 1
    for n in range(1, 10):
        p = lead - n + 1
        unit = Fraction(10) ** p
        q = v / unit
        below = q.numerator // q.denominator
        best = None
        for d in (below, below + 1):
            if d > 0 and same_word(d * unit, sign_word):
                dist = abs(d * unit - v)
                if best is None or dist < best[0] or (dist == best[0] and d % 2 == 0):
                    best = (dist, d)
        if best is not None:
            d = best[1]
            while d % 10 == 0:
                d //= 10
                p += 1
            return d, p
    raise AssertionError("no nine-digit decimal for %08x" % word)


def repr_of(word):
    u = unbox(word)
    negative = bool(u >> 31)
    s = shortest(word)
    if s is None:
        return "-0.0" if negative else "0.0"
    d, p = s
    text = repr(float("%de%d" % (d, p)))
    return ("-" if negative else "") + text


def random_words(rng, count):
    words = []
    while len(words) < count:
        u = rng.getrandbits(32)
        if (u & 0x7F800000) == 0x7F800000:
            continue
        words.append(box(u))
    return words


def edge_words():
    bits = [0, 1, 3, 4, 5, 7, 8, 0x7FFFFC, 0x7FFFFF, 0x800000, 0x800004, 0x7F7FFFFC, 0x7F7FFFFF, 0x3F800000,
            0x3F7FFFFC, 0x3F800004, 0x3DCCCCCD, 0x4B800000, 0x4B7FFFFF, 0x5A0E1BCA]
    for e in range(-45, 39):
        bits.append(round_to_single(Fraction(10) ** e))
    for e in range(-149, 128, 7):
        bits.append(round_to_single(Fraction(2) ** e))
    words = []
    for b in bits:
        words.append(box(b))
        words.append(box(b | 0x80000000))
    return words


def digit_count(d):
    return len(str(d))


def format_expected(word, conv, prec):
    u = unbox(word)
    v = value_of(u)
    f = struct.unpack("<f", struct.pack("<I", u))[0]
    s = shortest(word)
    lead = 0 if s is None else s[1] + digit_count(s[0]) - 1
    if conv == "e":
        wanted = prec + 1
    elif conv == "g":
        wanted = max(prec, 1)
    else:
        vv = abs(v)
        x = 0
        if vv != 0:
            x = math.floor(math.log10(vv))
            while Fraction(10) ** x > vv:
                x -= 1
            while Fraction(10) ** (x + 1) <= vv:
                x += 1
        wanted = x + 1 + prec
    if s is not None and wanted < digit_count(s[0]):
        return "%.*{}".format(conv) % (prec, f)
    if s is None:
        dec = Decimal(0).copy_sign(Decimal(-1 if u >> 31 else 1))
    else:
        dec = Decimal("%s%de%d" % ("-" if u >> 31 else "", s[0], s[1]))
    if conv == "f":
        return format(dec, ".%df" % prec)
    # Few enough digits that a double shows the decimal unchanged.
    assert prec <= 14
    return "%.*{}".format(conv) % (prec, float(dec))


def parse_cases(rng):
    cases = [
        ("0", "0"), ("-0", "-0"), ("1", "1"), ("1.5", "1.5"), (".5", "0.5"), ("5.", "5"), ("1_000.5", "1000.5"),
        ("1e5", "1e5"), ("1E+05", "1e5"), ("2.5e-3", "0.0025"), ("1e1_0", "1e10"), ("  -inf ", "-inf"),
        ("inf", "inf"), ("+INF", "inf"), ("Infinity", "inf"), ("-iNfInItY", "-inf"), ("nan", "nan"),
        ("-NaN", "nan"), ("\t\n 42 \r\f\v", "42"), ("0.1", "0.1"), ("3.4028235e38", "3.4028235e38"),
        ("3.5e38", "inf"), ("-3.5e38", "-inf"), ("1e39", "inf"), ("1e-46", "0"), ("-1e-46", "-0"),
        ("1e400", "inf"), ("1e-400", "0"), ("1e999999999999", "inf"), ("1e-999999999999", "0"),
        ("0e999999999999", "0"), ("0.000000000000000000000000000000000000000000000000001e51", "1"),
        ("100000000000000000000000000000000000000e-38", "1"), ("1" + "0" * 300 + "e-300", "1"),
        ("0." + "0" * 300 + "1e301", "1"), ("00000000000000000000001.5", "1.5"),
        ("1.50000000000000000000000000000", "1.5"), ("123456789012", "123456789012"),
        ("1.4e-45", "1.4e-45"), ("1e-45", "1e-45"), ("5.9e-39", "5.9e-39"), ("1.1754942e-38", "1.1754942e-38"),
        # Near the midpoints where the boxed word changes, and past the digits
        # the mantissa holds.
        ("16777223", "16777223"), ("16777222.999999999", "16777222.999999999"),
        ("16777223.000000001", "16777223.000000001"), ("16777217.000000001", "16777217.000000001"),
        ("16777217.0000000000000000000000000000001", "16777217.0000000000000000000000000000001"),
        ("16777217", "16777217"), ("0.1000000000000000000000000000000000000001", "0.1"),
        ("3.14159265358979323846264338327950288", "3.14159265358979323846264338327950288"),
        # Several underscores group digits as one does.
        ("1__0", "10"), ("1__0.5", "10.5"), ("2.5__5e1__0", "2.55e10"),
    ]
    errors = ["", " ", ".", "-", "+", "e5", ".e5", "1e", "1e+", "1e-", "1.5e", "_1", "1_", "1__", "1_.5", "1._5",
              "1e_5", "1e5_", "0x10", "1.5.2", "1,5", "--1", "+-1", "1 2", "infinit", "nana", "in", "1j", "1+2j",
              "one"]
    out = list(cases)
    # Random decimals of up to nine digits over the whole range, and values
    # just either side of the midpoints where the boxed word changes.
    for _ in range(3000):
        digits = rng.randint(1, 9)
        d = rng.randrange(10 ** (digits - 1), 10 ** digits)
        e = rng.randint(-54, 40)
        text = "%se%d" % (str(d)[:1] + "." + str(d)[1:] if digits > 1 else str(d), e)
        if rng.random() < 0.5:
            text = "-" + text
        out.append((text, text))
    for _ in range(1000):
        u = rng.getrandbits(31) | 3
        if (u & 0x7F800000) == 0x7F800000:
            continue
        mid = (value_of(u) + value_of(u + 1)) / 2
        for delta in (Fraction(-1), Fraction(1)):
            # The nine-digit decimals on either side of the midpoint.
            lead = math.floor(math.log10(mid))
            unit = Fraction(10) ** (lead - 8)
            q = mid / unit
            d = q.numerator // q.denominator + (1 if delta > 0 else 0)
            text = "%de%d" % (d, lead - 8)
            out.append((text, text))
    return out, errors


def parse_exact(text):
    """The single that text denotes, exactly rounded; None for NaN."""
    t = text.strip().lower()
    negative = t.startswith("-")
    t = t.lstrip("+-")
    if t in ("inf", "infinity"):
        return round_to_single(Fraction(2) ** 200, negative)
    if t == "nan":
        return None
    return round_to_single(Fraction(Decimal(t)), negative)


def divmod_cases():
    values = [7.0, -7.0, 2.0, -2.0, 0.0, -0.0]
    out = []
    for x in values:
        for y in values:
            try:
                d, m = divmod(x, y)
                out.append((x, y, d, m, False))
            except ZeroDivisionError:
                out.append((x, y, 0.0, 0.0, True))
    return out


def single_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def main():
    rng = random.Random(20240611)
    lines = ["// Generated by tests/gen/float_cases.py; do not edit.", ""]

    lines.append("static const FloatReprCase float_repr_cases[] = {")
    for word in edge_words() + random_words(rng, 20000):
        lines.append("    {0x%08Xu, %s}," % (word, c_string(repr_of(word).encode())))
    lines.append("};")
    lines.append("")

    cases, errors = parse_cases(rng)
    lines.append("static const FloatParseCase float_parse_cases[] = {")
    for text, value in cases:
        raw = parse_exact(value)
        raw = 0x7FC00000 if raw is None else raw
        lines.append("    {%s, 0x%08Xu, 0x%08Xu}," % (c_string(text.encode()), box(raw), raw))
    lines.append("};")
    lines.append("static const char *const float_parse_errors[] = {")
    for text in errors:
        lines.append("    %s," % c_string(text.encode()))
    lines.append("};")
    lines.append("")

    lines.append("static const FloatFormatCase float_format_cases[] = {")
    format_words = edge_words() + random_words(rng, 3000)
    for word in format_words:
        conv = rng.choice("efg")
        prec = rng.randint(0, 12)
        text = format_expected(word, conv, prec)
        if len(text) > 32:
            continue
        lines.append("    {0x%08Xu, '%s', %d, %s}," % (word, conv, prec, c_string(text.encode())))
    lines.append("};")
    lines.append("")

    lines.append("static const FloatDivmodCase float_divmod_cases[] = {")
    for x, y, d, m, raises in divmod_cases():
        lines.append("    {0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, %s}," % (
            single_bits(x), single_bits(y), single_bits(d), single_bits(m), "true" if raises else "false"))
    lines.append("};")
    write_if_changed(sys.argv[1], "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
