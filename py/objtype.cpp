// The types `type` and `object`.
#include "py/obj.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"

static void type_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<class '%q'>", (qstr)((const qn_obj_type_t *)self_in)->name);
}

static qn_obj_t type_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_type_t *self = (const qn_obj_type_t *)self_in;
    if (!QN_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't create '%q' instances"), (qstr)self->name);
    }
    return QN_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_type, QN_QSTR_type, QN_TYPE_FLAG_NONE,
    print, type_print,
    call, type_call);

static void object_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<%s object at %p>", qn_obj_get_type_str(self_in), (void *)self_in);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_object, QN_QSTR_object, QN_TYPE_FLAG_NONE,
    print, object_print);

qn_obj_t qn_obj_cast_to_native_base(qn_obj_t o, const qn_obj_type_t *native_type) {
    return qn_obj_is_type(o, native_type) ? o : QN_OBJ_NULL;
}
