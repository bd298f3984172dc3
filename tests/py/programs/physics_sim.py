# Floating-point simulations: projectile motion, cooling, a spring, statistics.
# Results are printed rounded so that single-precision arithmetic agrees.
import math


def projectile(speed, angle_deg, dt=0.01, g=9.81):
    angle = math.radians(angle_deg)
    vx = speed * math.cos(angle)
    vy = speed * math.sin(angle)
    x = y = 0.0
    peak = 0.0
    t = 0.0
    while True:
        x += vx * dt
        vy -= g * dt
        y += vy * dt
        t += dt
        peak = max(peak, y)
        if y < 0:
            return x, peak, t


print("angle  range  peak  time  analytic")
for angle in (15, 30, 45, 60, 75):
    rng, peak, t = projectile(20.0, angle)
    analytic = 20.0 ** 2 * math.sin(math.radians(2 * angle)) / 9.81
    print("%5d %6.1f %5.1f %5.2f %6.1f" % (angle, rng, peak, t, analytic))
best = max(range(5, 90, 5), key=lambda a: projectile(20.0, a)[0])
print("best angle:", best)


def cooling(temp, ambient, k, minutes):
    history = []
    for minute in range(minutes + 1):
        if minute % 10 == 0:
            history.append(round(temp, 1))
        temp += -k * (temp - ambient)
    return history


print("coffee:", cooling(90.0, 20.0, 0.05, 60))
print("exact at 60:", round(20 + 70 * math.exp(-0.05 * 60), 1))


def spring(mass, k, x0, steps, dt):
    x, v = x0, 0.0
    energies = []
    crossings = 0
    for i in range(steps):
        a = -k / mass * x
        v += a * dt
        old = x
        x += v * dt
        if old > 0 >= x:
            crossings += 1
        if i % 250 == 0:
            energies.append(0.5 * mass * v * v + 0.5 * k * x * x)
    return crossings, energies


crossings, energies = spring(1.0, 4.0, 1.0, 2000, 0.01)
period = 2 * math.pi * math.sqrt(1.0 / 4.0)
print("crossings:", crossings, "expected about", int(20.0 / period))
print("energy stays near 2:", all(abs(e - 2.0) < 0.05 for e in energies), len(energies))


def mean(xs):
    return sum(xs) / len(xs)


def stdev(xs):
    m = mean(xs)
    return math.sqrt(sum((x - m) ** 2 for x in xs) / (len(xs) - 1))


def linear_fit(xs, ys):
    mx, my = mean(xs), mean(ys)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    sxx = sum((x - mx) ** 2 for x in xs)
    slope = sxy / sxx
    return slope, my - slope * mx


heights = [1.62, 1.75, 1.80, 1.68, 1.71, 1.90, 1.55, 1.83]
weights = [55.0, 72.0, 80.0, 63.0, 68.0, 90.0, 50.0, 82.0]
print("mean %.3f stdev %.3f" % (mean(heights), stdev(heights)))
slope, intercept = linear_fit(heights, weights)
print("weight = %.1f * height %+.1f" % (slope, intercept))
print("predicted at 1.70: %.1f" % (slope * 1.70 + intercept))


def integrate(f, a, b, n=1000):
    h = (b - a) / n
    return h * (f(a) / 2 + sum(f(a + i * h) for i in range(1, n)) + f(b) / 2)


def bisect_root(f, lo, hi, tol=1e-5):
    while hi - lo > tol:
        mid = (lo + hi) / 2
        if (f(lo) < 0) == (f(mid) < 0):
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


print("integral sin 0..pi: %.3f" % integrate(math.sin, 0, math.pi))
print("integral x^2 0..3: %.2f" % integrate(lambda x: x * x, 0, 3))
print("sqrt(2) by bisection: %.4f" % bisect_root(lambda x: x * x - 2, 0, 2))
print("cos(x) = x at %.4f" % bisect_root(lambda x: math.cos(x) - x, 0, 1))
print("pi by Leibniz: %.3f" % (4 * sum((-1) ** k / (2 * k + 1) for k in range(2000))))
print(math.floor(-2.5), math.ceil(2.1), round(2.675, 1), round(-0.5), int(7.9), int(-7.9), float("1.5e2"))
print(math.isnan(float("nan")), math.isinf(float("-inf")), float("inf") > 1e30, 7 // 2.0, -7 % 3.0)
print("%.2f %.0f %e %g %g" % (math.pi, 2.5, 0.000123, 1234567.0, 0.0001), "{:.3f} {:8.2f}|".format(math.e, -1.5))
print(abs(sum([0.1] * 10) - 1.0) < 1e-5, 0.1 + 0.2 > 0.3 - 1e-6, divmod(7.5, 2))
