# Unbounded recursion ends with RuntimeError and the interpreter carries on.
def down(n):
    return down(n + 1)

for attempt in (1, 2):
    try:
        down(0)
    except RuntimeError as e:
        print("stopped", attempt)

def mutual_a(n):
    return mutual_b(n)
def mutual_b(n):
    return mutual_a(n)

try:
    mutual_a(0)
except RuntimeError:
    print("mutual stopped")

def fine(n):
    return 0 if n == 0 else 1 + fine(n - 1)

print(fine(20))
