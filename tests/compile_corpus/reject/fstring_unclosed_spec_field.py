# The format spec is copied as text, so its fields are not checked.
x = f'{x:{y}'
