print("plain runs")
VALUE = 21


def double(x):
    return 2 * x
