// Reading and writing single binary values: the elements of array,
// bytearray and memoryview, and the fields of packed records.
//
// An order character selects the layout: '@' native (little-endian, each
// value aligned to its own size relative to the start of the buffer), '<'
// little-endian unaligned, '>' and '!' big-endian unaligned.  Element codes
// are the packed-record codes ("b", "B", "h", "H", "e", "i", "I", "l", "L",
// "f", "q", "Q", "d") and, in native order, the bytearray code 1.
#pragma once

#include "py/obj.h"

// The element code of a bytearray: native, 1 byte, unsigned.
#define QN_BINARY_BYTEARRAY_CODE (1)

// The size of one value of code; *palign (when not null) receives its
// alignment.  ValueError "bad typecode" for any other code.
size_t qn_binary_get_size(char order, char code, size_t *palign);

// Reads the value of code at *p (aligned relative to base in native order)
// and advances *p past it.
qn_obj_t qn_binary_get_val(char order, char code, const uint8_t *base, const uint8_t **p);
// Writes value as code at *p (aligned as for reading) and advances *p.
// OverflowError "value must fit in %d byte(s)" when an integer does not fit.
void qn_binary_set_val(char order, char code, qn_obj_t value, uint8_t *base, uint8_t **p);

// size bytes at src as an integer, sign-extended when is_signed.
long long qn_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
// Writes the low size bytes of value (at most 4 of them carry the value).
void qn_binary_set_int(size_t size, bool big_endian, uint8_t *dest, qn_uint_t value);

// Element index of an item array in native order.
qn_obj_t qn_binary_get_val_array(char code, const void *items, size_t index);
void qn_binary_set_val_array(char code, void *items, size_t index, qn_obj_t value);

// IEEE 754 half precision to and from single precision bits.
uint16_t qn_binary_float_to_half(uint32_t bits);
uint32_t qn_binary_half_to_float(uint16_t half);
