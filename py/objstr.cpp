// str and bytes objects: creation, printing, operators, subscripts,
// iteration and the methods shared with bytearray.
#include "py/objstr.h"
#include "py/objtype.h"

#include <cstring>

#include "py/gc.h"
#include "py/objarray.h"
#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/unicode.h"

// Implements str and bytes and the methods bytearray shares with them; a str is either an interned
// string (qstr) without a record or a qn_obj_str_t. A method usually reduces its receiver with
// get_self to type, data and byte length, and checks arguments with arg_data. Results are written
// between new_text and finish_text or copied by new_result, and except for sums a str result gives
// way to an interned string of the same text. str_growth and its index are mutable state shared by
// appends to long strings. The tables at the end bind the functions to the types.
const qn_obj_str_t qn_const_empty_bytes_obj = {{&qn_type_bytes}, 0, 0, (const uint8_t *)""};

// Kinds of string value.  bytearray counts as bytes wherever an argument's
// kind is checked.
enum str_kind_t { KIND_NONE, KIND_STR, KIND_BYTES };

// Recognises a string type by its operator function instead of its address, so a further type that
// installs qn_obj_str_binary_op is accepted along with str and bytes.
static bool type_is_str_like(const qn_obj_type_t *type) {
    return QN_OBJ_TYPE_HAS_SLOT(type, binary_op) && QN_OBJ_TYPE_GET_SLOT(type, binary_op) == qn_obj_str_binary_op;
}

// An instance of a class derived from str, bytes or bytearray stands for
// its native part, so that every method and operation accepts it; anything
// else is returned unchanged.
static inline qn_obj_t native_of(qn_obj_t o) {
    // The native values themselves are by far the most common.
    if (qn_obj_is_qstr(o) || qn_obj_is_type(o, &qn_type_str) || qn_obj_is_type(o, &qn_type_bytes)) {
        return o;
    }
    // Only an instance can wrap a native part, so other objects skip the three casts below.
    if (!qn_obj_is_instance(o)) {
        return o;
    }
    static const qn_obj_type_t *const natives[] = {&qn_type_str, &qn_type_bytes, &qn_type_bytearray};
    // The first base that yields a native part wins. An instance with none of the three falls
    // through and is returned as it came, for the caller's own check to refuse.
    for (const qn_obj_type_t *type : natives) {
        qn_obj_t native = qn_obj_cast_to_native_base(o, type);
        if (native != QN_OBJ_NULL) {
            return native;
        }
    }
    return o;
}

// Classifies without raising, so it can be asked about arbitrary values. Callers that need a
// string compare the result and raise their own error.
static str_kind_t kind_of(qn_obj_t o) {
    o = native_of(o);
    if (qn_obj_is_qstr(o)) {
        return KIND_STR;
    }
    // Null and immediate values such as small ints have no type field, so they must be turned away
    // before the read below.
    if (!qn_obj_is_obj(o) || o == QN_OBJ_NULL) {
        return KIND_NONE;
    }
    const qn_obj_type_t *type = ((const qn_obj_base_t *)o)->type;
    if (type == &qn_type_str) {
        return KIND_STR;
    }
    if (type == &qn_type_bytes || type == &qn_type_bytearray) {
        return KIND_BYTES;
    }
    // Reached by a type that is none of the three above but shares their operators; its base then
    // decides between text and bytes.
    if (type_is_str_like(type)) {
        return qn_obj_is_subclass_fast(type, &qn_type_bytes) ? KIND_BYTES : KIND_STR;
    }
    return KIND_NONE;
}

// Checks nothing: the caller guarantees an interned string or an object laid out as qn_obj_str_t.
// An instance or a bytearray passed here would be misread, and any_data is the accessor for those.
static inline const uint8_t *exact_str_data(qn_obj_t o, size_t *len) {
    if (qn_obj_is_qstr(o)) {
        return qstr_data(qn_obj_qstr_value(o), len);
    }
    const qn_obj_str_t *str = (const qn_obj_str_t *)o;
    *len = str->len;
    return str->data;
}

// The bytes of any str, bytes or bytearray value (the caller has checked the
// kind).
static const uint8_t *any_data(qn_obj_t o, size_t *len) {
    if (qn_obj_is_qstr(o)) {
        return qstr_data(qn_obj_qstr_value(o), len);
    }
    if (qn_obj_is_type(o, &qn_type_str) || qn_obj_is_type(o, &qn_type_bytes)) {
        const qn_obj_str_t *str = (const qn_obj_str_t *)o;
        *len = str->len;
        return str->data;
    }
    // Unwrapping is left until the common types have been ruled out. The native part may itself be
    // interned, hence the second qstr test.
    o = native_of(o);
    if (qn_obj_is_qstr(o)) {
        return qstr_data(qn_obj_qstr_value(o), len);
    }
    if (qn_obj_is_type(o, &qn_type_bytearray)) {
        const qn_obj_array_t *array = (const qn_obj_array_t *)o;
        *len = array->len;
        // An empty bytearray yields a static empty text, so the pointer returned is non-null
        // whatever items holds.
        return array->len ? (const uint8_t *)array->items : (const uint8_t *)"";
    }
    const qn_obj_str_t *str = (const qn_obj_str_t *)o;
    *len = str->len;
    return str->data;
}

// The receiver of a method: its result type (str, bytes or bytearray) and
// its bytes.
struct str_self_t {
    // One of exactly three addresses, &qn_type_str, &qn_type_bytes or &qn_type_bytearray, even for
    // a subclass instance. Pointer comparison is therefore enough, and results come out as the
    // base type.
    const qn_obj_type_t *type;
    // Borrowed from the receiver, not owned. It holds only while the receiver lives and, for a
    // bytearray, while its items are not moved.
    const uint8_t *data;
    // Counted in bytes for str too; character counts are worked out where they are needed.
    size_t len;
};

static str_self_t get_self(qn_obj_t self) {
    str_self_t s;
    // The plain types first, as they are by far the most common receivers.
    if (qn_obj_is_qstr(self)) {
        s.type = &qn_type_str;
        s.data = qstr_data(qn_obj_qstr_value(self), &s.len);
        return s;
    }
    if (qn_obj_is_type(self, &qn_type_str) || qn_obj_is_type(self, &qn_type_bytes)) {
        const qn_obj_str_t *str = (const qn_obj_str_t *)self;
        s.type = str->base.type;
        s.data = str->data;
        s.len = str->len;
        return s;
    }
    self = native_of(self);
    if (qn_obj_is_type(self, &qn_type_bytearray)) {
        s.type = &qn_type_bytearray;
    } else {
        // Anything that is not a string ends here with a TypeError. A type that merely shares the
        // string operators is mapped to plain str or bytes.
        str_kind_t kind = kind_of(self);
        if (kind == KIND_NONE) {
            qn_obj_str_raise_bad_implicit_conversion(self);
        }
        s.type = kind == KIND_STR ? &qn_type_str : &qn_type_bytes;
    }
    s.data = any_data(self, &s.len);
    return s;
}

static bool self_is_str(const str_self_t &s) {
    return s.type == &qn_type_str;
}

// An argument that must be of the receiver's kind.
static const uint8_t *arg_data(const str_self_t &s, qn_obj_t arg, size_t *len) {
    // The commonest pairing, str with a plain str, skips the classification and unwrapping below.
    if (self_is_str(s) && qn_obj_is_exact_str(arg)) {
        return exact_str_data(arg, len);
    }
    // bytes and bytearray accept each other, while str accepts only str:
    // b"ab".find(bytearray(b"b")) works, but "ab".find(b"b") raises TypeError.
    str_kind_t want = self_is_str(s) ? KIND_STR : KIND_BYTES;
    if (kind_of(arg) != want) {
        qn_obj_str_raise_bad_implicit_conversion(arg);
    }
    return any_data(arg, len);
}

static qn_obj_t new_bytearray(const uint8_t *data, size_t len) {
    return qn_obj_new_bytearray(len, data);
}

// A str made here keeps its text in the same block as its record, just
// after it: one allocation instead of two, and a block the collector never
// scans, since it holds no object word (the type is static and the data
// pointer points into the block itself).  The text is NUL-terminated by the
// zero fill.
static qn_obj_str_t *new_inline_str(size_t len) {
    // The size below adds the record and a terminator to len. Without this guard a huge len would
    // wrap to a small block, which the caller would then overrun.
    if (len > SIZE_MAX - sizeof(qn_obj_str_t) - 1) {
        m_malloc_fail(SIZE_MAX);
    }
    // The hash is not set here either. It has to start at 0, meaning not yet known, and relies on
    // the same zero fill as the terminator.
    qn_obj_str_t *str = (qn_obj_str_t *)m_malloc_without_collect(sizeof(qn_obj_str_t) + len + 1);
    str->base.type = &qn_type_str;
    str->len = len;
    str->data = (const uint8_t *)(str + 1);
    return str;
}

// Whether the text of a string object lives inside its own block.  Such
// text can only be shared by copying: the collector keeps a block alive
// only through a pointer to its start.  A separate buffer may happen to
// follow its record directly, so the record's block size decides.
static bool has_inline_text(const qn_obj_str_t *str) {
    // The address is tested first, so the block size is asked for only when the text directly
    // follows the record.
    return str->data == (const uint8_t *)(str + 1) && gc_nbytes(str) > sizeof(qn_obj_str_t);
}

// A str of a short text as a record and a one-block buffer.  Two one-block
// allocations take the same room as one of two blocks, but they fill the
// single free blocks that a heap of small objects is full of, where a run
// of two must be searched for: many numbers made text at once (str of an
// int) keep the heap markedly smaller this way.
static qn_obj_t new_short_str(const uint8_t *data, size_t len) {
    // Only len bytes are copied into the len + 1 allocated; the last byte is left to the zero
    // fill, which provides the terminator.
    uint8_t *buf = (uint8_t *)m_malloc_without_collect(len + 1);
    memcpy(buf, data, len);
    qn_obj_str_t *str = qn_obj_malloc(qn_obj_str_t, &qn_type_str);
    str->len = len;
    str->data = buf;
    return (qn_obj_t)str;
}

// A finished inline str, or the interned string of the same text (the
// object then goes back to the heap at once).
static qn_obj_t finish_inline_str(qn_obj_str_t *str) {
    // The text must be complete by now, since the lookup reads it. The caller must go on with the
    // returned object and forget str, which may have been freed; a qstr of 0 means no interned
    // string was found.
    qstr q = qstr_find_strn((const char *)str->data, str->len);
    if (q != 0) {
        m_free(str);
        return qn_obj_new_qstr(q);
    }
    return (qn_obj_t)str;
}

// A result of len bytes of the given type, to be written through *out and
// then passed to finish_text.
static qn_obj_t new_text(const qn_obj_type_t *type, size_t len, uint8_t **out) {
    // A str is written straight into its own block. finish_text may later replace the object, so
    // the returned value is provisional until then.
    if (type == &qn_type_str) {
        qn_obj_str_t *str = new_inline_str(len);
        *out = (uint8_t *)(str + 1);
        return (qn_obj_t)str;
    }
    if (type == &qn_type_bytearray) {
        // For length 0 the static byte gives callers a non-null address for their zero-length
        // copies. It is shared, so nothing may be written to it.
        static uint8_t nothing;
        qn_obj_t array = qn_obj_new_bytearray(len, nullptr);
        *out = len ? (uint8_t *)((qn_obj_array_t *)array)->items : &nothing;
        return array;
    }
    // Null data asks for a bare record with its length set; the buffer is attached a few lines
    // below.
    qn_obj_str_t *str = (qn_obj_str_t *)qn_obj_new_str_copy(type, nullptr, len);
    // len + 1 would wrap to 0 for this one value.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    uint8_t *buf = (uint8_t *)m_malloc_without_collect(len + 1);
    str->data = buf;
    *out = buf;
    return (qn_obj_t)str;
}

// Call this once the text is written, and use what it returns. A str may be exchanged for an
// interned one and an empty bytes for the shared empty object; a bytearray is returned unchanged,
// as it is mutable and must stay an object of its own.
static qn_obj_t finish_text(const qn_obj_type_t *type, qn_obj_t text) {
    if (type == &qn_type_str) {
        return finish_inline_str((qn_obj_str_t *)text);
    }
    if (type == &qn_type_bytes && ((const qn_obj_str_t *)text)->len == 0) {
        return qn_const_empty_bytes;
    }
    return text;
}

// A result made from bytes of a str receiver that are known to be valid
// UTF-8 (whole characters of valid text), or a copy for the other types.
static qn_obj_t new_result(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &qn_type_str) {
        // The lookup comes before the allocation, so a text that is already interned costs no heap
        // at all.
        qstr q = qstr_find_strn((const char *)data, len);
        if (q != 0) {
            return qn_obj_new_qstr(q);
        }
        qn_obj_str_t *str = new_inline_str(len);
        qn_copy_bytes((uint8_t *)(str + 1), data, len);
        return (qn_obj_t)str;
    }
    if (type == &qn_type_bytearray) {
        return new_bytearray(data, len);
    }
    return qn_obj_new_bytes(data, len);
}

// The receiver itself as a result; a bytearray is copied, so that the result
// never aliases a mutable object.
static qn_obj_t result_self(qn_obj_t self, const str_self_t &s) {
    if (s.type == &qn_type_bytearray) {
        return new_bytearray(s.data, s.len);
    }
    // An immutable receiver can be its own result. It is unwrapped first, so a method on a
    // subclass instance gives back the plain native value.
    return native_of(self);
}

// The empty str and bytes are shared, but a bytearray is made anew on each call because its holder
// may change it.
static qn_obj_t empty_of(const qn_obj_type_t *type) {
    if (type == &qn_type_str) {
        return qn_obj_new_qstr(QN_QSTR_);
    }
    if (type == &qn_type_bytearray) {
        return new_bytearray(nullptr, 0);
    }
    return qn_const_empty_bytes;
}

// Does not return, and callers depend on that: after calling it they would otherwise go on to read
// the argument as text.
void qn_obj_str_raise_bad_implicit_conversion(qn_obj_t arg) {
    // The target named is the opposite kind: a str argument is said not to convert to bytes, and
    // any other argument not to convert to str.
    qstr target = qn_obj_is_str(arg) ? (qstr)QN_QSTR_bytes : (qstr)QN_QSTR_str;
    qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                            (qstr)qn_obj_get_type(arg)->name, target);
}

// Does not unwrap instances. A caller that wants to accept them applies native_of first, as
// qn_obj_str_get_data does.
bool qn_obj_is_str_or_bytes(qn_obj_t o) {
    if (qn_obj_is_qstr(o)) {
        return true;
    }
    return qn_obj_is_obj(o) && o != QN_OBJ_NULL && type_is_str_like(((const qn_obj_base_t *)o)->type);
}

// Creation.

qn_obj_t qn_obj_new_str_copy(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    // A plain str with data gets its text inline. Other types, subclasses of str included, get a
    // separate buffer. Neither path checks UTF-8 or looks for an interned string, so the result is
    // a fresh object.
    if (type == &qn_type_str && data != nullptr) {
        qn_obj_str_t *str = new_inline_str(len);
        qn_copy_bytes((uint8_t *)(str + 1), data, len);
        return (qn_obj_t)str;
    }
    qn_obj_str_t *str = qn_obj_malloc(qn_obj_str_t, type);
    str->len = len;
    // A record made without data has a length but no text yet. The caller must attach a buffer
    // before anything reads it.
    if (data == nullptr) {
        str->data = nullptr;
        str->hash = 0;
        return (qn_obj_t)str;
    }
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    uint8_t *copy = (uint8_t *)m_malloc_without_collect(len + 1);
    if (len) {
        memcpy(copy, data, len);
    }
    copy[len] = '\0';
    str->data = copy;
    // The hash is filled in when first asked for (0: not yet known).
    str->hash = 0;
    return (qn_obj_t)str;
}

qn_obj_t qn_obj_new_str(const char *data, size_t len) {
    // The check comes before any allocation, so invalid UTF-8 raises UnicodeError and leaves
    // nothing behind.
    if (!utf8_check((const uint8_t *)data, len)) {
        qn_raise_msg(&qn_type_UnicodeError, nullptr);
    }
    return new_result(&qn_type_str, (const uint8_t *)data, len);
}

// The caller vouches that the bytes are valid UTF-8; they are not checked here.
qn_obj_t qn_obj_new_str_from_utf8(const char *data, size_t len) {
    return new_result(&qn_type_str, (const uint8_t *)data, len);
}

// Adds the text to the interned strings, where new_result only looks for it. Subscripts and
// iteration use this for single characters, so a repeated character gives the same object without
// a new str.
qn_obj_t qn_obj_new_str_via_qstr(const char *data, size_t len) {
    return qn_obj_new_qstr(qstr_from_strn(data, len));
}

qn_obj_t qn_obj_new_str_from_cstr(const char *s) {
    return qn_obj_new_str(s, strlen(s));
}

qn_obj_t qn_obj_new_str_from_vstr(vstr_t *vstr) {
    // Checked before the buffer is taken over, so on an error the vstr still holds its contents.
    if (!utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
        qn_raise_msg(&qn_type_UnicodeError, nullptr);
    }
    return qn_obj_new_str_type_from_vstr(&qn_type_str, vstr);
}

qn_obj_t qn_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return qn_obj_new_str_type_from_vstr(&qn_type_str, vstr);
}

qn_obj_t qn_obj_new_str_type_from_vstr(const qn_obj_type_t *type, vstr_t *vstr) {
    size_t len = vstr->len;
    // A str is not checked for UTF-8 on this path: the callers above have checked it or vouch for
    // it. The vstr is emptied here as on the other paths, so it may not be read afterwards.
    if (vstr->fixed_buf || vstr->buf == nullptr) {
        // A caller's buffer cannot be adopted.
        qn_obj_t o = type == &qn_type_str ? new_result(type, (const uint8_t *)vstr->buf, len)
                                          : qn_obj_new_str_of_type(type, (const uint8_t *)vstr->buf, len);
        vstr->buf = nullptr;
        vstr->alloc = 0;
        vstr->len = 0;
        return o;
    }
    if (type == &qn_type_bytearray) {
        qn_obj_array_t *array = qn_obj_malloc(qn_obj_array_t, &qn_type_bytearray);
        array->typecode = QN_BYTEARRAY_TYPECODE;
        // The unused tail goes along as free room for later appends, capped at 0xFFFFFF. With
        // alloc 32 and len 20 the array starts with 12 free bytes.
        size_t spare = vstr->alloc - len;
        array->free = spare > 0xFFFFFF ? 0xFFFFFF : spare;
        array->len = len;
        array->items = vstr->buf;
        vstr->buf = nullptr;
        vstr->alloc = 0;
        vstr->len = 0;
        return (qn_obj_t)array;
    }
    if (type == &qn_type_str) {
        // When the text is already interned, the buffer is released and no record is made.
        qstr q = qstr_find_strn(vstr->buf, len);
        if (q != 0) {
            vstr_clear(vstr);
            return qn_obj_new_qstr(q);
        }
    } else if (len == 0 && type == &qn_type_bytes) {
        vstr_clear(vstr);
        return qn_const_empty_bytes;
    }
    // The object is made first, so that a failure leaves the buffer with the
    // caller.
    qn_obj_str_t *str = qn_obj_malloc(qn_obj_str_t, type);
    char *buf = vstr->buf;
    // A shrink within the buffer's last block would give nothing back.
    size_t held = gc_nbytes(buf);
    // Reallocates to shed spare blocks or to gain the terminator's byte. With len 20 in 32 bytes
    // held, 32 - 21 = 11 is under 16 and the buffer stays; in 64 bytes, 43 are spare and it
    // shrinks to 21. If held is no more than len, the terminator has no room and the call enlarges
    // the buffer.
    if (vstr->alloc != len + 1 && !(held > len && held - (len + 1) < 16)) {
        buf = (char *)m_realloc(buf, len + 1);
    }
    buf[len] = '\0';
    str->len = len;
    str->data = (const uint8_t *)buf;
    str->hash = 0;
    // The object owns the buffer from here on. Emptying the vstr keeps a later clear or append
    // from touching it.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    return (qn_obj_t)str;
}

qn_obj_t qn_obj_new_str_of_type(const qn_obj_type_t *type, const uint8_t *data, size_t len) {
    // Only text is checked for UTF-8; bytes and bytearray take the data as it is.
    if (type == &qn_type_str) {
        return qn_obj_new_str((const char *)data, len);
    }
    if (type == &qn_type_bytearray) {
        return new_bytearray(data, len);
    }
    return qn_obj_new_bytes(data, len);
}

qn_obj_t qn_obj_new_bytes(const uint8_t *data, size_t len) {
    return qn_obj_new_str_copy(&qn_type_bytes, data, len);
}

qn_obj_t qn_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return qn_obj_new_str_type_from_vstr(&qn_type_bytes, vstr);
}

qn_obj_t qn_obj_new_bytes_of_zeros(size_t len) {
    vstr_t vstr;
    // The zeros are written into a vstr whose buffer the bytes object then adopts, which avoids
    // copying them a second time.
    vstr_init_len(&vstr, len);
    memset(vstr.buf, 0, len);
    return qn_obj_new_str_type_from_vstr(&qn_type_bytes, &vstr);
}

// Access.

const char *qn_obj_str_get_data(qn_obj_t o, size_t *len) {
    // The pointer returned is borrowed from the object. A caller must go by *len, because text in
    // a growing buffer need not have a NUL after it; qn_obj_str_get_str deals with that case.
    o = native_of(o);
    if (qn_obj_is_qstr(o)) {
        return (const char *)qstr_data(qn_obj_qstr_value(o), len);
    }
    if (!qn_obj_is_str_or_bytes(o)) {
        qn_obj_str_raise_bad_implicit_conversion(o);
    }
    const qn_obj_str_t *str = (const qn_obj_str_t *)o;
    *len = str->len;
    return (const char *)str->data;
}

const char *qn_obj_str_get_str(qn_obj_t o) {
    size_t len;
    const char *data = qn_obj_str_get_data(o, &len);
    // Looking one byte past the text is allowed because string buffers are made with at least len
    // + 1 bytes. If s has 300 bytes and s + "x" was built in the same buffer, data[300] is 'x' and
    // the text has to be copied.
    if (data[len] != '\0') {
        // A str over a growing buffer that a longer str has appended to:
        // the terminated text is a copy.
        char *copy = (char *)m_malloc_without_collect(len + 1);
        memcpy(copy, data, len);
        return copy;
    }
    return data;
}

qstr qn_obj_str_get_qstr(qn_obj_t o) {
    if (qn_obj_is_qstr(o)) {
        return qn_obj_qstr_value(o);
    }
    // Takes only an interned string or a plain str; bytes and subclass instances raise.
    // qn_obj_str_intern_checked is the wider form.
    if (!qn_obj_is_type(o, &qn_type_str)) {
        qn_obj_str_raise_bad_implicit_conversion(o);
    }
    const qn_obj_str_t *str = (const qn_obj_str_t *)o;
    return qstr_from_strn((const char *)str->data, str->len);
}

// Reads through qn_obj_str_get_data, so subclass instances and bytes values are interned by their
// contents as well.
qstr qn_obj_str_intern_checked(qn_obj_t o) {
    size_t len;
    const char *data = qn_obj_str_get_data(o, &len);
    return qstr_from_strn(data, len);
}

bool qn_obj_str_equal(qn_obj_t a, qn_obj_t b) {
    if (qn_obj_is_qstr(a) && qn_obj_is_qstr(b)) {
        // Equal texts are interned once, so for two interned strings identity is equality.
        return a == b;
    }
    // Stored hashes reject quickly; an interned string keeps none.
    size_t hash_a = qn_obj_is_qstr(a) ? 0 : ((const qn_obj_str_t *)a)->hash;
    size_t hash_b = qn_obj_is_qstr(b) ? 0 : ((const qn_obj_str_t *)b)->hash;
    // A hash of 0 means not yet known and proves nothing. Only two known, different hashes settle
    // the matter; equal hashes still need the comparison of the bytes.
    if (hash_a != 0 && hash_b != 0 && hash_a != hash_b) {
        return false;
    }
    size_t len_a, len_b;
    const char *data_a = qn_obj_str_get_data(a, &len_a);
    const char *data_b = qn_obj_str_get_data(b, &len_b);
    return len_a == len_b && memcmp(data_a, data_b, len_a) == 0;
}

int qn_obj_str_get_buffer(qn_obj_t o, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    // The contents are immutable, so any request other than a plain read is refused with a
    // non-zero result.
    if (flags != QN_BUFFER_READ) {
        return 1;
    }
    size_t len;
    bufinfo->buf = (void *)qn_obj_str_get_data(o, &len);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

const uint8_t *qn_find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                                int direction) {
    if (nlen > hlen) {
        return nullptr;
    }
    // The last offset at which the needle still fits: a needle of 2 in a haystack of 5 gives 3, so
    // the offsets 0 to 3 are tried. The length test above keeps the subtraction from wrapping.
    size_t last = hlen - nlen;
    // An empty needle matches at once, at the start when searching forwards and at the very end
    // when searching backwards.
    if (nlen == 0) {
        return direction > 0 ? haystack : haystack + last;
    }
    if (direction > 0) {
        // Candidates are the places of the needle's first byte.
        const uint8_t *p = haystack;
        // One past the last possible start, so a first byte found by memchr always has room for
        // the rest of the needle behind it.
        const uint8_t *end = haystack + last + 1;
        while ((p = (const uint8_t *)memchr(p, needle[0], (size_t)(end - p))) != nullptr) {
            if (memcmp(p + 1, needle + 1, nlen - 1) == 0) {
                return p;
            }
            ++p;
        }
    } else {
        // Counting from last + 1 and decrementing inside the test lets offset 0 be tried without
        // the unsigned counter wrapping: with last 3 the body sees 3, 2, 1 and 0.
        for (size_t at = last + 1; at-- > 0;) {
            if (memcmp(haystack + at, needle, nlen) == 0) {
                return haystack + at;
            }
        }
    }
    return nullptr;
}

// Positions.

// The byte offset of a character (str) or byte (bytes) index.  Slice bounds
// clamp to the ends; an element index outside the text raises IndexError.
static size_t index_to_offset(const qn_obj_type_t *type, const uint8_t *data, size_t len, qn_obj_t index, bool is_slice) {
    // Bytes need no character walk, since the index is the offset. bytearray callers pass the
    // bytes type.
    if (type != &qn_type_str) {
        return qn_get_index(type, len, index, is_slice);
    }
    if (!qn_obj_is_small_int(index) && !qn_obj_is_type(index, &qn_type_int)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("string indices must be integers, not %s"),
                                qn_obj_get_type_str(index));
    }
    qn_int_t i = qn_obj_get_pos(index);
    const uint8_t *end = data + len;
    if (i >= 0) {
        const uint8_t *p = data;
        // ASCII text moves a character a byte, and is checked sixteen, then
        // four bytes at a time.
        while (i >= 16 && end - p >= 16) {
            uint32_t words[4];
            memcpy(words, p, sizeof(words));
            if ((words[0] | words[1] | words[2] | words[3]) & 0x80808080u) {
                break;
            }
            p += 16;
            i -= 16;
        }
        while (i >= 4 && end - p >= 4) {
            uint32_t word;
            memcpy(&word, p, sizeof(word));
            if (word & 0x80808080u) {
                break;
            }
            p += 4;
            i -= 4;
        }
        while (i > 0 && p < end && *p < 0x80) {
            ++p;
            --i;
        }
        // From the first non-ASCII character on, whole characters are skipped. In "aéb" (61 C3 A9
        // 62) index 2 passes 'a' in the loop above, then the two bytes of é here, and gives offset
        // 3.
        for (; i > 0; --i) {
            if (p >= end) {
                break;
            }
            p = utf8_skip_chars(p, end, 1);
        }
        // What is left in i tells how far the index lies beyond the text. An index equal to the
        // length leaves i at 0 with p at the end: valid as a slice bound, out of range for an
        // element.
        if (i > 0 || (!is_slice && p >= end)) {
            if (is_slice) {
                return len;
            }
            qn_raise_IndexError(QN_ERROR_TEXT("string index out of range"));
        }
        return (size_t)(p - data);
    }
    const uint8_t *p = end;
    // A negative index walks back from the end, passing continuation bytes until a character's
    // first byte. In "aéb" -2 goes from 4 to 3 ('b'), then over offset 2 to 1, where é begins.
    for (; i < 0; ++i) {
        if (p <= data) {
            if (is_slice) {
                return 0;
            }
            qn_raise_IndexError(QN_ERROR_TEXT("string index out of range"));
        }
        --p;
        while (p > data && utf8_is_continuation(*p)) {
            --p;
        }
    }
    return (size_t)(p - data);
}

// The byte range [*start, *end) given by optional start and end arguments
// (None means absent).
static void arg_range(const str_self_t &s, size_t n_args, const qn_obj_t *args, size_t first, size_t *start, size_t *end) {
    *start = 0;
    *end = s.len;
    // first is the place of the start argument in args, and the end argument follows it. The two
    // are resolved independently, so *end may lie below *start; callers must test for that before
    // subtracting.
    if (n_args > first && args[first] != qn_const_none) {
        *start = index_to_offset(s.type == &qn_type_str ? &qn_type_str : &qn_type_bytes, s.data, s.len, args[first],
                                 true);
    }
    if (n_args > first + 1 && args[first + 1] != qn_const_none) {
        *end = index_to_offset(s.type == &qn_type_str ? &qn_type_str : &qn_type_bytes, s.data, s.len,
                               args[first + 1], true);
    }
}

// The bytes taken by the character at p, or 1 for bytes and bytearray, so that a scan over text
// stays on character boundaries.
static size_t char_step(const str_self_t &s, const uint8_t *p, const uint8_t *end) {
    if (!self_is_str(s)) {
        return 1;
    }
    return (size_t)(utf8_skip_chars(p, end, 1) - p);
}

qn_obj_t qn_obj_str_load_slice(qn_obj_t self, qn_obj_t start, qn_obj_t stop, qn_obj_t step) {
    str_self_t s = get_self(self);
    // None and a small int 1 are the accepted steps; anything else raises before the bounds are
    // looked at.
    if (step != qn_const_none && !(qn_obj_is_small_int(step) && qn_obj_small_int_value(step) == 1)) {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    const qn_obj_type_t *index_type = self_is_str(s) ? &qn_type_str : &qn_type_bytes;
    size_t from = start == qn_const_none ? 0 : index_to_offset(index_type, s.data, s.len, start, true);
    size_t to;
    // With both bounds non-negative and in order, the walk to stop resumes where start was found.
    // For [1000:1010] that is 1000 characters and then 10, instead of 1000 and then 1010 from the
    // beginning.
    if (index_type == &qn_type_str && qn_obj_is_small_int(start) && qn_obj_is_small_int(stop)
        && qn_obj_small_int_value(start) >= 0 && qn_obj_small_int_value(stop) >= qn_obj_small_int_value(start)) {
        // The stop counts on from the start's character.
        qn_obj_t rest = qn_obj_new_small_int(qn_obj_small_int_value(stop) - qn_obj_small_int_value(start));
        to = from + index_to_offset(index_type, s.data + from, s.len - from, rest, true);
    } else {
        to = stop == qn_const_none ? s.len : index_to_offset(index_type, s.data, s.len, stop, true);
    }
    // Also covers crossed bounds: "abc"[2:1] gives an empty result, not an error.
    if (to <= from) {
        return empty_of(s.type);
    }
    // A slice of the whole text gives back the receiver without a copy, except for a bytearray,
    // which result_self copies.
    if (from == 0 && to == s.len) {
        return result_self(self, s);
    }
    return new_result(s.type, s.data + from, to - from);
}

// Printing.

// Prints the characters from run up to p as they are.
static void print_run(const qn_print_t *print, const uint8_t *run, const uint8_t *p) {
    if (p > run) {
        print->print_strn(print->data, (const char *)run, p - run);
    }
}

// Prints the escape of c inside a literal quoted by quote.  JSON spells the
// other control characters \uXXXX; Python spells them \xXX, and characters
// beyond 0xFF \uXXXX or \UXXXXXXXX.
static void print_escaped(const qn_print_t *print, unichar c, unichar quote, bool json) {
    if (c == quote || c == '\\') {
        qn_printf(print, "\\%c", (int)c);
    } else if (c == '\n') {
        qn_print_str(print, "\\n");
    } else if (c == '\r') {
        qn_print_str(print, "\\r");
    } else if (c == '\t') {
        qn_print_str(print, "\\t");
    } else if (json || (c > 0xFF && c <= 0xFFFF)) {
        qn_printf(print, "\\u%04x", (unsigned)c);
    } else if (c <= 0xFF) {
        qn_printf(print, "\\x%02x", (unsigned)c);
    } else {
        qn_printf(print, "\\U%08x", (unsigned)c);
    }
}

void qn_str_print_quoted(const qn_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    char quote = '\'';
    // Single quotes are used unless the text holds a single quote and no double one: it's is shown
    // as "it's". With both kinds present, single quotes stay and the ones inside are escaped.
    const uint8_t *dq = (const uint8_t *)memchr(data, '"', len);
    if (dq == nullptr && memchr(data, '\'', len) != nullptr) {
        quote = '"';
    }
    print->print_strn(print->data, &quote, 1);
    const uint8_t *run = data;
    const uint8_t *end = data + len;
    for (const uint8_t *p = data; p < end; ++p) {
        uint8_t c = *p;
        // Bytes that need no escape gather into a run that is sent in one call. Values from 0x80
        // up count as plain only when is_bytes is false, so UTF-8 then passes through whole.
        if (c != quote && c != '\\' && ((c >= 0x20 && c < 0x7F) || (!is_bytes && c >= 0x80))) {
            continue;
        }
        print_run(print, run, p);
        run = p + 1;
        print_escaped(print, c, (unsigned char)quote, false);
    }
    print_run(print, run, end);
    print->print_strn(print->data, &quote, 1);
}

void qn_str_print_json(const qn_print_t *print, const uint8_t *data, size_t len) {
    qn_print_str(print, "\"");
    const uint8_t *run = data;
    const uint8_t *end = data + len;
    for (const uint8_t *p = data; p < end; ++p) {
        uint8_t c = *p;
        // Bytes from 0x80 up pass unescaped, so UTF-8 characters reach the JSON output as they
        // are.
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        print_run(print, run, p);
        run = p + 1;
        print_escaped(print, c, '"', true);
    }
    print_run(print, run, end);
    qn_print_str(print, "\"");
}

// The repr of text: control, quote and invisible characters are escaped,
// every other character is printed as itself.
static void print_unicode_repr(const qn_print_t *print, const uint8_t *data, size_t len) {
    char quote = '\'';
    if (memchr(data, '"', len) == nullptr && memchr(data, '\'', len) != nullptr) {
        quote = '"';
    }
    print->print_strn(print->data, &quote, 1);
    const uint8_t *end = data + len;
    const uint8_t *run = data;
    for (const uint8_t *p = data; p < end;) {
        // Moves by whole characters, because the test below is about code points and not bytes.
        const uint8_t *next = utf8_skip_chars(p, end, 1);
        unichar c = utf8_get_char(p);
        bool plain;
        if (c < 0x80) {
            plain = c >= 0x20 && c < 0x7F && c != (unichar)quote && c != '\\';
        } else {
            plain = !(c <= 0xA0 || c == 0xAD || (c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029
                      || c == 0xFFFF || c == 0x1FFFF);
        }
        if (plain) {
            p = next;
            continue;
        }
        print_run(print, run, p);
        print_escaped(print, c, (unichar)quote, false);
        p = next;
        run = next;
    }
    print_run(print, run, end);
    print->print_strn(print->data, &quote, 1);
}

static void uni_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    size_t len;
    const uint8_t *data = any_data(self_in, &len);
    // The flag bit has to go first, or none of the equality tests below would match a kind that
    // carries it.
    kind = (qn_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    if (kind == PRINT_REPR) {
        print_unicode_repr(print, data, len);
    } else if (kind == PRINT_JSON) {
        qn_str_print_json(print, data, len);
    } else if (len) {
        print->print_strn(print->data, (const char *)data, len);
    }
}

static void bytes_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    size_t len;
    const uint8_t *data = any_data(self_in, &len);
    kind = (qn_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    // Only PRINT_RAW writes the bytes bare. Apart from JSON, other kinds give the b'...' form, so
    // str(b"ab") reads b'ab'.
    if (kind == PRINT_RAW) {
        if (len) {
            print->print_strn(print->data, (const char *)data, len);
        }
    } else if (kind == PRINT_JSON) {
        qn_str_print_json(print, data, len);
    } else {
        qn_print_str(print, "b");
        qn_str_print_quoted(print, data, len, true);
    }
}

// Construction.

// A str value of a subclass type made from a str of the base type.
static qn_obj_t as_type(const qn_obj_type_t *type, qn_obj_t value) {
    // A value of the base type can be returned as it is. A subclass needs a record that carries
    // its own type, so the contents are copied into one.
    if (type == &qn_type_str || type == &qn_type_bytes) {
        return value;
    }
    size_t len;
    const uint8_t *data = any_data(value, &len);
    return qn_obj_new_str_copy(type, data, len);
}

// A str that shares the buffer of a bytes object (the text is checked).
static qn_obj_t str_sharing_bytes(qn_obj_t bytes) {
    const qn_obj_str_t *b = (const qn_obj_str_t *)bytes;
    // The same bytes are about to serve as text, so they must be valid UTF-8 before any str refers
    // to them.
    if (!utf8_check(b->data, b->len)) {
        qn_raise_msg(&qn_type_UnicodeError, nullptr);
    }
    qstr q = qstr_find_strn((const char *)b->data, b->len);
    if (q != 0) {
        return qn_obj_new_qstr(q);
    }
    // A pointer into the middle of the bytes object's block would not keep that block alive, so
    // inline contents are copied. A separate buffer can be shared, as neither object ever changes
    // it.
    if (has_inline_text(b)) {
        return new_result(&qn_type_str, b->data, b->len);
    }
    qn_obj_str_t *s = qn_obj_malloc(qn_obj_str_t, &qn_type_str);
    s->len = b->len;
    s->data = b->data;
    // The contents are the same, so a hash that has already been worked out carries over.
    s->hash = b->hash;
    return (qn_obj_t)s;
}

static qn_obj_t decode_to_str(qn_obj_t obj) {
    // Only bytes can share their buffer with the new str. Other buffer objects may change later,
    // so their contents are copied and checked.
    if (qn_obj_is_type(obj, &qn_type_bytes)) {
        return str_sharing_bytes(obj);
    }
    qn_buffer_info_t info;
    qn_get_buffer_raise(obj, &info, QN_BUFFER_READ);
    return qn_obj_new_str((const char *)info.buf, info.len);
}

static qn_obj_t str_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return as_type(type, qn_obj_new_qstr(QN_QSTR_));
    }
    // One argument asks for the printed form of any object. With an encoding given, the argument
    // is decoded as bytes instead.
    if (n_args == 1) {
        if (qn_obj_is_small_int(args[0])) {
            // The digits go straight into the new str, without a buffer.
            char digits[16];
            size_t n = 0;
            qn_int_t v = qn_obj_small_int_value(args[0]);
            // The negation is done in unsigned arithmetic, so the most negative value works too:
            // -2147483648 gives 2147483648, which a signed 32-bit int could not hold.
            uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
            do {
                // Digits come out lowest first and are stored from the end of the array. For -42,
                // '2' goes to index 15, '4' to 14 and '-' to 13; n is then 3 and the text starts
                // at 13. Ten digits and a sign fit in 16.
                digits[sizeof(digits) - ++n] = (char)('0' + mag % 10);
                mag /= 10;
            } while (mag != 0);
            if (v < 0) {
                digits[sizeof(digits) - ++n] = '-';
            }
            const uint8_t *text = (const uint8_t *)digits + sizeof(digits) - n;
            qstr q = qstr_find_strn((const char *)text, n);
            return as_type(type, q != 0 ? qn_obj_new_qstr(q) : new_short_str(text, n));
        }
        vstr_t vstr;
        qn_print_t print;
        // Other objects print themselves into a growing buffer, which the new str then takes over
        // after a UTF-8 check.
        vstr_init_print(&vstr, 16, &print);
        qn_obj_print_helper(&print, args[0], PRINT_STR);
        return as_type(type, qn_obj_new_str_from_vstr(&vstr));
    }
    return as_type(type, decode_to_str(args[0]));
}

static qn_obj_t bytes_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return as_type(type, qn_const_empty_bytes);
    }
    qn_obj_t arg = args[0];
    if (kind_of(arg) == KIND_STR) {
        // An encoding has to be present, though its value is not looked at: the result is the
        // UTF-8 text of the str.
        if (n_args < 2) {
            qn_raise_TypeError(QN_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const uint8_t *data = any_data(arg, &len);
        if (len == 0) {
            return as_type(type, qn_const_empty_bytes);
        }
        qn_obj_t native = native_of(arg);
        // Text in a buffer of its own is shared with the bytes object; inline text is copied, for
        // the reason given at has_inline_text.
        if (!qn_obj_is_qstr(native) && has_inline_text((const qn_obj_str_t *)native)) {
            return qn_obj_new_str_copy(type, data, len);
        }
        qn_obj_str_t *b = qn_obj_malloc(qn_obj_str_t, type);
        b->len = len;
        b->data = data;
        // An interned string has no record to take a hash from, so the hash starts as not yet
        // known.
        b->hash = qn_obj_is_qstr(native) ? 0 : ((const qn_obj_str_t *)native)->hash;
        return (qn_obj_t)b;
    }
    if (n_args > 1) {
        qn_raise_TypeError(QN_ERROR_TEXT("wrong number of arguments"));
    }
    // An integer is a count of zero bytes and not a value: bytes(3) gives three zero bytes, and a
    // negative count raises ValueError.
    if (qn_obj_is_small_int(arg) || qn_obj_is_type(arg, &qn_type_int)) {
        // A count beyond the machine range is more than memory holds.
        qn_int_t n = qn_obj_get_pos(arg);
        if (n < 0) {
            qn_raise_msg(&qn_type_ValueError, nullptr);
        }
        return as_type(type, qn_obj_new_bytes_of_zeros((size_t)n));
    }
    qn_obj_t dest[2];
    // An object's own __bytes__ goes before its buffer and its items.
    qn_load_method_maybe(arg, QN_QSTR___bytes__, dest);
    if (dest[0] != QN_OBJ_NULL) {
        return qn_call_method_n_kw(0, 0, dest);
    }
    qn_buffer_info_t info;
    if (qn_get_buffer(arg, &info, QN_BUFFER_READ)) {
        return as_type(type, qn_obj_new_bytes((const uint8_t *)info.buf, info.len));
    }
    qn_obj_t len_obj = qn_obj_len_maybe(arg);
    // The length is only a hint for the first allocation; 16 is used when the object cannot tell.
    size_t alloc = len_obj != QN_OBJ_NULL && qn_obj_is_small_int(len_obj) ? (size_t)qn_obj_small_int_value(len_obj) : 16;
    vstr_t vstr;
    vstr_init(&vstr, alloc);
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(arg, &iter_buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        qn_int_t v = qn_obj_get_int(item);
        if (v < 0 || v > 255) {
            qn_raise_ValueError(QN_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    }
    return as_type(type, qn_obj_new_bytes_from_vstr(&vstr));
}

// Operators.

static qn_obj_t str_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    size_t len;
    const uint8_t *data = any_data(self_in, &len);
    switch (op) {
        case QN_UNARY_OP_BOOL:
            // The byte length is enough for truth, since text with any byte in it is not empty; no
            // characters are counted.
            return qn_obj_new_bool(len != 0);
        case QN_UNARY_OP_LEN:
            // len of a str counts characters: "aé" holds three bytes and gives 2.
            return qn_obj_new_small_int((qn_int_t)utf8_charlen(data, len));
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t repeat(qn_obj_t self, qn_obj_t count) {
    qn_int_t n;
    // A count that is not an integer returns QN_OBJ_NULL, which marks the operation as unsupported
    // instead of raising here.
    if (!qn_obj_get_pos_maybe(count, &n)) {
        return QN_OBJ_NULL;
    }
    str_self_t s = get_self(self);
    if (n <= 0 || s.len == 0) {
        return empty_of(s.type);
    }
    // The product is taken in 64 bits, so it cannot wrap before the limit is tested: 70000 bytes
    // repeated 70000 times give 4900000000, which raises OverflowError without allocating
    // anything.
    unsigned long long total = (unsigned long long)s.len * (unsigned long long)n;
    if (total >= (unsigned long long)INT32_MAX) {
        qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("small int overflow"));
    }
    uint8_t *out;
    qn_obj_t result = new_text(s.type, (size_t)total, &out);
    for (qn_int_t i = 0; i < n; ++i) {
        memcpy(out + (size_t)i * s.len, s.data, s.len);
    }
    return finish_text(s.type, result);
}

// Orders by the first differing byte, and by length when one text begins with the other, so "ab"
// sorts before "abc". For UTF-8 this is also the order of the code points.
static int compare_bytes(const uint8_t *a, size_t alen, const uint8_t *b, size_t blen) {
    size_t n = alen < blen ? alen : blen;
    int c = n ? memcmp(a, b, n) : 0;
    if (c != 0) {
        return c;
    }
    return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// Texts built by appending to a long str (s += piece in a loop) grow in a
// buffer with room to spare, so that each step copies only the piece: the
// new str is a record over the same buffer with a longer length.  Every
// str over the buffer sees only its own first len bytes, which never
// change; the buffer's claimed length says how far some str already
// reaches, and only a str that reaches exactly that far may append.  The
// buffers are remembered here with the sweep count of the time, so that a
// buffer that has died since (its address perhaps reused) is never taken
// for a live one: while a str points at it, it cannot have been swept, and
// str buffers are never freed explicitly.  Texts this long are never
// interned.
#define STR_GROWTH_MIN (QUARN_QSTR_MAX_LEN + 1)
#define STR_GROWTH_SLOTS (4)
static struct {
    // Remembering a buffer here does not keep it alive; the str records that point to it do.
    uint8_t *buf;
    size_t claimed;
    // The whole size of the buffer in bytes, which includes the byte kept for a terminator.
    size_t capacity;
    size_t sweep_count;
} str_growth[STR_GROWTH_SLOTS];
// Rotates through the slots, so the one filled longest ago is replaced next.
static size_t str_growth_next;

// Makes the record alone: the caller has already put len bytes into buf. buf must be the start of
// its block, or the record would not keep it alive.
static qn_obj_t new_str_over(uint8_t *buf, size_t len) {
    qn_obj_str_t *str = qn_obj_malloc(qn_obj_str_t, &qn_type_str);
    str->len = len;
    str->data = buf;
    return (qn_obj_t)str;
}

static qn_obj_t concat_growing(qn_obj_t lhs, size_t lhs_len, const uint8_t *rhs_data, size_t rhs_len) {
    // Cannot wrap, because qn_obj_str_concat has held both lengths to SIZE_MAX / 2.
    size_t total = lhs_len + rhs_len;
    const uint8_t *lhs_data = ((const qn_obj_str_t *)lhs)->data;
    for (auto &slot : str_growth) {
        // The strict test against capacity keeps a byte for the terminator. A first sum of 310
        // bytes gets 310 + 155 + 1 = 466; adding 10 more finds claimed 310 and copies just those
        // 10. Appending to the 310-byte str again finds claimed at 320 and starts a new buffer.
        if (slot.buf == lhs_data && slot.sweep_count == gc_sweep_count && slot.claimed == lhs_len
            && total < slot.capacity) {
            qn_copy_bytes(slot.buf + lhs_len, rhs_data, rhs_len);
            // Claimed before the record is allocated. Should that allocation raise, the claim is
            // merely too high, and a later append to lhs moves to a new buffer.
            slot.claimed = total;
            uint8_t *buf = slot.buf;
            qn_obj_t result = new_str_over(buf, total);
            // The record keeps the buffer alive through any sweep the
            // allocation ran.
            slot.sweep_count = gc_sweep_count;
            return result;
        }
    }
    // Half as much again is kept spare, so the copies of a long loop of appends become rarer as
    // the text grows. The value is used only after the check below has ruled out a wrap.
    size_t capacity = total + total / 2 + 1;
    if (total > SIZE_MAX / 2) {
        m_malloc_fail(SIZE_MAX);
    }
    uint8_t *buf = (uint8_t *)m_malloc_without_collect(capacity);
    memcpy(buf, lhs_data, lhs_len);
    memcpy(buf + lhs_len, rhs_data, rhs_len);
    qn_obj_t result = new_str_over(buf, total);
    // The str records over the buffer that is displaced stay valid; they only lose the chance to
    // grow in place.
    auto &slot = str_growth[str_growth_next++ % STR_GROWTH_SLOTS];
    slot.buf = buf;
    slot.claimed = total;
    slot.capacity = capacity;
    slot.sweep_count = gc_sweep_count;
    return result;
}

qn_obj_t qn_obj_str_concat(qn_obj_t lhs, qn_obj_t rhs) {
    size_t lhs_len, rhs_len;
    // Both operands must be plain str or interned, since exact_str_data does not check. Mixed and
    // subclass operands are the business of qn_obj_str_binary_op.
    const uint8_t *lhs_data = exact_str_data(lhs, &lhs_len);
    const uint8_t *rhs_data = exact_str_data(rhs, &rhs_len);
    if (lhs_len == 0) {
        // An operand can stand for the sum because a str never changes.
        return rhs;
    }
    if (rhs_len == 0) {
        return lhs;
    }
    if (lhs_len > SIZE_MAX / 2 || rhs_len > SIZE_MAX / 2) {
        m_malloc_fail(SIZE_MAX);
    }
    // concat_growing reads lhs as a record with a data pointer, which an interned string does not
    // have. Shorter sums are simply copied into an inline str.
    if (lhs_len + rhs_len >= STR_GROWTH_MIN && !qn_obj_is_qstr(lhs)) {
        return concat_growing(lhs, lhs_len, rhs_data, rhs_len);
    }
    // A sum is a new str, as in CPython, not looked up among the interned
    // ones: programs that add strings make mostly new text.
    qn_obj_str_t *str = new_inline_str(lhs_len + rhs_len);
    uint8_t *out = (uint8_t *)(str + 1);
    qn_copy_bytes(out, lhs_data, lhs_len);
    qn_copy_bytes(out + lhs_len, rhs_data, rhs_len);
    return (qn_obj_t)str;
}

qn_obj_t qn_obj_str_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    // Formatting comes first because rhs may be of any type here, while the code further down
    // wants text or a buffer.
    if (op == QN_BINARY_OP_MODULO || op == QN_BINARY_OP_INPLACE_MODULO) {
        // A named tuple or an instance of a tuple subclass supplies its items
        // as a tuple does.
        qn_obj_t tuple_in = qn_obj_is_tuple_compatible(rhs) ? rhs : qn_obj_cast_to_native_base(rhs, &qn_type_tuple);
        if (tuple_in != QN_OBJ_NULL) {
            const qn_obj_tuple_t *tuple = (const qn_obj_tuple_t *)tuple_in;
            return qn_obj_str_modulo_format(lhs, tuple->len, tuple->items, QN_OBJ_NULL);
        }
        // A dict is handed over twice: as the single item to format and as the last parameter,
        // which is null in the other cases.
        if (qn_obj_is_type(rhs, &qn_type_dict)) {
            return qn_obj_str_modulo_format(lhs, 1, &rhs, rhs);
        }
        return qn_obj_str_modulo_format(lhs, 1, &rhs, QN_OBJ_NULL);
    }
    if (op == QN_BINARY_OP_MULTIPLY || op == QN_BINARY_OP_INPLACE_MULTIPLY || op == QN_BINARY_OP_REVERSE_MULTIPLY) {
        return repeat(lhs, rhs);
    }
    // Unwrapped so that the type comparison below sees the native part, and an instance of a str
    // subclass on the right behaves as a str.
    rhs = native_of(rhs);
    str_kind_t lhs_kind = kind_of(lhs);
    const qn_obj_type_t *lhs_type = qn_obj_get_type(lhs);
    size_t lhs_len, rhs_len;
    const uint8_t *lhs_data = any_data(lhs, &lhs_len);
    const uint8_t *rhs_data;
    // Operands of one type need no further check. Otherwise bytes on the left accept any object
    // with a readable buffer, and a str accepts nothing.
    bool same_type = qn_obj_get_type(rhs) == lhs_type;
    if (same_type) {
        rhs_data = any_data(rhs, &rhs_len);
    } else if (lhs_kind == KIND_BYTES) {
        // A str has a buffer too, but bytes never take text without an
        // encoding.
        if (qn_obj_is_str(rhs)) {
            if (op == QN_BINARY_OP_ADD || op == QN_BINARY_OP_INPLACE_ADD || op == QN_BINARY_OP_CONTAINS) {
                qn_obj_str_raise_bad_implicit_conversion(rhs);
            }
            return QN_OBJ_NULL;
        }
        qn_buffer_info_t info;
        if (!qn_get_buffer(rhs, &info, QN_BUFFER_READ)) {
            return QN_OBJ_NULL;
        }
        rhs_data = (const uint8_t *)info.buf;
        rhs_len = info.len;
    } else {
        // 5 in "abc" raises TypeError here. The other operators return QN_OBJ_NULL to mark the
        // pair as unsupported.
        if (op == QN_BINARY_OP_CONTAINS) {
            qn_obj_str_raise_bad_implicit_conversion(rhs);
        }
        return QN_OBJ_NULL;
    }
    switch (op) {
        case QN_BINARY_OP_ADD:
        case QN_BINARY_OP_INPLACE_ADD: {
            // The type has to match as well: b"" plus another kind of buffer must still give
            // bytes, so rhs cannot be returned for it.
            if (lhs_len == 0 && same_type) {
                return rhs;
            }
            if (rhs_len == 0) {
                return lhs;
            }
            if (lhs_len > SIZE_MAX / 2 || rhs_len > SIZE_MAX / 2) {
                m_malloc_fail(SIZE_MAX);
            }
            const qn_obj_type_t *type = lhs_kind == KIND_STR ? &qn_type_str : &qn_type_bytes;
            uint8_t *out;
            qn_obj_t result = new_text(type, lhs_len + rhs_len, &out);
            memcpy(out, lhs_data, lhs_len);
            memcpy(out + lhs_len, rhs_data, rhs_len);
            // A sum of texts is a new str (see qn_obj_str_concat).
            return type == &qn_type_str ? result : finish_text(type, result);
        }
        case QN_BINARY_OP_CONTAINS:
            // An empty text on the right is found at once, so "" in "abc" is True.
            return qn_obj_new_bool(qn_find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        case QN_BINARY_OP_EQUAL:
            // Different lengths settle inequality without looking at the contents.
            return qn_obj_new_bool(lhs_len == rhs_len && compare_bytes(lhs_data, lhs_len, rhs_data, rhs_len) == 0);
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(compare_bytes(lhs_data, lhs_len, rhs_data, rhs_len) < 0);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(compare_bytes(lhs_data, lhs_len, rhs_data, rhs_len) <= 0);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(compare_bytes(lhs_data, lhs_len, rhs_data, rhs_len) > 0);
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(compare_bytes(lhs_data, lhs_len, rhs_data, rhs_len) >= 0);
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t str_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    // The sentinel marks a read. Any other value would mean changing the text, which strings do
    // not support.
    if (value != QN_OBJ_SENTINEL) {
        return QN_OBJ_NULL;
    }
    size_t len;
    const uint8_t *data = any_data(self_in, &len);
    if (qn_obj_is_type(index, &qn_type_slice)) {
        // The slice may live on the caller's stack: only its parts are used.
        const qn_obj_slice_t *slice = (const qn_obj_slice_t *)index;
        // Bounds of a bytes slice are resolved to plain offsets first, so negative and missing
        // ones are settled here: b"hello"[-3:] becomes 2 to 5 before the slice is taken.
        if (kind_of(self_in) == KIND_BYTES) {
            qn_bound_slice_t bound;
            if (!qn_seq_get_fast_slice_indexes(len, index, &bound)) {
                qn_raise_NotImplementedError(QN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
            }
            return qn_obj_str_load_slice(self_in, qn_obj_new_small_int(bound.start), qn_obj_new_small_int(bound.stop),
                                         qn_const_none);
        }
        // A zero step is a ValueError in its own right, so it is caught before
        // qn_obj_str_load_slice reports steps other than 1 as unsupported.
        if (slice->step != qn_const_none && qn_obj_get_pos(slice->step) == 0) {
            qn_raise_ValueError_varg(QN_ERROR_TEXT("%q step cannot be zero"), QN_QSTR_slice);
        }
        return qn_obj_str_load_slice(self_in, slice->start, slice->stop, slice->step);
    }
    if (kind_of(self_in) == KIND_BYTES) {
        size_t i = qn_get_index(&qn_type_bytes, len, index, false);
        // One element of bytes is a number and not a bytes object: b"AB"[1] is 66.
        return qn_obj_new_small_int(data[i]);
    }
    size_t at = index_to_offset(&qn_type_str, data, len, index, false);
    // The first byte of the character tells its length. The cap below keeps a character cut off at
    // the end of the text from being read past it.
    size_t n = utf8_lead_len(data[at]);
    if (n > len - at) {
        n = len - at;
    }
    return qn_obj_new_str_via_qstr((const char *)data + at, n);
}

// Iterators hold the string and a byte position.
struct str_it_t {
    qn_obj_base_t base;
    qn_fun_1_t iternext;
    // This reference keeps the string alive for as long as the iterator can be reached.
    qn_obj_t str;
    // For a str it rests on the start of a character, as it moves by whole characters.
    size_t cur;
};

static qn_obj_t str_it_iternext(qn_obj_t self_in) {
    str_it_t *it = (str_it_t *)self_in;
    size_t len;
    const uint8_t *data = any_data(it->str, &len);
    // The position is left alone at the end, so further calls keep answering QN_OBJ_NULL.
    if (it->cur >= len) {
        return QN_OBJ_NULL;
    }
    const uint8_t *p = data + it->cur;
    size_t n = (size_t)(utf8_skip_chars(p, data + len, 1) - p);
    it->cur += n;
    return qn_obj_new_str_via_qstr((const char *)p, n);
}

// The length is fetched again on each call and the position advances a byte at a time, giving
// integers where str_it_iternext gives one-character strings.
static qn_obj_t bytes_it_iternext(qn_obj_t self_in) {
    str_it_t *it = (str_it_t *)self_in;
    size_t len;
    const uint8_t *data = any_data(it->str, &len);
    if (it->cur >= len) {
        return QN_OBJ_NULL;
    }
    return qn_obj_new_small_int(data[it->cur++]);
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_str_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, str_it_iternext);

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytes_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, bytes_it_iternext);

static qn_obj_t make_iter(const qn_obj_type_t *type, qn_fun_1_t next, qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(str_it_t) <= sizeof(qn_obj_iter_buf_t));
    // With a buffer from the caller nothing is allocated, but the iterator then lasts no longer
    // than that buffer. The assertion above guarantees that it fits.
    str_it_t *it = iter_buf != nullptr ? (str_it_t *)iter_buf : qn_obj_malloc(str_it_t, type);
    // Set explicitly because a caller's buffer has not been through qn_obj_malloc.
    it->base.type = type;
    it->iternext = next;
    it->str = self_in;
    it->cur = 0;
    return (qn_obj_t)it;
}

static qn_obj_t str_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    return make_iter(&qn_type_str_it, str_it_iternext, self_in, iter_buf);
}

static qn_obj_t bytes_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    return make_iter(&qn_type_bytes_it, bytes_it_iternext, self_in, iter_buf);
}

// Methods shared by str, bytes and bytearray.  Each receives its receiver as
// the first argument; results take the receiver's type.

static qn_obj_t find_helper(size_t n_args, const qn_obj_t *args, int direction, bool is_index) {
    str_self_t s = get_self(args[0]);
    size_t nlen;
    const uint8_t *needle = arg_data(s, args[1], &nlen);
    size_t start, end;
    arg_range(s, n_args, args, 2, &start, &end);
    // Crossed bounds find nothing, not even an empty needle, and the test keeps end - start from
    // wrapping.
    const uint8_t *p = end < start ? nullptr : qn_find_subbytes(s.data + start, end - start, needle, nlen, direction);
    if (p == nullptr) {
        if (is_index) {
            qn_raise_ValueError(QN_ERROR_TEXT("substring not found"));
        }
        return qn_obj_new_small_int(-1);
    }
    // The match is a byte address, but a str answers in characters: "aéb".find("b") hits byte 3
    // and returns 2.
    if (self_is_str(s)) {
        return qn_obj_new_small_int((qn_int_t)utf8_ptr_to_index(s.data, p));
    }
    return qn_obj_new_small_int((qn_int_t)(p - s.data));
}

static qn_obj_t str_find(size_t n_args, const qn_obj_t *args) {
    return find_helper(n_args, args, 1, false);
}

static qn_obj_t str_rfind(size_t n_args, const qn_obj_t *args) {
    return find_helper(n_args, args, -1, false);
}

static qn_obj_t str_index(size_t n_args, const qn_obj_t *args) {
    return find_helper(n_args, args, 1, true);
}

static qn_obj_t str_rindex(size_t n_args, const qn_obj_t *args) {
    return find_helper(n_args, args, -1, true);
}

static qn_obj_t str_count(size_t n_args, const qn_obj_t *args) {
    str_self_t s = get_self(args[0]);
    size_t nlen;
    const uint8_t *needle = arg_data(s, args[1], &nlen);
    size_t start, end;
    arg_range(s, n_args, args, 2, &start, &end);
    if (end < start) {
        return qn_obj_new_small_int(0);
    }
    const uint8_t *p = s.data + start;
    const uint8_t *top = s.data + end;
    // An empty needle is counted once before each character and once at the end: "abc".count("")
    // is 4, and "aé" gives 3 although it has three bytes.
    if (nlen == 0) {
        size_t gaps = self_is_str(s) ? utf8_charlen(p, end - start) : end - start;
        return qn_obj_new_small_int((qn_int_t)(gaps + 1));
    }
    size_t n = 0;
    while ((size_t)(top - p) >= nlen) {
        // A match is stepped over whole, so matches do not overlap: in "aaa" the needle "aa"
        // matches at 0, one byte is left, and the count is 1.
        if (memcmp(p, needle, nlen) == 0) {
            ++n;
            p += nlen;
        } else {
            p += char_step(s, p, top);
        }
    }
    return qn_obj_new_small_int((qn_int_t)n);
}

static qn_obj_t str_join(qn_obj_t self_in, qn_obj_t iterable) {
    str_self_t s = get_self(self_in);
    size_t n;
    qn_obj_t *items;
    // The items are gone through twice, so anything but a plain tuple or list is first collected
    // into a list; an iterator could not be run a second time.
    if (qn_obj_is_type(iterable, &qn_type_tuple) || qn_obj_is_type(iterable, &qn_type_list)) {
        qn_obj_get_array(iterable, &n, &items);
    } else {
        qn_obj_t list = qn_obj_new_list(0, nullptr);
        qn_obj_iter_buf_t iter_buf;
        qn_obj_t it = qn_getiter(iterable, &iter_buf);
        for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
            qn_obj_list_append(list, item);
        }
        qn_obj_get_array(list, &n, &items);
    }
    str_kind_t want = self_is_str(s) ? KIND_STR : KIND_BYTES;
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        if (kind_of(items[i]) != want) {
            qn_raise_TypeError(QN_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t len;
        any_data(items[i], &len);
        // The separator is counted before each item but the first: "," joining "ab", "c" and "d"
        // adds up to 2 + 2 + 2 = 6. Both additions are checked, as a wrapped total would make the
        // result too small for the copying below.
        if (__builtin_add_overflow(total, len, &total) || (i > 0 && __builtin_add_overflow(total, s.len, &total))) {
            m_malloc_fail(SIZE_MAX);
        }
    }
    if (total == SIZE_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    uint8_t *out;
    qn_obj_t result = new_text(s.type, total, &out);
    // Writes exactly the total measured above, so this pass must see the same items and lengths as
    // the first.
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            qn_copy_bytes(out, s.data, s.len);
            out += s.len;
        }
        size_t len;
        const uint8_t *data = any_data(items[i], &len);
        qn_copy_bytes(out, data, len);
        out += len;
    }
    return finish_text(s.type, result);
}

static void append_piece(qn_obj_t list, const str_self_t &s, const uint8_t *from, const uint8_t *to) {
    qn_obj_list_append(list, new_result(s.type, from, (size_t)(to - from)));
}

static qn_obj_t split_helper(size_t n_args, const qn_obj_t *args) {
    str_self_t s = get_self(args[0]);
    // A negative count, here or from the caller, means no limit.
    qn_int_t splits = -1;
    qn_obj_t sep = qn_const_none;
    if (n_args > 1) {
        sep = args[1];
        if (n_args > 2) {
            splits = qn_obj_get_pos(args[2]);
        }
    }
    qn_obj_t result = qn_obj_new_list(0, nullptr);
    const uint8_t *p = s.data;
    const uint8_t *top = s.data + s.len;
    if (sep == qn_const_none) {
        // Leading blanks are dropped first, so they do not produce an empty first piece.
        while (p < top && unichar_isspace(*p)) {
            ++p;
        }
        while (p < top && splits != 0) {
            const uint8_t *start = p;
            while (p < top && !unichar_isspace(*p)) {
                ++p;
            }
            append_piece(result, s, start, p);
            while (p < top && unichar_isspace(*p)) {
                ++p;
            }
            if (splits > 0) {
                --splits;
            }
        }
        // Reached when the limit ran out before the text did; the rest is one piece with its
        // trailing blanks kept. " a  b c " with a limit of 1 gives "a" and "b c ".
        if (p < top) {
            append_piece(result, s, p, top);
        }
        return result;
    }
    size_t sep_len;
    const uint8_t *sep_data = arg_data(s, sep, &sep_len);
    if (sep_len == 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("empty separator"));
    }
    for (;;) {
        // The search starts right after the previous separator, so neighbouring separators give
        // empty pieces: "a,,b" becomes "a", "" and "b".
        const uint8_t *hit = splits == 0 ? nullptr : qn_find_subbytes(p, (size_t)(top - p), sep_data, sep_len, 1);
        if (hit == nullptr) {
            break;
        }
        append_piece(result, s, p, hit);
        p = hit + sep_len;
        if (splits > 0) {
            --splits;
        }
    }
    // The remainder is always added, even when empty, so splitting an empty text by a separator
    // gives a list with one empty piece.
    append_piece(result, s, p, top);
    return result;
}

static qn_obj_t str_split(size_t n_args, const qn_obj_t *args) {
    return split_helper(n_args, args);
}

static qn_obj_t str_rsplit(size_t n_args, const qn_obj_t *args) {
    // With no limit, or a negative one below, the direction is of no concern and split_helper does
    // the work.
    if (n_args < 3) {
        return split_helper(n_args, args);
    }
    qn_int_t splits = qn_obj_get_pos(args[2]);
    if (splits < 0) {
        return split_helper(n_args, args);
    }
    if (args[1] == qn_const_none) {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("rsplit(None,n)"));
    }
    str_self_t s = get_self(args[0]);
    size_t sep_len;
    const uint8_t *sep_data = arg_data(s, args[1], &sep_len);
    if (sep_len == 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("empty separator"));
    }
    // Pieces are collected from the back, so the list grows with the
    // separators actually found, then it is reversed in place.
    qn_obj_t result = qn_obj_new_list(0, nullptr);
    const uint8_t *top = s.data + s.len;
    while (splits > 0) {
        const uint8_t *hit = qn_find_subbytes(s.data, (size_t)(top - s.data), sep_data, sep_len, -1);
        if (hit == nullptr) {
            break;
        }
        append_piece(result, s, hit + sep_len, top);
        // The next search ends where this separator began. "a,b,c" with a limit of 1 yields "c"
        // and then the remainder "a,b", which the reversal puts in the order "a,b", "c".
        top = hit;
        --splits;
    }
    append_piece(result, s, s.data, top);
    size_t n;
    qn_obj_t *items;
    qn_obj_get_array(result, &n, &items);
    // The remainder has just been appended, so n is at least 1 and n - 1 cannot wrap.
    for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
        qn_obj_t swap = items[i];
        items[i] = items[j];
        items[j] = swap;
    }
    return result;
}

static qn_obj_t str_splitlines(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_keepends, QN_ARG_BOOL, {.u_bool = false}},
    };
    qn_arg_val_t vals[1];
    // The receiver is left out of the parsing, hence the shift by one.
    qn_arg_parse_all(n_args - 1, args + 1, kw_args, QN_ARRAY_SIZE(allowed), allowed, vals);
    bool keepends = vals[0].u_bool;
    str_self_t s = get_self(args[0]);
    qn_obj_t result = qn_obj_new_list(0, nullptr);
    const uint8_t *p = s.data;
    const uint8_t *top = s.data + s.len;
    // Stops as soon as the text is used up, so a final line break adds no empty line: "a\r\nb\n"
    // gives "a" and "b", and an empty text gives an empty list.
    while (p < top) {
        const uint8_t *start = p;
        while (p < top && *p != '\n' && *p != '\r') {
            ++p;
        }
        const uint8_t *line_end = p;
        if (p < top) {
            // A carriage return followed by a newline is one break. The bound is tested first, so
            // a carriage return at the very end does not read past the text.
            if (*p == '\r' && p + 1 < top && p[1] == '\n') {
                p += 2;
            } else {
                ++p;
            }
        }
        append_piece(result, s, start, keepends ? p : line_end);
    }
    return result;
}

static qn_obj_t starts_ends_helper(size_t n_args, const qn_obj_t *args, bool at_end) {
    str_self_t s = get_self(args[0]);
    size_t start, end;
    arg_range(s, n_args, args, 2, &start, &end);
    size_t n_prefixes = 1;
    const qn_obj_t *prefixes = &args[1];
    // A tuple offers alternatives, of which one match is enough; an empty tuple gives False.
    if (qn_obj_is_type(args[1], &qn_type_tuple)) {
        const qn_obj_tuple_t *tuple = (const qn_obj_tuple_t *)args[1];
        n_prefixes = tuple->len;
        prefixes = tuple->items;
    }
    for (size_t i = 0; i < n_prefixes; ++i) {
        size_t plen;
        const uint8_t *prefix = arg_data(s, prefixes[i], &plen);
        // The argument's kind has been checked by now, so a wrong type raises even where the range
        // is too short to match. Crossed bounds are tested before the subtraction.
        if (end < start || plen > end - start) {
            continue;
        }
        // With the length known to fit, both candidate places lie inside the range: "abcd" with a
        // suffix "cd" is compared from 4 - 2 = 2.
        const uint8_t *at = at_end ? s.data + end - plen : s.data + start;
        if (memcmp(at, prefix, plen) == 0) {
            return qn_const_true;
        }
    }
    return qn_const_false;
}

static qn_obj_t str_startswith(size_t n_args, const qn_obj_t *args) {
    return starts_ends_helper(n_args, args, false);
}

static qn_obj_t str_endswith(size_t n_args, const qn_obj_t *args) {
    return starts_ends_helper(n_args, args, true);
}

// Separate bits, so that strip can ask for both sides at once.
enum { STRIP_LEFT = 1, STRIP_RIGHT = 2 };

// Whether the character or byte [p, q) is one of the strip set.  Text is
// compared by whole characters, so stripping never splits a character.
static bool in_strip_set(const uint8_t *set, size_t set_len, const uint8_t *p, const uint8_t *q) {
    // A null set stands for whitespace, tested on one-byte characters. An empty set is a different
    // thing: no character is found in it, so strip("") removes nothing.
    if (set == nullptr) {
        return q - p == 1 && unichar_isspace(*p);
    }
    return qn_find_subbytes(set, set_len, p, (size_t)(q - p), 1) != nullptr;
}

static qn_obj_t strip_helper(size_t n_args, const qn_obj_t *args, int sides) {
    str_self_t s = get_self(args[0]);
    const uint8_t *set = nullptr;
    size_t set_len = 0;
    if (n_args > 1 && args[1] != qn_const_none) {
        set = arg_data(s, args[1], &set_len);
    }
    const uint8_t *p = s.data;
    const uint8_t *top = s.data + s.len;
    bool by_char = self_is_str(s);
    if (sides & STRIP_LEFT) {
        while (p < top) {
            const uint8_t *q = by_char ? utf8_skip_chars(p, top, 1) : p + 1;
            if (!in_strip_set(set, set_len, p, q)) {
                break;
            }
            p = q;
        }
    }
    if (sides & STRIP_RIGHT) {
        // Stops at p, so text made up only of stripped characters ends with p equal to top.
        while (top > p) {
            const uint8_t *r = top - 1;
            // Backs up to the first byte of the last character, so the character is looked up
            // whole and never cut.
            while (by_char && r > p && utf8_is_continuation(*r)) {
                --r;
            }
            if (!in_strip_set(set, set_len, r, top)) {
                break;
            }
            top = r;
        }
    }
    // Tested before the empty case, so an untouched receiver, empty ones included, comes back
    // without building a new text.
    if (p == s.data && top == s.data + s.len) {
        return result_self(args[0], s);
    }
    if (p == top) {
        return empty_of(s.type);
    }
    return new_result(s.type, p, (size_t)(top - p));
}

static qn_obj_t str_strip(size_t n_args, const qn_obj_t *args) {
    return strip_helper(n_args, args, STRIP_LEFT | STRIP_RIGHT);
}

static qn_obj_t str_lstrip(size_t n_args, const qn_obj_t *args) {
    return strip_helper(n_args, args, STRIP_LEFT);
}

static qn_obj_t str_rstrip(size_t n_args, const qn_obj_t *args) {
    return strip_helper(n_args, args, STRIP_RIGHT);
}

static qn_obj_t str_format_method(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    return qn_obj_str_format(n_args, args, kw_args);
}

static qn_obj_t str_replace(size_t n_args, const qn_obj_t *args) {
    str_self_t s = get_self(args[0]);
    size_t old_len, new_len;
    const uint8_t *old_data = arg_data(s, args[1], &old_len);
    const uint8_t *new_data = arg_data(s, args[2], &new_len);
    // The largest value stands for no limit, and a negative count leaves it in place.
    size_t max_rep = SIZE_MAX;
    if (n_args == 4) {
        qn_int_t count = qn_obj_get_pos(args[3]);
        if (count == 0) {
            return result_self(args[0], s);
        }
        if (count > 0) {
            max_rep = (size_t)count;
        }
    }
    // A pattern longer than the text cannot occur in it. An empty pattern passes on even for an
    // empty text.
    if (old_len > s.len) {
        return result_self(args[0], s);
    }
    const uint8_t *top = s.data + s.len;
    bool by_char = self_is_str(s);
    // The first pass counts the replacements, the second writes the result.
    size_t reps = 0;
    if (old_len == 0) {
        // new goes before every character (byte for bytes) and at the end.
        size_t slots = (by_char ? utf8_charlen(s.data, s.len) : s.len) + 1;
        reps = slots < max_rep ? slots : max_rep;
    } else {
        for (const uint8_t *p = s.data; reps < max_rep;) {
            const uint8_t *hit = qn_find_subbytes(p, (size_t)(top - p), old_data, old_len, 1);
            if (hit == nullptr) {
                break;
            }
            ++reps;
            p = hit + old_len;
        }
    }
    if (reps == 0) {
        return result_self(args[0], s);
    }
    // Replaced matches do not overlap, so the bytes taken away never exceed the length. "a,b,c"
    // with "," replaced by "; " gives 5 - 2 * 1 + 2 * 2 = 7.
    unsigned long long total = (unsigned long long)s.len - (unsigned long long)reps * old_len
                               + (unsigned long long)reps * new_len;
    if (total >= SIZE_MAX || (new_len && reps > SIZE_MAX / new_len)) {
        m_malloc_fail(SIZE_MAX);
    }
    uint8_t *out;
    qn_obj_t result = new_text(s.type, (size_t)total, &out);
    const uint8_t *p = s.data;
    for (size_t done = 0; done < reps; ++done) {
        const uint8_t *hit;
        if (old_len == 0) {
            // The first insertion goes before the text, and each later one after one more
            // character, which is copied in front of it.
            hit = done == 0 ? p : (by_char ? utf8_skip_chars(p, top, 1) : p + 1);
        } else {
            // Repeats the searches of the counting pass over the same data, so a match is certain
            // and the pointer is not null.
            hit = qn_find_subbytes(p, (size_t)(top - p), old_data, old_len, 1);
        }
        qn_copy_bytes(out, p, (size_t)(hit - p));
        out += hit - p;
        qn_copy_bytes(out, new_data, new_len);
        out += new_len;
        p = hit + old_len;
    }
    // Copies what follows the last replacement, including further matches beyond the limit.
    memcpy(out, p, (size_t)(top - p));
    return finish_text(s.type, result);
}

static qn_obj_t partition_helper(qn_obj_t self_in, qn_obj_t sep, int direction) {
    str_self_t s = get_self(self_in);
    size_t sep_len;
    const uint8_t *sep_data = arg_data(s, sep, &sep_len);
    if (sep_len == 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("empty separator"));
    }
    qn_obj_t parts[3];
    const uint8_t *hit = qn_find_subbytes(s.data, s.len, sep_data, sep_len, direction);
    if (hit == nullptr) {
        // Made by separate calls so that the empty parts of a bytearray are distinct objects,
        // which can be changed one without the other.
        parts[0] = empty_of(s.type);
        parts[1] = empty_of(s.type);
        parts[2] = empty_of(s.type);
        // On a miss the whole receiver goes to the front for partition and to the back for
        // rpartition: "abc" gives ("abc", "", "") or ("", "", "abc").
        parts[direction > 0 ? 0 : 2] = result_self(self_in, s);
    } else {
        parts[0] = new_result(s.type, s.data, (size_t)(hit - s.data));
        // The separator object can serve as the middle part when it has the receiver's type and
        // cannot change; otherwise its contents are copied into the receiver's type.
        bool same = qn_obj_get_type(sep) == qn_obj_get_type(self_in) && s.type != &qn_type_bytearray;
        parts[1] = same ? sep : new_result(s.type, sep_data, sep_len);
        parts[2] = new_result(s.type, hit + sep_len, s.len - (size_t)(hit - s.data) - sep_len);
    }
    return qn_obj_new_tuple(3, parts);
}

static qn_obj_t str_partition(qn_obj_t self_in, qn_obj_t sep) {
    return partition_helper(self_in, sep, 1);
}

static qn_obj_t str_rpartition(qn_obj_t self_in, qn_obj_t sep) {
    return partition_helper(self_in, sep, -1);
}

static qn_obj_t str_center(qn_obj_t self_in, qn_obj_t width_in) {
    str_self_t s = get_self(self_in);
    qn_int_t width = qn_obj_get_int(width_in);
    if (width < 0 || (size_t)width <= s.len) {
        return result_self(self_in, s);
    }
    uint8_t *out;
    qn_obj_t result = new_text(s.type, (size_t)width, &out);
    memset(out, ' ', (size_t)width);
    // The left padding is rounded down, so an odd space goes to the right: "ab" in width 5 gets
    // one space before it and two after.
    memcpy(out + ((size_t)width - s.len) / 2, s.data, s.len);
    return finish_text(s.type, result);
}

static qn_obj_t case_helper(qn_obj_t self_in, unichar (*convert)(unichar)) {
    str_self_t s = get_self(self_in);
    if (s.len == 0) {
        return result_self(self_in, s);
    }
    uint8_t *out;
    // Conversion is byte for byte, so the result needs exactly as many bytes as the receiver.
    qn_obj_t result = new_text(s.type, s.len, &out);
    for (size_t i = 0; i < s.len; ++i) {
        out[i] = (uint8_t)convert(s.data[i]);
    }
    return finish_text(s.type, result);
}

static qn_obj_t str_lower(qn_obj_t self_in) {
    return case_helper(self_in, unichar_tolower);
}

static qn_obj_t str_upper(qn_obj_t self_in) {
    return case_helper(self_in, unichar_toupper);
}

// True when there is at least one byte and the attribute holds for each of them; the first byte
// without it ends the scan.
static qn_obj_t class_helper(qn_obj_t self_in, uint8_t attr) {
    str_self_t s = get_self(self_in);
    if (s.len == 0) {
        return qn_const_false;
    }
    for (size_t i = 0; i < s.len; ++i) {
        if (!unichar_has_attr(s.data[i], attr)) {
            return qn_const_false;
        }
    }
    return qn_const_true;
}

static qn_obj_t str_isspace(qn_obj_t self_in) {
    return class_helper(self_in, QN_CHAR_SPACE);
}

static qn_obj_t str_isalpha(qn_obj_t self_in) {
    return class_helper(self_in, QN_CHAR_ALPHA);
}

static qn_obj_t str_isdigit(qn_obj_t self_in) {
    return class_helper(self_in, QN_CHAR_DIGIT);
}

// Only letters are examined: True when there is at least one and all of
// them have the case asked for.
static qn_obj_t case_test_helper(qn_obj_t self_in, uint8_t want) {
    str_self_t s = get_self(self_in);
    bool any = false;
    for (size_t i = 0; i < s.len; ++i) {
        // Anything that is not a letter is passed over, so "A1" is upper case, while "12" has no
        // letter and gives False.
        if (unichar_isalpha(s.data[i])) {
            if (!unichar_has_attr(s.data[i], want)) {
                return qn_const_false;
            }
            any = true;
        }
    }
    return qn_obj_new_bool(any);
}

static qn_obj_t str_isupper(qn_obj_t self_in) {
    return case_test_helper(self_in, QN_CHAR_UPPER);
}

static qn_obj_t str_islower(qn_obj_t self_in) {
    return case_test_helper(self_in, QN_CHAR_LOWER);
}

// The text is always UTF-8, so the encoding and errors arguments are
// accepted and not used.
static qn_obj_t str_encode(size_t n_args, const qn_obj_t *args) {
    str_self_t s = get_self(args[0]);
    // get_self also accepts bytes and bytearray, so encoding is refused for them here.
    if (!self_is_str(s)) {
        qn_obj_str_raise_bad_implicit_conversion(args[0]);
    }
    // bytes_make_new wants a second argument whenever the first is a str, so the encoding's name
    // is passed to satisfy that check.
    qn_obj_t call_args[2] = {args[0], qn_obj_new_qstr(QN_QSTR_utf_hyphen_8)};
    return bytes_make_new(&qn_type_bytes, 2, 0, call_args);
}

static qn_obj_t bytes_decode(size_t n_args, const qn_obj_t *args) {
    return decode_to_str(args[0]);
}

static qn_obj_t bytes_hex(size_t n_args, const qn_obj_t *args) {
    str_self_t s = get_self(args[0]);
    char sep = 0;
    if (n_args > 1) {
        size_t sep_len;
        qn_buffer_info_t info;
        const char *sep_data;
        if (kind_of(args[1]) != KIND_NONE) {
            sep_data = (const char *)any_data(args[1], &sep_len);
        } else {
            qn_get_buffer_raise(args[1], &info, QN_BUFFER_READ);
            sep_data = (const char *)info.buf;
            sep_len = info.len;
        }
        // Only the first byte of the separator is used. An empty one leaves sep at 0, which means
        // no separator.
        if (sep_len > 0) {
            sep = sep_data[0];
        }
    }
    if (s.len == 0) {
        return qn_obj_new_qstr(QN_QSTR_);
    }
    // The output takes fewer than three bytes for each input byte, so this bound keeps the size
    // below from wrapping.
    if (s.len > SIZE_MAX / 4) {
        m_malloc_fail(SIZE_MAX);
    }
    // Separators stand between the pairs only: three bytes with ':' need 6 + 2 = 8 characters, as
    // in "01:ab:ff".
    size_t out_len = 2 * s.len + (sep ? s.len - 1 : 0);
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    static const char digits[] = "0123456789abcdef";
    char *out = vstr.buf;
    for (size_t i = 0; i < s.len; ++i) {
        if (sep && i > 0) {
            *out++ = sep;
        }
        *out++ = digits[s.data[i] >> 4];
        *out++ = digits[s.data[i] & 15];
    }
    // A separator byte of 0x80 or above would not be text.
    return qn_obj_new_str_from_vstr(&vstr);
}

// Called on the type or on an instance; the result is a bytearray when the
// receiver is the bytearray type or one of its instances.
static qn_obj_t bytes_fromhex(qn_obj_t type_or_self, qn_obj_t text) {
    const qn_obj_type_t *type = qn_obj_is_type(type_or_self, &qn_type_type) ? (const qn_obj_type_t *)type_or_self
                                                                           : qn_obj_get_type(type_or_self);
    qn_buffer_info_t info;
    qn_get_buffer_raise(text, &info, QN_BUFFER_READ);
    const uint8_t *p = (const uint8_t *)info.buf;
    const uint8_t *top = p + info.len;
    vstr_t vstr;
    // Two digits make one byte, so this is room enough for text without blanks; blanks only lower
    // the need.
    vstr_init(&vstr, info.len / 2);
    while (p < top) {
        // Blanks are skipped between pairs but not inside one: "ab cd" gives two bytes, while "a
        // b" raises, since the digit 'a' is followed by a blank.
        if (unichar_isspace(*p)) {
            ++p;
            continue;
        }
        if (top - p < 2 || !unichar_isxdigit(p[0]) || !unichar_isxdigit(p[1])) {
            qn_raise_ValueError(QN_ERROR_TEXT("non-hex digit"));
        }
        // The first digit is the high half: "3f" gives 3 << 4 | 15 = 63.
        vstr_add_byte(&vstr, (uint8_t)((unichar_xdigit_value(p[0]) << 4) | unichar_xdigit_value(p[1])));
        p += 2;
    }
    return qn_obj_new_str_type_from_vstr(type == &qn_type_bytearray ? &qn_type_bytearray : &qn_type_bytes, &vstr);
}

// The limits in these definitions count the receiver as an argument, so 2 to 4 here means a needle
// with an optional start and end.
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);
static QN_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, str_split);
static QN_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);
static QN_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, str_format_method);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);
static QN_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);
static QN_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);
static QN_DEFINE_CONST_FUN_OBJ_2(str_center_obj, str_center);
static QN_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);
static QN_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);
static QN_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);
static QN_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);
static QN_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);
static QN_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);
static QN_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_hex_obj, 1, 2, bytes_hex);
static QN_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_obj, bytes_fromhex);
// A class method, so that bytes.fromhex(...) passes the type itself.
static const qn_obj_static_class_method_t bytes_fromhex_method = {{&qn_type_classmethod}, (qn_obj_t)&bytes_fromhex_obj};
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);

// One table for all three types; each type's dictionary is a window into
// it.  bytearray's window begins with its own append and extend.
// fromhex is reached through the type as well as through instances.
static const qn_map_elem_t str_bytes_methods[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_append), &qn_array_append_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_extend), &qn_array_extend_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_hex), &bytes_hex_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_fromhex), &bytes_fromhex_method),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_decode), &bytes_decode_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_find), &str_find_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rfind), &str_rfind_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_index), &str_index_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rindex), &str_rindex_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_join), &str_join_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_split), &str_split_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_splitlines), &str_splitlines_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rsplit), &str_rsplit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_startswith), &str_startswith_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_endswith), &str_endswith_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_strip), &str_strip_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_lstrip), &str_lstrip_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rstrip), &str_rstrip_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_format), &str_format_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_replace), &str_replace_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_count), &str_count_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_partition), &str_partition_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rpartition), &str_rpartition_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_center), &str_center_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_lower), &str_lower_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_upper), &str_upper_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isspace), &str_isspace_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isalpha), &str_isalpha_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isdigit), &str_isdigit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isupper), &str_isupper_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_islower), &str_islower_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_encode), &str_encode_obj),
};

// These positions must follow the order of the table. An entry added or moved above hex or find
// shifts the windows, and a method would then appear on the wrong type.
static constexpr size_t BYTES_METHODS_FIRST = 2;                       // hex
constexpr size_t STR_METHODS_FIRST = 5;                         // find
// Leaves out the last entry, encode, which belongs to str alone and therefore has to stay last.
// With the 32 entries above this is 31.
constexpr size_t BYTEARRAY_METHODS_COUNT = QN_ARRAY_SIZE(str_bytes_methods) - 1;  // up to islower

// used and alloc are equal because a window has no free places. The cast drops const to suit the
// field's type, and is_fixed marks the map as one that is not to be changed.
#define STR_METHODS_WINDOW(first, count) \
    { \
        .base = {&qn_type_dict}, \
        .map = { \
            .all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, \
            .used = (count), .alloc = (count), \
            .table = (qn_map_elem_t *)(str_bytes_methods + (first)), \
        }, \
    }

// From find to encode: 32 - 5 = 27 methods.
static const qn_obj_dict_t qn_str_locals_dict = STR_METHODS_WINDOW(STR_METHODS_FIRST,
                                                            QN_ARRAY_SIZE(str_bytes_methods) - STR_METHODS_FIRST);
// From hex to islower: 31 - 2 = 29 methods, without bytearray's append and extend in front and
// without encode at the end.
static const qn_obj_dict_t qn_bytes_locals_dict =
    STR_METHODS_WINDOW(BYTES_METHODS_FIRST, BYTEARRAY_METHODS_COUNT - BYTES_METHODS_FIRST);
const qn_obj_dict_t qn_bytearray_locals_dict = STR_METHODS_WINDOW(0, BYTEARRAY_METHODS_COUNT);

// The stack slice flag depends on str_subscr, which reads the parts of a slice and keeps no
// reference to it. Code that stored the slice object there would break this.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_str, QN_QSTR_str, QN_TYPE_FLAG_JSON_PRINTABLE | QN_TYPE_FLAG_STACK_SLICE_OK,
    make_new, str_make_new,
    print, uni_print,
    unary_op, str_unary_op,
    binary_op, qn_obj_str_binary_op,
    subscr, str_subscr,
    iter, str_getiter,
    buffer, qn_obj_str_get_buffer,
    locals_dict, &qn_str_locals_dict);

// Has no unary_op slot, because str_unary_op counts UTF-8 characters and that would be wrong for
// bytes. It shares operators and subscripts with str, whose functions tell the two kinds apart
// themselves.
QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytes, QN_QSTR_bytes, QN_TYPE_FLAG_STACK_SLICE_OK,
    make_new, bytes_make_new,
    print, bytes_print,
    binary_op, qn_obj_str_binary_op,
    subscr, str_subscr,
    iter, bytes_getiter,
    buffer, qn_obj_str_get_buffer,
    locals_dict, &qn_bytes_locals_dict);
