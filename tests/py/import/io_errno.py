# io and errno are modules of their own, importable in every form.
import errno
import io
from errno import EEXIST, ENOENT
from io import BytesIO, StringIO

s = io.StringIO("ab\ncd")
print(s.readline(), s.read(), BytesIO(b"xy").read(), StringIO is io.StringIO, io.BytesIO is BytesIO)
print(ENOENT, EEXIST, errno.EINVAL, errno.ENOSPC, errno.EROFS)
print(errno.errorcode[ENOENT], errno.errorcode[errno.EEXIST])
print(all(getattr(errno, name) == number for number, name in errno.errorcode.items()))
try:
    errno.ENOTANERROR
except AttributeError:
    print("AttributeError")
try:
    from errno import ENOTANERROR
except ImportError:
    print("ImportError")
print(OSError(errno.ENOENT, "gone").errno == ENOENT)
