# json and msgpack through streams: in-memory streams and files.
import io
import json
import msgpack
import os

source = io.StringIO('{"a":1} trailing')
print(json.load(source), repr(source.read()))
source = io.BytesIO(b'[1, "two", {"three": [3.5]}]   ')
print(json.load(source), repr(source.read()))
out = io.StringIO()
json.dump({'k': [1, None, 'v']}, out, separators=(',', ':'))
print(out.getvalue())
out = io.BytesIO()
json.dump([True, 'é'], out)
print(out.getvalue())

with open('json_streams.tmp', 'w') as f:
    json.dump([{'name': 'sensor', 'values': [1, 2, 3]}], f)
with open('json_streams.tmp') as f:
    print(json.load(f))
with open('json_streams.tmp', 'wb') as f:
    msgpack.pack({'b': b'\x00\x01', 'n': [1, -200, 70000]}, f)
    msgpack.pack('second', f)
with open('json_streams.tmp', 'rb') as f:
    print(msgpack.unpack(f) == {'b': b'\x00\x01', 'n': [1, -200, 70000]}, msgpack.unpack(f))
    try:
        msgpack.unpack(f)
    except EOFError:
        print('EOFError after the last value')
os.remove('json_streams.tmp')

def attempt(text):
    try:
        print(text, '->', eval(text))
    except Exception as e:
        print(text, '->', type(e).__name__, e)

attempt("json.load(io.StringIO('[1, 2'))")
attempt("msgpack.unpack(io.BytesIO(b''))")
attempt("msgpack.unpack(io.BytesIO(b'\\x92\\x01'))")
attempt("msgpack.pack(1, 5)")
attempt("msgpack.pack(object(), io.BytesIO())")
attempt("msgpack.pack(2 ** 40, io.BytesIO())")
attempt("msgpack.unpack(io.BytesIO(b'\\xc1'))")
attempt("msgpack.unpack(io.BytesIO(b'\\x93\\x01\\x02\\x03'), use_list=False)")
attempt("msgpack.unpack(io.BytesIO(b'\\x81\\x01\\x91\\x02'), use_list=False)")
attempt("msgpack.unpack(io.BytesIO(b'\\xd4\\x05a'), ext_hook=5)")
attempt("msgpack.unpack(io.BytesIO(b'\\xd4\\x05a'), ext_hook=lambda c, d: (c, d))")
attempt("msgpack.pack(1, io.BytesIO(), default=print)")
attempt("msgpack.ExtType(128, b'')")
