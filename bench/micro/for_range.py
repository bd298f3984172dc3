# Micro-benchmark for range: bench/run times N repetitions.

N = 5000000


def main():
    for i in range(N):
        pass


main()
