# Encodings and ciphers: roman numerals, run-length, Caesar/Vigenere, base64, checksums.

ROMAN = [(1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"),
         (50, "L"), (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I")]


def to_roman(n):
    if not 0 < n < 4000:
        raise ValueError("out of range: %d" % n)
    out = []
    for value, letters in ROMAN:
        count, n = divmod(n, value)
        out.append(letters * count)
    return "".join(out)


def from_roman(s):
    values = {"I": 1, "V": 5, "X": 10, "L": 50, "C": 100, "D": 500, "M": 1000}
    total = 0
    for i, ch in enumerate(s):
        v = values[ch]
        if i + 1 < len(s) and values[s[i + 1]] > v:
            total -= v
        else:
            total += v
    return total


def rle_encode(s):
    out = []
    i = 0
    while i < len(s):
        j = i
        while j < len(s) and s[j] == s[i]:
            j += 1
        out.append("%d%s" % (j - i, s[i]))
        i = j
    return "".join(out)


def rle_decode(s):
    out = []
    count = ""
    for ch in s:
        if ch.isdigit():
            count += ch
        else:
            out.append(ch * int(count))
            count = ""
    return "".join(out)


def caesar(text, shift):
    out = []
    for ch in text:
        if "a" <= ch <= "z":
            out.append(chr((ord(ch) - 97 + shift) % 26 + 97))
        elif "A" <= ch <= "Z":
            out.append(chr((ord(ch) - 65 + shift) % 26 + 65))
        else:
            out.append(ch)
    return "".join(out)


def vigenere(text, key, decrypt=False):
    out = []
    k = 0
    for ch in text.upper():
        if ch.isalpha():
            shift = ord(key[k % len(key)]) - 65
            if decrypt:
                shift = -shift
            out.append(chr((ord(ch) - 65 + shift) % 26 + 65))
            k += 1
    return "".join(out)


B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def b64encode(data):
    out = []
    for i in range(0, len(data), 3):
        chunk = data[i:i + 3]
        n = int.from_bytes(chunk + b"\0" * (3 - len(chunk)), "big")
        chars = [B64[(n >> s) & 63] for s in (18, 12, 6, 0)]
        keep = len(chunk) + 1
        out.append("".join(chars[:keep]) + "=" * (4 - keep))
    return "".join(out)


def b64decode(text):
    out = bytearray()
    for i in range(0, len(text), 4):
        quad = text[i:i + 4]
        pad = quad.count("=")
        n = 0
        for ch in quad.replace("=", "A"):
            n = n * 64 + B64.index(ch)
        out.extend(n.to_bytes(3, "big")[:3 - pad])
    return bytes(out)


def crc16(data, poly=0x1021, crc=0xFFFF):
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ poly) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def adler32(data):
    a, b = 1, 0
    for byte in data:
        a = (a + byte) % 65521
        b = (b + a) % 65521
    return (b << 16) | a


for n in (1, 4, 9, 14, 40, 90, 400, 1994, 2024, 3999):
    r = to_roman(n)
    print("%4d %-12s %4d" % (n, r, from_roman(r)))
print(all(from_roman(to_roman(n)) == n for n in range(1, 4000)))
for bad in (0, 4000, -5):
    try:
        to_roman(bad)
    except ValueError as e:
        print("ValueError:", e)

for s in ["WWWWWWWWWWWWBWWWWWWWWWWWWBBBWWWWWWWWWWWWWWWWWWWWWWWWBWWWWWWWWWWWWWW", "abc", "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]:
    enc = rle_encode(s)
    print(repr(enc), rle_decode(enc) == s)

msg = "The Quick Brown Fox, 1999!"
print(caesar(msg, 3), "|", caesar(caesar(msg, 3), -3), "|", caesar(msg, 13))
secret = vigenere("attack at dawn", "LEMON")
print(secret, vigenere(secret, "LEMON", decrypt=True))

for raw in [b"", b"f", b"fo", b"foo", b"foob", b"fooba", b"foobar", "héllo wörld".encode(), bytes(range(250, 256))]:
    enc = b64encode(raw)
    print("%-16r %-14s %s" % (raw[:8], enc, b64decode(enc) == raw))

data = b"123456789"
print("crc16 %04X adler32 %08X" % (crc16(data), adler32(data)))
print("hex:", data.hex(), bytes.fromhex("deadbeef"), list(b"\x00\x7f\xff"), b"abc" + bytes([100, 101]))
print("utf-8:", "€uro".encode(), len("€uro"), len("€uro".encode()), b"\xe2\x82\xac".decode())
print("xor:", bytes(a ^ b for a, b in zip(b"secret", b"keykey")).hex())
print("bits:", [bin(n).count("1") for n in (0, 1, 255, 1023, 2 ** 40 - 1)], (0b1011 << 3) | 1, ~5 & 0xFF, -17 >> 2)
