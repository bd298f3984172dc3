// Module objects and the built-in module tables.
#pragma once

#include "py/map.h"
#include "py/obj.h"

struct qn_obj_module_t {
    qn_obj_base_t base;
    qn_obj_dict_t *globals;
};

extern const qn_obj_type_t qn_type_module;

// Built-in modules are constant objects over read-only maps.
#define QN_DEFINE_CONST_MODULE(module_name, globals_dict) \
    const qn_obj_module_t module_name = {{&qn_type_module}, (qn_obj_dict_t *)&globals_dict}

extern const qn_obj_module_t qn_module_builtins;
extern const qn_obj_dict_t qn_module_builtins_globals;

// The two built-in module tables: modules no file can shadow, and modules a
// file of the same name on the search path replaces.
extern const qn_map_t qn_builtin_module_map;
extern const qn_map_t qn_builtin_extensible_module_map;

// The module registered under name, or a new one registered with a globals
// dict holding __name__.
qn_obj_t qn_obj_new_module(qstr module_name);
// A built-in module from one of the tables (calling its __init__ on every
// hit), or null.
qn_obj_t qn_module_get_builtin(qstr module_name, bool extensible);
// Attribute function for built-in modules with settable attributes: a
// zero-terminated array of keys with a parallel array of values.
void qn_module_generic_attr(qstr attr, qn_obj_t *dest, const uint16_t *keys, qn_obj_t *values);
