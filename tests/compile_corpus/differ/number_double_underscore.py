# Underscores group digits one or several at a time.
x = 1__0
