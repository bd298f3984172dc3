// Single binary values in native, little-endian or big-endian layout.
#include "py/binary.h"

#include <cstring>

#include "py/objint.h"
#include "py/runtime.h"

// One entry per element code: its size, which is also its native alignment.
struct code_size_t {
    char code;
    uint8_t size;
};

static const code_size_t code_sizes[] = {
    {'b', 1}, {'B', 1}, {'h', 2}, {'H', 2}, {'e', 2}, {'i', 4}, {'I', 4},
    {'l', 4}, {'L', 4}, {'f', 4}, {'q', 8}, {'Q', 8}, {'d', 8},
};

static bool code_is_signed(char code) {
    return code > 'Z';
}

static bool order_is_big(char order) {
    return order == '>' || order == '!';
}

// Moves *p up to a multiple of align from base in native order.
template <typename P>
P align_in(char order, char code, P base, P p, size_t *size) {
    // Also returns the element size through size, so callers get position and width from one
    // lookup. Raises ValueError for a bad code before the pointer is touched.
    size_t align;
    *size = qn_binary_get_size(order, code, &align);
    if (order == '@') {
        // Alignment counts from base, not from the machine address. With align 4 an offset of 5
        // becomes (5 + 3) / 4 * 4 = 8, and an offset of 8 stays 8.
        size_t at = (size_t)(p - base);
        p = base + (at + align - 1) / align * align;
    }
    return p;
}

// Whether a long int fits size bytes of the given signedness.
static bool mpz_fits(const mpz_t *z, size_t size, bool is_signed) {
    if (mpz_is_zero(z)) {
        return true;
    }
    if (mpz_is_neg(z) && !is_signed) {
        return false;
    }
    size_t bits = mpz_bit_length(z);
    size_t avail = 8 * size - (is_signed ? 1 : 0);
    // -2^(avail) also fits a signed field.
    return bits <= avail || (mpz_is_neg(z) && bits == avail + 1 && mpz_is_pow2(z));
}

QN_NORETURN static void raise_does_not_fit(size_t size) {
    qn_raise_OverflowError_varg(QN_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
}

static void set_int_value(char code, size_t size, bool big_endian, qn_obj_t value, uint8_t *p) {
    bool is_signed = code_is_signed(code);
    if (qn_obj_is_long_int(value)) {
        const mpz_t *z = &((const qn_obj_int_t *)value)->mpz;
        if (!mpz_fits(z, size, is_signed)) {
            raise_does_not_fit(size);
        }
        mpz_as_bytes(z, big_endian, size, p);
        return;
    }
    qn_int_t v = qn_obj_get_int(value);
    if (size < 4) {
        qn_int_t lo = is_signed ? -((qn_int_t)1 << (8 * size - 1)) : 0;
        qn_int_t hi = is_signed ? ((qn_int_t)1 << (8 * size - 1)) - 1 : ((qn_int_t)1 << (8 * size)) - 1;
        if (v < lo || v > hi) {
            raise_does_not_fit(size);
        }
    } else if (v < 0 && !is_signed) {
        raise_does_not_fit(size);
    }
    if (size == 8) {
        // The upper half carries the sign.
        memset(p, v < 0 ? 0xFF : 0, 8);
        qn_binary_set_int(4, big_endian, big_endian ? p + 4 : p, (qn_uint_t)v);
        return;
    }
    qn_binary_set_int(size, big_endian, p, (qn_uint_t)v);
}

size_t qn_binary_get_size(char order, char code, size_t *palign) {
    size_t size = 0;
    // The bytearray code exists only in native order. With another order it falls through to the
    // table, is not found there and ends as a bad typecode.
    if (code == QN_BINARY_BYTEARRAY_CODE && order == '@') {
        size = 1;
    } else if (order != '=') {
        for (const code_size_t &entry : code_sizes) {
            if (entry.code == code) {
                size = entry.size;
                break;
            }
        }
    }
    // Zero serves as the not-found mark, since no table entry has that size.
    if (size == 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("bad typecode"));
    }
    if (palign != nullptr) {
        *palign = order == '@' ? size : 1;
    }
    return size;
}

long long qn_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    unsigned long long value = 0;
    for (size_t i = 0; i < size; ++i) {
        // Bytes are taken from the most significant down. Little-endian 34 12 (hex) reads src[1]
        // first, giving 0x12 and then 0x1234.
        value = (value << 8) | src[big_endian ? i : size - 1 - i];
    }
    // Fills the bits above the field when its top bit is set: the byte 0xFE becomes -2. Eight-byte
    // values already occupy the whole word, and shifting by 64 would be undefined.
    if (is_signed && size < 8 && (value >> (8 * size - 1)) != 0) {
        value |= ~0ULL << (8 * size);
    }
    return (long long)value;
}

void qn_binary_set_int(size_t size, bool big_endian, uint8_t *dest, qn_uint_t value) {
    for (size_t i = 0; i < size; ++i) {
        // Shifting by the full width of value or more is undefined, so bytes past it are written
        // as zero.
        uint8_t byte = i < sizeof(value) ? (uint8_t)(value >> (8 * i)) : 0;
        dest[big_endian ? size - 1 - i : i] = byte;
    }
}

uint16_t qn_binary_float_to_half(uint32_t bits) {
    uint16_t sign = (uint16_t)((bits >> 16) & 0x8000);
    int e = (int)((bits >> 23) & 0xFF);
    uint32_t m = bits & 0x7FFFFF;
    if (e == 255) {
        return (uint16_t)(sign | 0x7C00 | (m >> 13));
    }
    if (e == 0 && m == 0) {
        return sign;
    }
    uint32_t mant = m >> 13;
    // Bit 12 is the highest of the 13 dropped bits, so ties round away from zero. A carry out of
    // the mantissa moves to the exponent: 0x3FFFF000, just under 2.0, has mant 0x3FF, which wraps
    // to 0 with e going from 127 to 128, giving 0x4000.
    if (m & 0x1000) {
        ++mant;
        if (mant == 0x400) {
            mant = 0;
            ++e;
        }
    }
    // Changes the exponent bias from 127 to 15. This follows the rounding, so 65520.0 carries up
    // to he = 31 and becomes infinity.
    int he = e - 112;
    if (he > 30) {
        return (uint16_t)(sign | 0x7C00);
    }
    if (he >= 1) {
        return (uint16_t)(sign | (he << 10) | mant);
    }
    if (e < 101) {
        return sign;
    }
    // Below the normal range: the mantissa with its hidden bit, shifted down
    // and rounded by the last bit shifted out.
    uint32_t full = 0x400 | (m >> 13);
    int shift = 113 - e;
    uint32_t sub = full >> shift;
    if ((full >> (shift - 1)) & 1) {
        ++sub;
    }
    return (uint16_t)(sign | sub);
}

uint32_t qn_binary_half_to_float(uint16_t half) {
    uint32_t sign = (uint32_t)(half & 0x8000) << 16;
    uint32_t e = (half >> 10) & 0x1F;
    uint32_t m = half & 0x3FF;
    if (e == 31) {
        return sign | 0x7F800000 | (m << 13);
    }
    if (e == 0) {
        if (m == 0) {
            return sign;
        }
        // A subnormal half is normal in single precision, so the mantissa is shifted until its
        // hidden bit appears, lowering the exponent each time. For m = 1 that takes 10 shifts and
        // e ends at 103, which is 2^-24. The loop ends because m is not zero here.
        e = 113;
        while (!(m & 0x400)) {
            m <<= 1;
            --e;
        }
        return sign | (e << 23) | ((m & 0x3FF) << 13);
    }
    return sign | ((e + 112) << 23) | (m << 13);
}

qn_obj_t qn_binary_get_val(char order, char code, const uint8_t *base, const uint8_t **p) {
    size_t size;
    const uint8_t *at = align_in(order, code, base, *p, &size);
    *p = at + size;
    bool big_endian = order_is_big(order);
    switch (code) {
        case 'f':
            return qn_obj_new_float(qn_float_from_bits((uint32_t)qn_binary_get_int(4, false, big_endian, at)));
        case 'd': {
            unsigned long long u = (unsigned long long)qn_binary_get_int(8, false, big_endian, at);
            double d;
            // Copying the bytes reinterprets the bit pattern; a cast would convert the integer's
            // numeric value instead.
            memcpy(&d, &u, 8);
            return qn_obj_new_float((qn_float_t)d);
        }
        case 'e': {
            uint16_t half = (uint16_t)qn_binary_get_int(2, false, big_endian, at);
            return qn_obj_new_float(qn_float_from_bits(qn_binary_half_to_float(half)));
        }
        default:
            break;
    }
    bool is_signed = code != QN_BINARY_BYTEARRAY_CODE && code_is_signed(code);
    long long value = qn_binary_get_int(size, is_signed, big_endian, at);
    if (is_signed) {
        if (value >= QN_SMALL_INT_MIN && value <= QN_SMALL_INT_MAX) {
            return qn_obj_new_small_int((qn_int_t)value);
        }
        return qn_obj_new_int_from_ll(value);
    }
    // The value is compared as unsigned, so a 'Q' field of eight 0xFF bytes, which
    // qn_binary_get_int returns as -1, counts as 2^64 - 1 and takes the long path.
    if ((unsigned long long)value < (1ULL << 30)) {
        return qn_obj_new_small_int((qn_int_t)value);
    }
    return qn_obj_new_int_from_ull((unsigned long long)value);
}

// *p advances only after the value is stored, so a conversion or range error leaves the caller's
// position where it was.
void qn_binary_set_val(char order, char code, qn_obj_t value, uint8_t *base, uint8_t **p) {
    size_t size;
    uint8_t *at = align_in(order, code, base, *p, &size);
    bool big_endian = order_is_big(order);
    switch (code) {
        case 'f':
            qn_binary_set_int(4, big_endian, at, qn_float_bits(qn_obj_get_float(value)));
            break;
        case 'd': {
            double d = qn_obj_get_float(value);
            uint32_t halves[2];
            memcpy(halves, &d, 8);
            // The double goes out as two 4-byte words because qn_binary_set_int carries no more
            // than that. halves[0] is the low word on the little-endian target, so big-endian
            // output puts it second.
            qn_binary_set_int(4, big_endian, big_endian ? at + 4 : at, halves[0]);
            qn_binary_set_int(4, big_endian, big_endian ? at : at + 4, halves[1]);
            break;
        }
        case 'e':
            qn_binary_set_int(2, big_endian, at, qn_binary_float_to_half(qn_float_bits(qn_obj_get_float(value))));
            break;
        default:
            set_int_value(code == QN_BINARY_BYTEARRAY_CODE ? 'B' : code, size, big_endian, value, at);
            break;
    }
    *p = at + size;
}

qn_obj_t qn_binary_get_val_array(char code, const void *items, size_t index) {
    size_t size = qn_binary_get_size('@', code, nullptr);
    const uint8_t *base = (const uint8_t *)items;
    // A multiple of the element size is already aligned, so align_in leaves this position alone.
    // The index is not checked here; the caller must keep it within the array.
    const uint8_t *p = base + index * size;
    return qn_binary_get_val('@', code, base, &p);
}

void qn_binary_set_val_array(char code, void *items, size_t index, qn_obj_t value) {
    size_t size = qn_binary_get_size('@', code, nullptr);
    uint8_t *base = (uint8_t *)items;
    uint8_t *p = base + index * size;
    qn_binary_set_val('@', code, value, base, &p);
}
