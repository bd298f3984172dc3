#!/usr/bin/env python3
"""Compresses the interpreter's message texts.

Every QN_ERROR_TEXT("...") in the sources becomes one read-only message
object: its expanded length in a byte, then a bit stream (most significant
bit first) of canonical Huffman codes over byte symbols:
  1         an 11-bit interned-string index follows; its text is output
  128..210  a dictionary word, numbered shortest first
  other     a character code
Line feeds in a source text are stored as carriage return + line feed.

The header maps each text, by a 32-bit FNV-1a hash of its bytes, to its
object, so that an unknown text is a compile error instead of a null.
"""

import collections
import json
import re
import sys

from generated import c_string, write_if_changed

MAX_WORDS = 83
WORD_MIN, WORD_MAX = 2, 11
QSTR_ESCAPE = 1
QSTR_INDEX_BITS = 11
QSTR_ESCAPE_MIN_LEN = 5

TEXT_RE = re.compile(r'\bQN_ERROR_TEXT\(\s*"((?:[^"\\\n]|\\.)*)"\s*\)')
SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'",
                  "0": "\0", "a": "\a", "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def c_unescape(body):
    out = bytearray()
    i = 0
    raw = body.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c != 0x5C:
            out.append(c)
            i += 1
            continue
        e = chr(raw[i + 1])
        if e == "x":
            j = i + 2
            while j < len(raw) and chr(raw[j]) in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(raw[i + 2:j], 16) & 0xFF)
            i = j
        elif e in "01234567":
            j = i + 1
            while j < len(raw) and j < i + 4 and chr(raw[j]) in "01234567":
                j += 1
            out.append(int(raw[i + 1:j], 8) & 0xFF)
            i = j
        else:
            out += SIMPLE_ESCAPES[e].encode()
            i += 2
    return bytes(out)


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def scan(paths):
    texts = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for m in TEXT_RE.finditer(f.read()):
                data = c_unescape(m.group(1))
                texts[data] = path
    return sorted(texts)


def split_tokens(text, qstr_index):
    """Text (as str) to tokens: single characters and qstr escapes."""
    tokens = []
    for m in re.finditer(r"[A-Za-z_][A-Za-z0-9_]*|.", text, re.S):
        w = m.group(0)
        q = qstr_index.get(w)
        if q is not None and len(w) >= QSTR_ESCAPE_MIN_LEN and q < (1 << QSTR_INDEX_BITS):
            tokens.append(("q", q))
        else:
            tokens.extend(("c", ch) for ch in w)
    return tokens


def choose_words(messages):
    """Greedy choice of dictionary words by the characters they save."""
    # Work on runs of plain characters; a qstr escape breaks a run.
    runs = []
    for toks in messages:
        run = []
        for kind, v in toks:
            if kind == "c":
                run.append(v)
            else:
                runs.append("".join(run))
                run = []
        runs.append("".join(run))
    words = []
    for _ in range(MAX_WORDS):
        counts = collections.Counter()
        for r in runs:
            for n in range(WORD_MIN, WORD_MAX + 1):
                for i in range(len(r) - n + 1):
                    s = r[i:i + n]
                    if "\0" not in s:
                        counts[s] += 1
        best, best_gain = None, 0
        for s, c in counts.items():
            gain = c * (len(s) - 1) - len(s)
            if gain > best_gain or gain == best_gain and best is not None and s < best:
                best, best_gain = s, gain
        if best is None:
            break
        words.append(best)
        runs = [r.replace(best, "\0") for r in runs]
    words.sort(key=lambda w: (len(w), w))
    return words


def apply_words(tokens, words):
    by_first = collections.defaultdict(list)
    for i, w in enumerate(words):
        by_first[w[0]].append((w, 128 + i))
    for lst in by_first.values():
        lst.sort(key=lambda x: -len(x[0]))
    out = []
    i = 0
    while i < len(tokens):
        kind, v = tokens[i]
        if kind == "q":
            out.append((QSTR_ESCAPE, v))
            i += 1
            continue
        for w, sym in by_first.get(v, ()):
            n = len(w)
            seg = tokens[i:i + n]
            if len(seg) == n and all(k == "c" for k, _ in seg) and "".join(c for _, c in seg) == w:
                out.append((sym, None))
                i += n
                break
        else:
            out.append((ord(v), None))
            i += 1
    return out


def huffman_lengths(freq):
    import heapq
    heap = [(f, i, [s]) for i, (s, f) in enumerate(sorted(freq.items()))]
    heapq.heapify(heap)
    depth = {s: 0 for s in freq}
    if len(heap) == 1:
        depth[heap[0][2][0]] = 1
    tie = len(heap)
    while len(heap) > 1:
        f1, _, a = heapq.heappop(heap)
        f2, _, b = heapq.heappop(heap)
        for s in a + b:
            depth[s] += 1
        heapq.heappush(heap, (f1 + f2, tie, a + b))
        tie += 1
    return depth


def canonical_codes(depth):
    # No one-bit codes: the decoder's first comparison is against limit 0.
    assert min(depth.values()) >= 2, "a symbol got a one-bit code"
    order = sorted(depth, key=lambda s: (depth[s], s))
    max_len = max(depth.values())
    counts = [0] * (max_len + 1)
    for s in order:
        counts[depth[s]] += 1
    codes = {}
    code = 0
    prev_len = depth[order[0]]
    for s in order:
        code <<= depth[s] - prev_len
        prev_len = depth[s]
        codes[s] = (code, depth[s])
        code += 1
    # lengths[k] = number of codes that are k + 1 bits long
    lengths = [counts[k + 1] if k + 1 <= max_len else 0 for k in range(max_len)]
    return codes, lengths, order


def encode(symbols, codes):
    bits = []
    for sym, arg in symbols:
        code, n = codes[sym]
        bits += [(code >> (n - 1 - k)) & 1 for k in range(n)]
        if sym == QSTR_ESCAPE:
            bits += [(arg >> (QSTR_INDEX_BITS - 1 - k)) & 1 for k in range(QSTR_INDEX_BITS)]
    while len(bits) % 8:
        bits.append(0)
    return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def c_bytes(data):
    return ", ".join("0x%02x" % b for b in data)






def main():
    out_header, out_source, out_check, qstr_json = sys.argv[1:5]
    sources = sys.argv[5:]
    with open(qstr_json, encoding="utf-8") as f:
        qstr_texts = json.load(f)
    qstr_index = {}
    for i, t in enumerate(qstr_texts):
        if i >= 2 and t not in qstr_index:
            qstr_index[t] = i

    originals = scan(sources)
    texts = []
    for data in originals:
        expanded = data.replace(b"\n", b"\r\n")
        if len(expanded) > 255:
            sys.exit("message longer than 255 bytes: %r" % data)
        text = expanded.decode("utf-8")
        for ch in text:
            if ch == "\x01" or ord(ch) >= 128:
                sys.exit("message character cannot be stored: %r in %r" % (ch, text))
        texts.append(text)

    tokenised = [split_tokens(t, qstr_index) for t in texts]
    words = choose_words(tokenised)
    encoded = [apply_words(toks, words) for toks in tokenised]
    freq = collections.Counter()
    for syms in encoded:
        for sym, _ in syms:
            freq[sym] += 1
    # Characters of dictionary words are decoded as symbols too.
    for w in words:
        for ch in w:
            freq.setdefault(ord(ch), 0)
    if len(freq) < 2:
        freq[ord(" ")] += 1
        freq[ord("a")] += 1
    freq = {s: f + 1 for s, f in freq.items()}
    depth = huffman_lengths(freq)
    if min(depth.values()) < 2:
        # Only possible for a tiny message set: lengthen by adding a dummy.
        freq[0] = max(freq.values())
        depth = huffman_lengths(freq)
    codes, lengths, order = canonical_codes(depth)

    wlencount = [sum(1 for w in words if len(w) == n) for n in range(WORD_MIN, WORD_MAX + 1)]
    hashes = {}
    header = ["// Generated by tools/makecompressed.py; do not edit.", "#pragma once"]
    source = ["// Generated by tools/makecompressed.py; do not edit.", '#include "py/compressed.h"']
    check = ["// Generated by tools/makecompressed.py; do not edit.", '#include "py/compressed.h"',
             "const qn_compressed_check_t qn_compressed_check[] = {"]
    for i, (data, text, syms) in enumerate(zip(originals, texts, encoded)):
        h = fnv1a(data)
        if h in hashes:
            sys.exit("two messages share a hash: %r %r" % (hashes[h], data))
        hashes[h] = data
        name = "qn_compressed_msg_%d" % i
        blob = encode(syms, codes)
        header.append("extern const compressed_string %s;" % name)
        header.append("template <> struct qn_rom_text_t<0x%08xu> { static constexpr qn_rom_error_text_t value = &%s; };" % (h, name))
        source.append("const compressed_string %s = {%d, {%s}};" % (name, len(text.encode("latin-1")), c_bytes(blob)))
        check.append("    {&%s, %s}," % (name, c_string(text.encode("latin-1"))))
    check.append("};")
    check.append("const size_t qn_compressed_check_count = %d;" % len(texts))
    source.append("const uint8_t compress_lengths[] = {%s};" % ", ".join(map(str, lengths)))
    source.append("const uint8_t compress_values[] = {%s};" % ", ".join(map(str, order)))
    source.append("const uint8_t compress_wlencount[] = {%s};" % ", ".join(map(str, wlencount)))
    source.append("const char compress_words[] = %s;" % c_string("".join(words).encode("latin-1")))
    header.append("#define QN_COMPRESSED_MAX_CODE_LEN %d" % len(lengths))
    write_if_changed(out_header, "\n".join(header) + "\n")
    write_if_changed(out_source, "\n".join(source) + "\n")
    write_if_changed(out_check, "\n".join(check) + "\n")


if __name__ == "__main__":
    main()
