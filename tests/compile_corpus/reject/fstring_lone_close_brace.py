# The lexer keeps a lone } in the text; str.format finds it at run time.
x = f'}'
