SCALE = 10


def scaled(n):
    for i in range(n):
        yield i * SCALE


def relay(source):
    got = yield from source
    yield ("relayed", got, SCALE)
