# Deques have a fixed maximum length, given when they are made: a full
# deque drops the item at the other end, or with flag 1 refuses the item.
from collections import deque

d = deque((), 2)
for i in (1, 2, 3):
    d.append(i)
print(list(d), len(d))
d.appendleft(0)
print(list(d))
d.extend([7, 8, 9])
print(list(d), d[0], d[-1], d[1])
d[0] = 80
print(list(d), bool(d))
print(list(deque([1, 2, 3, 4], 3)), list(deque("ab", 0)), bool(deque((), 1)))

d = deque((), 2, 1)
d.append(1)
d.append(2)
for method in (d.append, d.appendleft):
    try:
        method(3)
    except IndexError as e:
        print("IndexError", e.args, list(d))
try:
    deque((1, 2, 3), 2, 1)
except IndexError as e:
    print("IndexError", e.args)

d = deque((1, 2, 3), 5)
print(d.pop(), d.popleft(), list(d))
d.appendleft(0)
print(d.popleft(), d.pop())
for method in (d.pop, d.popleft):
    try:
        method()
    except IndexError as e:
        print("IndexError", e.args)
for k in range(20):
    d.append(k)
    if k % 3 == 0:
        d.popleft()
print(list(d), [x * 2 for x in d])

for bad in (lambda: d[5], lambda: d[-6]):
    try:
        bad()
    except IndexError:
        print("IndexError")
try:
    del d[0]
except TypeError:
    print("TypeError del")
for args in (((), -1), ((),), (5, 2)):
    try:
        deque(*args)
    except ValueError as e:
        print("ValueError", e.args)
    except TypeError:
        print("TypeError")
