// The msgpack module: pack, unpack and ExtType.
#include "shared-bindings/msgpack/__init__.h"

#include "py/objmodule.h"
#include "py/print.h"
#include "py/runtime.h"

// A hook is None or a function (a plain or bound function object).
static qn_obj_t hook_arg(qn_obj_t arg, qn_rom_error_text_t message) {
    // Null is how the pack and unpack code is told that there is no hook, so None from a script is
    // turned into it here.
    if (arg == qn_const_none) {
        return QN_OBJ_NULL;
    }
    // Judged by the name of the argument's type and not by whether it can be called, so a class or
    // an instance with a call method is refused with the caller's message.
    qstr name = (qstr)qn_obj_get_type(arg)->name;
    if (name != QN_QSTR_function && name != QN_QSTR_bound_method) {
        qn_raise_ValueError(message);
    }
    return arg;
}

static qn_obj_t msgpack_pack(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    // These indexes must keep the order of the allowed table, since vals is filled in that order.
    enum { ARG_obj, ARG_stream, ARG_default };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_obj, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_stream, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_default, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_none}},
    };
    qn_arg_val_t vals[3];
    qn_arg_parse_all(n_args, args, kw_args, QN_ARRAY_SIZE(allowed), allowed, vals);
    // Checked before packing starts, so a bad hook raises with nothing yet written to the stream.
    qn_obj_t default_fun = hook_arg(vals[ARG_default].u_obj, QN_ERROR_TEXT("default is not a function"));
    common_hal_msgpack_pack(vals[ARG_obj].u_obj, vals[ARG_stream].u_obj, default_fun);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 2, msgpack_pack);

static qn_obj_t msgpack_unpack(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    // As in msgpack_pack, the order must match the table below. Only stream may be given by
    // position; ext_hook and use_list need their keywords, and use_list is true when left out.
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_stream, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_ext_hook, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_use_list, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = true}},
    };
    qn_arg_val_t vals[3];
    qn_arg_parse_all(n_args, args, kw_args, QN_ARRAY_SIZE(allowed), allowed, vals);
    qn_obj_t ext_hook = hook_arg(vals[ARG_ext_hook].u_obj, QN_ERROR_TEXT("ext_hook is not a function"));
    return common_hal_msgpack_unpack(vals[ARG_stream].u_obj, ext_hook, vals[ARG_use_list].u_bool);
}
static QN_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 1, msgpack_unpack);

static qn_obj_t exttype_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    // Exactly two positional arguments, code and data, and no keywords.
    qn_arg_check_num(n_args, n_kw, 2, 2, false);
    // The range is enforced here because mod_msgpack_exttype_new stores what it is given. Unpacked
    // values may carry negative codes, which a script cannot pass to the constructor.
    qn_int_t code = qn_arg_validate_int_range(qn_obj_get_int(args[0]), 0, 127, QN_QSTR_code);
    return mod_msgpack_exttype_new((int32_t)code, args[1]);
}

static void exttype_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    const mod_msgpack_extype_obj_t *self = (const mod_msgpack_extype_obj_t *)self_in;
    // The data is printed in its repr form: code 5 with None as data gives ExtType(code=5,
    // data=None).
    qn_printf(print, "ExtType(code=%d, data=", (int)self->code);
    qn_obj_print_helper(print, self->data, PRINT_REPR);
    qn_print_str(print, ")");
}

static qn_obj_t exttype_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    // Only equality with another ExtType is answered. Null tells the runtime that this type does
    // not handle the operation, which is different from returning False.
    if (op != QN_BINARY_OP_EQUAL || !qn_obj_is_type(rhs, &mod_msgpack_exttype_type)) {
        return QN_OBJ_NULL;
    }
    const mod_msgpack_extype_obj_t *a = (const mod_msgpack_extype_obj_t *)lhs;
    const mod_msgpack_extype_obj_t *b = (const mod_msgpack_extype_obj_t *)rhs;
    // The codes are compared first, so differing codes settle the answer without comparing the
    // data objects.
    return qn_obj_new_bool(a->code == b->code && qn_obj_equal(a->data, b->data));
}

static void exttype_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    mod_msgpack_extype_obj_t *self = (mod_msgpack_extype_obj_t *)self_in;
    // Leaving dest untouched reports that the attribute is not handled here.
    if (attr != QN_QSTR_code && attr != QN_QSTR_data) {
        return;
    }
    // A null dest[0] on entry means a load, and the result goes back in the same slot.
    if (dest[0] == QN_OBJ_NULL) {
        dest[0] = attr == QN_QSTR_code ? qn_obj_new_small_int(self->code) : self->data;
        return;
    }
    // Otherwise dest[1] holds the value to store, and null there means a delete, which is left
    // unhandled.
    if (dest[1] == QN_OBJ_NULL) {
        return;
    }
    if (attr == QN_QSTR_code) {
        qn_int_t code = qn_obj_get_int(dest[1]);
        // Tested before the assignment, so a refused code leaves the object as it was.
        if (code < 0 || code > 127) {
            qn_raise_AttributeError(QN_ERROR_TEXT("code outside range 0~127"));
        }
        self->code = (int32_t)code;
    } else {
        self->data = dest[1];
    }
    // Clearing dest[0] reports that the store was done; without it the caller would take the
    // attribute as not writable.
    dest[0] = QN_OBJ_NULL;
}

static const qn_map_elem_t msgpack_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_msgpack)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ExtType), &mod_msgpack_exttype_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pack), &msgpack_pack_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_unpack), &msgpack_unpack_obj),
};
static QN_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);

QN_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, QN_QSTR_ExtType, QN_TYPE_FLAG_NONE,
    make_new, exttype_make_new, print, exttype_print, binary_op, exttype_binary_op, attr, exttype_attr);

// Checks neither argument; the constructor above does its own range check before calling.
qn_obj_t mod_msgpack_exttype_new(int32_t code, qn_obj_t data) {
    mod_msgpack_extype_obj_t *self = qn_obj_malloc(mod_msgpack_extype_obj_t, &mod_msgpack_exttype_type);
    self->code = code;
    self->data = data;
    return (qn_obj_t)self;
}

QN_DEFINE_CONST_MODULE(qn_module_msgpack, msgpack_module_globals);
QN_REGISTER_MODULE(QN_QSTR_msgpack, qn_module_msgpack);
