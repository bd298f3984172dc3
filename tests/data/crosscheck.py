#!/usr/bin/env python3
"""Cross-checks the data modules against CPython, the msgpack package and
openssl, in both directions where there are two.

  crosscheck.py --korvane build/korvane GROUP

GROUP is one of:
  json     CPython's json texts (several styles) parsed by ours and printed
           back, then parsed by CPython and compared;
  msgpack  the msgpack package's bytes unpacked by ours and compared there,
           and ours packed and unpacked by the package;
  hostile  truncated, oversized and deeply nested MessagePack input raises
           cleanly;
  zlib     a corpus over levels, strategies and the three wrappers, with
           corrupt and truncated streams, against CPython's zlib statuses;
  sha      SHA-1 and SHA-256 against hashlib for lengths 0-300 and the
           published test vectors;
  aes      every mode and key size against openssl enc and the published
           vectors, with chained calls;
  time     localtime and mktime against time.gmtime and calendar.timegm over
           2000-2099.

Exits 77 (skipped) when what a group needs is missing (the io module of the
firmware, the msgpack package, openssl).
"""

import argparse
import calendar
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77
ENV = dict(os.environ, ASAN_OPTIONS="detect_stack_use_after_return=0:detect_leaks=0")


def run_korvane(korvane, source):
    """Runs source on the simulated board and returns its output lines."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "check.py")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        p = subprocess.run([korvane, "run", "check.py"], cwd=tmp, env=ENV, capture_output=True, timeout=600,
                           stdin=subprocess.DEVNULL)
    out = p.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
    if p.returncode != 0:
        raise SystemExit("FAILED: the program exited with %d\n%s%s" % (
            p.returncode, out[-3000:], p.stderr.decode(errors="replace")[-3000:]))
    return out.splitlines()


def has_io(korvane):
    return run_korvane(korvane, "try:\n import io\n print(1)\nexcept ImportError:\n print(0)\n") == ["1"]


def same(expected, actual):
    """Equality with floats compared as the dialect holds them: single
    precision with the two lowest mantissa bits dropped in the object word."""
    if isinstance(expected, float) and isinstance(actual, (float, int)):
        return abs(expected - actual) <= 1e-6 * max(1.0, abs(expected))
    if type(expected) in (list, tuple):
        return (type(actual) is type(expected) and len(actual) == len(expected)
                and all(same(e, a) for e, a in zip(expected, actual)))
    if isinstance(expected, dict):
        return (isinstance(actual, dict) and expected.keys() == actual.keys()
                and all(same(v, actual[k]) for k, v in expected.items()))
    return type(actual) is type(expected) and expected == actual


def check_equal(what, expected, actual, failures):
    if not same(expected, actual):
        failures.append("%s: expected %r, got %r" % (what, expected, actual))


def finish(failures, checked):
    for line in failures[:30]:
        print(line)
    if failures:
        raise SystemExit("FAILED: %d of %d checks" % (len(failures), checked))
    print("ok: %d checks" % checked)


def nested(depth):
    v = []
    for _ in range(depth):
        v = [v]
    return v


def json_values():
    return [
        None, True, False, 0, -1, 7, 2 ** 30 - 1, 2 ** 30, -2 ** 30 - 1, 2 ** 64, -2 ** 100,
        1.5, -0.25, 3.14159, 1e10, 1e-10, -123.456,
        "", "abc", 'quote"back\\slash/', "\n\t\r\b\f", "\x01\x1f\x7f", "é", "日本語", "😀 and ü",
        [], {}, [1, [2, [3, []]]], {"a": {"b": [1, 2, {"c": None}]}, "d": "e"},
        nested(200), list(range(1000)), {"k%d" % i: i * 1.5 for i in range(50)},
        [{"name": "sensor", "values": [1.25, -2.5, 1e3], "ok": True, "note": None}],
    ]


def group_json(korvane):
    values = json_values()
    styles = [dict(), dict(ensure_ascii=False), dict(separators=(",", ":")), dict(indent=2)]
    texts = [json.dumps(v, **style) for v in values for style in styles]
    source = ["import json", "texts = ["]
    source += ["    %s," % ascii(t) for t in texts]
    source += ["]",
               "for t in texts:",
               "    v = json.loads(t)",
               "    print('A' + json.dumps(v))",
               "    print('B' + json.dumps(v, separators=(',', ':')))",
               "    print('C' + json.dumps(json.loads(t.encode())))"]
    lines = run_korvane(korvane, "\n".join(source) + "\n")
    failures = []
    checked = 0
    expected_lines = 3 * len(texts)
    if len(lines) != expected_lines:
        raise SystemExit("FAILED: %d lines, expected %d\n%s" % (len(lines), expected_lines, "\n".join(lines[-5:])))
    for i, text in enumerate(texts):
        value = values[i // len(styles)]
        for line, kind in zip(lines[3 * i:3 * i + 3], "ABC"):
            checked += 1
            if not line.startswith(kind):
                failures.append("%s: unexpected line %r" % (text[:60], line[:60]))
                continue
            try:
                back = json.loads(line[1:])
            except ValueError as e:
                failures.append("%s: CPython cannot read %r: %s" % (text[:60], line[:80], e))
                continue
            check_equal("json %s %s" % (kind, text[:60]), value, back, failures)
    finish(failures, checked)


def import_msgpack():
    try:
        import msgpack
    except ImportError:
        # Debian's package installs for the system's interpreter.
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import msgpack
        except ImportError:
            return None
    return msgpack


def korvane_literal(v):
    """Source text for v that the firmware reads back as the same value."""
    msgpack = import_msgpack()
    if isinstance(v, msgpack.ExtType):
        return "msgpack.ExtType(%d, %r)" % (v.code, v.data)
    if isinstance(v, (str, bytes)) and len(v) > 100 and len(set(v)) == 1:
        return "%s * %d" % (ascii(v[:1]), len(v))
    if isinstance(v, (list, tuple)) and len(v) > 100 and list(v) == list(range(len(v))):
        return "%s(range(%d))" % (type(v).__name__, len(v))
    if isinstance(v, list):
        return "[%s]" % ", ".join(korvane_literal(i) for i in v)
    if isinstance(v, tuple):
        return "(%s)" % "".join(korvane_literal(i) + ", " for i in v)
    if isinstance(v, dict):
        return "{%s}" % ", ".join("%s: %s" % (korvane_literal(k), korvane_literal(x)) for k, x in v.items())
    return ascii(v)


def group_msgpack(korvane):
    msgpack = import_msgpack()
    if msgpack is None:
        print("skipped: the msgpack package is missing")
        return SKIP
    if not has_io(korvane):
        print("skipped: the firmware has no io module yet")
        return SKIP
    ext = msgpack.ExtType
    # Values the firmware can also pack (small ints, single-precision floats).
    packable = [
        None, True, False, 0, 1, 127, 128, 255, 256, 65535, 65536, -1, -31, -32, -33, -128, -129, -32768,
        -32769, 2 ** 30 - 1, -2 ** 30, 1.5, -0.25, 0.1, 1e10,
        "", "a", "x" * 31, "x" * 32, "y" * 255, "y" * 256, "z" * 65535, "z" * 65536, "日本語",
        b"", b"\x00\xff", b"b" * 255, b"b" * 256, b"c" * 70000,
        [], list(range(15)), list(range(16)), list(range(70000)), [[1, [2, [3]]], "s"],
        {}, {"a": 1}, {i: i for i in range(15)}, {i: str(i) for i in range(16)},
        {"n": {"m": [None, {"k": b"v"}]}},
        ext(0, b""), ext(1, b"a"), ext(2, b"ab"), ext(3, b"abc"), ext(4, b"abcd"), ext(5, b"x" * 8),
        ext(6, b"x" * 16), ext(7, b"x" * 17), ext(127, b"x" * 300), ext(8, b"x" * 70000),
    ]
    # Values only read: the unsigned and 64-bit forms and doubles.
    read_only = [2 ** 31, 2 ** 32 - 1, 2 ** 32, 2 ** 64 - 1, -2 ** 31, -2 ** 31 - 1, -2 ** 63, 2 ** 40]
    values = packable + read_only
    source = ["import msgpack, io",
              "def unpack(h, **kw):",
              "    return msgpack.unpack(io.BytesIO(bytes.fromhex(h)), **kw)",
              "def pack(v):",
              "    b = io.BytesIO()",
              "    msgpack.pack(v, b)",
              "    return b.getvalue().hex()",
              "def case(i, h, v, t):",
              "    print('U', i, unpack(h) == v, unpack(h, use_list=False) == t)",
              "    if i < %d:" % len(packable),
              "        print('P', i, pack(v))"]
    for i, v in enumerate(values):
        back = msgpack.unpackb(msgpack.packb(v), use_list=False, strict_map_key=False)
        source.append("case(%d, %r, %s, %s)" % (i, msgpack.packb(v).hex(), korvane_literal(v), korvane_literal(back)))
    source += ["# An extension code outside 0..127, as timestamps use.",
               "t = unpack('d7ff' + '00' * 7 + '2a')",
               "print(t.code, t.data)"]
    lines = run_korvane(korvane, "\n".join(source) + "\n")
    if lines[-1:] != ["-1 b'\\x00\\x00\\x00\\x00\\x00\\x00\\x00*'"]:
        raise SystemExit("FAILED: the extension with code -1 gave %r" % lines[-1:])
    lines = lines[:-1]
    failures = []
    checked = 0
    for line in lines:
        kind, index, rest = line.split(" ", 2)
        v = values[int(index)]
        checked += 1
        if kind == "U":
            if rest != "True True":
                failures.append("unpacking %r: %s" % (str(v)[:60], rest))
        else:
            back = msgpack.unpackb(bytes.fromhex(rest), strict_map_key=False)
            check_equal("packing %r" % str(v)[:60], v, back, failures)
    if checked != len(values) + len(packable):
        failures.append("%d results for %d checks" % (checked, len(values) + len(packable)))
    finish(failures, checked)


def group_hostile(korvane):
    msgpack = import_msgpack()
    if msgpack is None:
        print("skipped: the msgpack package is missing")
        return SKIP
    if not has_io(korvane):
        print("skipped: the firmware has no io module yet")
        return SKIP
    samples = [msgpack.packb(v) for v in [
        "x" * 40, b"y" * 300, [1, [2, "three", {"four": 4.0}]], {"k": [None, True, b"v" * 20]},
        msgpack.ExtType(5, b"abc"), msgpack.ExtType(6, b"abcd"), 2 ** 63, -2 ** 40, 0.1, "z" * 300]]
    huge = ["dbffffffff", "daffff", "c6ffffffff", "c9ffffffff01", "ddffffffff", "dfffffffff",
            "dc ffff".replace(" ", ""), "deffff", "c7ff05", "dd7fffffff01"]
    source = ["import msgpack, io",
              "def outcome(data):",
              "    try:",
              "        msgpack.unpack(io.BytesIO(data))",
              "        return 'value'",
              "    except Exception as e:",
              "        return type(e).__name__",
              "samples = [%s]" % ", ".join("bytes.fromhex(%r)" % s.hex() for s in samples),
              "for s in samples:",
              "    seen = set()",
              "    for n in range(len(s)):",
              "        seen.add(outcome(s[:n]) + (' at start' if n == 0 else ''))",
              "    print('T', sorted(seen))",
              "for h in %r:" % huge,
              "    print('H', outcome(bytes.fromhex(h)))",
              "print('D', outcome(b'\\x91' * 100000))",
              "print('D', outcome(b'\\x81\\xa1k' * 100000))",
              "print('D', outcome(b'\\xdd\\x00\\x00\\x00\\x02' * 100000))",
              "l = [1]",
              "l.append(l)",
              "try:",
              "    msgpack.pack(l, io.BytesIO())",
              "except RuntimeError as e:",
              "    print('S', type(e).__name__)",
              "print('U', outcome(bytes.fromhex('a2c328')))",
              "for h in ['a0', 'c400', 'd900', 'c70009']:",
              "    print('E', repr(msgpack.unpack(io.BytesIO(bytes.fromhex(h)))))"]
    lines = run_korvane(korvane, "\n".join(source) + "\n")
    expected = (["T ['EOFError at start', 'ValueError']"] * len(samples) + ["H ValueError"] * len(huge)
                + ["D RuntimeError"] * 3 + ["S RuntimeError", "U UnicodeError"]
                + ["E ''", "E b''", "E ''", "E ExtType(code=9, data=b'')"])
    failures = ["expected %r, got %r" % (e, a) for e, a in zip(expected, lines) if e != a]
    if len(lines) != len(expected):
        failures.append("%d lines, expected %d: %r" % (len(lines), len(expected), lines[-3:]))
    finish(failures, len(expected))


def zlib_status(data, wbits):
    try:
        return "ok %s" % hashlib.sha256(zlib.decompress(data, wbits)).hexdigest()
    except zlib.error as e:
        # "Error -3 while decompressing data: ..."
        return "error %d" % int(str(e).split()[1])


def group_zlib(korvane):
    rng = random.Random(1950)
    text = b"".join(b"line %d of some text that repeats a little, %s\n" % (i, b"ab" * (i % 7)) for i in range(80))
    samples = [b"", bytes(rng.randrange(256) for _ in range(700)), text, bytes(20000)]
    streams = []
    for wbits in (-15, 15, 31, -9, 10, 25):
        for level, strategy in [(0, 0), (1, 0), (6, 0), (9, 0), (6, zlib.Z_FILTERED), (6, zlib.Z_HUFFMAN_ONLY),
                                (6, zlib.Z_RLE), (6, zlib.Z_FIXED)]:
            for sample in samples:
                c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
                streams.append((c.compress(sample) + c.flush(), 0 if wbits in (15, 10) else wbits))
    # Corrupt and truncated streams: every byte of a small one flipped, and
    # cut at every length.
    base = zlib.compress(text[:400])
    for i in range(len(base)):
        streams.append((base[:i] + bytes([base[i] ^ 0x55]) + base[i + 1:], 0))
        streams.append((base[:i], 0))
    gz = streams[2 * 8 * len(samples) + 2][0]
    for cut in range(0, len(gz), 7):
        streams.append((gz[:cut], 31))
    streams += [(base, 31), (gz, 0), (base + b"trailing", 0), (b"\x78\x9c", 0), (b"\x78\x9c\xff", 0)]
    source = ["import zlib, hashlib",
              "def check(s, w):",
              "    try:",
              "        out = zlib.decompress(s, w)",
              "        print('ok', hashlib.new('sha256', out).digest().hex())",
              "    except ValueError as e:",
              "        print('error', e.args[0])"]
    source += ["check(bytes.fromhex(%r), %d)" % (s.hex(), w) for s, w in streams]
    lines = run_korvane(korvane, "\n".join(source) + "\n")
    failures = []
    if len(lines) != len(streams):
        raise SystemExit("FAILED: %d results for %d streams" % (len(lines), len(streams)))
    for (s, w), line in zip(streams, lines):
        expected = zlib_status(s, w)
        if expected != line:
            failures.append("stream %s... wbits %d: expected %s, got %s" % (s[:8].hex(), w, expected, line))
    finish(failures, len(streams))


FIPS_180_4 = [
    ("sha1", b"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"),
    ("sha1", b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"),
    ("sha1", b"a" * 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"),
    ("sha256", b"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
    ("sha256", b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"),
    ("sha256", b"a" * 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"),
]


def group_sha(korvane):
    source = ["import hashlib",
              "data = bytes((i * 7 + 3) & 255 for i in range(300))",
              "for n in range(301):",
              "    for name in ('sha1', 'sha256'):",
              "        print(name, n, hashlib.new(name, data[:n]).digest().hex())",
              "for name, text in [('sha1', b'abc'), ('sha256', b'abc')]:",
              "    h = hashlib.new(name)",
              "    h.update(text[:1])",
              "    first = h.digest()",
              "    h.update(text[1:])",
              "    print(name, 'abc', h.digest().hex(), first == hashlib.new(name, text[:1]).digest())",
              "for name in ('sha1', 'sha256'):",
              "    print(name, '448', hashlib.new(name, b'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq')"
              ".digest().hex())",
              "    h = hashlib.new(name)",
              "    chunk = b'a' * 1000",
              "    for i in range(1000):",
              "        h.update(chunk)",
              "    print(name, 'million', h.digest().hex())"]
    lines = run_korvane(korvane, "\n".join(source) + "\n")
    data = bytes((i * 7 + 3) & 255 for i in range(300))
    expected = ["%s %d %s" % (name, n, hashlib.new(name, data[:n]).hexdigest())
                for n in range(301) for name in ("sha1", "sha256")]
    vectors = {(name, len(text)): digest for name, text, digest in FIPS_180_4}
    for name, text, digest in FIPS_180_4:
        assert hashlib.new(name, text).hexdigest() == digest
    expected += ["sha1 abc %s True" % vectors["sha1", 3], "sha256 abc %s True" % vectors["sha256", 3]]
    for name in ("sha1", "sha256"):
        expected += ["%s 448 %s" % (name, vectors[name, 56]), "%s million %s" % (name, vectors[name, 1000000])]
    failures = ["expected %s, got %s" % (e, a) for e, a in zip(expected, lines) if e != a]
    if len(lines) != len(expected):
        failures.append("%d lines, expected %d" % (len(lines), len(expected)))
    finish(failures, len(expected))


def openssl(cipher, key, iv, data, decrypt=False):
    cmd = ["openssl", "enc", "-" + cipher, "-nopad", "-K", key.hex()]
    if iv is not None:
        cmd += ["-iv", iv.hex()]
    if decrypt:
        cmd.append("-d")
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


# FIPS-197 appendix C and SP 800-38A F.1.1, F.2.1, F.5.1 (first blocks).
AES_VECTORS = [
    ("ECB", "000102030405060708090a0b0c0d0e0f", None, "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"),
    ("ECB", "000102030405060708090a0b0c0d0e0f1011121314151617", None, "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"),
    ("ECB", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", None,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"),
    ("ECB", "2b7e151628aed2a6abf7158809cf4f3c", None, "6bc1bee22e409f96e93d7e117393172a",
     "3ad77bb40d7a3660a89ecaf32466ef97"),
    ("CBC", "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "6bc1bee22e409f96e93d7e117393172a", "7649abac8119b246cee98e9b12e9197d"),
    ("CTR", "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "6bc1bee22e409f96e93d7e117393172a", "874d6191b620e3261bef6864990db6ce"),
]


def group_aes(korvane):
    if shutil.which("openssl") is None:
        print("skipped: openssl is missing")
        return SKIP
    rng = random.Random(197)
    cases = []
    for mode, cipher in [("ECB", "ecb"), ("CBC", "cbc"), ("CTR", "ctr")]:
        for bits in (128, 192, 256):
            key = bytes(rng.randrange(256) for _ in range(bits // 8))
            iv = None if mode == "ECB" else bytes(rng.randrange(256) for _ in range(16))
            # Whole blocks for ECB and CBC; CTR also with a partial last block.
            n = 16 if mode == "ECB" else 80 if mode == "CBC" else 77
            data = bytes(rng.randrange(256) for _ in range(n))
            expected = openssl("aes-%d-%s" % (bits, cipher), key, iv, data)
            assert openssl("aes-%d-%s" % (bits, cipher), key, iv, expected, decrypt=True) == data
            cases.append((mode, key, iv, data, expected))
    for mode, key, iv, plain, cipher_text in AES_VECTORS:
        cases.append((mode, bytes.fromhex(key), iv and bytes.fromhex(iv), bytes.fromhex(plain),
                      bytes.fromhex(cipher_text)))
    source = ["import aesio",
              "MODES = {'ECB': aesio.MODE_ECB, 'CBC': aesio.MODE_CBC, 'CTR': aesio.MODE_CTR}",
              "def new(mode, key, iv):",
              "    if iv is None:",
              "        return aesio.AES(key, MODES[mode])",
              "    return aesio.AES(key, MODES[mode], iv)",
              "def run(mode, key, iv, data, decrypt, split):",
              "    # One call per block in ECB; otherwise two calls split at a",
              "    # block boundary, which CBC and CTR continue.",
              "    aes = new(mode, key, iv)",
              "    step = aes.decrypt_into if decrypt else aes.encrypt_into",
              "    cuts = list(range(0, len(data), 16)) if mode == 'ECB' else [0, split]",
              "    out = bytearray()",
              "    for i, at in enumerate(cuts):",
              "        end = cuts[i + 1] if i + 1 < len(cuts) else len(data)",
              "        piece = bytearray(end - at)",
              "        step(data[at:end], piece)",
              "        out += piece",
              "    return bytes(out)",
              "cases = ["]
    for mode, key, iv, data, expected in cases:
        source.append("    (%r, %r, %r, %r, %r)," % (mode, key, iv, data, expected))
    source += ["]",
               "for mode, key, iv, data, expected in cases:",
               "    split = 16 * (len(data) // 32)",
               "    print(run(mode, key, iv, data, False, split) == expected,",
               "          run(mode, key, iv, expected, True, split) == data,",
               "          run(mode, key, iv, data, False, len(data)) == expected)"]
    lines = run_korvane(korvane, "\n".join(source) + "\n")
    failures = ["case %d (%s, %d-bit key): %s" % (i, c[0], 8 * len(c[1]), line)
                for i, (c, line) in enumerate(zip(cases, lines)) if line != "True True True"]
    if len(lines) != len(cases):
        failures.append("%d lines for %d cases" % (len(lines), len(cases)))
    finish(failures, len(cases))


def group_time(korvane):
    rng = random.Random(2038)
    start = calendar.timegm((2000, 1, 1, 0, 0, 0))
    end = calendar.timegm((2100, 1, 1, 0, 0, 0)) - 1
    stamps = [start, end, calendar.timegm((2038, 1, 19, 3, 14, 7)), calendar.timegm((2038, 1, 19, 3, 14, 8)),
              calendar.timegm((2096, 2, 29, 12, 0, 0)), calendar.timegm((2000, 2, 29, 23, 59, 59))]
    stamps += [rng.randrange(start, end) for _ in range(2000)]
    fields = [tuple(time.gmtime(s))[:6] for s in stamps]
    # Fields out of their ranges, which mktime carries into the next field.
    carried = [(2000, 1, 32, 0, 0, 0), (2000, 13, 1, 0, 0, 0), (2001, 0, 1, 0, 0, 0), (2024, 3, 0, 0, 0, 0),
               (2020, 2, 1, 25, 61, 61), (2020, 5, 1, -1, -1, -1), (2099, 12, 31, 23, 59, 60),
               (2050, 1, -400, 0, 0, 0), (2010, 40, 1, 0, 0, 0)]
    source = ["import time",
              "def localtime(s):",
              "    print(tuple(time.localtime(s)))",
              "def mktime(f):",
              "    print(time.mktime(f + (0, 1, -1)))"]
    source += ["localtime(%d)" % s for s in stamps]
    source += ["mktime(%r)" % (f,) for f in fields + carried]
    lines = run_korvane(korvane, "\n".join(source) + "\n")
    expected = []
    for s in stamps:
        t = time.gmtime(s)
        expected.append(str(tuple(t)[:8] + (-1,)))
    for year, month, *rest in fields + carried:
        # timegm carries days, hours, minutes and seconds; months are
        # carried into years here first.
        expected.append(str(calendar.timegm((year + (month - 1) // 12, (month - 1) % 12 + 1, *rest))))
    failures = ["expected %s, got %s" % (e, a) for e, a in zip(expected, lines) if e != a]
    if len(lines) != len(expected):
        failures.append("%d lines, expected %d" % (len(lines), len(expected)))
    finish(failures, len(expected))


GROUPS = {"json": group_json, "msgpack": group_msgpack, "hostile": group_hostile, "zlib": group_zlib,
          "sha": group_sha, "aes": group_aes, "time": group_time}


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().split("\n")[0])
    parser.add_argument("--korvane", required=True)
    parser.add_argument("group", choices=sorted(GROUPS))
    args = parser.parse_args()
    return GROUPS[args.group](os.path.abspath(args.korvane)) or 0


if __name__ == "__main__":
    sys.exit(main())
