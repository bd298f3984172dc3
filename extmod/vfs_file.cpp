// File objects: the Python methods over a volume's file functions, shared
// by every volume type so that files behave alike wherever they live.
#include <cstring>

#include "extmod/vfs_file.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

// Gives Python file objects their behaviour on top of a volume's table of read, write, seek, sync
// and close functions. A volume parses the mode, has the object made with room for its own handle,
// opens into that handle and then sets open. The methods either call the table directly or go
// through the stream functions, which report errors by errno where the methods raise. Text and
// binary files share this code; the object's type alone decides whether characters or bytes are
// counted. Nothing is buffered between calls, so the position of the volume's file is the position
// Python sees.
unsigned qn_vfs_parse_mode(qn_obj_t mode_in) {
    size_t len;
    const char *s = qn_obj_str_get_data(mode_in, &len);
    unsigned mode = 0;
    // Counted rather than just flagged, so that repeats are caught: the mode needs one of r, w, x
    // and a, and at most one + and one of b and t.
    int kinds = 0, pluses = 0, bt = 0;
    for (size_t i = 0; i < len; ++i) {
        switch (s[i]) {
            case 'r': mode |= QN_VFS_MODE_READ; ++kinds; break;
            case 'w': mode |= QN_VFS_MODE_WRITE | QN_VFS_MODE_CREATE | QN_VFS_MODE_TRUNCATE; ++kinds; break;
            case 'x': mode |= QN_VFS_MODE_WRITE | QN_VFS_MODE_CREATE | QN_VFS_MODE_EXCLUSIVE; ++kinds; break;
            case 'a': mode |= QN_VFS_MODE_WRITE | QN_VFS_MODE_CREATE | QN_VFS_MODE_APPEND; ++kinds; break;
            case '+': mode |= QN_VFS_MODE_READ | QN_VFS_MODE_WRITE; ++pluses; break;
            case 'b': mode |= QN_VFS_MODE_BINARY; ++bt; break;
            case 't': ++bt; break;
            // An unknown character pushes the count so high that later letters, which only add to
            // it, cannot bring it back to 1.
            default: kinds = 99; break;
        }
    }
    // For example rb+ passes, while rw has two kinds, bt has two format letters and an empty mode
    // has no kind at all.
    if (kinds != 1 || pluses > 1 || bt > 1) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("Invalid %q"), QN_QSTR_mode);
    }
    return mode;
}

// Allocates the object and the volume's handle as one block, so the handle needs no freeing of its
// own. The volume argument is stored to keep that volume reachable from the file.
qn_vfs_file_t *qn_vfs_file_new(unsigned mode, const qn_vfs_file_ops_t *ops, qn_obj_t volume, size_t handle_size) {
    const qn_obj_type_t *type = (mode & QN_VFS_MODE_BINARY) ? &qn_type_vfs_fileio : &qn_type_vfs_textio;
    qn_vfs_file_t *file = (qn_vfs_file_t *)qn_obj_malloc_helper(sizeof(qn_vfs_file_t) + handle_size, type, true);
    file->ops = ops;
    file->volume = volume;
    // Stays false until the volume has really opened the file. If opening fails, the finaliser
    // then finds a closed file and leaves the handle alone.
    file->open = false;
    memset(file->handle, 0, handle_size);
    return file;
}

// The guard for Python methods: a closed file raises ValueError here, while the stream functions
// report EBADF to their C callers.
static qn_vfs_file_t *get_open(qn_obj_t self_in) {
    qn_vfs_file_t *self = (qn_vfs_file_t *)self_in;
    if (!self->open) {
        qn_raise_ValueError(QN_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

static bool is_text(qn_obj_t self_in) {
    return qn_obj_get_type(self_in) == &qn_type_vfs_textio;
}

static void check(int err) {
    if (err != 0) {
        qn_raise_OSError(err);
    }
}

// The stream protocol's read: it does not raise for a failure but returns QN_STREAM_ERROR with the
// errno in errcode. A result of 0 is the end of the file, not an error.
static qn_uint_t file_read(qn_obj_t self_in, void *buf, qn_uint_t size, int *errcode) {
    qn_vfs_file_t *self = (qn_vfs_file_t *)self_in;
    if (!self->open) {
        *errcode = QN_EBADF;
        return QN_STREAM_ERROR;
    }
    size_t done = 0;
    int err = self->ops->read(self->handle, buf, size, &done);
    if (err != 0) {
        *errcode = err;
        return QN_STREAM_ERROR;
    }
    return done;
}

// Writes everything or reports an error. After ENOSPC, the part that fitted has already been
// handed to the volume.
static qn_uint_t file_write(qn_obj_t self_in, const void *buf, qn_uint_t size, int *errcode) {
    qn_vfs_file_t *self = (qn_vfs_file_t *)self_in;
    if (!self->open) {
        *errcode = QN_EBADF;
        return QN_STREAM_ERROR;
    }
    size_t done = 0;
    int err = self->ops->write(self->handle, buf, size, &done);
    if (err == 0 && done != size) {
        // A short write means the volume is full.
        err = QN_ENOSPC;
    }
    if (err != 0) {
        *errcode = err;
        return QN_STREAM_ERROR;
    }
    return done;
}

// Handles close, seek and flush for C callers and for the Python methods below.
static qn_uint_t file_ioctl(qn_obj_t self_in, qn_uint_t request, uintptr_t arg, int *errcode) {
    qn_vfs_file_t *self = (qn_vfs_file_t *)self_in;
    // Close comes before the test for an open file, so closing a second time succeeds and does
    // nothing.
    if (request == QN_STREAM_CLOSE) {
        if (self->open) {
            // Cleared before the volume's close runs. Even if that fails the file counts as
            // closed, and neither a second close nor the finaliser will use the handle again.
            self->open = false;
            int err = self->ops->close(self->handle);
            if (err != 0) {
                *errcode = err;
                return QN_STREAM_ERROR;
            }
        }
        return 0;
    }
    if (!self->open) {
        *errcode = QN_EBADF;
        return QN_STREAM_ERROR;
    }
    // The answer for every request other than seek and flush.
    int err = QN_EINVAL;
    if (request == QN_STREAM_SEEK) {
        qn_stream_seek_t *seek = (qn_stream_seek_t *)arg;
        int64_t pos = seek->offset;
        if (seek->whence < 0 || seek->whence > 2) {
            err = QN_EINVAL;
        } else if (seek->whence == 0 && pos < 0) {
            // A negative position is refused, not wrapped to a huge one.
            err = QN_EINVAL;
        } else {
            err = self->ops->seek(self->handle, &pos, seek->whence);
            // The seek has been done by now; the error says that the position is too large to
            // report, not that the file stayed where it was.
            if (err == 0 && pos > INT32_MAX) {
                err = QN_EOVERFLOW;
            }
            // The caller reads the new position from the structure it passed in; file_seek and
            // file_tell depend on this.
            seek->offset = (qn_int_t)pos;
        }
    } else if (request == QN_STREAM_FLUSH) {
        err = self->ops->sync(self->handle);
    }
    if (err != 0) {
        *errcode = err;
        return QN_STREAM_ERROR;
    }
    return 0;
}

// Reads up to n characters (text) or bytes; n < 0 reads to the end.
static qn_obj_t read_units(qn_obj_t self_in, qn_int_t n) {
    // Reads in rounds until n units are there or the file ends. In text mode a round may return
    // fewer characters than bytes, so the loop works out what is still missing and reads again.
    qn_vfs_file_t *self = get_open(self_in);
    bool text = is_text(self_in);
    vstr_t vstr;
    vstr_init(&vstr, n >= 0 && n < 4096 ? (size_t)n + 1 : 512);
    size_t chars = 0;
    for (;;) {
        size_t want;
        if (n < 0) {
            want = 512;
        } else {
            if (chars >= (size_t)n) {
                break;
            }
            // Asks for as many bytes as characters are missing. A character takes at least one
            // byte, so this cannot run past the nth one. With n = 3 and the bytes C3 A9 E2 82 AC
            // 61, the first round reads C3 A9 E2, two characters of which the second is cut.
            want = (size_t)n - chars;
        }
        size_t done = 0;
        check(self->ops->read(self->handle, vstr_add_len(&vstr, want), want, &done));
        // The buffer was extended by the full request, so the part that was not filled is taken
        // off again.
        vstr.len -= want - done;
        if (done == 0) {
            break;
        }
        if (text) {
            // Count whole characters; a split one needs its remaining bytes.
            const uint8_t *start = (const uint8_t *)vstr.buf + vstr.len - done;
            // Every byte except a continuation byte, 10xxxxxx in binary, starts a character.
            // Counting the starts makes a cut character count already, so the bytes fetched below
            // to complete it are not counted.
            for (size_t i = 0; i < done; ++i) {
                if ((start[i] & 0xC0) != 0x80) {
                    ++chars;
                }
            }
            // Completes the last character one byte at a time. In the example E2 needs two more
            // bytes, so 82 and AC are read; the next round then asks for the one missing character
            // and gets 61.
            for (;;) {
                size_t i = vstr.len, back = 0;
                // Steps back over the continuation bytes to the lead byte. The limit of 4 bounds
                // the search in data that is not valid UTF-8.
                while (back < 4 && i > 0 && ((uint8_t)vstr.buf[i - 1] & 0xC0) == 0x80) {
                    --i;
                    ++back;
                }
                if (i == 0) {
                    break;
                }
                uint8_t lead = (uint8_t)vstr.buf[i - 1];
                // The lead byte tells how many bytes must follow: 3 from F0, 2 from E0, 1 from C0,
                // and none for ASCII.
                size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
                if (back >= need) {
                    break;
                }
                size_t got = 0;
                check(self->ops->read(self->handle, vstr_add_len(&vstr, 1), 1, &got));
                // The file ends inside a character. The byte reserved for the read is removed and
                // the incomplete character stays in the result.
                if (got == 0) {
                    vstr.len -= 1;
                    break;
                }
            }
        } else {
            chars += done;
        }
    }
    if (text) {
        qn_obj_t s = qn_obj_new_str(vstr.buf, vstr.len);
        vstr_clear(&vstr);
        return s;
    }
    qn_obj_t b = qn_obj_new_bytes((const uint8_t *)vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return b;
}

// A missing argument and None both give -1, which the callers take as no limit; a negative number
// from Python works the same way.
static qn_int_t size_arg(size_t n_args, const qn_obj_t *args, size_t at) {
    if (n_args <= at || args[at] == qn_const_none) {
        return -1;
    }
    return qn_obj_get_int(args[at]);
}

static qn_obj_t file_read_method(size_t n_args, const qn_obj_t *args) {
    return read_units(args[0], size_arg(n_args, args, 1));
}

// Reads one byte at a time, because the file must stop right after the newline and there is no
// buffer to keep surplus bytes in. The newline stays in the line, and an empty result means the
// end of the file or a limit of 0.
static qn_obj_t file_readline(size_t n_args, const qn_obj_t *args) {
    qn_vfs_file_t *self = get_open(args[0]);
    qn_int_t limit = size_arg(n_args, args, 1);
    vstr_t vstr;
    vstr_init(&vstr, 64);
    while (limit < 0 || vstr.len < (size_t)limit) {
        size_t done = 0;
        char *at = vstr_add_len(&vstr, 1);
        check(self->ops->read(self->handle, at, 1, &done));
        if (done == 0) {
            vstr.len -= 1;
            break;
        }
        if (*at == '\n') {
            break;
        }
    }
    qn_obj_t line = is_text(args[0]) ? qn_obj_new_str(vstr.buf, vstr.len)
                                     : qn_obj_new_bytes((const uint8_t *)vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return line;
}

static qn_obj_t file_readlines(qn_obj_t self_in) {
    qn_obj_t lines = qn_obj_new_list(0, nullptr);
    for (;;) {
        qn_obj_t line = file_readline(1, &self_in);
        size_t len;
        qn_obj_str_get_data(line, &len);
        // A blank line still holds its newline and has length 1, so length 0 can only mean the
        // end.
        if (len == 0) {
            return lines;
        }
        qn_obj_list_append(lines, line);
    }
}

// Fills the caller's buffer without allocating one. An optional limit can shorten the read but
// never extend it past the buffer, and a result of 0 means the end of the file.
static qn_obj_t file_readinto(size_t n_args, const qn_obj_t *args) {
    qn_vfs_file_t *self = get_open(args[0]);
    qn_buffer_info_t info;
    qn_get_buffer_raise(args[1], &info, QN_BUFFER_WRITE);
    size_t len = info.len;
    qn_int_t limit = size_arg(n_args, args, 2);
    if (limit >= 0 && (size_t)limit < len) {
        len = (size_t)limit;
    }
    size_t done = 0;
    check(self->ops->read(self->handle, info.buf, len, &done));
    return qn_obj_new_int_from_uint(done);
}

static qn_obj_t file_write_method(qn_obj_t self_in, qn_obj_t data) {
    get_open(self_in);
    const void *buf;
    size_t len, units;
    if (is_text(self_in)) {
        if (!qn_obj_is_str(data)) {
            qn_obj_str_raise_bad_implicit_conversion(data);
        }
        buf = qn_obj_str_get_data(data, &len);
        // Text is written as UTF-8 bytes but reported in characters: a string holding only é
        // writes two bytes and returns 1.
        units = 0;
        for (size_t i = 0; i < len; ++i) {
            units += (((const uint8_t *)buf)[i] & 0xC0) != 0x80;
        }
    } else {
        qn_buffer_info_t info;
        qn_get_buffer_raise(data, &info, QN_BUFFER_READ);
        buf = info.buf;
        len = units = info.len;
    }
    int errcode = 0;
    // Goes through file_write so that a short write is turned into ENOSPC here as well.
    if (file_write(self_in, buf, len, &errcode) == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
    return qn_obj_new_int_from_uint(units);
}

static qn_obj_t file_seek(size_t n_args, const qn_obj_t *args) {
    get_open(args[0]);
    qn_stream_seek_t seek;
    seek.offset = qn_obj_get_int(args[1]);
    seek.whence = n_args > 2 ? (int)qn_obj_get_int(args[2]) : 0;
    int errcode = 0;
    if (file_ioctl(args[0], QN_STREAM_SEEK, (uintptr_t)&seek, &errcode) == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
    // The ioctl has replaced the requested offset with the absolute position, so seek(-10, 2) on
    // 100 bytes returns 90.
    return qn_obj_new_int_from_uint((qn_uint_t)seek.offset);
}

// A seek of 0 from the current position, which moves nothing and returns where the file stands.
static qn_obj_t file_tell(qn_obj_t self_in) {
    qn_obj_t args[3] = {self_in, QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(1)};
    return file_seek(3, args);
}

static qn_obj_t file_flush(qn_obj_t self_in) {
    get_open(self_in);
    int errcode = 0;
    if (file_ioctl(self_in, QN_STREAM_FLUSH, 0, &errcode) == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
    return qn_const_none;
}

// Does not ask for an open file, unlike the other methods, so close may be called repeatedly. An
// error from the volume's close is raised once; after it the file is closed.
static qn_obj_t file_close(qn_obj_t self_in) {
    int errcode = 0;
    if (file_ioctl(self_in, QN_STREAM_CLOSE, 0, &errcode) == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
    return qn_const_none;
}

// The finaliser closes quietly: nothing may raise out of a collection.
static qn_obj_t file_del(qn_obj_t self_in) {
    int errcode = 0;
    file_ioctl(self_in, QN_STREAM_CLOSE, 0, &errcode);
    return qn_const_none;
}

// Ignores the exception details a with statement passes and returns None, so an exception raised
// in the block carries on after the file is closed.
static qn_obj_t file_exit(size_t n_args, const qn_obj_t *args) {
    return file_close(args[0]);
}

static void file_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<io.%q %p>", (qstr)qn_obj_get_type(self_in)->name, (void *)self_in);
}

// An empty line becomes QN_OBJ_NULL, which ends the loop. A file closed during the loop raises
// ValueError, through file_readline.
static qn_obj_t file_iternext(qn_obj_t self_in) {
    qn_obj_t line = file_readline(1, &self_in);
    size_t len;
    qn_obj_str_get_data(line, &len);
    return len == 0 ? QN_OBJ_NULL : line;
}

// The file is its own iterator, so loops and reads share one position and a second loop goes on
// where the first stopped.
static qn_obj_t file_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    get_open(self_in);
    return self_in;
}

static const qn_getiter_iternext_custom_t file_iter = {file_getiter, file_iternext};

static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(file_read_obj, 1, 2, file_read_method);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(file_readinto_obj, 2, 3, file_readinto);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(file_readline_obj, 1, 2, file_readline);
static QN_DEFINE_CONST_FUN_OBJ_1(file_readlines_obj, file_readlines);
static QN_DEFINE_CONST_FUN_OBJ_2(file_write_obj, file_write_method);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(file_seek_obj, 2, 3, file_seek);
static QN_DEFINE_CONST_FUN_OBJ_1(file_tell_obj, file_tell);
static QN_DEFINE_CONST_FUN_OBJ_1(file_flush_obj, file_flush);
static QN_DEFINE_CONST_FUN_OBJ_1(file_close_obj, file_close);
static QN_DEFINE_CONST_FUN_OBJ_1(file_del_obj, file_del);
// Entering a with block hands back the file itself.
static QN_DEFINE_CONST_FUN_OBJ_1(file_enter_obj, qn_identity);
// Up to four arguments: the file and the three exception values of the with statement.
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(file_exit_obj, 1, 4, file_exit);

static const qn_map_elem_t file_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_read), &file_read_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readinto), &file_readinto_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readline), &file_readline_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readlines), &file_readlines_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_write), &file_write_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_flush), &file_flush_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_close), &file_close_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_seek), &file_seek_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_tell), &file_tell_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___del__), &file_del_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___enter__), &file_enter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___exit__), &file_exit_obj),
};
static QN_DEFINE_CONST_DICT(file_locals_dict, file_locals_table);

// The binary and text tables use the same functions and differ only in is_text. At this level
// sizes are bytes for both; characters are counted only in the Python methods.
static const qn_stream_p_t fileio_stream_p = {
    .name = QN_QSTR_protocol_stream,
    .read = file_read,
    .write = file_write,
    .ioctl = file_ioctl,
    .is_text = 0,
    .pyserial_dont_return_none_compatibility = 0,
    .pyserial_read_compatibility = 0,
    .pyserial_readinto_compatibility = 0,
};

static const qn_stream_p_t textio_stream_p = {
    .name = QN_QSTR_protocol_stream,
    .read = file_read,
    .write = file_write,
    .ioctl = file_ioctl,
    .is_text = 1,
    .pyserial_dont_return_none_compatibility = 0,
    .pyserial_read_compatibility = 0,
    .pyserial_readinto_compatibility = 0,
};

QN_DEFINE_CONST_OBJ_TYPE(qn_type_vfs_fileio, QN_QSTR_FileIO, QN_TYPE_FLAG_ITER_IS_STREAM,
    print, file_print,
    iter_pair, &file_iter,
    protocol, &fileio_stream_p,
    locals_dict, &file_locals_dict);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_vfs_textio, QN_QSTR_TextIOWrapper, QN_TYPE_FLAG_ITER_IS_STREAM,
    print, file_print,
    iter_pair, &file_iter,
    protocol, &textio_stream_p,
    locals_dict, &file_locals_dict);

// Reads from any object with the stream protocol, not just the files made here, and raises where
// the protocol returns an error. It makes a single read, so fewer bytes than asked for may come
// back, and 0 means the end.
size_t qn_vfs_stream_read(qn_obj_t stream, void *buf, size_t size) {
    const qn_stream_p_t *proto = (const qn_stream_p_t *)QN_OBJ_TYPE_GET_SLOT_OR_NULL(qn_obj_get_type(stream), protocol);
    if (proto == nullptr || proto->read == nullptr) {
        qn_raise_OSError(QN_EINVAL);
    }
    int errcode = 0;
    qn_uint_t n = proto->read(stream, buf, size, &errcode);
    if (n == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
    return n;
}

// Closes quietly: an object without the protocol is left alone and the errno of a failed close is
// dropped. A caller that must know whether the close worked cannot learn it from here.
void qn_vfs_stream_close(qn_obj_t stream) {
    const qn_stream_p_t *proto = (const qn_stream_p_t *)QN_OBJ_TYPE_GET_SLOT_OR_NULL(qn_obj_get_type(stream), protocol);
    if (proto != nullptr && proto->ioctl != nullptr) {
        int errcode = 0;
        proto->ioctl(stream, QN_STREAM_CLOSE, 0, &errcode);
    }
}
