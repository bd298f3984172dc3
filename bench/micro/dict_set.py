# Micro-benchmark dict set: bench/run times N repetitions.

N = 5000000


def main():
    d = {}
    for i in range(N):
        d[i & 63] = i


main()
