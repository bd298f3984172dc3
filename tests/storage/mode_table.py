# Every open() mode string of up to three letters from "rwxabt+" and a few
# others: the board must accept exactly what CPython accepts.
import os

letters = "rwxabt+U"
modes = [""]
for a in letters:
    modes.append(a)
    for b in letters:
        modes.append(a + b)
        for c in letters:
            modes.append(a + b + c)
modes += ["rb+", "r+b", "wb+", "ab+", "xb+", "rbt", "r++", "z", "rw", " r", "r "]

accepted = []
for mode in modes:
    path = "mode_probe.bin"
    try:
        f = open(path, mode)
    except ValueError:
        continue
    except OSError:
        # Modes that are valid but need the file to exist (or not).
        accepted.append(mode)
        continue
    f.close()
    accepted.append(mode)
    try:
        os.remove(path)
    except OSError:
        pass
# CPython's old "U" mode is not part of the dialect.
print(sorted(m for m in accepted if "U" not in m))
