#include <cstring>

#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"

static void vstr_grow_to(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        qn_raise_msg(&qn_type_RuntimeError, nullptr);
    }
    vstr->buf = (char *)m_realloc(vstr->buf, new_alloc);
    vstr->alloc = new_alloc;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = (char *)m_malloc_without_collect(alloc);
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    // The extra byte leaves room for a terminator; a len of SIZE_MAX would wrap that sum to zero.
    // The len bytes are counted at once but left for the caller to fill.
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

void vstr_init_print(vstr_t *vstr, size_t alloc, qn_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

// Releases only the storage, and a fixed buffer's array stays with its owner; vstr_free also
// releases the vstr_t itself.
void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_free(vstr->buf);
        }
        m_free(vstr);
    }
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    if (size > SIZE_MAX - vstr->alloc) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t old_alloc = vstr->alloc;
    vstr_grow_to(vstr, old_alloc + size);
    // Points at the first byte of new capacity, which lies beyond len if the buffer was not full;
    // len is unchanged.
    return vstr->buf + old_alloc;
}

// Grows to ((len + size + 16) rounded down to a multiple of 8) + 8 bytes
// when len + size does not fit, but at least by half the current capacity:
// a fixed step would make long output built piecewise cost quadratic
// copying. A request whose new capacity would not fit the machine word
// fails as an allocation failure.
void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    if (vstr->len > SIZE_MAX - 24 || size > SIZE_MAX - 24 - vstr->len) {
        m_malloc_fail(SIZE_MAX);
    }
    if (vstr->len + size > vstr->alloc) {
        size_t new_alloc = ((vstr->len + size + 16) & ~(size_t)7) + 8;
        size_t half = vstr->alloc / 2;
        if (vstr->alloc <= SIZE_MAX - half && new_alloc < vstr->alloc + half) {
            new_alloc = vstr->alloc + half;
        }
        vstr_grow_to(vstr, new_alloc);
    }
}

void vstr_hint_size(vstr_t *vstr, size_t size) {
    vstr_ensure_extra(vstr, size);
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    // Room that is already there needs none of the checks.
    if (len <= vstr->alloc - vstr->len) {
        char *p = vstr->buf + vstr->len;
        vstr->len += len;
        return p;
    }
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    // The terminator is not counted in len, so the next append overwrites it.
    if (vstr->alloc == vstr->len) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t b) {
    *vstr_add_len(vstr, 1) = (char)b;
}

size_t utf8_encode(uint32_t c, uint8_t out[4]) {
    if (c < 0x80) {
        out[0] = (uint8_t)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (uint8_t)(0xC0 | (c >> 6));
        out[1] = (uint8_t)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        // For example, 0x20AC becomes E2 82 AC.
        out[0] = (uint8_t)(0xE0 | (c >> 12));
        out[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (uint8_t)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (uint8_t)(0xF0 | ((c >> 18) & 0x07));
    out[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (uint8_t)(0x80 | (c & 0x3F));
    return 4;
}

void vstr_add_char(vstr_t *vstr, uint32_t c) {
    uint8_t utf8[4];
    size_t n = utf8_encode(c, utf8);
    memcpy(vstr_add_len(vstr, n), utf8, n);
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    qn_copy_bytes(vstr_add_len(vstr, len), str, len);
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_add_len(vstr, 1);
    // len already includes the new byte, hence the minus 1: inserting at 1 in "abc" shifts two
    // bytes.
    memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, vstr->len - 1 - byte_pos);
    vstr->buf[byte_pos] = (char)b;
}

void vstr_ins_char(vstr_t *vstr, size_t byte_pos, uint32_t chr) {
    uint8_t utf8[4];
    size_t n = utf8_encode(chr, utf8);
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_add_len(vstr, n);
    memmove(vstr->buf + byte_pos + n, vstr->buf + byte_pos, vstr->len - n - byte_pos);
    memcpy(vstr->buf + byte_pos, utf8, n);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t len) {
    vstr->len = len > vstr->len ? 0 : vstr->len - len;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Comparing with the remaining length avoids overflow in byte_pos + bytes_to_cut.
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    qn_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    qn_vprintf(&print, fmt, ap);
    va_end(ap);
}
