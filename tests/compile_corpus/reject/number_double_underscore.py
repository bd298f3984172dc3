# The lexer drops underscores in numbers before they are checked.
x = 1__0
