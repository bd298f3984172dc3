# getattr, setattr, hasattr, delattr, dir, callable, id, globals, locals.
class Point:
    kind = 'point'
    def __init__(self):
        self.x = 1
    def norm(self):
        return abs(self.x)

p = Point()
print(getattr(p, 'x'), getattr(p, 'missing', 'default'), getattr(Point, 'kind'))
print(getattr(p, 'norm')())
setattr(p, 'y', 5)
print(p.y, hasattr(p, 'y'), hasattr(p, 'z'), hasattr(p, 'norm'))
delattr(p, 'y')
print(hasattr(p, 'y'))
try:
    getattr(p, 'z')
except AttributeError:
    print('AttributeError')

# hasattr only swallows AttributeError.
class Prop:
    @property
    def bad(self):
        raise ValueError('inside')
    @property
    def missing(self):
        raise AttributeError('gone')

try:
    hasattr(Prop(), 'bad')
except ValueError as e:
    print('ValueError', e)
print(hasattr(Prop(), 'missing'))

class WithDir:
    def __dir__(self):
        return ['a', 'b']

print(dir(WithDir()))
names = dir(p)
print('x' in names, 'norm' in names, 'kind' in names, 'nothing_like_this' in names)

print('Point' in dir(), 'p' in dir(), locals() is globals())
print(callable(len), callable(Point), callable(p.norm), callable(1), callable('s'))
q = p
print(id(p) == id(q), id(p) == id(Point()))
print(globals()['Point'] is Point, 'scope' in globals())
