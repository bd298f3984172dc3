# print with its keyword options, repr, and writing to objects with a
# write method.
print(1, 2, sep='-', end='')
print()
print('a', 'b', 'c', sep='')
print('x', end='|\n')
print(sep=None, end=None)
print(1, 2, sep=None)
print(repr('a'), repr(1.5), repr([1, 'b']), repr((1,)))

class Collect:
    def __init__(self):
        self.parts = []
    def write(self, text):
        self.parts.append(text)
    def flush(self):
        self.parts.append('<flush>')

c = Collect()
print('to', 'object', file=c)
print('flushed', file=c, flush=True)
print(''.join(c.parts).replace('\n', '\\n'))
import sys
print('to stdout', file=sys.stdout)
print(sys.stdout.write('written\n'))
