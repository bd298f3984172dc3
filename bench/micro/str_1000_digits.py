# Micro-benchmark str 1000 digits: bench/run times N repetitions.

N = 5000


def main():
    a = 7 ** 1183
    for i in range(N):
        str(a)


main()
