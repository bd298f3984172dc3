// Error numbers as the board's C library numbers them.  These are the values
// Python code sees in OSError.errno and in the errno module; the host's own
// <errno.h> numbers differ and are never used by the firmware.
#pragma once

// X(name, number, description)
#define QN_FOR_EACH_ERRNO(X) \
    X(EPERM, 1, "Operation not permitted") \
    X(ENOENT, 2, "No such file or directory") \
    X(EIO, 5, "Input/output error") \
    X(EBADF, 9, "Bad file descriptor") \
    X(EAGAIN, 11, "Resource temporarily unavailable") \
    X(ENOMEM, 12, "Cannot allocate memory") \
    X(EACCES, 13, "Permission denied") \
    X(EBUSY, 16, "Device or resource busy") \
    X(EEXIST, 17, "File exists") \
    X(ENODEV, 19, "No such device") \
    X(ENOTDIR, 20, "Not a directory") \
    X(EISDIR, 21, "Is a directory") \
    X(EINVAL, 22, "Invalid argument") \
    X(EMFILE, 24, "Too many open files") \
    X(EFBIG, 27, "File too large") \
    X(ENOSPC, 28, "No space left on device") \
    X(EROFS, 30, "Read-only file system") \
    X(EPIPE, 32, "Broken pipe") \
    X(ERANGE, 34, "Numerical result out of range") \
    X(ENOSYS, 88, "Function not implemented") \
    X(ENOTEMPTY, 90, "Directory not empty") \
    X(ENAMETOOLONG, 91, "File name too long") \
    X(EOPNOTSUPP, 95, "Operation not supported") \
    X(ECONNRESET, 104, "Connection reset by peer") \
    X(ENOBUFS, 105, "No buffer space available") \
    X(ECONNABORTED, 113, "Software caused connection abort") \
    X(ECONNREFUSED, 111, "Connection refused") \
    X(EADDRINUSE, 112, "Address already in use") \
    X(EHOSTUNREACH, 118, "No route to host") \
    X(ETIMEDOUT, 116, "Connection timed out") \
    X(EINPROGRESS, 119, "Operation now in progress") \
    X(EALREADY, 120, "Operation already in progress") \
    X(EDESTADDRREQ, 121, "Destination address required") \
    X(EMSGSIZE, 122, "Message too long") \
    X(EPROTONOSUPPORT, 123, "Protocol not supported") \
    X(EADDRNOTAVAIL, 125, "Cannot assign requested address") \
    X(ENETRESET, 126, "Network dropped connection on reset") \
    X(EISCONN, 127, "Transport endpoint is already connected") \
    X(ENOTCONN, 128, "Transport endpoint is not connected") \
    X(ENOTSUP, 134, "Not supported") \
    X(EILSEQ, 138, "Illegal byte sequence") \
    X(EOVERFLOW, 139, "Value too large for defined data type") \
    X(ECANCELED, 140, "Operation canceled")

// Turns the error list above into integer constants whose names start with QN_, so that C++ code
// and the numbers Python sees come from one table. The enum has no name because its values are
// meant to be used as plain integers. Entries need not be in numeric order, as each one carries
// its own number: ECONNABORTED, 113, stands before ECONNREFUSED, 111.
enum {
// Pasting with ## uses the name unexpanded, so an EPERM macro from a system <errno.h> cannot turn
// it into a number first. The description is dropped here.
#define QN_ERRNO_ENUM(name, number, text) QN_##name = number,
    // Expands to QN_EPERM = 1 through QN_ECANCELED = 140. The trailing comma of each entry
    // separates it from the next and is allowed after the last.
    QN_FOR_EACH_ERRNO(QN_ERRNO_ENUM)
#undef QN_ERRNO_ENUM
};
