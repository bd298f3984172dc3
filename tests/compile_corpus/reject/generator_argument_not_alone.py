# A generator argument need not be the only argument.
f(x for x in y, 1)
