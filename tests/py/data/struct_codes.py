# Every code, order and count against CPython's bytes and values (floats are
# chosen to be exact in single precision; native 'l' is 8 bytes in CPython,
# so native order skips it).
import struct

codes = [
    ('b', [-128, 127, 0, -1]), ('B', [0, 255, 1, 128]), ('h', [-32768, 32767, -2, 256]),
    ('H', [0, 65535, 1, 4660]), ('i', [-2 ** 31, 2 ** 31 - 1, -1, 2 ** 30]),
    ('I', [0, 2 ** 32 - 1, 2 ** 30, 305419896]), ('l', [-2 ** 31, 2 ** 31 - 1, 7, -7]),
    ('L', [0, 2 ** 32 - 1, 2 ** 31, 9]), ('q', [-2 ** 63, 2 ** 63 - 1, -1, 2 ** 40]),
    ('Q', [0, 2 ** 64 - 1, 2 ** 32, 1]),
    ('e', [0.0, 1.5, -0.25, 65504.0]), ('f', [0.5, -2.0, 1024.0, 0.125]), ('d', [-0.0, 3.5, 1048576.0, -0.75]),
]
for order in '<>!@':
    for code, values in codes:
        if order == '@' and code in 'lL':
            continue
        for count in (0, 1, 2, 4):
            fmt = order + (str(count) if count != 1 else '') + code
            data = struct.pack(fmt, *values[:count])
            print(fmt, struct.calcsize(fmt), data.hex(), struct.unpack(fmt, data))

# Mixed records: native alignment gaps, pad bytes and byte fields.
records = [
    ('@bhbiqbd', (1, 2, 3, 4, 5, 6, 7.5)),
    ('@b3xh', (-1, 2)), ('<b3xh', (-1, 2)), ('5s2si', (b'abc', b'xyz', 9)),
    ('@hq', (1, 2)), ('>bQh', (1, 2, 3)), ('@0s3xb', (b'', 5)), ('@e2bi', (1.5, 1, 2, 3)),
]
for fmt, values in records:
    data = struct.pack(fmt, *values)
    print(fmt, struct.calcsize(fmt), data.hex(), struct.unpack(fmt, data))

# A record packed at any offset occupies exactly its size from there.
for offset in range(8):
    buf = bytearray(b'\xee' * 28)
    struct.pack_into('@bidh', buf, offset, 1, 2, 3.0, 4)
    print(offset, buf.hex(), struct.unpack_from('@bidh', buf, offset))
    print(struct.unpack_from('<bh', buf, -3))
