# async with and async for, with the coroutines driven by hand: every await
# of a Step suspends the coroutine, and the driver resumes it with send().


class Step:
    def __init__(self, tag):
        self.tag = tag

    def __await__(self):
        reply = yield self.tag
        return reply


def drive(coro):
    sent = []
    reply = None
    try:
        while True:
            sent.append(coro.send(reply))
            reply = len(sent)
    except StopIteration as stop:
        return sent, stop.value


class Manager:
    def __init__(self, name, log, suppress=False):
        self.name = name
        self.log = log
        self.suppress = suppress

    async def __aenter__(self):
        got = await Step("enter " + self.name)
        self.log.append(("enter", self.name, got))
        return self.name.upper()

    async def __aexit__(self, kind, value, tb):
        await Step("exit " + self.name)
        self.log.append(("exit", self.name, kind.__name__ if kind else None, str(value) if value else None))
        return self.suppress


async def plain(log):
    async with Manager("a", log) as v:
        log.append(("body", v, await Step("body")))
    return "done"


async def raising(log, suppress):
    async with Manager("b", log, suppress):
        await Step("before raise")
        raise ValueError("boom")
    return "after"


async def returning(log):
    for i in range(3):
        async with Manager("r%d" % i, log):
            if i == 1:
                return "returned at %d" % i
    return "not reached"


async def looping(log):
    out = []
    for i in range(5):
        async with Manager("l%d" % i, log):
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
    else:
        out.append("else")
    return out


async def nested(log):
    async with Manager("outer", log) as o, Manager("inner", log) as i:
        try:
            async with Manager("deep", log):
                return o + i
        finally:
            log.append("finally")


async def returns_from_finally_suite(log):
    try:
        return "from try"
    finally:
        async with Manager("f", log):
            log.append("in finally")


class Ticker:
    def __init__(self, n, fail_at=None):
        self.n = n
        self.i = 0
        self.fail_at = fail_at

    def __aiter__(self):
        return self

    async def __anext__(self):
        await Step("next")
        if self.i == self.fail_at:
            raise KeyError(self.i)
        if self.i >= self.n:
            raise StopAsyncIteration
        self.i += 1
        return self.i * 10


async def async_loops():
    out = []
    async for x in Ticker(3):
        out.append(x)
    else:
        out.append("else")
    async for x in Ticker(5):
        if x == 20:
            continue
        if x == 40:
            break
        out.append(x)
    else:
        out.append("no else after break")
    try:
        async for x in Ticker(5, fail_at=2):
            out.append(x)
    except KeyError as e:
        out.append(("key error", e.args))
    return out


async def async_for_in_async_with(log):
    total = 0
    async with Manager("m", log):
        async for x in Ticker(4):
            if x == 30:
                return total
            total += x
    return -1


for make in (
    lambda log: plain(log),
    lambda log: raising(log, True),
    lambda log: raising(log, False),
    lambda log: returning(log),
    lambda log: looping(log),
    lambda log: nested(log),
    lambda log: returns_from_finally_suite(log),
    lambda log: async_for_in_async_with(log),
):
    log = []
    try:
        print(drive(make(log)))
    except ValueError as e:
        print("raised", type(e).__name__, e)
    for entry in log:
        print("   ", entry)
print(drive(async_loops()))
