# The binding errors' texts.
def f1(a): pass
def f3(a, b=2, *, c, d=4): pass
def fk(*, k): pass

def show(call):
    try:
        call()
    except TypeError as e:
        print(e)

show(lambda: f1(1, 2))
show(lambda: f1(1, a=2))
show(lambda: f1(b=1))
show(lambda: f3(1))
show(lambda: f3())
show(lambda: f3(c=1))
show(lambda: fk())
show(lambda: f1())
