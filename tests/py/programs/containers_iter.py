# User-defined containers and iterators: a linked list, a binary search tree, a range-like type.


class Node:
    def __init__(self, value, next=None):
        self.value = value
        self.next = next


class LinkedList:
    def __init__(self, items=()):
        self.head = None
        self.size = 0
        for item in reversed(list(items)):
            self.push(item)

    def push(self, value):
        self.head = Node(value, self.head)
        self.size += 1

    def pop(self):
        if self.head is None:
            raise IndexError("pop from empty LinkedList")
        node = self.head
        self.head = node.next
        self.size -= 1
        return node.value

    def __iter__(self):
        node = self.head
        while node:
            yield node.value
            node = node.next

    def __len__(self):
        return self.size

    def __getitem__(self, index):
        if index < 0:
            index += self.size
        for i, value in enumerate(self):
            if i == index:
                return value
        raise IndexError("LinkedList index out of range")

    def reverse(self):
        prev = None
        node = self.head
        while node:
            node.next, prev, node = prev, node, node.next
        self.head = prev

    def __repr__(self):
        return "LinkedList([" + ", ".join(repr(v) for v in self) + "])"


class Tree:
    class _Node:
        __slots__ = ("key", "left", "right")

        def __init__(self, key):
            self.key = key
            self.left = self.right = None

    def __init__(self):
        self.root = None
        self.count = 0

    def insert(self, key):
        if self.root is None:
            self.root = Tree._Node(key)
            self.count = 1
            return True
        node = self.root
        while True:
            if key == node.key:
                return False
            side = "left" if key < node.key else "right"
            child = getattr(node, side)
            if child is None:
                setattr(node, side, Tree._Node(key))
                self.count += 1
                return True
            node = child

    def __contains__(self, key):
        node = self.root
        while node is not None:
            if key == node.key:
                return True
            node = node.left if key < node.key else node.right
        return False

    def __iter__(self):
        # In-order walk with an explicit stack.
        stack = []
        node = self.root
        while stack or node:
            while node:
                stack.append(node)
                node = node.left
            node = stack.pop()
            yield node.key
            node = node.right

    def height(self):
        def h(node):
            return 0 if node is None else 1 + max(h(node.left), h(node.right))
        return h(self.root)

    def __len__(self):
        return self.count


class Countdown:
    """An iterator class with __iter__ and __next__."""

    def __init__(self, start, step=1):
        self.current = start
        self.step = step

    def __iter__(self):
        return self

    def __next__(self):
        if self.current <= 0:
            raise StopIteration
        value = self.current
        self.current -= self.step
        return value


class Span:
    """A reusable iterable: each iter() starts again."""

    def __init__(self, lo, hi):
        self.lo, self.hi = lo, hi

    def __iter__(self):
        return SpanIterator(self)

    def __len__(self):
        return max(0, self.hi - self.lo)

    def __bool__(self):
        return self.hi > self.lo


class SpanIterator:
    def __init__(self, span):
        self.span = span
        self.i = span.lo

    def __next__(self):
        if self.i >= self.span.hi:
            raise StopIteration
        self.i += 1
        return self.i - 1

    def __iter__(self):
        return self


ll = LinkedList([3, 1, 4, 1, 5])
print(ll, len(ll), ll[0], ll[-1], ll[2], list(ll), sum(ll))
ll.push(9)
ll.reverse()
print(ll, ll.pop(), len(ll), 4 in ll, 7 in ll)
try:
    ll[10]
except IndexError as e:
    print("IndexError:", e)
empty = LinkedList()
try:
    empty.pop()
except IndexError as e:
    print("IndexError:", e)
print(sorted(ll), max(ll), list(map(lambda v: v * 10, ll)), bool(empty), bool(ll))

t = Tree()
keys = [50, 30, 70, 20, 40, 60, 80, 35, 45, 65, 30, 50]
inserted = [t.insert(k) for k in keys]
print(inserted)
print(list(t), len(t), t.height(), 45 in t, 46 in t)
print([k for k in t if k % 20 == 0], min(t), max(t))
words = Tree()
for w in "the quick brown fox jumps over the lazy dog".split():
    words.insert(w)
print(list(words), len(words))

print(list(Countdown(5)), list(Countdown(10, 3)), list(Countdown(0)))
cd = Countdown(3)
print(next(cd), next(cd), list(cd), list(cd))
print([(a, b) for a, b in zip(Countdown(3), Countdown(9, 4))])

s = Span(2, 6)
print(list(s), list(s), len(s), bool(s), bool(Span(5, 5)), sum(s), [x * y for x in Span(1, 3) for y in s])
it = iter(s)
print(next(it), list(it), list(enumerate(s, 1)), dict(zip(s, "abcd"))[4])
print(sorted(Countdown(6), reverse=True), tuple(Span(0, 3)), set(Span(1, 4)) == {1, 2, 3})
print(any(x > 4 for x in s), all(x > 1 for x in s), list(filter(None, Countdown(4, 2))))
