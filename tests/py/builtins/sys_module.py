# The sys module's table, sys.path, sys.exit and the console streams.
import sys
print(sys.__name__, sys.version_info, sys.platform, sys.byteorder, sys.maxsize, sys.maxsize + 1)
print(sys.version.startswith('3.4.0; Korvane '), sys.version.split(' on ')[1][4] == '-')
impl = sys.implementation
print(impl[0], impl[1][:3], impl[2], impl[3])
print(type(sys.modules).__name__, type(sys.argv).__name__, sys.argv)
sys.path = ['', '/lib']
print(sys.path)
sys.path.append('/extra')
print(sys.path)
print(sys.stdin, sys.stdout, sys.stderr)
print(sys.stdout.write('abc\n'), sys.stderr.write(b'de\n'))
with sys.stdout as out:
    print(out is sys.stdout)
try:
    sys.stdin.write('x')
except OSError as e:
    print('OSError', e.args[0])
for args in ((), (3,), ('bye',)):
    try:
        sys.exit(*args)
    except SystemExit as e:
        print('SystemExit', e.args)
import gc, quarn
gc.disable()
print(gc.isenabled())
gc.enable()
print(gc.isenabled(), gc.collect(), gc.mem_alloc() > 0, gc.mem_free() > 0)
print(quarn.const(7), quarn.__name__)
