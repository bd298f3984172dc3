# Repeated keyword arguments are found at run time.
class A(x=1, x=2): pass
