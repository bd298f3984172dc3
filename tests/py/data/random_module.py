# The generator's sequences are fixed by their seed; draws are in range and
# evenly spread.
import random

for seed in (1, 0, -1, 0xEDA4BABA, 2 ** 40 + 5):
    random.seed(seed)
    first = [random.getrandbits(32) for i in range(4)] + [random.randrange(1000) for i in range(4)]
    random.seed(seed)
    again = [random.getrandbits(32) for i in range(4)] + [random.randrange(1000) for i in range(4)]
    print(seed, first == again, first)

random.seed(7)
print([random.getrandbits(k) for k in (0, 1, 5, 31, 32)], random.random(), random.uniform(-2, 2))
print(random.choice('abcdef'), random.choice([10, 20, 30]), random.randint(5, 9), random.randrange(10, 0, -3))

def attempt(text):
    try:
        print(text, '->', eval(text))
    except Exception as e:
        print(text, '->', type(e).__name__, e)

for text in ["random.getrandbits(33)", "random.getrandbits(-1)", "random.randrange(5, 5)", "random.randrange(0)",
             "random.randrange(0, 10, 0)", "random.randrange(0, 10, -1)", "random.randint(3, 1)",
             "random.choice([])", "random.choice(())", "random.randrange(1.5)"]:
    attempt(text)

# Extreme ranges stay exact: the count of choices needs more than 31 bits.
random.seed(3)
low, high = -2 ** 30, 2 ** 30 - 1
draws = [random.randrange(low, high) for i in range(200)]
print(all(low <= d < high for d in draws), len(set(draws)) > 190)
print(sorted(set(random.randrange(low, high, high) for i in range(100))) == [low, low + high, low + 2 * high])

# random() stays below 1 and takes many distinct values.
values = [random.random() for i in range(5000)]
print(min(values) >= 0.0, max(values) < 1.0, len(set(values)) > 4900)

# Chi-square over ten cells: 9 degrees of freedom, 27.88 at p = 0.001.
for n in (10, 7, 16):
    counts = [0] * n
    draws = 20000
    for i in range(draws):
        counts[random.randrange(n)] += 1
    expected = draws / n
    chi2 = sum((c - expected) ** 2 / expected for c in counts)
    limit = {10: 27.88, 7: 22.46, 16: 37.70}[n]
    print(n, chi2 < limit)
