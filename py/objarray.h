// The record shared by bytearray, array and memoryview.
#pragma once

#include "py/obj.h"

// The element code of a bytearray; it reads as unsigned bytes.
#define QN_BYTEARRAY_TYPECODE (1)

// For array and bytearray, free counts the spare element slots after len;
// for memoryview, bit 7 of the typecode marks the view writable and free
// holds the element offset of the view into items.
struct qn_obj_array_t {
    qn_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24;
    size_t len;
    void *items;
};
static_assert(sizeof(qn_obj_array_t) == 16);
