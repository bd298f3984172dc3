# Assigning to an attribute of builtins changes the name for every module.
import builtins

original = print
lines = []


def capture(*args):
    lines.append(" ".join(str(a) for a in args))


builtins.print = capture
print("captured here")
import modules.printer
builtins.print = original
print(lines)

builtins.answer = 42
print(answer, builtins.answer)
del builtins.answer
try:
    answer
except NameError:
    print("answer is gone")
