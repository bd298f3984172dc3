# Indentation that would mean something else with another tab width, and a
# line continuation with no line after it, are refused; underscores group
# digits alike in literals, int() and float().
def compiles(label, src):
    try:
        compile(src, "layout", "exec")
        print(label, "ok")
    except SyntaxError as e:
        print(label, type(e).__name__, e.args[0])


compiles("tab then 8 blanks", "if 1:\n\tx = 1\n        y = 2\n")
compiles("8 blanks then tab", "if 1:\n        x = 1\n\ty = 2\n")
compiles("4 blanks then tab", "if 1:\n    x = 1\n\ty = 2\n")
compiles("tab deeper than blanks", "if 1:\n    if 2:\n\tx = 1\n")
compiles("dedent to tab-dependent level", "if 1:\n\tif 2:\n\t\tx = 1\n        y = 2\n")
compiles("tabs alone", "if 1:\n\tif 2:\n\t\tx = 1\n\ty = 2\n")
compiles("blanks then tab, alike", "if 1:\n  \tx = 1\n  \ty = 2\n")
compiles("tab in a bracket", "x = (1,\n\t2,\n        3)\n")
compiles("lone backslash", "1\\")
compiles("backslash at end", "x = 1 \\\n")
compiles("backslash then blank line", "x = 1 \\\n\n")
compiles("continued line", "x = (1 +\\\n 2)\n")
compiles("continued statement", "x = 1 + \\\n  2\n")

for text in ["1__0", "1_0", "0x__f", "1__0.5", "1.0__5", "1e1__0", "0b1__1", "1_", "1__", "1_.5", "1._5",
             "0x_", "1_e5", "1e_5", "_1"]:
    results = []
    try:
        results.append(repr(eval(text)))
    except SyntaxError:
        results.append("SyntaxError")
    except NameError:
        results.append("NameError")
    for convert in (int, float):
        try:
            results.append(repr(convert(text)))
        except ValueError:
            results.append("ValueError")
    print(text, *results)
print(int("0x__f", 16), int("0x__f", 0), int("1" * 30 + "__1"), float("1__2e1__0"))
