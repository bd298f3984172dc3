// Module objects and the built-in module tables.
#include "py/objmodule.h"

#include "py/objcontainer.h"
#include "py/print.h"
#include "py/runtime.h"

static void module_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_obj_module_t *self = (qn_obj_module_t *)self_in;
    qn_obj_t name = qn_obj_dict_get((qn_obj_t)self->globals, QN_OBJ_NEW_QSTR(QN_QSTR___name__));
    qn_printf(print, "<module '%s'>", name == QN_OBJ_NULL ? "" : qn_obj_str_get_str(name));
}

static void module_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    qn_obj_module_t *self = (qn_obj_module_t *)self_in;
    if (dest[0] == QN_OBJ_NULL) {
        qn_obj_t value = qn_obj_dict_get((qn_obj_t)self->globals, QN_OBJ_NEW_QSTR(attr));
        if (value != QN_OBJ_NULL) {
            dest[0] = value;
        }
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_module, QN_QSTR_module, QN_TYPE_FLAG_NONE,
    print, module_print,
    attr, module_attr);

static const qn_map_elem_t builtin_module_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_builtins), &qn_module_builtins),
};
QN_DEFINE_CONST_MAP(qn_builtin_module_map, builtin_module_table);

static const qn_map_elem_t builtin_extensible_module_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_builtins), &qn_module_builtins),
};
QN_DEFINE_CONST_MAP(qn_builtin_extensible_module_map, builtin_extensible_module_table);

qn_obj_t qn_module_get_builtin(qstr module_name, bool extensible) {
    qn_map_elem_t *elem = qn_map_lookup((qn_map_t *)(extensible ? &qn_builtin_extensible_module_map : &qn_builtin_module_map),
                                        QN_OBJ_NEW_QSTR(module_name), QN_MAP_LOOKUP);
    return elem == nullptr ? QN_OBJ_NULL : elem->value;
}
