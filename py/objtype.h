// Classes, instances and the class-related built-in types.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// An instance of a user class: its own attributes, then one word per
// native base (0 or 1): the native sub-object, or the native-base
// initialiser placeholder until that is built.
struct qn_obj_instance_t {
    qn_obj_base_t base;
    qn_map_t members;
    qn_obj_t subobj[];
};

extern const qn_obj_type_t qn_type_property;
extern const qn_obj_type_t qn_type_staticmethod;
extern const qn_obj_type_t qn_type_classmethod;
extern const qn_obj_type_t qn_type_super;

// staticmethod and classmethod objects: the header and the wrapped function.
struct qn_obj_static_class_method_t {
    qn_obj_base_t base;
    qn_obj_t fun;
};

// o itself when its type is native_type, the native sub-object when o is an
// instance of a class derived from native_type, null otherwise.
qn_obj_t qn_obj_cast_to_native_base(qn_obj_t o, const qn_obj_type_t *native_type);
// Raises NotImplementedError while a subclass has not built its native base.
void qn_obj_assert_native_inited(qn_obj_t native_object);
bool qn_obj_instance_is_callable(qn_obj_t o);
// The argument-less super() method lookup: dest holds the class and self on
// entry and the method and self on return.
void qn_load_super_method(qstr attr, qn_obj_t *dest);

// The built-ins that belong with classes.
qn_obj_t qn_builtin___build_class__(size_t n_args, const qn_obj_t *args);
qn_obj_t qn_builtin_isinstance(qn_obj_t object, qn_obj_t classinfo);
qn_obj_t qn_builtin_issubclass(qn_obj_t object, qn_obj_t classinfo);
struct qn_obj_fun_builtin_var_t;
extern const qn_obj_fun_builtin_var_t qn_builtin___build_class___obj;
