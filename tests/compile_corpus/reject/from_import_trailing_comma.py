# The name list of from-import may end in a comma without parentheses.
from a import b,
