// Classes, instances and the class-related built-in types.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"

// An instance of a user class: its own attributes, then one word per
// native base (0 or 1): the native sub-object, or the native-base
// initialiser placeholder until that is built.
struct qn_obj_instance_t {
    qn_obj_base_t base;
    qn_map_t members;
    qn_obj_t subobj[];
};

// True for an instance of a class whose attributes are the instance's own
// members first and then its class's, with no special accessors: the lookup
// caches take shortcuts only with such instances.
bool qn_obj_instance_is_plain(qn_obj_t o);

extern const qn_obj_type_t qn_type_property;
extern const qn_obj_type_t qn_type_staticmethod;
extern const qn_obj_type_t qn_type_classmethod;
extern const qn_obj_type_t qn_type_super;

// staticmethod and classmethod objects: the header and the wrapped function.
struct qn_obj_static_class_method_t {
    qn_obj_base_t base;
    qn_obj_t fun;
};

// A property: getter, setter and deleter, each None when absent.  Native
// types may define constant properties in their method tables; such a type
// needs QN_TYPE_FLAG_SPECIAL_ACCESSORS.
struct qn_obj_property_t {
    qn_obj_base_t base;
    qn_obj_t proxy[3];
};
#define QN_DEFINE_CONST_PROPERTY(obj_name, getter, setter, deleter) \
    const qn_obj_property_t obj_name = {{&qn_type_property}, {(qn_obj_t)(getter), (qn_obj_t)(setter), (qn_obj_t)(deleter)}}

// A request to look a name up along a class and its bases.  obj is the
// instance, or the class itself for a class-attribute lookup (is_type).
// slot_offset is a QN_SLOT_KIND_ value naming the type slot a native base
// may answer for instead (dest[0] is then QN_OBJ_SENTINEL), or 0.
struct class_lookup_data {
    qn_obj_t obj;
    qstr attr;
    uint8_t slot_offset;
    qn_obj_t *dest;
    bool is_type;
};
void qn_obj_class_lookup(class_lookup_data *lookup, const qn_obj_type_t *type);

// Creates a class: what type(name, bases, dict) does.
qn_obj_t qn_obj_new_type(qstr name, qn_obj_t bases_tuple, qn_obj_t locals_dict);
// A new instance of a user class with empty members; native_base receives
// the class's native base (null when it has none), whose sub-object word
// holds the initialiser placeholder.
qn_obj_t qn_obj_new_instance(const qn_obj_type_t *cls, const qn_obj_type_t **native_base);
// True for instances of user classes.
bool qn_obj_is_instance(qn_obj_t o);

// o itself when its type is native_type, the native sub-object when o is an
// instance of a class derived from native_type, null otherwise.  Raises
// NotImplementedError when the sub-object has not been built yet.
qn_obj_t qn_obj_cast_to_native_base(qn_obj_t o, const qn_obj_type_t *native_type);
// Raises NotImplementedError while a subclass has not built its native base.
void qn_obj_assert_native_inited(qn_obj_t native_object);
bool qn_obj_instance_is_callable(qn_obj_t o);
// The native exception record of an instance of a class derived from an
// exception type (built with no arguments if the instance has none yet), or
// null for anything else.
qn_obj_t qn_obj_instance_native_exception(qn_obj_t o);
// The argument-less super() method lookup: dest holds the class and self on
// entry and the method and self on return.
void qn_load_super_method(qstr attr, qn_obj_t *dest);

// The built-ins that belong with classes.
qn_obj_t qn_builtin___build_class__(size_t n_args, const qn_obj_t *args);
qn_obj_t qn_builtin_isinstance(qn_obj_t object, qn_obj_t classinfo);
qn_obj_t qn_builtin_issubclass(qn_obj_t object, qn_obj_t classinfo);
extern const qn_obj_fun_builtin_var_t qn_builtin___build_class___obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_isinstance_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_issubclass_obj;
