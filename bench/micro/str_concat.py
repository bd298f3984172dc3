# Micro-benchmark str concat: bench/run times N repetitions.

N = 5000000


def main():
    a = "abc"
    b = "defgh"
    for i in range(N):
        a + b


main()
