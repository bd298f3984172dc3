# A discrete-event simulation of a bank queue with tellers, using deques.
from collections import deque, namedtuple

Customer = namedtuple("Customer", "ident arrival service")


class Random:
    """A small linear congruential generator, so both interpreters agree."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 214013 + 2531011) & 0x7FFFFFFF
        return self.state >> 16

    def randint(self, lo, hi):
        return lo + self.next() % (hi - lo + 1)


class Teller:
    def __init__(self, name):
        self.name = name
        self.busy_until = 0
        self.served = []
        self.busy_time = 0

    def free(self, now):
        return self.busy_until <= now

    def serve(self, customer, now):
        self.busy_until = now + customer.service
        self.busy_time += customer.service
        self.served.append(customer.ident)


def simulate(n_tellers, customers, capacity):
    waiting = deque((), capacity)
    tellers = [Teller("T%d" % i) for i in range(n_tellers)]
    waits = {}
    turned_away = []
    pending = deque(customers, len(customers) + 1)
    now = 0
    max_queue = 0
    while pending or waiting or any(not t.free(now) for t in tellers):
        while pending and pending[0].arrival == now:
            c = pending.popleft()
            if len(waiting) == capacity:
                turned_away.append(c.ident)
            else:
                waiting.append(c)
        for t in tellers:
            if t.free(now) and waiting:
                c = waiting.popleft()
                waits[c.ident] = now - c.arrival
                t.serve(c, now)
        max_queue = max(max_queue, len(waiting))
        now += 1
    return tellers, waits, turned_away, now, max_queue


rng = Random(2024)
customers = []
t = 0
for i in range(30):
    t += rng.randint(0, 4)
    customers.append(Customer(i, t, rng.randint(2, 9)))
print("first customers:", customers[:3])
print("last arrival:", customers[-1].arrival, "total service:", sum(c.service for c in customers))

for n_tellers, capacity in ((1, 5), (2, 5), (3, 10)):
    tellers, waits, away, end, max_queue = simulate(n_tellers, customers, capacity)
    served = len(waits)
    avg = sum(waits.values()) / served if served else 0
    print("tellers=%d capacity=%d: served %d, turned away %d, end %d, max queue %d, mean wait %.2f" % (
        n_tellers, capacity, served, len(away), end, max_queue, avg))
    for t in tellers:
        print("   %s served %2d busy %3d (%3d%%)" % (t.name, len(t.served), t.busy_time, 100 * t.busy_time // end))
    longest = max(sorted(waits), key=lambda k: waits[k])
    print("   longest wait: customer %d waited %d" % (longest, waits[longest]))
    if away:
        print("   turned away:", away)

# A bounded history that only keeps the last few events.
recent = deque((), 4)
for event in ["open", "c1", "c2", "c3", "c4", "c5", "close"]:
    recent.append(event)
print("recent:", list(recent), len(recent))
recent.appendleft("first")
print("after appendleft:", list(recent), recent[0], recent[-1])
print("pop:", recent.pop(), "popleft:", recent.popleft(), list(recent))

# Round-robin scheduling with a deque of (name, remaining) jobs.
jobs = deque([("a", 5), ("b", 2), ("c", 7), ("d", 1)], 8)
quantum = 2
clock = 0
finished = []
while jobs:
    name, remaining = jobs.popleft()
    run = min(quantum, remaining)
    clock += run
    if remaining > run:
        jobs.append((name, remaining - run))
    else:
        finished.append((name, clock))
print("round robin finish times:", finished)
