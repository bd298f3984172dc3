# Exception handling: custom hierarchies, finally, else, re-raise, chaining, context managers.


class AppError(Exception):
    code = 1


class ConfigError(AppError):
    code = 2

    def __init__(self, key, problem):
        super().__init__(key, problem)
        self.key = key
        self.problem = problem

    def __str__(self):
        return "config %s: %s" % (self.key, self.problem)


class RetryableError(AppError):
    code = 3


def parse_config(lines):
    config = {}
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line or line.startswith(";"):
            continue
        if "=" not in line:
            raise ConfigError("line %d" % number, "missing '='")
        key, value = [part.strip() for part in line.split("=", 1)]
        if not key:
            raise ConfigError("line %d" % number, "empty key")
        if value.isdigit():
            value = int(value)
        elif value in ("true", "false"):
            value = value == "true"
        config[key] = value
    return config


for text in ["a = 1\nb=true\n; comment\nname = box", "x = 1\noops", "= 5", ""]:
    try:
        cfg = parse_config(text.splitlines())
    except ConfigError as e:
        print("error (code %d): %s | key=%r" % (e.code, e, e.key))
    else:
        print("parsed", sorted(cfg.items()))
    finally:
        print("  done with %r" % text[:10])

log = []


def risky(n):
    log.append("start %d" % n)
    try:
        if n == 0:
            raise RetryableError("transient failure")
        if n == 1:
            return 10 // (n - 1)
        if n == 2:
            return [1, 2][n]
        if n == 3:
            return {"k": 1}["missing"]
        return n * 2
    except ZeroDivisionError:
        log.append("zero division handled")
        return -1
    finally:
        log.append("cleanup %d" % n)


for n in range(5):
    try:
        print("risky(%d) = %r" % (n, risky(n)))
    except (IndexError, KeyError) as e:
        print("risky(%d) lookup failure: %s" % (n, type(e).__name__))
    except AppError as e:
        print("risky(%d) app error %d: %s" % (n, e.code, e))
print(log)


def attempt(operation, retries):
    for i in range(retries):
        try:
            return operation(i)
        except RetryableError as e:
            print("  attempt", i, "failed:", e)
    raise AppError("gave up after %d attempts" % retries)


def flaky(i):
    if i < 2:
        raise RetryableError("try %d" % i)
    return "success on try %d" % i


print(attempt(flaky, 5))
try:
    attempt(flaky, 2)
except AppError as e:
    print(type(e).__name__, e.args)


def load(name):
    try:
        return {"a": 1}[name]
    except KeyError as e:
        raise ConfigError(name, "not found") from e


try:
    load("zz")
except ConfigError as e:
    print("chained:", e, "| cause:", type(e.__cause__).__name__, e.__cause__.args)

try:
    try:
        int("seven")
    except ValueError:
        raise RuntimeError("conversion failed")
except RuntimeError as e:
    print("context:", e, "| during:", type(e.__context__).__name__)

try:
    try:
        raise AppError("inner")
    except AppError:
        print("re-raising")
        raise
except AppError as e:
    print("outer caught", e)


class Resource:
    opened = []

    def __init__(self, name, fail=False):
        self.name = name
        self.fail = fail

    def __enter__(self):
        Resource.opened.append(self.name)
        print("open", self.name)
        return self

    def __exit__(self, exc_type, exc, tb):
        Resource.opened.remove(self.name)
        print("close", self.name, exc_type.__name__ if exc_type else None)
        return self.fail and exc_type is ValueError


with Resource("db") as db, Resource("cache"):
    print("using", db.name, sorted(Resource.opened))
with Resource("swallow", fail=True):
    raise ValueError("ignored")
try:
    with Resource("strict"):
        raise ValueError("propagates")
except ValueError as e:
    print("propagated:", e)
print("still open:", Resource.opened)

errors = []
for value in ["12", "x", None, "3.5", [1]]:
    try:
        errors.append(int(value))
    except (TypeError, ValueError) as e:
        errors.append(type(e).__name__)
print(errors)
print(issubclass(ConfigError, AppError), issubclass(AppError, Exception), isinstance(ConfigError("k", "p"), AppError))
try:
    raise ConfigError("port", "out of range")
except Exception as e:
    print(repr(str(e)), e.args, e.problem)
