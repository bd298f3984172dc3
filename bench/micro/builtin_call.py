# Micro-benchmark builtin call: bench/run times N repetitions.

N = 5000000


def main():
    s = "abc"
    for i in range(N):
        len(s)


main()
