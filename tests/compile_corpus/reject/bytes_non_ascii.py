# Bytes literals take any byte of the source.
x = b'é'
