// zlib.decompress over the zlib library.  The decoder's state lives on the
// collected heap through the library's allocation hooks, reachable from the
// stream record on this function's stack; it is released on every way out,
// error or not.  The output buffer doubles as it fills.
#include "shared-bindings/zlib/__init__.h"

#include <zlib.h>

#include "py/gc.h"
#include "py/objarray.h"
#include "py/runtime.h"

static voidpf heap_alloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    size_t bytes;
    if (__builtin_mul_overflow((size_t)items, (size_t)size, &bytes)) {
        return Z_NULL;
    }
    return m_malloc_maybe(bytes);
}

static void heap_free(voidpf opaque, voidpf address) {
    (void)opaque;
    m_free(address);
}

// The window-size argument of the decoder for a wbits value.
static int window_bits(qn_int_t wbits) {
    if (wbits < 0) {
        return wbits < -15 ? -15 : (int)wbits;
    }
    if (wbits < 16) {
        return (int)wbits;
    }
    int window = (int)(wbits & 15);
    return 16 + (window == 0 ? 15 : window);
}

QN_NORETURN static void raise_status(z_stream *zs, int status) {
    inflateEnd(zs);
    qn_raise_type_arg(&qn_type_ValueError, qn_obj_new_small_int(status));
}

qn_obj_t common_hal_zlib_decompress(const uint8_t *data, size_t len, qn_int_t wbits) {
    z_stream zs = {};
    zs.zalloc = heap_alloc;
    zs.zfree = heap_free;
    zs.next_in = (Bytef *)data;
    zs.avail_in = (uInt)len;
    int status = inflateInit2(&zs, window_bits(wbits));
    if (status != Z_OK) {
        qn_raise_type_arg(&qn_type_ValueError, qn_obj_new_small_int(status));
    }
    size_t alloc = (len + 15) & ~(size_t)15;
    if (alloc < 256) {
        alloc = 256;
    }
    uint8_t *out = (uint8_t *)m_malloc_maybe(alloc);
    if (out == nullptr) {
        raise_status(&zs, Z_MEM_ERROR);
    }
    zs.next_out = out;
    zs.avail_out = (uInt)alloc;
    for (;;) {
        status = inflate(&zs, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            break;
        }
        if (status == Z_NEED_DICT || (status < 0 && status != Z_BUF_ERROR)) {
            raise_status(&zs, status);
        }
        if (zs.avail_out != 0) {
            // Room left but no progress: the input ended inside the stream.
            raise_status(&zs, Z_BUF_ERROR);
        }
        size_t grown;
        if (alloc > (SIZE_MAX >> 1) || __builtin_mul_overflow(alloc, (size_t)2, &grown) || grown > UINT32_MAX) {
            raise_status(&zs, Z_MEM_ERROR);
        }
        uint8_t *bigger = (uint8_t *)m_realloc_maybe(out, grown, true);
        if (bigger == nullptr) {
            raise_status(&zs, Z_MEM_ERROR);
        }
        out = bigger;
        zs.next_out = out + alloc;
        zs.avail_out = (uInt)(grown - alloc);
        alloc = grown;
    }
    size_t produced = alloc - zs.avail_out;
    inflateEnd(&zs);
    uint8_t *fitted = (uint8_t *)m_realloc_maybe(out, produced == 0 ? 1 : produced, true);
    qn_obj_array_t *result = qn_obj_array_new(&qn_type_bytearray, QN_BYTEARRAY_TYPECODE, 0);
    result->items = fitted != nullptr ? fitted : out;
    result->len = produced;
    return (qn_obj_t)result;
}
