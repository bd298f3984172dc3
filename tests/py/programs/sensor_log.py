# Sensor data in typed arrays: ring buffers, moving averages, fixed-point maths and an LRU cache.
import array
from collections import OrderedDict


class RingBuffer:
    def __init__(self, size, typecode="h"):
        self.data = array.array(typecode, [0] * size)
        self.size = size
        self.head = 0
        self.count = 0

    def push(self, value):
        self.data[self.head] = value
        self.head = (self.head + 1) % self.size
        self.count = min(self.count + 1, self.size)

    def values(self):
        start = (self.head - self.count) % self.size
        return [self.data[(start + i) % self.size] for i in range(self.count)]

    def mean_x100(self):
        vals = self.values()
        return sum(vals) * 100 // len(vals) if vals else 0


def synthetic_readings(n, seed=7):
    state = seed
    out = array.array("h")
    base = 2000
    for i in range(n):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise = (state >> 16) % 41 - 20
        trend = (i * 3) % 200 - 100
        spike = 900 if i % 37 == 36 else 0
        out.append(base + trend + noise + spike)
    return out


readings = synthetic_readings(120)
print(len(readings), readings[:6])
print("min", min(readings), "max", max(readings), "sum", sum(readings))

ring = RingBuffer(8)
smoothed = []
for r in readings:
    ring.push(r)
    smoothed.append(ring.mean_x100())
print("window", ring.values())
print("smoothed (x100) every 15th:", smoothed[::15])

spikes = [i for i, r in enumerate(readings) if r > 2500]
print("spikes at", spikes)


def median(values):
    s = sorted(values)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) // 2


filtered = array.array("h", (median(readings[max(0, i - 2):i + 3]) for i in range(len(readings))))
print("median filter removes spikes:", max(filtered) < 2200, filtered[34:40])

histogram = [0] * 10
for r in filtered:
    histogram[min(9, max(0, (r - 1850) // 30))] += 1
for i, h in enumerate(histogram):
    print("%4d-%4d %s" % (1850 + 30 * i, 1879 + 30 * i, "*" * h))

# Q16.16 fixed point, as a board without a floating-point unit might do it.
ONE = 1 << 16


def fx(v):
    return int(v * ONE)


def fx_mul(a, b):
    return (a * b) >> 16


def fx_div(a, b):
    return (a << 16) // b


def fx_sqrt(a):
    if a <= 0:
        return 0
    x = a
    for _ in range(30):
        x = (x + fx_div(a, x)) // 2
    return x


def fx_str(a):
    sign = "-" if a < 0 else ""
    a = abs(a)
    return "%s%d.%04d" % (sign, a >> 16, ((a & 0xFFFF) * 10000) >> 16)


vals = [fx(2), fx(0.5), fx(-3.25), fx(10)]
print([fx_str(v) for v in vals])
print(fx_str(fx_mul(vals[0], vals[2])), fx_str(fx_div(vals[3], vals[0])), fx_str(fx_sqrt(fx(2))), fx_str(fx_sqrt(fx(144))))

raw = array.array("B", [0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00])
words = array.array("H")
for i in range(0, len(raw), 2):
    words.append(raw[i] << 8 | raw[i + 1])
print(["%04x" % w for w in words], bytes(raw).hex(), sum(raw) & 0xFF)
as_bytes = bytearray(raw)
as_bytes[0] ^= 0xFF
print(as_bytes, list(as_bytes[1:3]), array.array("i", [1, -2, 3]) + array.array("i", [4]))


class LRUCache:
    def __init__(self, capacity):
        self.capacity = capacity
        self.items = OrderedDict()
        self.hits = self.misses = 0

    def get(self, key, compute):
        if key in self.items:
            self.items.move_to_end(key)
            self.hits += 1
            return self.items[key]
        self.misses += 1
        value = compute(key)
        self.items[key] = value
        if len(self.items) > self.capacity:
            self.evict()
        return value

    def evict(self):
        oldest = next(iter(self.items))
        del self.items[oldest]


cache = LRUCache(3)
for key in [1, 2, 3, 1, 4, 2, 5, 1, 1, 3]:
    cache.get(key, lambda k: k * k)
print("lru keys", list(cache.items), "hits", cache.hits, "misses", cache.misses)
