# Layout: comments, blank lines, continuation lines, tab indentation and
# semicolons.  Tabs stop at every eighth column.
#!not really a shebang
# -*- coding: utf-8 -*-

if a:
	b = 1
	if c:
		d = 2
else:
        e = 3   # eight spaces reach the same column as a tab

    
# A line of blanks above and a comment-only line here.
def f():
    # comment before the first statement
    x = 1  # trailing comment

    # blank line and comment inside the body

    return x ; 
if (a and
        b):
    pass
x = [
    # comment inside brackets
    1, \
    2
]
s = "a \
b"
t = '''line one
line two'''
class Empty:
    ...
if a: b; c; d
