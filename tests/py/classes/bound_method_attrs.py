# Bound methods expose the function and the object they bind, and forward
# other attribute loads to the function.


class C:
    def method(self):
        return 1

    @classmethod
    def klass(cls):
        return cls


c = C()
m = c.method
print(m.__name__, m.__self__ is c, m.__func__ is C.method, m.__func__(c))
k = C.klass
print(k.__name__, k.__self__ is C, k.__func__.__name__)
print(getattr(m, "__name__"), hasattr(m, "__globals__"), hasattr(m, "no_such_attribute"))
try:
    m.no_such_attribute
except AttributeError:
    print("AttributeError")
