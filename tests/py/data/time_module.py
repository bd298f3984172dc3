# Calendar conversion on explicit timestamps, its limits, and the clock.
import time

def attempt(text):
    try:
        print(text, '->', eval(text))
    except Exception as e:
        print(text, '->', type(e).__name__, e)

for text in [
    "time.localtime(946684800)", "time.localtime(946684800).tm_wday", "time.localtime(946684799)",
    "time.localtime(2 ** 31 + 5.7)", "time.localtime(4102444799)", "time.localtime(2 ** 70)",
    "time.localtime(-2 ** 70)", "time.localtime(1e30)", "time.localtime()", "time.localtime(None)", "time.time()",
    "time.mktime((2000, 1, 1, 0, 0, 0, 0, 1, -1))", "time.mktime((2000, 1, 32, 0, 0, 0, 0, 1, -1))",
    "time.mktime((2000, 13, 1, 0, 0, 0, 0, 1, -1))", "time.mktime((2099, 12, 31, 23, 59, 59, 0, 1, -1))",
    "time.mktime(time.localtime(3000000000))", "time.mktime((1999, 1, 1, 0, 0, 0, 0, 1, -1))",
    "time.mktime((2000, 1, 1))", "time.mktime([2000, 1, 1, 0, 0, 0, 0, 1, -1])",
    "time.struct_time((2000, 1, 1, 0, 0, 0, 5, 1, -1))", "time.struct_time((1, 2))",
    "time.struct_time([2001, 2, 3, 4, 5, 6, 0, 34, -1]).tm_mday", "time.sleep(-1)", "time.sleep(0.0004)",
]:
    attempt(text)

start = time.monotonic()
start_ns = time.monotonic_ns()
time.sleep(0.5)
time.sleep(1)
elapsed = time.monotonic() - start
elapsed_ns = time.monotonic_ns() - start_ns
print(1.4 < elapsed < 1.7, 1400000000 < elapsed_ns < 1700000000)
