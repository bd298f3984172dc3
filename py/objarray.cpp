// bytearray, array and memoryview: typed element storage over one
// pointer-free heap block, and views into such storage.
//
// Storage is never resized in place by the allocator and never freed: a
// view holds a pointer to the start of the block it was made over, so the
// block lives as long as any view of it.  When an array grows past its spare
// room it takes a new block and copies; shrinking only counts the dropped
// elements as spare.  A view of an array that has since moved keeps working
// on the old block, which no longer belongs to the array.
#include "py/objarray.h"

#include <cstring>

#include "py/binary.h"
#include "py/objcontainer.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

// The element code without the writable mark of a memoryview.
static char code_of(const qn_obj_array_t *self) {
    return (char)(self->typecode & ~QN_MEMORYVIEW_WRITABLE);
}

static size_t item_size_of(char code) {
    return qn_binary_get_size('@', code, nullptr);
}

static bool is_view(const qn_obj_array_t *self) {
    return self->base.type == &qn_type_memoryview;
}

// The first element of the array or view.
static uint8_t *data_of(const qn_obj_array_t *self) {
    uint8_t *items = (uint8_t *)self->items;
    if (is_view(self)) {
        items += self->free * item_size_of(code_of(self));
    }
    return items;
}

// Bytes of n elements of size bytes; MemoryError when that overflows.
static size_t bytes_for(size_t n, size_t size) {
    if (n > SIZE_MAX / 2 / size) {
        m_malloc_fail(SIZE_MAX);
    }
    return n * size;
}

QN_NORETURN static void raise_not_multiple() {
    qn_raise_ValueError(QN_ERROR_TEXT("bytes length not a multiple of item size"));
}

// The receiver of a method as one of the three native records.
static qn_obj_array_t *self_of(qn_obj_t o, const qn_obj_type_t *type) {
    qn_obj_t native = qn_obj_cast_to_native_base(o, type);
    if (native == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object isn't a %q"), qn_obj_get_type_str(o), (qstr)type->name);
    }
    return (qn_obj_array_t *)native;
}

static qn_obj_array_t *array_or_bytearray_self(qn_obj_t o) {
    return self_of(o, qn_obj_is_type(o, &qn_type_array) ? &qn_type_array : &qn_type_bytearray);
}

// The spare count after dropping from an array: the record holds at most
// QN_ARRAY_FREE_MAX; spare room beyond that is simply not counted.
static size_t capped_free(size_t free) {
    return free > QN_ARRAY_FREE_MAX ? QN_ARRAY_FREE_MAX : free;
}

// Makes room for at least n elements beyond len, taking a new block with
// extra further spare elements when the spare room is too small, and
// returns the spare count, which may be more than the record holds.  The old
// block is left to the collector.
static size_t reserve(qn_obj_array_t *self, size_t n, size_t extra) {
    if (self->free >= n) {
        return self->free;
    }
    size_t size = item_size_of(code_of(self));
    if (n > SIZE_MAX - self->len || extra > SIZE_MAX - self->len - n) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t total = self->len + n + extra;
    uint8_t *items = (uint8_t *)m_malloc_without_collect(bytes_for(total, size));
    if (self->len != 0) {
        memcpy(items, self->items, self->len * size);
    }
    self->items = items;
    self->free = capped_free(n + extra);
    return n + extra;
}

// Reserves n elements and counts them in the length; the caller fills them.
static void lengthen(qn_obj_array_t *self, size_t n) {
    size_t spare = reserve(self, n, 0);
    self->len += n;
    self->free = capped_free(spare - n);
}

// Removes n elements at position at (all within len), keeping the block.
static void drop(qn_obj_array_t *self, size_t at, size_t n, size_t size) {
    uint8_t *items = (uint8_t *)self->items;
    memmove(items + at * size, items + (at + n) * size, (self->len - at - n) * size);
    self->len -= n;
    self->free = capped_free(self->free + n);
}

static void append_value(qn_obj_array_t *self, qn_obj_t item) {
    if (self->free == 0) {
        reserve(self, 1, 7);
    }
    qn_binary_set_val_array(code_of(self), self->items, self->len, item);
    self->len++;
    self->free--;
}

// The buffer of an operand of comparisons, in and slice stores: a str
// offers its bytes as a buffer but is text, not a byte sequence.
static bool get_byte_buffer(qn_obj_t o, qn_buffer_info_t *info) {
    return !qn_obj_is_str(o) && qn_get_buffer(o, info, QN_BUFFER_READ);
}

// Appends a buffer's bytes; the byte length must be a whole number of
// elements.
static void extend_from_buffer(qn_obj_array_t *self, const qn_buffer_info_t *info) {
    size_t size = item_size_of(code_of(self));
    if (info->len % size != 0) {
        raise_not_multiple();
    }
    size_t n = info->len / size;
    if (n == 0) {
        return;
    }
    size_t at = self->len;
    lengthen(self, n);
    // The source may be a view of this very block.
    memmove((uint8_t *)self->items + at * size, info->buf, info->len);
}

static void extend_from_iterable(qn_obj_array_t *self, qn_obj_t iterable) {
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(iterable, &iter_buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        append_value(self, item);
    }
}

// Fills a new array or bytearray from an initializer.
static qn_obj_t array_construct(const qn_obj_type_t *type, char code, qn_obj_t initializer) {
    if (qn_obj_is_type(initializer, &qn_type_bytes) || qn_obj_is_type(initializer, &qn_type_bytearray)) {
        qn_buffer_info_t info;
        qn_get_buffer_raise(initializer, &info, QN_BUFFER_READ);
        size_t size = item_size_of(code);
        if (info.len % size != 0) {
            raise_not_multiple();
        }
        qn_obj_array_t *self = qn_obj_array_new(type, code, info.len / size);
        if (info.len != 0) {
            memcpy(self->items, info.buf, info.len);
        }
        return (qn_obj_t)self;
    }
    qn_obj_t len_obj = qn_obj_len_maybe(initializer);
    size_t n = len_obj == QN_OBJ_NULL ? 0 : (size_t)qn_obj_small_int_value(len_obj);
    qn_obj_array_t *self = qn_obj_array_new(type, code, n);
    // The length is only a hint: the array holds what the iteration yields.
    self->len = 0;
    self->free = capped_free(n);
    extend_from_iterable(self, initializer);
    return (qn_obj_t)self;
}

static char typecode_arg(qn_obj_t arg) {
    size_t len;
    const char *code = qn_obj_str_get_data(arg, &len);
    if (len != 1) {
        qn_raise_ValueError(QN_ERROR_TEXT("bad typecode"));
    }
    item_size_of(code[0]);
    return code[0];
}

static qn_obj_t array_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 1, 2, false);
    char code = typecode_arg(args[0]);
    if (n_args == 1) {
        return (qn_obj_t)qn_obj_array_new(&qn_type_array, code, 0);
    }
    return array_construct(&qn_type_array, code, args[1]);
}

static qn_obj_t bytearray_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return (qn_obj_t)qn_obj_array_new(&qn_type_bytearray, QN_BYTEARRAY_TYPECODE, 0);
    }
    qn_obj_t arg = args[0];
    if (qn_obj_is_str(arg)) {
        if (n_args == 1) {
            qn_raise_TypeError(QN_ERROR_TEXT("string argument without an encoding"));
        }
        // Text is stored as UTF-8 whatever the encoding named.
        size_t len;
        const char *data = qn_obj_str_get_data(arg, &len);
        return qn_obj_new_bytearray(len, data);
    }
    if (n_args > 1) {
        qn_raise_TypeError(QN_ERROR_TEXT("wrong number of arguments"));
    }
    if (qn_obj_is_small_int(arg) || qn_obj_is_type(arg, &qn_type_int)) {
        // A count beyond the machine range is more than memory holds.
        qn_int_t n = qn_obj_get_pos(arg);
        if (n < 0) {
            qn_raise_msg(&qn_type_ValueError, nullptr);
        }
        return (qn_obj_t)qn_obj_array_new(&qn_type_bytearray, QN_BYTEARRAY_TYPECODE, (size_t)n);
    }
    return array_construct(&qn_type_bytearray, QN_BYTEARRAY_TYPECODE, arg);
}

// A view over the buffer of obj; a view of a view shares its storage and
// offset.
static qn_obj_t memoryview_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 1, 1, false);
    qn_obj_t obj = args[0];
    qn_buffer_info_t info;
    qn_get_buffer_raise(obj, &info, QN_BUFFER_READ);
    if (qn_obj_is_type(obj, &qn_type_memoryview)) {
        const qn_obj_array_t *src = (const qn_obj_array_t *)obj;
        qn_obj_array_t *view = qn_obj_malloc(qn_obj_array_t, &qn_type_memoryview);
        *view = *src;
        return (qn_obj_t)view;
    }
    qn_buffer_info_t write_info;
    bool writable = qn_get_buffer(obj, &write_info, QN_BUFFER_RW);
    char code = (char)info.typecode;
    qn_obj_array_t *view = (qn_obj_array_t *)qn_obj_new_memoryview(code, info.len / item_size_of(code), info.buf);
    if (writable) {
        view->typecode |= QN_MEMORYVIEW_WRITABLE;
    }
    return (qn_obj_t)view;
}

static void array_print(const qn_print_t *print, qn_obj_t o, qn_print_kind_t kind) {
    const qn_obj_array_t *self = (const qn_obj_array_t *)o;
    if (self->base.type == &qn_type_bytearray) {
        qn_print_str(print, "bytearray(b");
        qn_str_print_quoted(print, self->len ? (const uint8_t *)self->items : (const uint8_t *)"", self->len, true);
        qn_print_str(print, ")");
        return;
    }
    char code = code_of(self);
    qn_printf(print, "array('%c'", code);
    if (self->len != 0) {
        qn_print_str(print, ", [");
        // The array may change while an element prints (it cannot here, but
        // the length is read afresh each time all the same).
        for (size_t i = 0; i < self->len; ++i) {
            if (i > 0) {
                qn_print_str(print, ", ");
            }
            qn_obj_print_helper(print, qn_binary_get_val_array(code, self->items, i), PRINT_REPR);
        }
        qn_print_str(print, "]");
    }
    qn_print_str(print, ")");
}

static qn_obj_t array_unary_op(qn_unary_op_t op, qn_obj_t o) {
    const qn_obj_array_t *self = (const qn_obj_array_t *)o;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(self->len != 0);
        case QN_UNARY_OP_LEN:
            return qn_obj_new_small_int((qn_int_t)self->len);
        default:
            return QN_OBJ_NULL;
    }
}

// Repetition: a new array of n copies, or the array itself repeated in
// place.
static qn_obj_t repeat(qn_obj_array_t *self, qn_obj_t count, bool in_place) {
    qn_int_t n;
    if (!qn_obj_get_pos_maybe(count, &n)) {
        return QN_OBJ_NULL;
    }
    if (n < 0) {
        n = 0;
    }
    char code = code_of(self);
    size_t size = item_size_of(code);
    size_t len = self->len;
    unsigned long long total = (unsigned long long)len * (unsigned long long)n;
    if (total >= (unsigned long long)INT32_MAX / size) {
        qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("small int overflow"));
    }
    qn_obj_array_t *dest = self;
    if (in_place) {
        if (total < len) {
            drop(self, (size_t)total, len - (size_t)total, size);
            return (qn_obj_t)self;
        }
        lengthen(self, (size_t)total - len);
    } else {
        dest = qn_obj_array_new(self->base.type, code, (size_t)total);
    }
    uint8_t *items = (uint8_t *)dest->items;
    const uint8_t *src = (const uint8_t *)self->items;
    for (qn_int_t i = in_place ? 1 : 0; len != 0 && i < n; ++i) {
        memcpy(items + (size_t)i * len * size, src, len * size);
    }
    dest->len = (size_t)total;
    return (qn_obj_t)dest;
}

// Lower-case comparison code; the bytearray code counts as "b", upper case
// marks unsigned.
static char compare_code(int code, bool *is_unsigned) {
    if (code == QN_BYTEARRAY_TYPECODE) {
        *is_unsigned = true;
        return 'b';
    }
    *is_unsigned = code >= 'A' && code <= 'Z';
    return *is_unsigned ? (char)(code - 'A' + 'a') : (char)code;
}

static qn_obj_t compare(qn_binary_op_t op, const qn_obj_array_t *self, qn_obj_t rhs) {
    qn_buffer_info_t other;
    if (!get_byte_buffer(rhs, &other)) {
        return op == QN_BINARY_OP_EQUAL ? qn_const_false : QN_OBJ_NULL;
    }
    bool lhs_unsigned, rhs_unsigned;
    char lhs_code = compare_code(code_of(self), &lhs_unsigned);
    char rhs_code = compare_code(other.typecode, &rhs_unsigned);
    if (lhs_code != rhs_code || lhs_code == 'f' || lhs_code == 'd' || lhs_code == 'e'
        || (op != QN_BINARY_OP_EQUAL && !(lhs_unsigned && rhs_unsigned))) {
        qn_raise_msg(&qn_type_NotImplementedError, nullptr);
    }
    size_t size = item_size_of(code_of(self));
    const uint8_t *a = data_of(self);
    const uint8_t *b = (const uint8_t *)other.buf;
    size_t alen = self->len * size;
    size_t blen = other.len;
    if (op == QN_BINARY_OP_EQUAL) {
        return qn_obj_new_bool(alen == blen && (alen == 0 || memcmp(a, b, alen) == 0));
    }
    // Unsigned elements order by value, which for multi-byte elements in
    // little-endian order is not the order of their bytes.
    int c = 0;
    size_t n = (alen < blen ? alen : blen) / size;
    for (size_t i = 0; i < n && c == 0; ++i) {
        unsigned long long x = (unsigned long long)qn_binary_get_int(size, false, false, a + i * size);
        unsigned long long y = (unsigned long long)qn_binary_get_int(size, false, false, b + i * size);
        c = x < y ? -1 : x > y ? 1 : 0;
    }
    if (c == 0) {
        c = alen < blen ? -1 : alen > blen ? 1 : 0;
    }
    switch (op) {
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(c < 0);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(c <= 0);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(c > 0);
        default:
            return qn_obj_new_bool(c >= 0);
    }
}

static qn_obj_t array_extend(qn_obj_t self_in, qn_obj_t arg);

static qn_obj_t array_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    qn_obj_array_t *self = (qn_obj_array_t *)lhs;
    bool view = is_view(self);
    switch (op) {
        case QN_BINARY_OP_ADD: {
            qn_buffer_info_t info;
            if (view || !get_byte_buffer(rhs, &info)) {
                return QN_OBJ_NULL;
            }
            char code = code_of(self);
            size_t size = item_size_of(code);
            if (info.len % size != 0) {
                raise_not_multiple();
            }
            size_t rhs_n = info.len / size;
            if (rhs_n > SIZE_MAX - self->len) {
                m_malloc_fail(SIZE_MAX);
            }
            qn_obj_array_t *result = qn_obj_array_new(self->base.type, code, self->len + rhs_n);
            if (self->len != 0) {
                memcpy(result->items, self->items, self->len * size);
            }
            if (info.len != 0) {
                memcpy((uint8_t *)result->items + self->len * size, info.buf, info.len);
            }
            return (qn_obj_t)result;
        }
        case QN_BINARY_OP_INPLACE_ADD:
            if (view) {
                return QN_OBJ_NULL;
            }
            array_extend(lhs, rhs);
            return lhs;
        case QN_BINARY_OP_MULTIPLY:
        case QN_BINARY_OP_REVERSE_MULTIPLY:
        case QN_BINARY_OP_INPLACE_MULTIPLY:
            if (view) {
                return QN_OBJ_NULL;
            }
            return repeat(self, rhs, op == QN_BINARY_OP_INPLACE_MULTIPLY);
        case QN_BINARY_OP_CONTAINS: {
            if (qn_obj_is_int(rhs) || qn_obj_is_bool(rhs)) {
                qn_raise_msg(&qn_type_NotImplementedError, nullptr);
            }
            qn_buffer_info_t info;
            if (self->base.type != &qn_type_bytearray || !get_byte_buffer(rhs, &info)) {
                return qn_const_false;
            }
            const uint8_t *found = qn_find_subbytes(self->len ? (const uint8_t *)self->items : (const uint8_t *)"",
                                                    self->len, info.len ? (const uint8_t *)info.buf : (const uint8_t *)"",
                                                    info.len, 1);
            return qn_obj_new_bool(found != nullptr);
        }
        case QN_BINARY_OP_EQUAL:
        case QN_BINARY_OP_LESS:
        case QN_BINARY_OP_LESS_EQUAL:
        case QN_BINARY_OP_MORE:
        case QN_BINARY_OP_MORE_EQUAL:
            return compare(op, self, rhs);
        default:
            return QN_OBJ_NULL;
    }
}

// The bytes a slice store copies from, and their element count.
static const uint8_t *slice_source(const qn_obj_array_t *self, qn_obj_t value, size_t *n) {
    size_t size = item_size_of(code_of(self));
    if (qn_obj_is_type(value, &qn_type_array) || qn_obj_is_type(value, &qn_type_bytearray)
        || qn_obj_is_type(value, &qn_type_memoryview)) {
        const qn_obj_array_t *src = (const qn_obj_array_t *)value;
        if (item_size_of(code_of(src)) != size) {
            qn_raise_ValueError(QN_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        *n = src->len;
        return data_of(src);
    }
    if (size == 1 && qn_obj_is_type(value, &qn_type_bytes)) {
        size_t len;
        const uint8_t *data = (const uint8_t *)qn_obj_str_get_data(value, &len);
        *n = len;
        return data;
    }
    qn_raise_NotImplementedError(QN_ERROR_TEXT("array/bytes required on right side"));
}

static qn_obj_t store_slice(qn_obj_array_t *self, size_t start, size_t stop, qn_obj_t value) {
    size_t size = item_size_of(code_of(self));
    size_t src_n;
    const uint8_t *src = slice_source(self, value, &src_n);
    size_t slice_n = stop - start;
    if (is_view(self)) {
        if (!(self->typecode & QN_MEMORYVIEW_WRITABLE)) {
            return QN_OBJ_NULL;
        }
        if (src_n != slice_n) {
            qn_raise_ValueError(QN_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        if (src_n != 0) {
            memmove(data_of(self) + start * size, src, src_n * size);
        }
        return qn_const_none;
    }
    if (src_n > slice_n) {
        size_t grow = src_n - slice_n;
        // The source may lie in this block, where moving the tail would
        // overwrite it; a copy keeps it intact.
        const uint8_t *items = (const uint8_t *)self->items;
        if (self->free >= grow && src >= items && src < items + (self->len + self->free) * size) {
            uint8_t *copy = (uint8_t *)m_malloc_without_collect(src_n * size);
            memcpy(copy, src, src_n * size);
            src = copy;
        }
        size_t tail = self->len - stop;
        lengthen(self, grow);
        uint8_t *dest = (uint8_t *)self->items;
        memmove(dest + (stop + grow) * size, dest + stop * size, tail * size);
    } else if (src_n < slice_n) {
        // Copy first: the source may be the part about to move.
        if (src_n != 0) {
            memmove((uint8_t *)self->items + start * size, src, src_n * size);
        }
        drop(self, start + src_n, slice_n - src_n, size);
        return qn_const_none;
    }
    if (src_n != 0) {
        memmove((uint8_t *)self->items + start * size, src, src_n * size);
    }
    return qn_const_none;
}

static qn_obj_t load_slice(qn_obj_array_t *self, size_t start, size_t stop) {
    char code = code_of(self);
    size_t n = stop - start;
    if (is_view(self)) {
        size_t offset = self->free + start;
        if (offset > QN_ARRAY_FREE_MAX) {
            qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("memoryview offset too large"));
        }
        qn_obj_array_t *view = qn_obj_malloc(qn_obj_array_t, &qn_type_memoryview);
        *view = *self;
        view->free = offset;
        view->len = n;
        return (qn_obj_t)view;
    }
    qn_obj_array_t *result = qn_obj_array_new(self->base.type, code, n);
    if (n != 0) {
        size_t size = item_size_of(code);
        memcpy(result->items, (const uint8_t *)self->items + start * size, n * size);
    }
    return (qn_obj_t)result;
}

static qn_obj_t array_subscr(qn_obj_t o, qn_obj_t index, qn_obj_t value) {
    qn_obj_array_t *self = (qn_obj_array_t *)o;
    if (value == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    if (qn_obj_is_type(index, &qn_type_slice)) {
        qn_bound_slice_t slice;
        qn_obj_slice_indices(index, (qn_int_t)self->len, &slice);
        if (slice.step != 1) {
            qn_raise_NotImplementedError(QN_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        size_t start = (size_t)slice.start;
        size_t stop = slice.stop < slice.start ? start : (size_t)slice.stop;
        if (value == QN_OBJ_SENTINEL) {
            return load_slice(self, start, stop);
        }
        return store_slice(self, start, stop, value);
    }
    if (value != QN_OBJ_SENTINEL && is_view(self) && !(self->typecode & QN_MEMORYVIEW_WRITABLE)) {
        return QN_OBJ_NULL;
    }
    size_t i = qn_get_index(self->base.type, self->len, index, false);
    if (is_view(self)) {
        i += self->free;
    }
    if (value == QN_OBJ_SENTINEL) {
        return qn_binary_get_val_array(code_of(self), self->items, i);
    }
    qn_binary_set_val_array(code_of(self), self->items, i, value);
    return qn_const_none;
}

static int array_get_buffer(qn_obj_t o, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    const qn_obj_array_t *self = (const qn_obj_array_t *)o;
    if (is_view(self) && (flags & QN_BUFFER_WRITE) && !(self->typecode & QN_MEMORYVIEW_WRITABLE)) {
        return 1;
    }
    char code = code_of(self);
    bufinfo->buf = self->len ? data_of(self) : (self->items ? self->items : (void *)"");
    bufinfo->len = self->len * item_size_of(code);
    bufinfo->typecode = code;
    return 0;
}

// Iterators read the live length, so an array that changes while it is
// iterated is never read beyond its end.
struct array_it_t {
    qn_obj_base_t base;
    qn_fun_1_t iternext;
    qn_obj_t array;
    size_t cur;
};

static qn_obj_t array_it_iternext(qn_obj_t o) {
    array_it_t *it = (array_it_t *)o;
    const qn_obj_array_t *self = (const qn_obj_array_t *)it->array;
    if (it->cur >= self->len) {
        return QN_OBJ_NULL;
    }
    size_t i = it->cur++;
    if (is_view(self)) {
        i += self->free;
    }
    return qn_binary_get_val_array(code_of(self), self->items, i);
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_array_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, array_it_iternext);

static qn_obj_t array_getiter(qn_obj_t o, qn_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(array_it_t) <= sizeof(qn_obj_iter_buf_t));
    array_it_t *it = iter_buf != nullptr ? (array_it_t *)iter_buf : qn_obj_malloc(array_it_t, &qn_type_array_it);
    it->base.type = &qn_type_array_it;
    it->iternext = array_it_iternext;
    it->array = o;
    it->cur = 0;
    return (qn_obj_t)it;
}

static qn_obj_t array_append(qn_obj_t self_in, qn_obj_t item) {
    append_value(array_or_bytearray_self(self_in), item);
    return qn_const_none;
}

static qn_obj_t array_extend(qn_obj_t self_in, qn_obj_t arg) {
    qn_obj_array_t *self = array_or_bytearray_self(self_in);
    qn_buffer_info_t info;
    if (get_byte_buffer(arg, &info)) {
        extend_from_buffer(self, &info);
    } else {
        extend_from_iterable(self, arg);
    }
    return qn_const_none;
}

// A view of the same bytes with another element code; the byte offset must
// stay a whole number of the new elements.
static qn_obj_t memoryview_cast(qn_obj_t self_in, qn_obj_t code_in) {
    const qn_obj_array_t *self = self_of(self_in, &qn_type_memoryview);
    char code = typecode_arg(code_in);
    size_t old_size = item_size_of(code_of(self));
    size_t new_size = item_size_of(code);
    size_t byte_len = self->len * old_size;
    size_t byte_offset = self->free * old_size;
    if (byte_len % new_size != 0) {
        qn_raise_TypeError(QN_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    if (byte_offset % new_size != 0) {
        qn_raise_TypeError(QN_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    if (byte_offset / new_size > QN_ARRAY_FREE_MAX) {
        qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("memoryview offset too large"));
    }
    qn_obj_array_t *view = qn_obj_malloc(qn_obj_array_t, &qn_type_memoryview);
    view->typecode = (uint8_t)code | (self->typecode & QN_MEMORYVIEW_WRITABLE);
    view->free = byte_offset / new_size;
    view->len = byte_len / new_size;
    view->items = self->items;
    return (qn_obj_t)view;
}

static QN_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

static const qn_map_elem_t array_locals_dict_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_append), &qn_array_append_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_extend), &qn_array_extend_obj),
};
static QN_DEFINE_CONST_DICT(array_locals_dict, array_locals_dict_table);

static const qn_map_elem_t memoryview_locals_dict_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_cast), &memoryview_cast_obj),
};
static QN_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

QN_DEFINE_CONST_FUN_OBJ_2(qn_array_append_obj, array_append);
QN_DEFINE_CONST_FUN_OBJ_2(qn_array_extend_obj, array_extend);

qn_obj_array_t *qn_obj_array_new(const qn_obj_type_t *type, char typecode, size_t n) {
    size_t bytes = bytes_for(n, item_size_of(typecode & ~QN_MEMORYVIEW_WRITABLE));
    qn_obj_array_t *self = qn_obj_malloc(qn_obj_array_t, type);
    self->typecode = (uint8_t)typecode;
    self->free = 0;
    self->len = n;
    self->items = m_malloc_without_collect(bytes);
    return self;
}

qn_obj_t qn_obj_new_bytearray(size_t n, const void *items) {
    qn_obj_array_t *self = qn_obj_array_new(&qn_type_bytearray, QN_BYTEARRAY_TYPECODE, n);
    if (n != 0 && items != nullptr) {
        memcpy(self->items, items, n);
    }
    return (qn_obj_t)self;
}

qn_obj_t qn_obj_new_memoryview(char typecode, size_t n, void *items) {
    item_size_of(typecode);
    qn_obj_array_t *self = qn_obj_malloc(qn_obj_array_t, &qn_type_memoryview);
    self->typecode = (uint8_t)typecode;
    self->free = 0;
    self->len = n;
    self->items = items;
    return (qn_obj_t)self;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_bytearray, QN_QSTR_bytearray, QN_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, bytearray_make_new,
    print, array_print,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    iter, array_getiter,
    buffer, array_get_buffer,
    locals_dict, &qn_bytearray_locals_dict);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_array, QN_QSTR_array, QN_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, array_make_new,
    print, array_print,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    iter, array_getiter,
    buffer, array_get_buffer,
    locals_dict, &array_locals_dict);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_memoryview, QN_QSTR_memoryview, QN_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, memoryview_make_new,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    iter, array_getiter,
    buffer, array_get_buffer,
    locals_dict, &memoryview_locals_dict);
