// Module objects, the built-in module tables, import and the built-ins that
// compile and run text.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

struct qn_obj_module_t {
    qn_obj_base_t base;
    qn_obj_dict_t *globals;
};

extern const qn_obj_type_t qn_type_module;

// Built-in modules are constant objects over read-only maps.
#define QN_DEFINE_CONST_MODULE(module_name, globals_dict) \
    extern const qn_obj_module_t module_name; \
    const qn_obj_module_t module_name = {{&qn_type_module}, (qn_obj_dict_t *)&globals_dict}

// Puts a module into the built-in module table (or, _EXTENSIBLE_, into the
// table of modules a file of the same name replaces).  The build collects
// these lines from every source of the firmware and writes both tables, so
// that a module in any layer joins them without the core naming it.  A
// dotted name writes its dot as _dot_.
#define QN_REGISTER_MODULE(name, module_object) extern const qn_obj_module_t module_object
#define QN_REGISTER_EXTENSIBLE_MODULE(name, module_object) extern const qn_obj_module_t module_object

extern const qn_obj_module_t qn_module_builtins;
extern const qn_obj_dict_t qn_module_builtins_globals;

// The two built-in module tables: modules no file can shadow, and modules a
// file of the same name on the search path replaces.
// The two tables, written by the build from the QN_REGISTER_ lines.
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

// The sys module's own attribute handler, for what its read-only table
// cannot hold (computed attributes on load, sys.path on store).  dest
// follows the attribute protocol; leaving it untouched means "not handled".
// The sys module defines it; until it is linked in, nothing is handled.
void qn_module_sys_attr(qstr attr, qn_obj_t *dest);

// The index of sys.path in the VM state's sys_mutable words.
#define QN_SYS_MUTABLE_PATH (0)

// A code object: what compile() returns, holding the module function.
struct qn_obj_code_t {
    qn_obj_base_t base;
    qn_obj_t module_fun;
};
extern const qn_obj_type_t qn_type_code;

extern const qn_obj_fun_builtin_var_t qn_builtin___import___obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_compile_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_eval_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_exec_obj;
