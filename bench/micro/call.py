# Micro-benchmark call: bench/run times N repetitions.

N = 5000000


def f(x):
    return x


def main():
    for i in range(N):
        f(i)


main()
