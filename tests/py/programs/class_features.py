# Class machinery: class and static methods, __getattr__/__setattr__, super() chains,
# class registries, dynamic attributes and type().


class Registry:
    plugins = {}

    @classmethod
    def register(cls, plugin_cls):
        cls.plugins[plugin_cls.name] = plugin_cls
        return plugin_cls

    @classmethod
    def create(cls, name, *args):
        return cls.plugins[name](*args)

    @staticmethod
    def names():
        return sorted(Registry.plugins)


class Shape:
    name = "shape"
    count = 0

    def __init__(self):
        Shape.count += 1
        self.id = Shape.count

    def area(self):
        raise NotImplementedError("%s.area" % type(self).__name__)

    def describe(self):
        return "%s #%d area=%.2f" % (self.name, self.id, self.area())

    def __lt__(self, other):
        return self.area() < other.area()


@Registry.register
class Rect(Shape):
    name = "rect"

    def __init__(self, w, h):
        super().__init__()
        self.w, self.h = w, h

    def area(self):
        return self.w * self.h


@Registry.register
class Square(Rect):
    name = "square"

    def __init__(self, side):
        super().__init__(side, side)

    def describe(self):
        return super().describe() + " side=%d" % self.w


@Registry.register
class Circle(Shape):
    name = "circle"

    def __init__(self, r):
        super().__init__()
        self.r = r

    def area(self):
        return 3.14159 * self.r * self.r


print(Registry.names())
shapes = [Registry.create("rect", 3, 4), Registry.create("square", 2), Registry.create("circle", 1), Square(5)]
for s in sorted(shapes):
    print(s.describe())
print([type(s).__name__ for s in shapes], isinstance(shapes[1], Rect), Square.__bases__[0].__name__)
try:
    Shape().describe()
except NotImplementedError as e:
    print("NotImplementedError:", e)


class Config:
    """Attribute access backed by a dict, with defaults and validation."""

    defaults = {"host": "localhost", "port": 80, "debug": False}

    def __init__(self, **values):
        object.__setattr__(self, "_values", dict(values))
        object.__setattr__(self, "_reads", [])

    def __getattr__(self, name):
        self._reads.append(name)
        if name in self._values:
            return self._values[name]
        if name in Config.defaults:
            return Config.defaults[name]
        raise AttributeError("no setting %r" % name)

    def __setattr__(self, name, value):
        if name not in Config.defaults:
            raise AttributeError("unknown setting %r" % name)
        expected = type(Config.defaults[name])
        if type(value) is not expected:
            raise TypeError("%s must be %s" % (name, expected.__name__))
        self._values[name] = value


cfg = Config(port=8080)
print(cfg.host, cfg.port, cfg.debug)
cfg.debug = True
print(cfg.debug, sorted(cfg._values.items()), cfg._reads)
for name, value in [("port", "80"), ("colour", "red")]:
    try:
        setattr(cfg, name, value)
    except (TypeError, AttributeError) as e:
        print(type(e).__name__, e)
try:
    cfg.missing
except AttributeError as e:
    print("AttributeError", e)
print(getattr(cfg, "missing", "fallback"), hasattr(cfg, "host"), hasattr(cfg, "nothing"))


class Base:
    def __init__(self):
        self.trail = ["Base"]

    def hello(self):
        return "base"


class Left(Base):
    def __init__(self):
        super().__init__()
        self.trail.append("Left")

    def hello(self):
        return "left+" + super().hello()


class Loud:
    """A mixin without a common base: its methods are found after Left's chain."""

    def shout(self):
        return self.hello().upper() + "!"

    def hello(self):
        return "loud"


class Both(Left, Loud):
    def __init__(self):
        super().__init__()
        self.trail.append("Both")

    def hello(self):
        return "both+" + super().hello()


b = Both()
print(b.trail, b.hello(), b.shout(), isinstance(b, Loud), issubclass(Both, Base), issubclass(Loud, Base))


class Temperature:
    def __init__(self, celsius):
        self.celsius = celsius

    @property
    def fahrenheit(self):
        return self.celsius * 9 / 5 + 32

    @fahrenheit.setter
    def fahrenheit(self, f):
        self.celsius = (f - 32) * 5 / 9

    @classmethod
    def from_fahrenheit(cls, f):
        t = cls(0)
        t.fahrenheit = f
        return t

    def __repr__(self):
        return "Temperature(%.1f)" % self.celsius


t = Temperature(100)
print(t, t.fahrenheit, Temperature.from_fahrenheit(212), Temperature.from_fahrenheit(-40).celsius)
t.fahrenheit = 50
print(t, round(t.fahrenheit, 1))

Point = type("Point", (object,), {"dims": 2, "norm1": lambda self: abs(self.x) + abs(self.y)})
p = Point()
p.x, p.y = 3, -4
print(type(p).__name__, p.dims, p.norm1(), isinstance(p, Point))
p.z = 7
print(sorted(k for k in p.__dict__), p.__dict__["z"])
del p.z
print(hasattr(p, "z"), getattr(type(p), "dims"))


class Counter:
    instances = 0

    def __new__(cls, *args):
        cls.instances += 1
        return super().__new__(cls)

    def __init__(self, start=0):
        self.value = start

    def __call__(self, step=1):
        self.value += step
        return self.value

    def __len__(self):
        return self.value

    def __bool__(self):
        return self.value > 0


c = Counter()
print(bool(c), c(), c(5), len(c), bool(c), Counter.instances, Counter(3).value, Counter.instances)
print(callable(c), callable(Counter), callable(3), type(c) is Counter, c.__class__.__name__)
