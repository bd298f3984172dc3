# Micro-benchmark float arith: bench/run times N repetitions.

N = 5000000


def main():
    x = 1.5
    y = 0.25
    z = 0.0
    for i in range(N):
        z = x * y + z


main()
