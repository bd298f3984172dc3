# Text layout: greedy and balanced word wrapping, justification, a boxed table and a state machine.

TEXT = ("Microcontrollers run small programs close to the hardware. A compact "
        "interpreter lets people write those programs in a friendly language, "
        "save them to a drive and see the result at once, without a compiler "
        "or a debugger in between.")


def wrap(text, width):
    lines = []
    line = []
    length = 0
    for word in text.split():
        extra = len(word) + (1 if line else 0)
        if line and length + extra > width:
            lines.append(" ".join(line))
            line, length = [word], len(word)
        else:
            line.append(word)
            length += extra
    if line:
        lines.append(" ".join(line))
    return lines


def justify(line, width):
    words = line.split()
    if len(words) == 1:
        return line
    gaps = len(words) - 1
    spaces = width - sum(len(w) for w in words)
    base, extra = divmod(spaces, gaps)
    out = ""
    for i, w in enumerate(words[:-1]):
        out += w + " " * (base + (1 if i < extra else 0))
    return out + words[-1]


def balanced_wrap(words, width):
    """Minimise the sum of squared trailing spaces (dynamic programming)."""
    n = len(words)
    cost = [0] + [None] * n
    split = [0] * (n + 1)
    for j in range(1, n + 1):
        length = -1
        for i in range(j, 0, -1):
            length += len(words[i - 1]) + 1
            if length > width:
                break
            slack = 0 if j == n else (width - length) ** 2
            if cost[i - 1] is not None and (cost[j] is None or cost[i - 1] + slack < cost[j]):
                cost[j] = cost[i - 1] + slack
                split[j] = i - 1
    lines = []
    j = n
    while j > 0:
        i = split[j]
        lines.append(" ".join(words[i:j]))
        j = i
    return lines[::-1], cost[n]


for width in (30, 45):
    print("=" * width)
    lines = wrap(TEXT, width)
    for line in lines[:-1]:
        print(justify(line, width))
    print(lines[-1])
print("=" * 30)
balanced, cost = balanced_wrap(TEXT.split(), 30)
greedy = wrap(TEXT, 30)
print("greedy cost", sum((30 - len(l)) ** 2 for l in greedy[:-1]), "balanced cost", cost)
for line in balanced:
    print("|%-30s|" % line)


def boxed(rows, headers):
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]
    sep = "+" + "+".join("-" * (w + 2) for w in widths) + "+"
    out = [sep, "| " + " | ".join("{:^{}}".format(h, w) for h, w in zip(headers, widths)) + " |", sep.replace("-", "=")]
    for r in rows:
        cells = []
        for value, w in zip(r, widths):
            cells.append(("%*s" if isinstance(value, (int, float)) else "%-*s") % (w, value))
        out.append("| " + " | ".join(cells) + " |")
    out.append(sep)
    return "\n".join(out)


rows = [["resistor", 120, "0.10"], ["capacitor", 45, "0.25"], ["LED", 300, "0.05"], ["microcontroller", 4, "6.90"]]
print(boxed(rows, ["part", "qty", "unit price"]))


class VendingMachine:
    PRICES = {"A1": 120, "A2": 95, "B1": 150}
    COINS = (100, 50, 20, 10, 5)

    def __init__(self):
        self.state = "idle"
        self.credit = 0
        self.log = []

    def event(self, kind, value=None):
        handler = getattr(self, "on_%s_%s" % (self.state, kind), None)
        if handler is None:
            self.log.append("ignored %s in %s" % (kind, self.state))
            return
        before = self.state
        handler(value)
        self.log.append("%s --%s(%s)--> %s credit=%d" % (before, kind, value, self.state, self.credit))

    def on_idle_coin(self, value):
        self.credit += value
        self.state = "paying"

    on_paying_coin = on_idle_coin

    def on_paying_select(self, item):
        price = self.PRICES.get(item)
        if price is None:
            return
        if self.credit >= price:
            self.credit -= price
            self.state = "vending"

    def on_vending_done(self, _):
        self.state = "paying" if self.credit else "idle"

    def on_paying_refund(self, _):
        change = []
        for coin in self.COINS:
            while self.credit >= coin:
                self.credit -= coin
                change.append(coin)
        self.log.append("change %s" % change)
        self.state = "idle"


vm = VendingMachine()
for ev in [("select", "A1"), ("coin", 100), ("select", "A1"), ("coin", 50), ("select", "Z9"), ("select", "A1"),
           ("coin", 20), ("done", None), ("coin", 100), ("select", "A2"), ("done", None), ("refund", None), ("done", None)]:
    vm.event(*ev)
print("\n".join(vm.log))
print("final:", vm.state, vm.credit)
