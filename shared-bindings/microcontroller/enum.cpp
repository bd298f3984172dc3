/*
 * Shared code of the constant enumeration objects: printing, checked reading of a member's value,
 * and the way back from value to member.
 */
#include "shared-bindings/microcontroller/enum.h"

#include "py/print.h"
#include "py/runtime.h"

void hw_enum_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    (void)kind;
    const hw_enum_obj_t *self = (const hw_enum_obj_t *)self_in;
    qn_printf(print, "%q.%q.%q", (qstr)self->module_name, (qstr)self->class_name, (qstr)self->member_name);
}

int hw_enum_value(qn_obj_t obj, const qn_obj_type_t *type, qstr arg_name) {
    // Raises for a wrong type, so the cast below only sees real members.
    qn_arg_validate_type(obj, type, arg_name);
    return ((const hw_enum_obj_t *)obj)->value;
}

qn_obj_t hw_enum_member(const hw_enum_obj_t *const *members, int value) {
    // The table must end in nullptr; an unmatched value gives None.
    for (; *members != nullptr; members++) {
        if ((*members)->value == value) {
            return (qn_obj_t)*members;
        }
    }
    return qn_const_none;
}
