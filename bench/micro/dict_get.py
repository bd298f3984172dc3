# Micro-benchmark dict get: bench/run times N repetitions.

N = 5000000


def main():
    d = {}
    for k in range(64):
        d[k] = k
    for i in range(N):
        d[i & 63]


main()
