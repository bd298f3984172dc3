# Errors of the dialect's struct, and the bounds of records in buffers.
import struct

def attempt(text):
    try:
        print(text, '->', eval(text))
    except Exception as e:
        print(text, '->', type(e).__name__, e)

for text in [
    "struct.pack('B', 256)", "struct.pack('<I', -1)", "struct.pack('<i', 2 ** 31)", "struct.pack('<q', 2 ** 63)",
    "struct.pack('<Q', -1)", "struct.pack('b', -129)", "struct.pack('i')", "struct.pack('ii', 1, 2, 3)",
    "struct.calcsize('=i')", "struct.calcsize('y')", "struct.calcsize('3')",
    "struct.calcsize('4294967296b')", "struct.calcsize('1073741824q')", "struct.calcsize('2147483647s2147483647s')",
    "struct.unpack('i', b'123')", "struct.unpack('1000000000b', b'')", "struct.unpack_from('i', b'123')",
    "struct.unpack_from('i', b'1234', 1)", "struct.unpack_from('i', b'1234', -5)",
    "struct.pack_into('i', bytearray(4), 1, 5)", "struct.pack_into('i', bytearray(8), -4, 5)",
    "struct.pack_into('i', b'1234', 0, 5)", "struct.unpack('<e', b'\\x00\\x7c')", "struct.pack('<e', 1e10)",
    "struct.pack('<e', 6e-8)", "struct.pack('<e', -1e-9)", "struct.pack('3s', b'a')", "struct.pack('2s', b'abc')",
    "struct.pack('<d', 0.1) == struct.pack('<d', struct.unpack('<f', struct.pack('<f', 0.1))[0])",
]:
    attempt(text)

# A short value list is found only after the fields before it are written.
buf = bytearray(8)
attempt("struct.pack_into('<hhh', buf, 0, 1, 2)")
print(buf)
