// Packed binary records described by format strings.
#pragma once

#include "py/obj.h"

// The size of the record fmt describes, alignment gaps included.
size_t common_hal_struct_calcsize(const char *fmt, size_t fmt_len);
// Writes the values into the record at dest, which has room for avail bytes.
void common_hal_struct_pack_into(const char *fmt, size_t fmt_len, uint8_t *dest, size_t avail, size_t n_values,
                                 const qn_obj_t *values);
// The values of the record at src as a tuple; with exact the record must
// be avail bytes long, otherwise it must fit in them.
qn_obj_t common_hal_struct_unpack_from(const char *fmt, size_t fmt_len, const uint8_t *src, size_t avail, bool exact);
