# The prompt's expression printer and help() on an object.
__repl_print__(None)
__repl_print__(5)
print(_)
__repl_print__('text')
print(_)
import quarn
help(quarn)
help()
