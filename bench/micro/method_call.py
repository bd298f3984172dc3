# Micro-benchmark method call: bench/run times N repetitions.

N = 5000000


class C:
    def m(self, x):
        return x


def main():
    c = C()
    for i in range(N):
        c.m(i)


main()
