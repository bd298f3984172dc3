# compile, eval and exec with their namespaces.
print(eval("1 + 2"))
print(eval(b"3 * 4"))
x = "module x"
print(eval("x"))

g = {"x": 10}
print(eval("x * 2", g))
exec("y = x + 1", g)
print(g["y"])
loc = {}
exec("z = x + 5", g, loc)
print(loc["z"], "z" in g)
print(eval("x + z", g, loc))

exec("w = 7")
print(w)

code = compile("x + 100", "<test>", "eval")
print(type(code).__name__)
print(eval(code, {"x": 1}), eval(code, {"x": 2}))
assign = compile("v = x * 3", "<test>", "exec")
d = {"x": 5}
print(exec(assign, d))
print(d["v"])
single = compile("u = 1", "<test>", "single")
exec(single, d)
print(d["u"])
# An interactive statement shows the value of an expression, but not None.
exec(compile("u + 41", "<test>", "single"), d)
exec(compile("None", "<test>", "single"), d)

# The namespaces in force before come back after an exception.
try:
    exec("x = 1 / 0", {"x": 0})
except ZeroDivisionError:
    print("ZeroDivisionError")
print(x)
try:
    eval(compile("undefined_name", "<test>", "eval"), {})
except NameError:
    print("NameError")
print(x)

for bad in [("1", 5), ("1", {}, 5), ("1", [])]:
    try:
        eval(*bad)
    except TypeError:
        print("TypeError", len(bad))
try:
    exec("pass", "not a dict")
except TypeError:
    print("TypeError for exec")
try:
    compile("1", "<test>", "bad")
except ValueError:
    print("ValueError for a bad mode")
try:
    eval("1 +")
except SyntaxError:
    print("SyntaxError")
