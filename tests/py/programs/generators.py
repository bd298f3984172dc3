# Generator pipelines: lazy log processing, infinite streams, send() and yield from.

LOG = """\
2024-03-01 10:00:01 INFO  server started port=8080
2024-03-01 10:00:05 DEBUG connection from 10.0.0.7
2024-03-01 10:01:17 WARN  slow request path=/api/items ms=1250
2024-03-01 10:02:00 INFO  request path=/index ms=12
2024-03-01 10:02:03 ERROR database timeout after ms=5000
2024-03-01 10:02:09 INFO  request path=/api/items ms=48
# comment line to be skipped

2024-03-01 10:03:44 WARN  slow request path=/search ms=980
2024-03-01 10:04:10 ERROR disk full on /var
2024-03-01 10:05:00 INFO  request path=/index ms=9
"""


def read_lines(text):
    for line in text.splitlines():
        yield line


def skip_noise(lines):
    for line in lines:
        line = line.strip()
        if line and not line.startswith("#"):
            yield line


def parse(lines):
    for line in lines:
        date, time, level, message = line.split(None, 3)
        fields = {}
        for word in message.split():
            if "=" in word:
                k, v = word.split("=", 1)
                fields[k] = int(v) if v.isdigit() else v
        yield {"time": time, "level": level, "message": message, "fields": fields}


def only(levels, records):
    return (r for r in records if r["level"] in levels)


pipeline = parse(skip_noise(read_lines(LOG)))
records = list(pipeline)
print(len(records), "records")
for r in only(("WARN", "ERROR"), records):
    print(r["time"], r["level"], r["message"])
durations = [r["fields"]["ms"] for r in records if "ms" in r["fields"]]
print("durations", durations, "max", max(durations), "total", sum(durations))
levels = {}
for r in records:
    levels[r["level"]] = levels.get(r["level"], 0) + 1
print("levels", sorted(levels.items()))
paths = sorted({r["fields"]["path"] for r in records if "path" in r["fields"]})
print("paths", paths)
print("exhausted generator gives", list(pipeline))


def naturals(start=0):
    n = start
    while True:
        yield n
        n += 1


def take(n, it):
    out = []
    for x in it:
        if len(out) == n:
            break
        out.append(x)
    return out


def primes():
    found = []
    for n in naturals(2):
        if all(n % p for p in found if p * p <= n):
            found.append(n)
            yield n


def windows(it, size):
    buf = []
    for x in it:
        buf.append(x)
        if len(buf) == size:
            yield tuple(buf)
            buf.pop(0)


print("primes", take(15, primes()))
print("squares of odds", take(8, (x * x for x in naturals() if x % 2)))
print("windows", list(windows(range(6), 3)))
print("pairs sums", [a + b for a, b in windows(take(10, primes()), 2)])


def running_average():
    total = 0.0
    count = 0
    average = None
    while True:
        value = yield average
        if value is None:
            return count
        total += value
        count += 1
        average = total / count


avg = running_average()
next(avg)
for v in (10, 20, 60, 10):
    print("average now %.2f" % avg.send(v))
try:
    avg.send(None)
except StopIteration as stop:
    print("averaged", stop.value, "values")


def flatten(items):
    for x in items:
        if isinstance(x, (list, tuple)):
            yield from flatten(x)
        else:
            yield x


def chain(*iterables):
    for it in iterables:
        yield from it


print("flatten", list(flatten([1, [2, [3, [4, 5]], 6], (7, (8,)), [], 9])))
print("chain", list(chain("ab", [1, 2], range(3), (x for x in "yz"))))
gen = (c.upper() for c in "lazy")
print(next(gen), next(gen), "".join(gen))
counter = naturals(100)
print([next(counter) for _ in range(3)], sum(take(100, naturals(1))))


def fib_gen():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b


evens = filter(lambda n: n % 2 == 0, fib_gen())
print("even fibonacci", take(10, evens))
print("zip of gens", list(zip(naturals(), "abc", fib_gen())))
