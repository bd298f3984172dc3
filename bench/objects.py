# Objects: method calls, attribute reads and writes, inheritance and
# overridden methods called in a loop.

ROUNDS = 5


class Vector:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, other):
        return Vector(self.x + other.x, self.y + other.y)

    def dot(self, other):
        return self.x * other.x + self.y * other.y

    def scale(self, k):
        self.x *= k
        self.y *= k
        return self


class Account:
    rate = 3

    def __init__(self, owner):
        self.owner = owner
        self.balance = 0
        self.history = 0

    def deposit(self, amount):
        self.balance += amount
        self.history += 1

    def withdraw(self, amount):
        if amount > self.balance:
            return False
        self.balance -= amount
        self.history += 1
        return True

    def interest(self):
        return self.balance * self.rate // 100


class Savings(Account):
    rate = 5

    def withdraw(self, amount):
        if amount > 100:
            return False
        return Account.withdraw(self, amount)


class Counter:
    def __init__(self):
        self.n = 0

    def tick(self):
        self.n += 1
        return self.n


def work():
    acc = Vector(0, 0)
    step = Vector(1, 2)
    dots = 0
    for i in range(150000):
        acc = acc.add(step)
        dots += acc.dot(step) % 1000
        if i % 1000 == 0:
            acc.scale(0)
    accounts = [Account("a"), Savings("s"), Account("b"), Savings("t")]
    refused = 0
    for i in range(150000):
        a = accounts[i & 3]
        a.deposit(i % 50)
        if not a.withdraw(i % 120):
            refused += 1
    interest = 0
    for a in accounts:
        interest += a.interest() + a.history
    c = Counter()
    for i in range(200000):
        c.tick()
    return (acc.x, acc.y, dots, refused, interest, c.n)


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("objects", results[0], results.count(results[0]))


main()
