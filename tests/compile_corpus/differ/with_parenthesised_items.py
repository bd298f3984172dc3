# with items cannot be put in parentheses.
with (a as b): pass
