a = 1
b = "two"
_hidden = 3


def c():
    return a
