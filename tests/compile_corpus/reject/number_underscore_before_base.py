# The lexer drops underscores in numbers, so 0_x1 reads as 0x1.
x = 0_x1
