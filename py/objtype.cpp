// The types `type` and `object`.
#include "py/obj.h"
#include "py/objtype.h"
#include "py/print.h"

static void type_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<class '%q'>", (qstr)((const qn_obj_type_t *)self_in)->name);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_type, QN_QSTR_type, QN_TYPE_FLAG_NONE,
    print, type_print);

static void object_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<%s object at %p>", qn_obj_get_type_str(self_in), (void *)self_in);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_object, QN_QSTR_object, QN_TYPE_FLAG_NONE,
    print, object_print);

qn_obj_t qn_obj_cast_to_native_base(qn_obj_t o, const qn_obj_type_t *native_type) {
    return qn_obj_is_type(o, native_type) ? o : QN_OBJ_NULL;
}
