// io.StringIO and io.BytesIO: streams over a growable buffer.
//
// A stream made from a str or bytes value borrows that value's buffer as a
// fixed vstr_t and copies it on the first write.
#include <cstring>

#include "py/objfun.h"
#include "py/objstr.h"
#include "py/qnerrno.h"
#include "py/runtime.h"
#include "py/unicode.h"

// Implements in-memory text and byte streams that share one object layout: a vstr_t holding the
// contents, a byte position, and a reference to the object whose buffer is borrowed, if there is
// one. Python-level methods and the stream protocol tables work on the same state, with writing
// and seeking going through stringio_write and stringio_ioctl. Read methods first size the result
// with span and then let take build it and advance the position. The two types differ in whether
// sizes count characters or bytes and in the kind of object returned. Closing sets the buffer
// pointer to null, and get_open turns later use into a ValueError.
static bool is_text(qn_obj_t self_in) {
    return qn_obj_get_type(self_in) == &qn_type_stringio;
}

static qn_obj_stringio_t *get_open(qn_obj_t self_in) {
    qn_obj_stringio_t *self = (qn_obj_stringio_t *)self_in;
    if (self->vstr == nullptr) {
        qn_raise_ValueError(QN_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

// Replaces a borrowed buffer by a private copy with room for extra bytes.
static void own_buffer(qn_obj_stringio_t *self, size_t extra) {
    vstr_t *old = self->vstr;
    // A buffer that is already private is left alone whatever extra is; stringio_write then grows
    // it through vstr_add_len.
    if (!old->fixed_buf) {
        return;
    }
    // Guards the size sum below. With extra equal to SIZE_MAX - len, len + extra + 1 would wrap to
    // 0 and the memcpy would overrun the new buffer.
    if (extra > SIZE_MAX - 16 - old->len) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_t *copy = vstr_new(old->len + extra + 1);
    memcpy(vstr_add_len(copy, old->len), old->buf, old->len);
    self->vstr = copy;
    // The contents no longer depend on the source object, so the reference to it is dropped
    // together with the borrow.
    self->ref_obj = QN_OBJ_NULL;
}

// Copies at most the bytes left and returns how many were copied, so 0 means end of stream. A
// position past the end also gives 0 and stays where it is. The size is in bytes for both types.
static qn_uint_t stringio_read(qn_obj_t self_in, void *buf, qn_uint_t size, int *errcode) {
    qn_obj_stringio_t *self = get_open(self_in);
    size_t len = self->vstr->len;
    size_t remaining = self->pos < len ? len - self->pos : 0;
    if (size > remaining) {
        size = remaining;
    }
    memcpy(buf, self->vstr->buf + self->pos, size);
    self->pos += size;
    return size;
}

// Writes all of size or nothing. Example: with 3 bytes stored and the position at 5, writing 2
// bytes gives new_pos 7, grows the buffer by 4, zeroes bytes 3 and 4, and fills bytes 5 and 6.
static qn_uint_t stringio_write(qn_obj_t self_in, const void *buf, qn_uint_t size, int *errcode) {
    qn_obj_stringio_t *self = get_open(self_in);
    qn_uint_t new_pos;
    if (__builtin_add_overflow(self->pos, size, &new_pos)) {
        *errcode = QN_EFBIG;
        return QN_STREAM_ERROR;
    }
    // An empty write returns before the buffer is touched, so it neither ends a borrow nor fills
    // the gap after a seek past the end.
    if (size == 0) {
        return 0;
    }
    // The old length is saved before the buffer grows, because the gap test below needs to know
    // where the earlier contents ended.
    size_t org_len = self->vstr->len;
    own_buffer(self, new_pos > org_len ? new_pos - org_len : 0);
    // Fetched only after own_buffer, which may have replaced self->vstr.
    vstr_t *vstr = self->vstr;
    // Overwriting inside the existing contents leaves the length unchanged, so bytes after new_pos
    // survive.
    if (new_pos > vstr->len) {
        vstr_add_len(vstr, new_pos - vstr->len);
    }
    if (self->pos > org_len) {
        // The gap left by a seek past the end reads as zero bytes.
        memset(vstr->buf + org_len, 0, self->pos - org_len);
    }
    memcpy(vstr->buf + self->pos, buf, size);
    self->pos = new_pos;
    return size;
}

static qn_uint_t stringio_ioctl(qn_obj_t self_in, qn_uint_t request, uintptr_t arg, int *errcode) {
    qn_obj_stringio_t *self = (qn_obj_stringio_t *)self_in;
    // Handled before the open check so that closing twice succeeds and does nothing the second
    // time.
    if (request == QN_STREAM_CLOSE) {
        if (self->vstr != nullptr) {
            vstr_free(self->vstr);
            self->vstr = nullptr;
            self->ref_obj = QN_OBJ_NULL;
        }
        return 0;
    }
    // Every other request on a closed stream raises ValueError instead of returning
    // QN_STREAM_ERROR.
    get_open(self_in);
    switch (request) {
        case QN_STREAM_SEEK: {
            qn_stream_seek_t *seek = (qn_stream_seek_t *)arg;
            // A whence other than 1 or 2 measures from the start of the stream.
            qn_uint_t ref = 0;
            if (seek->whence == 1) {
                ref = self->pos;
            } else if (seek->whence == 2) {
                ref = self->vstr->len;
            }
            qn_uint_t new_pos;
            if (seek->offset < 0) {
                // Negating as unsigned gives the right magnitude even for the most negative
                // offset, where signed negation would overflow. Moves before the start stop at 0:
                // from ref 3, an offset of -2 gives 1 and -5 gives 0.
                qn_uint_t back = 0u - (qn_uint_t)seek->offset;
                new_pos = back > ref ? 0 : ref - back;
            } else if (__builtin_add_overflow(ref, (qn_uint_t)seek->offset, &new_pos)) {
                *errcode = QN_EINVAL;
                return QN_STREAM_ERROR;
            }
            // The position may lie beyond the contents. Nothing is allocated here; a later
            // non-empty write fills the gap.
            self->pos = new_pos;
            // The resulting position goes back to the caller in the request struct, where
            // stringio_seek picks it up.
            seek->offset = (qn_int_t)new_pos;
            return 0;
        }
        case QN_STREAM_FLUSH:
            return 0;
        default:
            *errcode = QN_EINVAL;
            return QN_STREAM_ERROR;
    }
}

// Turns the protocol's error result into an OSError for the Python-level methods; any other result
// passes silently.
static void check(qn_uint_t result, int errcode) {
    if (result == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
}

static qn_obj_t stringio_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 1, false);
    qn_obj_stringio_t *o = qn_obj_malloc(qn_obj_stringio_t, type);
    o->pos = 0;
    o->ref_obj = QN_OBJ_NULL;
    if (n_args == 0) {
        o->vstr = vstr_new(16);
        return (qn_obj_t)o;
    }
    qn_obj_t init = args[0];
    // A small integer is a starting capacity, not contents: the stream begins empty, and a
    // negative value raises ValueError.
    if (qn_obj_is_small_int(init)) {
        qn_int_t n = qn_obj_small_int_value(init);
        if (n < 0) {
            qn_raise_msg(&qn_type_ValueError, nullptr);
        }
        o->vstr = vstr_new((size_t)n);
        return (qn_obj_t)o;
    }
    if (qn_obj_is_str_or_bytes(init)) {
        size_t len;
        const char *data = qn_obj_str_get_data(init, &len);
        vstr_t *vstr = m_new_obj(vstr_t);
        // The cast drops const, which holds up only because stringio_write calls own_buffer before
        // it stores anything.
        vstr_init_fixed_buf(vstr, len, (char *)data);
        vstr->len = len;
        o->vstr = vstr;
        // Keeps the source object referenced for as long as the stream points into its data.
        o->ref_obj = init;
        return (qn_obj_t)o;
    }
    qn_buffer_info_t info;
    qn_get_buffer_raise(init, &info, QN_BUFFER_READ);
    // Other objects are read through the buffer protocol and copied in by an ordinary write. The
    // vstr and position must be set first, since stringio_write relies on both.
    o->vstr = vstr_new(info.len);
    int errcode = 0;
    check(stringio_write((qn_obj_t)o, info.buf, info.len, &errcode), errcode);
    // The write left the position at the end; reading has to begin at the start.
    o->pos = 0;
    return (qn_obj_t)o;
}

static void stringio_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<io.%q 0x%x>", (qstr)qn_obj_get_type(self_in)->name, (unsigned)self_in);
}

// A str (StringIO) or bytes (BytesIO) of len bytes at the position, which
// then advances.
static qn_obj_t take(qn_obj_t self_in, size_t len) {
    qn_obj_stringio_t *self = get_open(self_in);
    // The caller must pass a len no larger than what remains, as span ensures; there is no bounds
    // check here.
    const char *at = self->vstr->buf + self->pos;
    self->pos += len;
    if (is_text(self_in)) {
        return qn_obj_new_str(at, len);
    }
    return qn_obj_new_bytes((const uint8_t *)at, len);
}

// Bytes between the position and the end, or 0 when a seek went past the end, where a plain
// subtraction would wrap.
static size_t remaining(qn_obj_stringio_t *self) {
    return self->pos < self->vstr->len ? self->vstr->len - self->pos : 0;
}

// Up to n units of the stream: characters for StringIO, bytes for BytesIO.
static size_t span(qn_obj_t self_in, qn_obj_stringio_t *self, qn_int_t n) {
    size_t avail = remaining(self);
    // A negative n asks for everything that is left.
    if (n < 0) {
        return avail;
    }
    if (!is_text(self_in)) {
        return (size_t)n < avail ? (size_t)n : avail;
    }
    // Converts a character count to a byte count by walking the UTF-8 data. If "é!" remains (3
    // bytes), n = 1 gives 2 bytes.
    const uint8_t *p = (const uint8_t *)self->vstr->buf + self->pos;
    return (size_t)(utf8_skip_chars(p, p + avail, (size_t)n) - p);
}

// Reads an optional size argument. Missing and None both become -1, which callers treat as no
// limit.
static qn_int_t size_arg(size_t n_args, const qn_obj_t *args, size_t at) {
    if (n_args <= at || args[at] == qn_const_none) {
        return -1;
    }
    return qn_obj_get_int(args[at]);
}

static qn_obj_t stringio_read_method(size_t n_args, const qn_obj_t *args) {
    qn_obj_stringio_t *self = get_open(args[0]);
    return take(args[0], span(args[0], self, size_arg(n_args, args, 1)));
}

// Returns up to and including the next newline, or limit bytes if there is none within the limit.
// With "ab\ncd" left and no size given, the newline is at offset 2 and 3 bytes are taken. At the
// end the result is empty.
static qn_obj_t stringio_readline(size_t n_args, const qn_obj_t *args) {
    qn_obj_stringio_t *self = get_open(args[0]);
    size_t limit = span(args[0], self, size_arg(n_args, args, 1));
    const char *at = self->vstr->buf + self->pos;
    const char *nl = (const char *)memchr(at, '\n', limit);
    return take(args[0], nl != nullptr ? (size_t)(nl - at) + 1 : limit);
}

static qn_obj_t stringio_readinto(size_t n_args, const qn_obj_t *args) {
    qn_buffer_info_t info;
    qn_get_buffer_raise(args[1], &info, QN_BUFFER_WRITE);
    size_t len = info.len;
    // The optional limit can only shrink the request below the target's size. It counts bytes for
    // StringIO too, since span is not involved.
    qn_int_t limit = size_arg(n_args, args, 2);
    if (limit >= 0 && (size_t)limit < len) {
        len = (size_t)limit;
    }
    int errcode = 0;
    qn_uint_t n = stringio_read(args[0], info.buf, len, &errcode);
    return qn_obj_new_int_from_uint(n);
}

static qn_obj_t stringio_write_method(qn_obj_t self_in, qn_obj_t data) {
    // Checked first so that a closed stream is reported ahead of an unsuitable data argument.
    get_open(self_in);
    const void *buf;
    size_t len;
    size_t units;
    if (is_text(self_in)) {
        if (!qn_obj_is_str(data)) {
            qn_obj_str_raise_bad_implicit_conversion(data);
        }
        buf = qn_obj_str_get_data(data, &len);
        // Text writes report characters rather than bytes: "é" stores 2 bytes and returns 1.
        units = utf8_charlen((const uint8_t *)buf, len);
    } else {
        qn_buffer_info_t info;
        qn_get_buffer_raise(data, &info, QN_BUFFER_READ);
        buf = info.buf;
        len = units = info.len;
    }
    int errcode = 0;
    check(stringio_write(self_in, buf, len, &errcode), errcode);
    return qn_obj_new_int_from_uint(units);
}

static qn_obj_t stringio_seek(size_t n_args, const qn_obj_t *args) {
    qn_stream_seek_t seek;
    seek.offset = qn_obj_get_int(args[1]);
    seek.whence = n_args > 2 ? (int)qn_obj_get_int(args[2]) : 0;
    int errcode = 0;
    check(stringio_ioctl(args[0], QN_STREAM_SEEK, (uintptr_t)&seek, &errcode), errcode);
    // stringio_ioctl has replaced the requested offset with the absolute position; the cast
    // recovers it as unsigned.
    return qn_obj_new_int_from_uint((qn_uint_t)seek.offset);
}

// The position is in bytes for StringIO as well, so after reading one "é" from the start it is 2.
static qn_obj_t stringio_tell(qn_obj_t self_in) {
    return qn_obj_new_int_from_uint(get_open(self_in)->pos);
}

// There is nothing to flush, but the call still raises ValueError on a closed stream.
static qn_obj_t stringio_flush(qn_obj_t self_in) {
    int errcode = 0;
    check(stringio_ioctl(self_in, QN_STREAM_FLUSH, 0, &errcode), errcode);
    return qn_const_none;
}

static qn_obj_t stringio_close(qn_obj_t self_in) {
    int errcode = 0;
    stringio_ioctl(self_in, QN_STREAM_CLOSE, 0, &errcode);
    return qn_const_none;
}

// Ignores the exception details and returns None, so an exception raised in the with block
// propagates.
static qn_obj_t stringio_exit(size_t n_args, const qn_obj_t *args) {
    return stringio_close(args[0]);
}

// Returns the whole contents wherever the position is, and does not move it.
static qn_obj_t stringio_getvalue(qn_obj_t self_in) {
    qn_obj_stringio_t *self = get_open(self_in);
    if (is_text(self_in)) {
        return qn_obj_new_str(self->vstr->buf, self->vstr->len);
    }
    return qn_obj_new_bytes((const uint8_t *)self->vstr->buf, self->vstr->len);
}

// Iteration yields lines until one comes back empty.
static qn_obj_t stringio_iternext(qn_obj_t self_in) {
    qn_obj_t line = stringio_readline(1, &self_in);
    size_t len;
    qn_obj_str_get_data(line, &len);
    // A blank line in the data still holds its newline and has length 1, so only the end of the
    // stream stops the loop.
    return len == 0 ? QN_OBJ_NULL : line;
}

// The stream is its own iterator, so loops and read calls advance the same position.
static qn_obj_t stringio_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    return self_in;
}

static const qn_getiter_iternext_custom_t stringio_iter = {stringio_getiter, stringio_iternext};

// The argument limits here and below include the stream itself, so this allows read() and read(n).
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_read_obj, 1, 2, stringio_read_method);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_readinto_obj, 2, 3, stringio_readinto);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_readline_obj, 1, 2, stringio_readline);
static QN_DEFINE_CONST_FUN_OBJ_2(stringio_write_obj, stringio_write_method);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_seek_obj, 2, 3, stringio_seek);
static QN_DEFINE_CONST_FUN_OBJ_1(stringio_tell_obj, stringio_tell);
static QN_DEFINE_CONST_FUN_OBJ_1(stringio_flush_obj, stringio_flush);
static QN_DEFINE_CONST_FUN_OBJ_1(stringio_close_obj, stringio_close);
static QN_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue);
static QN_DEFINE_CONST_FUN_OBJ_1(stringio_enter_obj, qn_identity);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_exit_obj, 1, 4, stringio_exit);

// Both types use this table, which is why the methods check is_text at run time.
static const qn_map_elem_t stringio_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_read), &stringio_read_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readinto), &stringio_readinto_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readline), &stringio_readline_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_write), &stringio_write_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_seek), &stringio_seek_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_tell), &stringio_tell_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_flush), &stringio_flush_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_close), &stringio_close_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_getvalue), &stringio_getvalue_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___enter__), &stringio_enter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___exit__), &stringio_exit_obj),
};
static QN_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_table);

static const qn_stream_p_t stringio_stream_p = {
    .name = QN_QSTR_protocol_stream,
    .read = stringio_read,
    .write = stringio_write,
    .ioctl = stringio_ioctl,
    .is_text = 1,
    .pyserial_dont_return_none_compatibility = 0,
    .pyserial_read_compatibility = 0,
    .pyserial_readinto_compatibility = 0,
};

// Shares its functions with the StringIO table and differs only in is_text.
static const qn_stream_p_t bytesio_stream_p = {
    .name = QN_QSTR_protocol_stream,
    .read = stringio_read,
    .write = stringio_write,
    .ioctl = stringio_ioctl,
    .is_text = 0,
    .pyserial_dont_return_none_compatibility = 0,
    .pyserial_read_compatibility = 0,
    .pyserial_readinto_compatibility = 0,
};

QN_DEFINE_CONST_OBJ_TYPE(qn_type_stringio, QN_QSTR_StringIO, QN_TYPE_FLAG_ITER_IS_STREAM,
    make_new, stringio_make_new,
    print, stringio_print,
    iter_pair, &stringio_iter,
    protocol, &stringio_stream_p,
    locals_dict, &stringio_locals_dict);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytesio, QN_QSTR_BytesIO, QN_TYPE_FLAG_ITER_IS_STREAM,
    make_new, stringio_make_new,
    print, stringio_print,
    iter_pair, &stringio_iter,
    protocol, &bytesio_stream_p,
    locals_dict, &stringio_locals_dict);
