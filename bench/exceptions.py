# Exceptions: raising and catching in a loop, custom exception classes,
# try/finally, else clauses and re-raising.

ROUNDS = 5


class AppError(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Retry(AppError):
    pass


def check(i):
    if i % 3 == 0:
        raise Retry(i)
    if i % 5 == 0:
        raise AppError(i)
    if i % 7 == 0:
        raise KeyError(i)
    return i


def guarded(i, log):
    try:
        return check(i)
    finally:
        log[0] += 1


def nested(i):
    try:
        try:
            if i & 1:
                raise ValueError("odd")
            return 1
        except ValueError:
            raise TypeError("again")
    except TypeError:
        return 2


def work():
    retries = 0
    errors = 0
    keys = 0
    ok = 0
    log = [0]
    for i in range(100000):
        try:
            v = guarded(i, log)
        except Retry as e:
            retries += e.code & 1
        except AppError as e:
            errors += 1
        except (KeyError, IndexError):
            keys += 1
        else:
            ok += v & 3
    n = 0
    for i in range(80000):
        n += nested(i)
    lookups = 0
    d = {"a": 1}
    l = [1, 2, 3]
    for i in range(80000):
        try:
            lookups += d["b"]
        except KeyError:
            lookups += 1
        try:
            lookups += l[i % 5]
        except IndexError:
            lookups += 2
    return (retries, errors, keys, ok, log[0], n, lookups)


def main():
    # Every round repeats the same work and must reach the same result.
    results = [work() for r in range(ROUNDS)]
    print("exceptions", results[0], results.count(results[0]))


main()
