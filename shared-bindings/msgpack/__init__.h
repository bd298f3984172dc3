// MessagePack bytes to and from object trees.
#pragma once

#include "py/obj.h"

// An extension value: a code of 0..127 (any signed byte when unpacked) and
// an object offering a read buffer.
struct mod_msgpack_extype_obj_t {
    qn_obj_base_t base;
    int32_t code;
    qn_obj_t data;
};
extern const qn_obj_type_t mod_msgpack_exttype_type;
qn_obj_t mod_msgpack_exttype_new(int32_t code, qn_obj_t data);

// Writes obj to stream; default (or null) converts objects with no packing
// rule of their own.
void common_hal_msgpack_pack(qn_obj_t obj, qn_obj_t stream, qn_obj_t default_fun);
// Reads one value from stream; ext_hook (or null) converts extension values.
qn_obj_t common_hal_msgpack_unpack(qn_obj_t stream, qn_obj_t ext_hook, bool use_list);
