// The record shared by bytearray, array and memoryview.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objmodule.h"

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

// The bit of a memoryview's typecode byte that marks it writable.
#define QN_MEMORYVIEW_WRITABLE (0x80)
// The largest spare count or view offset the record holds.
#define QN_ARRAY_FREE_MAX ((size_t)0xFFFFFF)

extern const qn_obj_type_t qn_type_array;
extern const qn_obj_type_t qn_type_memoryview;
extern const qn_obj_module_t qn_module_array;

// bytearray's dictionary: its own append and extend, then the methods it
// shares with bytes (py/objstr.cpp).
extern const qn_obj_dict_t qn_bytearray_locals_dict;
extern const qn_obj_fun_builtin_fixed_t qn_array_append_obj;
extern const qn_obj_fun_builtin_fixed_t qn_array_extend_obj;

// A new array, bytearray (typecode QN_BYTEARRAY_TYPECODE) or memoryview of n
// zeroed elements.
qn_obj_array_t *qn_obj_array_new(const qn_obj_type_t *type, char typecode, size_t n);
qn_obj_t qn_obj_new_bytearray(size_t n, const void *items);
// A memoryview over n elements at items; items must start a heap block, lie
// outside the heap or be kept alive by the caller.
qn_obj_t qn_obj_new_memoryview(char typecode, size_t n, void *items);
