# The messages of the built-ins' argument errors.
def show(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__, e)

show(lambda: chr(0x110000))
show(lambda: chr(-1))
show(lambda: ord('ab'))
show(lambda: ord(''))
show(lambda: ord(b'xy'))
show(lambda: min([]))
show(lambda: max(()))
show(lambda: pow(2, 3, 5))
show(lambda: sorted([2, 1], None))
show(lambda: getattr(1, 2))
show(lambda: next(iter(())))
show(lambda: print(1, file=5))
show(lambda: round(float('inf')))
show(lambda: round(float('nan')))
show(lambda: len(5))
show(lambda: iter(5))
show(lambda: abs('x'))
# An item that replaces the best is compared with it, so mixed types fail.
show(lambda: max(1, 'a'))
