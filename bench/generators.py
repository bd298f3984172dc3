# Generators: a pipeline of generator stages, yield from delegation,
# generator expressions and send().

ROUNDS = 10


def numbers(n):
    i = 0
    while i < n:
        yield i
        i += 1


def squares(src):
    for x in src:
        yield x * x


def evens(src):
    for x in src:
        if x % 2 == 0:
            yield x


def chunks(src, size):
    buf = []
    for x in src:
        buf.append(x)
        if len(buf) == size:
            yield buf
            buf = []
    if buf:
        yield buf


def flatten(lists):
    for l in lists:
        yield from l


def tree(depth):
    if depth == 0:
        yield 1
        return
    yield from tree(depth - 1)
    yield depth
    yield from tree(depth - 1)


def accumulator():
    total = 0
    while True:
        x = yield total
        if x is None:
            break
        total += x


def work():
    s = 0
    for x in evens(squares(numbers(150000))):
        s += x % 1000
    c = 0
    for ch in chunks(numbers(80000), 7):
        c += len(ch) + ch[0]
    f = sum(flatten(chunks(numbers(60000), 13)))
    t = 0
    for r in range(4):
        t += sum(tree(12))
    g = sum(x * 3 for x in range(100000) if x % 3)
    acc = accumulator()
    next(acc)
    last = 0
    for i in range(60000):
        last = acc.send(i)
    return (s, c, f, t, g, last)


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("generators", results[0], results.count(results[0]))


main()
