# Micro-benchmark attr store: bench/run times N repetitions.

N = 5000000


class C:
    def __init__(self):
        self.x = 1


def main():
    c = C()
    for i in range(N):
        c.x = i


main()
