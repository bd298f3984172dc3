# Loops, break/continue/else, and try/finally/with interacting with them.

def loops():
    total = 0
    for i in (1, 2, 3, 4, 5, 6):
        if i == 2:
            continue
        if i == 5:
            break
        total += i
    else:
        total = -1
    print("for", total)
    n = 0
    while n < 10:
        n += 1
        if n == 7:
            break
    else:
        n = -1
    print("while", n)
    n = 0
    while n < 3:
        n += 1
    else:
        print("while else", n)
    for i in ():
        pass
    else:
        print("for else empty")

loops()

def finally_return():
    try:
        return 1
    finally:
        return 2

print("finally return", finally_return())

def finally_runs():
    try:
        return "body"
    finally:
        print("finally ran")

print(finally_runs())

def break_in_finally_loop():
    for i in (1, 2, 3):
        try:
            break
        finally:
            print("leaving", i)
    print("after loop")

break_in_finally_loop()

def continue_through_finally():
    out = ""
    for i in (1, 2, 3):
        try:
            if i == 2:
                continue
            out += str(i)
        finally:
            out += "f%d " % i
    return out

print(continue_through_finally())

def nested_finally():
    try:
        try:
            return "inner"
        finally:
            print("inner finally")
    finally:
        print("outer finally")

print(nested_finally())

def exception_in_finally_path():
    try:
        try:
            raise ValueError("v")
        finally:
            print("cleanup")
    except ValueError as e:
        print("caught", e)
    return "done"

print(exception_in_finally_path())

def break_out_of_except():
    for i in (1, 2):
        try:
            raise KeyError(i)
        except KeyError:
            print("handler", i)
            break
    return i

print(break_out_of_except())

def return_in_except():
    try:
        raise ValueError
    except ValueError:
        return "from except"
    finally:
        print("finally after except return")

print(return_in_except())

def loop_else_with_try():
    for i in (1, 2):
        try:
            pass
        finally:
            pass
    else:
        return "else reached"

print(loop_else_with_try())

def deep_unwind():
    for a in (1, 2):
        for b in (1, 2):
            try:
                try:
                    if b == 2:
                        break
                finally:
                    print("in", a, b)
            finally:
                print("out", a, b)
    return "deep"

print(deep_unwind())

def while_true_break():
    n = 0
    while True:
        n += 1
        try:
            if n >= 3:
                break
        finally:
            n += 10
    return n

print(while_true_break())
