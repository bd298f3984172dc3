# Micro-benchmark mul 1000 digits: bench/run times N repetitions.

N = 20000


def main():
    a = 7 ** 1183
    b = 3 ** 2095
    for i in range(N):
        a * b


main()
