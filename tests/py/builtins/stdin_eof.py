# Standard input at its end: readline gives '' every time, input() raises
# EOFError (the runner gives every test an empty input).
import sys

print(repr(sys.stdin.readline()), repr(sys.stdin.readline()))
try:
    input()
except EOFError:
    print("EOFError")
