// DEFLATE decompression.
#pragma once

#include "py/obj.h"

// Inflates len bytes at data into a new bytearray.  wbits below 0 reads raw
// DEFLATE, 0 to 15 a zlib stream, 16 or more a gzip stream.  A decoder
// failure raises ValueError with the decoder's status.
qn_obj_t common_hal_zlib_decompress(const uint8_t *data, size_t len, qn_int_t wbits);
