// The format walk behind struct: counts, sizes, alignment and the values.
// Native alignment is measured from the start of the record, so a record
// packed or read at any offset of a buffer occupies exactly its size.
#include "shared-bindings/struct/__init__.h"

#include <cstring>

#include "py/binary.h"
#include "py/objstr.h"
#include "py/runtime.h"

struct format_t {
    const char *p;
    const char *end;
    char order;
};

// One item of a format: its code and repetition count (the field length
// for 's').
struct item_t {
    char code;
    size_t count;
};

QN_NORETURN static void raise_too_long() {
    qn_raise_OverflowError_varg(QN_ERROR_TEXT("total struct size too long"));
}

static format_t format_start(const char *fmt, size_t len) {
    format_t f = {fmt, fmt + len, '@'};
    if (f.p < f.end && strchr("@<>!=", *f.p) != nullptr) {
        f.order = *f.p++;
    }
    return f;
}

// Reads the next item; false at the end of the format.  Counts are bounded
// so that no size computed from them wraps.
static bool next_item(format_t *f, item_t *item) {
    if (f->p >= f->end) {
        return false;
    }
    uint64_t count = 0;
    bool has_count = false;
    while (f->p < f->end && *f->p >= '0' && *f->p <= '9') {
        count = count * 10 + (uint64_t)(*f->p++ - '0');
        if (count > SIZE_MAX) {
            raise_too_long();
        }
        has_count = true;
    }
    if (f->p >= f->end) {
        qn_raise_ValueError(QN_ERROR_TEXT("bad typecode"));
    }
    item->code = *f->p++;
    item->count = has_count ? (size_t)count : 1;
    return true;
}

// The size of one value of code and its alignment; 's' and 'x' are bytes.
static size_t code_size(char order, char code, size_t *align) {
    if ((code == 's' || code == 'x') && order != '=') {
        *align = 1;
        return 1;
    }
    return qn_binary_get_size(order, code, align);
}

static size_t add_size(uint64_t size) {
    if (size > SIZE_MAX) {
        raise_too_long();
    }
    return (size_t)size;
}

// The record size, and (when n_items is not null) the number of values it
// holds.
static size_t record_size(const char *fmt, size_t fmt_len, size_t *n_items) {
    format_t f = format_start(fmt, fmt_len);
    item_t item;
    size_t size = 0;
    size_t items = 0;
    while (next_item(&f, &item)) {
        size_t align;
        size_t one = code_size(f.order, item.code, &align);
        if (item.count > 0) {
            size = add_size(((uint64_t)size + align - 1) / align * align);
        }
        size = add_size((uint64_t)size + (uint64_t)one * item.count);
        if (item.code == 's') {
            ++items;
        } else if (item.code != 'x') {
            items += item.count;
        }
    }
    if (n_items != nullptr) {
        *n_items = items;
    }
    return size;
}

size_t common_hal_struct_calcsize(const char *fmt, size_t fmt_len) {
    return record_size(fmt, fmt_len, nullptr);
}

void common_hal_struct_pack_into(const char *fmt, size_t fmt_len, uint8_t *dest, size_t avail, size_t n_values,
                                 const qn_obj_t *values) {
    size_t size = record_size(fmt, fmt_len, nullptr);
    if (size > avail) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("Buffer too small"));
    }
    // Alignment gaps read as zeros, as in a record made by pack.
    memset(dest, 0, size);
    format_t f = format_start(fmt, fmt_len);
    item_t item;
    uint8_t *p = dest;
    size_t i = 0;
    while (next_item(&f, &item)) {
        if (item.code == 's') {
            memset(p, 0, item.count);
            if (i < n_values) {
                qn_buffer_info_t info;
                qn_get_buffer_raise(values[i], &info, QN_BUFFER_READ);
                memcpy(p, info.buf, info.len < item.count ? info.len : item.count);
            }
            ++i;
            p += item.count;
            continue;
        }
        if (item.code == 'x') {
            memset(p, 0, item.count);
            p += item.count;
            continue;
        }
        for (size_t n = 0; n < item.count; ++n) {
            if (i < n_values) {
                qn_binary_set_val(f.order, item.code, values[i], dest, &p);
            } else {
                // Checks the code and keeps the walk aligned; the missing
                // value is reported below.
                size_t align;
                size_t one = code_size(f.order, item.code, &align);
                p = dest + ((size_t)(p - dest) + align - 1) / align * align + one;
            }
            ++i;
        }
    }
    if (i != n_values) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q length must be %d"), (qstr)QN_QSTR_values, (int)i);
    }
}

qn_obj_t common_hal_struct_unpack_from(const char *fmt, size_t fmt_len, const uint8_t *src, size_t avail, bool exact) {
    size_t n_items;
    size_t size = record_size(fmt, fmt_len, &n_items);
    if (exact && size != avail) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("buffer size must match format"));
    }
    if (size > avail) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("Buffer too small"));
    }
    qn_obj_tuple_t *tuple = (qn_obj_tuple_t *)qn_obj_new_tuple(n_items, nullptr);
    format_t f = format_start(fmt, fmt_len);
    item_t item;
    const uint8_t *p = src;
    size_t i = 0;
    while (next_item(&f, &item)) {
        if (item.code == 's') {
            tuple->items[i++] = qn_obj_new_bytes(p, item.count);
            p += item.count;
        } else if (item.code == 'x') {
            p += item.count;
        } else {
            for (size_t n = 0; n < item.count; ++n) {
                tuple->items[i++] = qn_binary_get_val(f.order, item.code, src, &p);
            }
        }
    }
    return (qn_obj_t)tuple;
}
