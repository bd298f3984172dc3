# A bank-account class hierarchy with properties, class attributes and errors.


class InsufficientFunds(Exception):
    def __init__(self, account, amount):
        super().__init__("account %s: cannot withdraw %d, balance %d" % (account.number, amount, account.balance))
        self.account = account
        self.amount = amount


class FrozenAccount(Exception):
    pass


class Account:
    next_number = 1000
    kind = "basic"

    def __init__(self, owner, balance=0):
        self.owner = owner
        self._balance = balance
        self.number = Account.next_number
        Account.next_number += 1
        self.history = []
        self.frozen = False

    @property
    def balance(self):
        return self._balance

    @balance.setter
    def balance(self, value):
        if value < 0 and not self.allows_overdraft():
            raise ValueError("negative balance")
        self._balance = value

    def allows_overdraft(self):
        return False

    def _check(self):
        if self.frozen:
            raise FrozenAccount("account %d is frozen" % self.number)

    def deposit(self, amount):
        self._check()
        if amount <= 0:
            raise ValueError("deposit must be positive")
        self.balance += amount
        self.history.append(("deposit", amount))
        return self

    def withdraw(self, amount):
        self._check()
        if amount > self.available():
            raise InsufficientFunds(self, amount)
        self.balance -= amount
        self.history.append(("withdraw", amount))
        return self

    def available(self):
        return self._balance

    def month_end(self):
        pass

    def __repr__(self):
        return "%s(%r, %d, #%d)" % (type(self).__name__, self.owner, self.balance, self.number)


class Savings(Account):
    kind = "savings"
    rate_percent = 2

    def month_end(self):
        interest = self.balance * self.rate_percent // 100
        if interest:
            self.deposit(interest)


class Checking(Account):
    kind = "checking"

    def __init__(self, owner, balance=0, overdraft=100):
        super().__init__(owner, balance)
        self.overdraft = overdraft

    def allows_overdraft(self):
        return True

    def available(self):
        return self.balance + self.overdraft

    def month_end(self):
        if self.balance < 0:
            fee = 5
            self.balance -= fee
            self.history.append(("fee", fee))


class Bank:
    def __init__(self, name):
        self.name = name
        self.accounts = {}

    def open(self, cls, *args, **kwargs):
        acct = cls(*args, **kwargs)
        self.accounts[acct.number] = acct
        return acct

    def transfer(self, src, dst, amount):
        try:
            self.accounts[src].withdraw(amount)
        except KeyError:
            return "no account %d" % src
        except (InsufficientFunds, FrozenAccount) as e:
            return "refused: %s" % e
        self.accounts[dst].deposit(amount)
        return "ok"

    def total(self):
        return sum(a.balance for a in self.accounts.values())

    def report(self):
        for number in sorted(self.accounts):
            a = self.accounts[number]
            print("  #{:<5} {:<9} {:<6} {:>6}".format(a.number, a.kind, a.owner, a.balance))
        print("  total", self.total())


bank = Bank("First")
alice = bank.open(Savings, "alice", 500)
bob = bank.open(Checking, "bob", 50, overdraft=200)
carol = bank.open(Account, "carol")
print(alice, bob, carol)
print(isinstance(alice, Account), issubclass(Checking, Savings), type(bob).__bases__[0].__name__)

print(bank.transfer(alice.number, bob.number, 120))
print(bank.transfer(bob.number, carol.number, 300))
print(bank.transfer(bob.number, carol.number, 500))
print(bank.transfer(carol.number, alice.number, 1000))
print(bank.transfer(4242, alice.number, 1))
carol.frozen = True
print(bank.transfer(carol.number, alice.number, 10))
carol.frozen = False

try:
    carol.deposit(-5)
except ValueError as e:
    print("ValueError:", e)
try:
    carol.balance = -1
except ValueError as e:
    print("ValueError:", e)
bob.balance = -20
print("bob may go negative:", bob.balance)

for month in range(1, 4):
    for a in bank.accounts.values():
        a.month_end()
    print("after month", month)
    bank.report()

print("bob history:", bob.history)
print("alice history:", alice.history)
try:
    alice.withdraw(10 ** 6)
except InsufficientFunds as e:
    print("caught:", e, "| amount", e.amount, "| owner", e.account.owner)
print("chain:", alice.deposit(1).deposit(2).balance)
print("kinds:", sorted({a.kind for a in bank.accounts.values()}), Account.next_number)
