# Micro-benchmark global load: bench/run times N repetitions.

N = 5000000


G = 1


def main():
    for i in range(N):
        G


main()
