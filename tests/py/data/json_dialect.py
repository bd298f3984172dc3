# The lenient reader, the separators, and the errors of the dialect's json.
import json
import sys

def attempt(text):
    try:
        print(text, '->', repr(eval(text)))
    except Exception as e:
        print(text, '->', type(e).__name__, e)

for text in [
    "json.loads('[1 2 3]')", "json.loads('[1,,2]')", "json.loads('{\"a\":1]')", "json.loads('{\"a\" 1}')",
    "json.loads(' [ true , false , null ] ')", "json.loads(b'[1.5e3, -0.5, 1E-2]')",
    "json.loads(bytearray(b'\"x\"'))", "json.loads('\"\\\\u00e9\\\\ud83d\\\\ude00\\\\ud800x\\\\/\\\\q\"')",
    "json.loads('123456789012345678901234567890')", "json.loads(b'\"\\xff\"')",
    "json.loads('1 x')", "json.loads('')", "json.loads('   ')", "json.loads('[')", "json.loads(']')",
    "json.loads('{[1]: 2}')", "json.loads('nul')", "json.loads('truth')", "json.loads('\"abc')",
    "json.loads('[1] [2]')", "json.loads('@')", "json.loads('1.2.3')", "json.loads('--1')",
    "json.dumps({'a': [1, 2]}, separators=(',', ':'))", "json.dumps([1, (2, 3), None, True, False])",
    "json.dumps('q\"\\\\\\n\\t\\x01')", "json.dumps({1: 2})", "json.dumps([1.5, -0.25, 2 ** 70])",
    "json.dumps([1], separators=(';',))", "json.dumps([1], separators=5)", "json.dumps(object())",
    "json.dumps({'a': {1, 2}})", "json.dumps([], separators=['', ''])",
]:
    attempt(text)

# Deep nesting costs heap, not machine stack, when reading.
value = json.loads('[' * 3000 + ']' * 3000)
depth = 0
while value:
    value = value[0]
    depth += 1
print('depth', depth)

# A self-containing list raises the recursion error instead of overflowing.
loop = [1]
loop.append(loop)
try:
    json.dumps(loop)
except RuntimeError as e:
    print('RuntimeError', e)

# Objects without the stream protocol are read through readinto, a few
# bytes at a time, and load stops after the first value.
class Chunks:
    def __init__(self, data, step):
        self.data = data
        self.at = 0
        self.step = step

    def readinto(self, buf):
        n = min(len(buf), self.step, len(self.data) - self.at)
        buf[0:n] = self.data[self.at:self.at + n]
        self.at += n
        return n

source = Chunks(b'{"long": [1, 2, "abcdefghijklmnopqrstuvwxyz" ], "b": null} [3]', 5)
print(json.load(source) == {"long": [1, 2, "abcdefghijklmnopqrstuvwxyz"], "b": None}, source.at)
print(json.load(source))

class Blocking:
    def readinto(self, buf):
        return None

attempt("json.load(Blocking())")
attempt("json.load(5)")
json.dump({'k': [1, 'v']}, sys.stdout, separators=(', ', ': '))
print()
attempt("json.dump([1], 5)")
