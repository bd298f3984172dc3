# Repeated keyword arguments are found at run time.
f(a=1, a=2)
