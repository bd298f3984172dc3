# A bare * needs no keyword-only parameter after it.
def f(a, *, ): pass
