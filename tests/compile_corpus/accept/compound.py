# Compound statements: if, while, for, try, with, and their else parts.
if a:
    pass
elif b:
    pass
elif c:
    pass
else:
    pass

if a: pass
else: pass

while a:
    if b:
        break
    if c:
        continue
else:
    done = True

for x in y:
    pass
else:
    pass

for i in range(10):
    pass
for i in range(1, 10, 2):
    pass
for i in range(10, 0, -1):
    continue
for a, b in pairs:
    pass
for (a, b), c in nested:
    pass
for a, *rest in rows:
    pass
for obj.attr in y:
    pass
for seq[0] in y:
    pass
for x in 1, 2, 3:
    pass

try:
    pass
except:
    pass

try:
    risky()
except ValueError:
    pass
except (TypeError, KeyError) as e:
    print(e)
except Exception as e:
    raise RuntimeError("wrapped") from e
else:
    pass
finally:
    cleanup()

try:
    pass
finally:
    pass

for x in y:
    try:
        break
    finally:
        continue

while True:
    try:
        continue
    except E:
        break

with a:
    pass
with a as b:
    pass
with a as b, c as d, e:
    pass
with a as (b, c):
    pass
with a as obj.attr, b as seq[0]:
    pass
with open("f") as f, open("g") as g:
    data = f.read() + g.read()


def nested():
    for x in y:
        with a:
            try:
                while x:
                    if x:
                        return x
                    break
            except E:
                continue
            finally:
                pass
    else:
        return None
