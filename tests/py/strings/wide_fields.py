# A field wider than the heap fails at once with MemoryError instead of
# growing the text a few bytes at a time; wide fields that fit are quick.
for template in ("%2000000000d", "%-2000000000s", "%*d"):
    try:
        if template == "%*d":
            template % (2000000000, 1)
        else:
            template % 1
    except MemoryError:
        print(template, "MemoryError")
for template in ("{:2000000000}", "{:>2000000000}", "{:0=2000000000}"):
    try:
        template.format(5)
    except MemoryError:
        print(template, "MemoryError")
print(len("%3000000d" % 7), len("%-3000000s|" % "x"), len("{:^3000000}".format("x")), len(f"{12:>3000000}"))
print(("%8d|%-6s|" % (42, "ab")), "{:*^9}".format("mid"))
