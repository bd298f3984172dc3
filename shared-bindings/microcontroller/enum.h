// Enumerations of the hardware modules (digitalio.Direction,
// microcontroller.RunMode, ...): each member is a constant object that
// prints as "module.Class.MEMBER" and carries its value.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct hw_enum_obj_t {
    qn_obj_base_t base;
    int16_t value;
    uint16_t module_name;
    uint16_t class_name;
    uint16_t member_name;
};

void hw_enum_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind);

// A member of the enumeration, or the given fallback for None, with
// TypeError "%q must be of type %q, not %q" for anything else.
int hw_enum_value(qn_obj_t obj, const qn_obj_type_t *type, qstr arg_name);
// The member of the table whose value matches.
qn_obj_t hw_enum_member(const hw_enum_obj_t *const *members, int value);

// Names are given as QN_QSTR_ constants, written out so that the build
// finds them.
#define HW_ENUM_MEMBER(id, type, module_qstr, class_qstr, member_qstr, val) \
    const hw_enum_obj_t id = {{&type}, (int16_t)(val), module_qstr, class_qstr, member_qstr}
