// Module objects and the built-in module tables.
#include "py/objmodule.h"

#include "py/objcontainer.h"
#include "py/print.h"
#include "py/runtime.h"

static qn_obj_t module_lookup(const qn_obj_module_t *self, qstr name) {
    qn_map_elem_t *elem = qn_map_lookup(&self->globals->map, QN_OBJ_NEW_QSTR(name), QN_MAP_LOOKUP);
    return elem == nullptr ? QN_OBJ_NULL : elem->value;
}

static void module_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_obj_module_t *self = (qn_obj_module_t *)self_in;
    qn_obj_t name = module_lookup(self, QN_QSTR___name__);
    const char *name_text = name != QN_OBJ_NULL && qn_obj_is_str(name) ? qn_obj_str_get_str(name) : "";
    qn_obj_t file = module_lookup(self, QN_QSTR___file__);
    if (file != QN_OBJ_NULL && qn_obj_is_str(file)) {
        qn_printf(print, "<module '%s' from '%s'>", name_text, qn_obj_str_get_str(file));
    } else {
        qn_printf(print, "<module '%s'>", name_text);
    }
}

// Whether a module with a read-only table is the sys module; it is told by
// its name so that this file needs nothing of the sys module's.
static bool module_is_sys(const qn_obj_module_t *self) {
    return module_lookup(self, QN_QSTR___name__) == QN_OBJ_NEW_QSTR(QN_QSTR_sys);
}

static void module_attr_load(qn_obj_module_t *self, qstr attr, qn_obj_t *dest) {
    // What a program stored into builtins is found where it put it.
    qn_obj_dict_t *overrides = QN_STATE_VM(qn_module_builtins_override_dict);
    if (self == &qn_module_builtins && overrides != nullptr) {
        qn_map_elem_t *elem = qn_map_lookup(&overrides->map, QN_OBJ_NEW_QSTR(attr), QN_MAP_LOOKUP);
        if (elem != nullptr) {
            dest[0] = elem->value;
            return;
        }
    }
    qn_obj_t value = module_lookup(self, attr);
    if (value != QN_OBJ_NULL) {
        dest[0] = value;
        return;
    }
    if (attr == QN_QSTR___dict__) {
        dest[0] = (qn_obj_t)self->globals;
        return;
    }
    qn_obj_t getattr = module_lookup(self, QN_QSTR___getattr__);
    if (getattr != QN_OBJ_NULL) {
        dest[0] = qn_call_function_1(getattr, QN_OBJ_NEW_QSTR(attr));
        return;
    }
    if (self->globals->map.is_fixed && module_is_sys(self)) {
        qn_module_sys_attr(attr, dest);
    }
}

static void module_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    qn_obj_module_t *self = (qn_obj_module_t *)self_in;
    if (dest[0] == QN_OBJ_NULL) {
        module_attr_load(self, attr, dest);
        return;
    }
    qn_map_t *map = &self->globals->map;
    if (map->is_fixed) {
        if (self == &qn_module_builtins) {
            qn_obj_dict_t *overrides = QN_STATE_VM(qn_module_builtins_override_dict);
            if (overrides == nullptr) {
                if (dest[1] == QN_OBJ_NULL) {
                    return;
                }
                overrides = (qn_obj_dict_t *)qn_obj_new_dict(1);
                QN_STATE_VM(qn_module_builtins_override_dict) = overrides;
            }
            map = &overrides->map;
        } else {
            if (module_is_sys(self)) {
                qn_module_sys_attr(attr, dest);
            }
            return;
        }
    }
    if (dest[1] == QN_OBJ_NULL) {
        if (qn_map_lookup(map, QN_OBJ_NEW_QSTR(attr), QN_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
            return;
        }
    } else {
        qn_map_lookup(map, QN_OBJ_NEW_QSTR(attr), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    }
    dest[0] = QN_OBJ_NULL;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_module, QN_QSTR_module, QN_TYPE_FLAG_NONE,
    print, module_print,
    attr, module_attr);

// Until the sys module is linked in, it offers nothing beyond its table.
__attribute__((weak)) void qn_module_sys_attr(qstr attr, qn_obj_t *dest) {
}

qn_obj_t qn_obj_new_module(qstr module_name) {
    qn_map_t *loaded = &QN_STATE_VM(qn_loaded_modules_dict).map;
    qn_map_elem_t *elem = qn_map_lookup(loaded, QN_OBJ_NEW_QSTR(module_name), QN_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    // Registered only once complete, so a failed allocation leaves no entry.
    qn_obj_module_t *module = qn_obj_malloc(qn_obj_module_t, &qn_type_module);
    module->globals = nullptr;
    qn_obj_t globals = qn_obj_new_dict(1);
    module->globals = (qn_obj_dict_t *)globals;
    qn_obj_dict_store(globals, QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(module_name));
    qn_map_lookup(loaded, QN_OBJ_NEW_QSTR(module_name), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = (qn_obj_t)module;
    return (qn_obj_t)module;
}

void qn_module_generic_attr(qstr attr, qn_obj_t *dest, const uint16_t *keys, qn_obj_t *values) {
    for (size_t i = 0; keys[i] != 0; ++i) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == QN_OBJ_NULL) {
            dest[0] = values[i];
        } else if (dest[1] != QN_OBJ_NULL) {
            values[i] = dest[1];
            dest[0] = QN_OBJ_NULL;
        }
        return;
    }
}

// The main program's module: its globals are the interpreter's main dict.
QN_REGISTER_MODULE(QN_QSTR___main__, qn_module___main__);
const qn_obj_module_t qn_module___main__ = {{&qn_type_module}, &qn_state_ctx.vm.dict_main};

static const qn_map_elem_t future_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR___future__)),
};
static QN_DEFINE_CONST_DICT(future_globals, future_globals_table);
QN_DEFINE_CONST_MODULE(qn_module___future__, future_globals);
QN_REGISTER_MODULE(QN_QSTR___future__, qn_module___future__);

qn_obj_t qn_module_get_builtin(qstr module_name, bool extensible) {
    qn_map_t *table = (qn_map_t *)(extensible ? &qn_builtin_extensible_module_map : &qn_builtin_module_map);
    qn_map_elem_t *elem = qn_map_lookup(table, QN_OBJ_NEW_QSTR(module_name), QN_MAP_LOOKUP);
    if (elem == nullptr) {
        return QN_OBJ_NULL;
    }
    qn_obj_t module = elem->value;
    // __init__ runs on every lookup; such a module makes repeated calls harmless.
    qn_obj_t init = module_lookup((const qn_obj_module_t *)module, QN_QSTR___init__);
    if (init != QN_OBJ_NULL) {
        qn_call_function_0(init);
    }
    return module;
}
