# The lazy iterators and the built-ins that consume iterables.
print(list(enumerate('abc')), list(enumerate('ab', 10)), list(enumerate([], 3)))
print(list(enumerate('ab', start=2**30 - 1)))
print(list(filter(None, [0, 1, '', 'x', None, [], [0]])))
print(list(filter(lambda v: v % 2, range(7))))
print(list(map(abs, [-1, 2, -3])), list(map(pow, [2, 3, 4], [3, 2])))
print(list(map(lambda a, b, c: a + b + c, 'ab', 'cd', 'ef')))
print(list(zip()), list(zip('ab', [1, 2, 3])), list(zip('abc', range(3), (True, False, None))))
print(list(reversed([1, 2, 3])), list(reversed('abc')), list(reversed(())), list(reversed(range(4))))

class Countdown:
    def __reversed__(self):
        return iter('up')

class Seq:
    def __len__(self):
        return 3
    def __getitem__(self, i):
        return i * 10

print(list(reversed(Countdown())), list(reversed(Seq())))
try:
    reversed(5)
except TypeError:
    print('TypeError')

# Iterators are consumed once.
m = map(str, [1, 2])
print(list(m), list(m))
it = iter([1, 2])
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print('StopIteration')

def gen():
    yield 1
    return 'done'

g = gen()
next(g)
try:
    next(g)
except StopIteration as e:
    print('stop value', e.value)

print(all([]), all([1, 2]), all([1, 0]), any([]), any([0, 0]), any([0, 3]))
# all and any stop at the deciding item.
def noisy(values):
    for v in values:
        print('took', v)
        yield v

print(any(noisy([0, 5, 7])), all(noisy([1, 0, 7])))
print(sorted([3, 1, 2]), sorted('bca', reverse=True), sorted([1, -3, 2], key=abs), sorted(()))
print(sorted({'b': 1, 'a': 2}), sorted([(1, 'b'), (1, 'a'), (0, 'z')]))
print(sum(x * x for x in range(4)), max(x for x in 'hello'), min(iter([3, 1, 2])))
print(len('abc'), len([1, 2]), len({}), len(range(10)))
