# Micro-benchmark raise catch: bench/run times N repetitions.

N = 500000


def main():
    for i in range(N):
        try:
            raise ValueError
        except ValueError:
            pass


main()
