# await is allowed in every function, not only in async ones.
def f():
    await x
