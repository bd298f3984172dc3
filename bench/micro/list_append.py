# Micro-benchmark list append: bench/run times N repetitions.

N = 5000000


def main():
    for i in range(N // 1000):
        a = []
        for j in range(1000):
            a.append(j)


main()
