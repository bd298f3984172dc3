# Micro-benchmark generator next: bench/run times N repetitions.

N = 1000000


def gen():
    while True:
        yield 1


def main():
    g = gen()
    for i in range(N):
        next(g)


main()
