// Types and classes: `type`, `object`, user classes and their instances,
// `super`, `property`, `staticmethod`, `classmethod`, and the subclass
// tests.
//
// A user class is a type object on the heap whose slots are the instance
// functions below.  Each of them implements a special method by looking its
// name up along the class's bases (depth first, left to right); a native
// base on the way may answer for the slot instead, and the operation is
// then done on the instance's native sub-object.
#include "py/objtype.h"

#include <cstddef>
#include <cstring>

#include "py/gc.h"
#include "py/lookupcache.h"
#include "py/objcontainer.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"

// The native-base initialiser: the placeholder in the sub-object word of an
// instance whose native base has not been built, and the method that
// super().__init__() resolves to when the next base is native.
static qn_obj_t native_base_init_wrapper(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args);
static QN_DEFINE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj, 1, native_base_init_wrapper);
// Compared by address only. It is also a real callable, so super_attr can hand out the same
// pointer as a bound __init__.
#define NATIVE_BASE_PLACEHOLDER ((qn_obj_t)&native_base_init_wrapper_obj)

static inline bool is_user_class(const qn_obj_type_t *type) {
    return (type->flags & QN_TYPE_FLAG_USER_CLASS) != 0;
}

// Type records travel as const because the native ones are constants. Casting that away is valid
// only for classes on the heap, so callers first check for a user class or for a namespace that is
// not fixed.
static inline qn_obj_type_t *writable_type(const qn_obj_type_t *type) {
    return const_cast<qn_obj_type_t *>(type);
}

// The bases named by a parent slot (*parent): one type or a tuple of types.
static void parent_bases(const void *const *parent, size_t *len, const qn_obj_t **items) {
    // A single base is presented as an array of one by pointing at the caller's own variable. That
    // is why parent is a pointer to the slot's value, and why items must not be used after that
    // variable is gone.
    if (((const qn_obj_base_t *)*parent)->type == &qn_type_tuple) {
        const qn_obj_tuple_t *tuple = (const qn_obj_tuple_t *)*parent;
        *len = tuple->len;
        *items = tuple->items;
    } else {
        *len = 1;
        *items = (const qn_obj_t *)parent;
    }
}

// The number of native bases along the hierarchy (object does not count);
// the last one found goes to native_base.
static size_t count_native_bases(const qn_obj_type_t *type, const qn_obj_type_t **native_base) {
    // native_base is left untouched when nothing is found, so callers set it to null beforehand if
    // they mean to test it.
    if (!QN_OBJ_TYPE_HAS_SLOT(type, parent)) {
        return 0;
    }
    // The function calls itself once per level of user classes, so a deep hierarchy could exhaust
    // the C stack.
    qn_cstack_check();
    const void *parent = QN_OBJ_TYPE_GET_SLOT(type, parent);
    size_t len;
    const qn_obj_t *items;
    parent_bases(&parent, &len, &items);
    size_t count = 0;
    for (size_t i = 0; i < len; ++i) {
        const qn_obj_type_t *base = (const qn_obj_type_t *)items[i];
        if (base == &qn_type_object) {
            continue;
        }
        if (is_user_class(base)) {
            count += count_native_bases(base, native_base);
        } else {
            *native_base = base;
            // A native base counts as one whatever it derives from itself, and the walk does not
            // go above it. One that is reached along two paths is counted twice.
            count += 1;
        }
    }
    return count;
}

// Maps the slot kind carried by a class lookup to a test on the type. A kind not listed answers
// false, so the search then goes on by name alone.
static bool type_has_slot_kind(const qn_obj_type_t *type, uint8_t kind) {
    switch (kind) {
        case QN_SLOT_KIND_make_new:
            return QN_OBJ_TYPE_HAS_SLOT(type, make_new);
        case QN_SLOT_KIND_print:
            return QN_OBJ_TYPE_HAS_SLOT(type, print);
        case QN_SLOT_KIND_call:
            return QN_OBJ_TYPE_HAS_SLOT(type, call);
        case QN_SLOT_KIND_unary_op:
            return QN_OBJ_TYPE_HAS_SLOT(type, unary_op);
        case QN_SLOT_KIND_binary_op:
            return QN_OBJ_TYPE_HAS_SLOT(type, binary_op);
        case QN_SLOT_KIND_subscr:
            return QN_OBJ_TYPE_HAS_SLOT(type, subscr);
        case QN_SLOT_KIND_iter:
            // A stream type serves as its own iterator, so it counts as iterable even when its
            // iter slot is empty.
            return QN_OBJ_TYPE_HAS_SLOT(type, iter) || (type->flags & QN_TYPE_FLAG_ITER_IS_STREAM);
        case QN_SLOT_KIND_buffer:
            return QN_OBJ_TYPE_HAS_SLOT(type, buffer);
        default:
            return false;
    }
}

// A new read-only dict holding a copy of map.
static qn_obj_t dict_fixed_copy(const qn_map_t *map) {
    qn_obj_dict_t *dict = qn_obj_malloc(qn_obj_dict_t, &qn_type_dict);
    // The header is copied whole and the table slot for slot, empty slots included, so the entries
    // keep their hash positions and the copied counts stay true. The values themselves are shared,
    // but later stores in the source do not show in the copy.
    dict->map = *map;
    dict->map.table = map->alloc == 0 ? nullptr : m_new(qn_map_elem_t, map->alloc);
    if (map->alloc != 0) {
        memcpy(dict->map.table, map->table, map->alloc * sizeof(qn_map_elem_t));
    }
    dict->map.is_fixed = 1;
    return (qn_obj_t)dict;
}

// Calls a method found by a lookup (dest[0] the function, dest[1] self or
// null) with n_args positional values and n_kw keyword pairs.
static qn_obj_t call_dest_n_kw(const qn_obj_t *dest, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    // A keyword takes two words, its name and its value. Two positional values and one keyword
    // make 4 words, and the function and self in front bring the block to 6.
    size_t n_words = n_args + 2 * n_kw;
    qn_obj_t *all = (qn_obj_t *)qn_pystack_alloc((2 + n_words) * sizeof(qn_obj_t));
    all[0] = dest[0];
    all[1] = dest[1];
    if (n_words != 0) {
        memcpy(all + 2, args, n_words * sizeof(qn_obj_t));
    }
    qn_obj_t result = qn_call_method_n_kw(n_args, n_kw, all);
    qn_pystack_free(all);
    return result;
}

// The same with at most two positional values.
static qn_obj_t call_dest(const qn_obj_t *dest, size_t n_args, qn_obj_t arg1, qn_obj_t arg2) {
    // n_args says how many of arg1 and arg2 count, so callers pass null for the ones they do not
    // use.
    qn_obj_t all[4] = {dest[0], dest[1], arg1, arg2};
    return qn_call_method_n_kw(n_args, 0, all);
}

static bool is_property(qn_obj_t o) {
    return qn_obj_is_type(o, &qn_type_property);
}

static qn_obj_t property_getter_call(qn_obj_t property, qn_obj_t self) {
    // proxy holds the getter, setter and deleter at 0, 1 and 2, with None in the place of a
    // function that was not given.
    qn_obj_t getter = ((const qn_obj_property_t *)property)->proxy[0];
    if (getter == qn_const_none) {
        qn_raise_AttributeError(QN_ERROR_TEXT("unreadable attribute"));
    }
    return qn_call_function_1(getter, self);
}

// A member that is not a bound method, passed through its __get__ when it
// has one.
static qn_obj_t apply_get(qn_obj_t member, qn_obj_t instance, qn_obj_t owner) {
    qn_obj_t get[2];
    qn_load_method_maybe(member, QN_QSTR___get__, get);
    if (get[0] == QN_OBJ_NULL) {
        return member;
    }
    return call_dest(get, 2, instance, owner);
}

// Whether a class entry makes instance attribute access go through the
// slower special-accessor path.
static bool needs_special_accessors(qn_obj_t key, qn_obj_t value) {
    // A class without the resulting flag skips all descriptor work on loads and stores. An entry
    // missed here would therefore be handed out raw, a property object for instance, with its
    // getter never called.
    if (key == QN_OBJ_NEW_QSTR(QN_QSTR___setattr__) || key == QN_OBJ_NEW_QSTR(QN_QSTR___delattr__)) {
        return true;
    }
    if (is_property(value)) {
        return true;
    }
    static const uint16_t accessor_names[] = {QN_QSTR___get__, QN_QSTR___set__, QN_QSTR___delete__};
    for (uint16_t name : accessor_names) {
        qn_obj_t dest[2];
        qn_load_method_protected(value, name, dest, true);
        if (dest[0] != QN_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

// Clears dest first, because a failed search leaves it alone. Afterwards dest[0] is null for no
// match, the sentinel when a native base fills the wanted slot, or the member found, with self in
// dest[1] if it was bound. A slot of 0 turns the native shortcut off, so that only names are
// matched.
static void instance_lookup(qn_obj_t self, qstr attr, uint8_t slot, qn_obj_t *dest) {
    dest[0] = QN_OBJ_NULL;
    dest[1] = QN_OBJ_NULL;
    class_lookup_data lookup = {self, attr, slot, dest, false};
    qn_obj_class_lookup(&lookup, qn_obj_get_type(self));
}

// The native sub-object of an instance whose native base answered a lookup.
static qn_obj_t native_subobj(qn_obj_t self_in) {
    qn_obj_t sub = ((qn_obj_instance_t *)self_in)->subobj[0];
    // Before the native part exists the word holds the placeholder function, which must not be
    // taken for an int, a list or whatever the base makes.
    qn_obj_assert_native_inited(sub);
    return sub;
}

bool qn_obj_is_instance(qn_obj_t o) {
    return qn_obj_is_obj(o) && o != QN_OBJ_NULL && is_user_class(((const qn_obj_base_t *)o)->type);
}

// Lookup along the class hierarchy.

void qn_obj_class_lookup(class_lookup_data *lookup, const qn_obj_type_t *type) {
    // Loops on the last base and recurses only for the earlier ones, so a long chain of single
    // bases uses no extra C stack. The first match wins: for D(B, C), where B and C both derive
    // from A, the order is D, B, A, C.
    for (;;) {
        // A native type that fills the wanted slot ends the search before its namespace is looked
        // at, and the caller then works on the sub-object. User classes are passed over because
        // their slots hold the instance functions of this file, which would only start the same
        // lookup again.
        if (lookup->slot_offset != 0 && !is_user_class(type) && type_has_slot_kind(type, lookup->slot_offset)) {
            lookup->dest[0] = QN_OBJ_SENTINEL;
            return;
        }
        if (QN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            qn_map_t *locals = (qn_map_t *)&QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
            qn_map_elem_t *elem = qn_map_lookup(locals, qn_obj_new_qstr(lookup->attr), QN_MAP_LOOKUP);
            if (elem != nullptr) {
                // For a lookup on a class, obj is the class the access began on. It is passed on
                // in place of the base where the entry was found, and there is no instance to
                // bind.
                if (lookup->is_type) {
                    qn_convert_member_lookup(QN_OBJ_NULL, (const qn_obj_type_t *)lookup->obj, elem->value,
                                             lookup->dest);
                } else if (is_property(elem->value)) {
                    // A property goes back uncalled and with dest[1] still null, so that a load, a
                    // store and a delete can each pick their own function from it.
                    lookup->dest[0] = elem->value;
                } else {
                    qn_convert_member_lookup(lookup->obj, type, elem->value, lookup->dest);
                }
                return;
            }
        }
        // After its namespace, a native base gets a second chance through the sub-object, which is
        // asked for the name directly; what it returns is bound to the sub-object and not to the
        // instance. While the placeholder is in place there is no object to ask.
        if (!lookup->is_type && type != &qn_type_object && !is_user_class(type) && qn_obj_is_instance(lookup->obj)) {
            qn_obj_t sub = ((qn_obj_instance_t *)lookup->obj)->subobj[0];
            if (sub != NATIVE_BASE_PLACEHOLDER) {
                qn_load_method_maybe(sub, lookup->attr, lookup->dest);
                if (lookup->dest[0] != QN_OBJ_NULL) {
                    return;
                }
            }
        }
        if (!QN_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return;
        }
        const void *parent = QN_OBJ_TYPE_GET_SLOT(type, parent);
        if (((const qn_obj_base_t *)parent)->type == &qn_type_tuple) {
            size_t len;
            const qn_obj_t *items;
            parent_bases(&parent, &len, &items);
            qn_cstack_check();
            // The last base is left for the next round of the loop, so the recursion covers just
            // the ones before it.
            for (size_t i = 0; i + 1 < len; ++i) {
                if (items[i] == (qn_obj_t)&qn_type_object) {
                    continue;
                }
                qn_obj_class_lookup(lookup, (const qn_obj_type_t *)items[i]);
                if (lookup->dest[0] != QN_OBJ_NULL) {
                    return;
                }
            }
            type = (const qn_obj_type_t *)items[len - 1];
        } else {
            type = (const qn_obj_type_t *)parent;
        }
        // object is not searched when reached from below. Otherwise its __setattr__ would look
        // like a hook defined by the class, and its __new__ like one the class supplies. A caller
        // that wants these entries starts the search at object itself, as super_attr does.
        if (type == &qn_type_object) {
            return;
        }
    }
}

// Instances.

qn_obj_t qn_obj_new_instance(const qn_obj_type_t *cls, const qn_obj_type_t **native_base) {
    *native_base = nullptr;
    // qn_obj_new_type refuses classes with more than one native base, so this is 0 or 1. With 0
    // the instance has no subobj[0] at all, and code must know that a native base exists before
    // reading the word.
    size_t n_native = count_native_bases(cls, native_base);
    qn_obj_instance_t *o = qn_obj_malloc_var(qn_obj_instance_t, qn_obj_t, n_native, cls);
    qn_map_init(&o->members, 0);
    if (n_native != 0) {
        o->subobj[0] = NATIVE_BASE_PLACEHOLDER;
    }
    return (qn_obj_t)o;
}

static qn_obj_t qn_obj_instance_make_new(const qn_obj_type_t *self, size_t n_args, size_t n_kw,
                                         const qn_obj_t *args) {
    // Construction runs in a fixed order: __new__ or a default instance, then __init__, then the
    // native part if it is still missing. The native part comes last so that an __init__ can build
    // it with arguments of its own through super().__init__().
    const qn_obj_type_t *native_base = nullptr;
    qn_obj_t dest[2] = {QN_OBJ_NULL, QN_OBJ_NULL};
    class_lookup_data lookup = {(qn_obj_t)self, QN_QSTR___new__, QN_SLOT_KIND_make_new, dest, true};
    qn_obj_class_lookup(&lookup, self);

    qn_obj_t o;
    // Null means that no class defines __new__, and the sentinel that the search ended at a native
    // base. Both take the default instance.
    if (dest[0] == QN_OBJ_NULL || dest[0] == QN_OBJ_SENTINEL) {
        o = qn_obj_new_instance(self, &native_base);
    } else {
        // A __new__ kept as a staticmethod comes back without a bound self. Putting the class
        // there makes it the first argument, cls.
        if (dest[1] == QN_OBJ_NULL) {
            dest[1] = (qn_obj_t)self;
        }
        o = call_dest_n_kw(dest, n_args, n_kw, args);
        // The test is for exactly this class. An object of any other type, an instance of a
        // subclass included, is returned as it is and its __init__ does not run from here.
        if (qn_obj_get_type(o) != self) {
            return o;
        }
        // The instance was made inside __new__, so the native base has still to be found for the
        // last step.
        count_native_bases(self, &native_base);
    }

    instance_lookup(o, QN_QSTR___init__, QN_SLOT_KIND_make_new, dest);
    // The sentinel means that the __init__ is the native base's own, which the construction at the
    // end takes care of.
    if (dest[0] != QN_OBJ_NULL && dest[0] != QN_OBJ_SENTINEL) {
        qn_obj_t result = call_dest_n_kw(dest, n_args, n_kw, args);
        if (result != qn_const_none) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("__init__() should return None, not '%s'"),
                                    qn_obj_get_type_str(result));
        }
    }

    qn_obj_instance_t *instance = (qn_obj_instance_t *)o;
    // native_base is tested first because without one there is no word to read. If the placeholder
    // is still there, neither __new__ nor __init__ built the native part, so it is made from the
    // same arguments: a float subclass without an __init__, called with 21.5, gets float(21.5).
    if (native_base != nullptr && instance->subobj[0] == NATIVE_BASE_PLACEHOLDER) {
        instance->subobj[0] = QN_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return o;
}

// A native object made by its type's constructor from positional values and
// a keyword map; make_new takes the keyword pairs right after the values.
static qn_obj_t native_make_new(const qn_obj_type_t *native_type, size_t n_pos, const qn_obj_t *pos,
                                qn_map_t *kw_args) {
    size_t n_kw = kw_args->used;
    // The extra word keeps the size above zero when there are no arguments.
    qn_obj_t *flat = (qn_obj_t *)qn_pystack_alloc((n_pos + 2 * n_kw + 1) * sizeof(qn_obj_t));
    if (n_pos != 0) {
        memcpy(flat, pos, n_pos * sizeof(qn_obj_t));
    }
    size_t k = n_pos;
    // The map may have gaps, so the walk covers alloc slots and keeps the filled ones. There are
    // used of those, which is the number the block was sized for.
    for (size_t i = 0; i < kw_args->alloc; ++i) {
        if (qn_map_slot_is_filled(kw_args, i)) {
            flat[k++] = kw_args->table[i].key;
            flat[k++] = kw_args->table[i].value;
        }
    }
    qn_obj_t made = QN_OBJ_TYPE_GET_SLOT(native_type, make_new)(native_type, n_pos, n_kw, flat);
    qn_pystack_free(flat);
    return made;
}

static qn_obj_t native_base_init_wrapper(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_obj_t self_in = args[0];
    const qn_obj_type_t *native_base = nullptr;
    // Called like any method, with the instance first. Without exactly one native base there would
    // be no single subobj[0] word to fill. A second call replaces the native object made by the
    // first.
    if (!qn_obj_is_instance(self_in) || count_native_bases(qn_obj_get_type(self_in), &native_base) != 1) {
        qn_raise_TypeError(nullptr);
    }
    ((qn_obj_instance_t *)self_in)->subobj[0] = native_make_new(native_base, n_args - 1, args + 1, kw_args);
    return qn_const_none;
}

// A native type's __new__ (bound to the type): an object of the type, or an
// instance of a subclass whose native part is made from the arguments, as
// int.__new__(cls, value) in a subclass's __new__ makes it.
static qn_obj_t native_type_new(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    const qn_obj_type_t *type = (const qn_obj_type_t *)args[0];
    // For int.__new__(cls, 5), args[0] is int, bound when the attribute was loaded, args[1] is
    // cls, and the constructor's own arguments start at args[2].
    if (n_args < 2 || !qn_obj_is_type(args[1], &qn_type_type)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q.__new__(X): X is not a type object"), (qstr)type->name);
    }
    const qn_obj_type_t *cls = (const qn_obj_type_t *)args[1];
    if (cls == type) {
        return native_make_new(type, n_args - 2, args + 2, kw_args);
    }
    const qn_obj_type_t *native_base = nullptr;
    // The class must derive from this very type and have one native base, or the object stored
    // below would not match what the class's methods expect to find there.
    if (!is_user_class(cls) || !qn_obj_is_subclass_fast(cls, type) || count_native_bases(cls, &native_base) != 1) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q.__new__(%q): %q is not a subtype of %q"), (qstr)type->name,
                                (qstr)cls->name, (qstr)cls->name, (qstr)type->name);
    }
    // The native object is made first, so a constructor that raises leaves no unfinished instance.
    // With the word filled here, qn_obj_instance_make_new finds no placeholder later and does not
    // build the part again.
    qn_obj_t sub = native_make_new(native_base, n_args - 2, args + 2, kw_args);
    qn_obj_t o = qn_obj_new_instance(cls, &native_base);
    ((qn_obj_instance_t *)o)->subobj[0] = sub;
    return o;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(native_type_new_obj, 2, native_type_new);

static void instance_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_print_kind_t base_kind = (qn_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    qn_obj_t dest[2] = {QN_OBJ_NULL, QN_OBJ_NULL};
    // Only a plain str() request asks for __str__; the other kinds begin with __repr__, which also
    // serves str() when no __str__ is found. The sentinel from a native base counts as found for
    // either name.
    if (base_kind == PRINT_STR) {
        instance_lookup(self_in, QN_QSTR___str__, QN_SLOT_KIND_print, dest);
    }
    bool used_str = dest[0] != QN_OBJ_NULL;
    if (dest[0] == QN_OBJ_NULL) {
        instance_lookup(self_in, QN_QSTR___repr__, QN_SLOT_KIND_print, dest);
    }
    qstr class_name = qn_obj_get_type(self_in)->name;
    if (dest[0] == QN_OBJ_SENTINEL) {
        qn_obj_t sub = native_subobj(self_in);
        // A traceback line shows an exception class's own __str__.
        if (base_kind == PRINT_EXC && qn_obj_is_native_exception_instance(sub)) {
            qn_obj_t str_dest[2] = {QN_OBJ_NULL, QN_OBJ_NULL};
            instance_lookup(self_in, QN_QSTR___str__, QN_SLOT_KIND_print, str_dest);
            if (str_dest[0] != QN_OBJ_NULL && str_dest[0] != QN_OBJ_SENTINEL) {
                qn_printf(print, "%q: ", class_name);
                instance_print(print, self_in, PRINT_STR);
                return;
            }
        }
        // The native printer works from its own type, so the subclass's name is written here and
        // the flag passed on tells it that this has been done.
        if (qn_obj_is_native_exception_instance(sub) && base_kind != PRINT_STR) {
            qn_printf(print, "%q", class_name);
            kind = (qn_print_kind_t)(kind | PRINT_EXC_SUBCLASS);
        }
        qn_obj_print_helper(print, sub, kind);
        return;
    }
    if (dest[0] != QN_OBJ_NULL) {
        qn_obj_t text = call_dest(dest, 0, QN_OBJ_NULL, QN_OBJ_NULL);
        // An instance of a str subclass is accepted as text as well.
        if (!qn_obj_is_str(text) && qn_obj_cast_to_native_base(text, &qn_type_str) == QN_OBJ_NULL) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("%q returned non-string (type %s)"),
                                    (qstr)(used_str ? QN_QSTR___str__ : QN_QSTR___repr__), qn_obj_get_type_str(text));
        }
        qn_obj_print_helper(print, text, PRINT_STR);
        return;
    }
    // Reached when neither the class nor a native base supplies a printer.
    qn_printf(print, "<%q object at %p>", class_name, (void *)self_in);
}

static qn_obj_t qn_obj_instance_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_obj_t dest[2];
    instance_lookup(self_in, QN_QSTR___call__, QN_SLOT_KIND_call, dest);
    if (dest[0] == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' object isn't callable"), (qstr)qn_obj_get_type(self_in)->name);
    }
    if (dest[0] == QN_OBJ_SENTINEL) {
        return qn_call_function_n_kw(native_subobj(self_in), n_args, n_kw, args);
    }
    return call_dest_n_kw(dest, n_args, n_kw, args);
}

bool qn_obj_instance_is_callable(qn_obj_t o) {
    qn_obj_t dest[2];
    instance_lookup(o, QN_QSTR___call__, QN_SLOT_KIND_call, dest);
    // The sentinel counts as yes: a native base with a call slot makes its instances callable.
    return dest[0] != QN_OBJ_NULL;
}

// A length from __len__: every user of len() takes it for a small int
// count, so anything else is refused here.
static qn_obj_t checked_len(qn_obj_t result) {
    // True and False pass because Python's bools are ints, so a __len__ that returns True gives a
    // length of 1.
    if (!qn_obj_is_small_int(result) && !qn_obj_is_type(result, &qn_type_int) && result != qn_const_false
        && result != qn_const_true) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object cannot be interpreted as an integer"),
                                qn_obj_get_type_str(result));
    }
    qn_int_t n = qn_obj_get_pos(result);
    if (n < 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("__len__() should return >= 0"));
    }
    // Checked before the conversion below, since a small int has no room for a larger value.
    if (n > QN_SMALL_INT_MAX) {
        qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("cannot fit 'int' into an index-sized integer"));
    }
    return qn_obj_new_small_int(n);
}

static qn_obj_t instance_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qstr name = qn_unary_op_method_name(op);
    // An operator without a special method has nothing to look up, and null reports it as not
    // handled.
    if (name == QN_QSTR_) {
        return QN_OBJ_NULL;
    }
    qn_obj_t dest[2];
    instance_lookup(self_in, name, QN_SLOT_KIND_unary_op, dest);
    if (dest[0] == QN_OBJ_SENTINEL) {
        qn_obj_t sub = native_subobj(self_in);
        // The general hash function is asked and not the slot, so that the native part hashes just
        // as it would on its own.
        if (op == QN_UNARY_OP_HASH) {
            return qn_obj_hash(sub);
        }
        const qn_obj_type_t *sub_type = qn_obj_get_type(sub);
        return QN_OBJ_TYPE_GET_SLOT(sub_type, unary_op)(op, sub);
    }
    if (dest[0] != QN_OBJ_NULL) {
        if (op == QN_UNARY_OP_HASH && dest[0] == qn_const_none) {
            // __hash__ = None marks the class unhashable.
            return QN_OBJ_NULL;
        }
        qn_obj_t result = call_dest(dest, 0, QN_OBJ_NULL, QN_OBJ_NULL);
        switch (op) {
            case QN_UNARY_OP_HASH:
                // A __hash__ may return an int of any size; it is cut down to a machine word and
                // does not raise.
                return qn_obj_new_small_int(qn_obj_get_int_truncated(result));
            case QN_UNARY_OP_INT_MAYBE:
                if (!qn_obj_is_small_int(result) && !qn_obj_is_type(result, &qn_type_int)) {
                    qn_raise_TypeError(nullptr);
                }
                return result;
            case QN_UNARY_OP_BOOL:
                if (result != qn_const_true && result != qn_const_false) {
                    qn_raise_TypeError_varg(QN_ERROR_TEXT("__bool__ should return bool, returned %s"),
                                            qn_obj_get_type_str(result));
                }
                return result;
            case QN_UNARY_OP_LEN:
                return checked_len(result);
            default:
                return result;
        }
    }
    // bytes has no unary-op slot (its length and hash come from the generic
    // rules), so a bytes subclass answers for its native part here.
    qn_obj_t bytes_part = qn_obj_cast_to_native_base(self_in, &qn_type_bytes);
    if (op == QN_UNARY_OP_HASH) {
        // A class that defines __eq__ without __hash__ is not hashable, because two equal
        // instances would otherwise get different hashes from their addresses. Without an __eq__,
        // equality goes by identity and the address is a fitting hash.
        instance_lookup(self_in, QN_QSTR___eq__, 0, dest);
        if (dest[0] != QN_OBJ_NULL) {
            return QN_OBJ_NULL;
        }
        if (bytes_part != QN_OBJ_NULL) {
            return qn_obj_hash(bytes_part);
        }
        return qn_obj_new_small_int((qn_int_t)self_in);
    }
    if (op == QN_UNARY_OP_LEN && bytes_part != QN_OBJ_NULL) {
        return qn_obj_len_maybe(bytes_part);
    }
    return QN_OBJ_NULL;
}

static qn_obj_t instance_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    qstr name = qn_binary_op_method_name(op);
    // Relies on the order of the operator enum: the in-place operators form one run from OR to
    // POWER, and the plain form of each lies 13 places further on. Moving or inserting an operator
    // there breaks the sum below.
    bool nameless_in_place = name == QN_QSTR_ && op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER;
    if (nameless_in_place) {
        // An in-place operator without a method name of its own (`*=`) runs
        // in place on a native base that answers for the plain operator;
        // a method of the class for the plain operator is left to the
        // fall-back to the plain form.
        name = qn_binary_op_method_name((qn_binary_op_t)(op + 13));
    }
    if (name == QN_QSTR_) {
        return QN_OBJ_NULL;
    }
    qn_obj_t dest[2];
    instance_lookup(lhs, name, QN_SLOT_KIND_binary_op, dest);
    if (nameless_in_place && dest[0] != QN_OBJ_SENTINEL) {
        return QN_OBJ_NULL;
    }
    if (dest[0] == QN_OBJ_SENTINEL) {
        qn_obj_t sub = native_subobj(lhs);
        const qn_obj_type_t *sub_type = qn_obj_get_type(sub);
        // Two instances over the same native type meet as native objects.
        if (qn_obj_is_instance(rhs) && qn_obj_is_subclass_fast(qn_obj_get_type(rhs), sub_type)) {
            rhs = qn_obj_cast_to_native_base(rhs, sub_type);
        }
        qn_obj_t result = QN_OBJ_TYPE_GET_SLOT(sub_type, binary_op)(op, sub, rhs);
        // An in-place operation that changed the native object answers with
        // the instance, so that `x += y` leaves x of its own class.
        return result == sub && op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER ? lhs : result;
    }
    if (dest[0] == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    qn_obj_t result = call_dest(dest, 1, rhs, QN_OBJ_NULL);
    // NotImplemented becomes null, the same answer as having no method, so the caller sees one
    // form of refusal.
    if (result == qn_const_notimplemented) {
        return QN_OBJ_NULL;
    }
    // A __contains__ may return any object, but the `in` operator has to give a bool.
    if (op == QN_BINARY_OP_CONTAINS) {
        return qn_obj_new_bool(qn_obj_is_true(result));
    }
    return result;
}

// An item of a dict subclass: a missing key goes to the class's
// __missing__ when it has one, as in Python.
static qn_obj_t dict_subclass_getitem(qn_obj_t self_in, qn_obj_t dict, qn_obj_t index) {
    qn_map_elem_t *elem = qn_map_lookup(qn_obj_dict_get_map(dict), index, QN_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    qn_obj_t dest[3];
    // With a __missing__ that returns 0, reading an absent key gives 0, and nothing is stored in
    // the dict here. Slot 0 is passed because only a method of that name will do.
    instance_lookup(self_in, QN_QSTR___missing__, 0, dest);
    if (dest[0] == QN_OBJ_NULL) {
        qn_raise_type_arg(&qn_type_KeyError, index);
    }
    return call_dest(dest, 1, index, QN_OBJ_NULL);
}

static qn_obj_t instance_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    // The value tells the three requests apart: the sentinel for a load, null for a delete,
    // anything else for a store. The sentinel seen in dest[0] further down is a separate signal,
    // the one for a native base.
    qstr name = value == QN_OBJ_SENTINEL ? QN_QSTR___getitem__
                : value == QN_OBJ_NULL   ? QN_QSTR___delitem__
                                         : QN_QSTR___setitem__;
    qn_obj_t dest[2];
    instance_lookup(self_in, name, QN_SLOT_KIND_subscr, dest);
    if (dest[0] == QN_OBJ_SENTINEL) {
        qn_obj_t sub = native_subobj(self_in);
        // Only loads take the way with __missing__; stores and deletes on a dict subclass use the
        // dict's own slot.
        if (value == QN_OBJ_SENTINEL && qn_obj_is_dict_or_ordereddict(sub)) {
            return dict_subclass_getitem(self_in, sub, index);
        }
        return QN_OBJ_TYPE_GET_SLOT(qn_obj_get_type(sub), subscr)(sub, index, value);
    }
    if (dest[0] == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    if (value == QN_OBJ_SENTINEL) {
        return call_dest(dest, 1, index, QN_OBJ_NULL);
    }
    if (value == QN_OBJ_NULL) {
        call_dest(dest, 1, index, QN_OBJ_NULL);
    } else {
        call_dest(dest, 2, index, value);
    }
    // The method's result is dropped for a store or a delete. None is returned because null would
    // report the operation as not supported.
    return qn_const_none;
}

static qn_obj_t qn_obj_instance_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    qn_obj_t dest[2];
    instance_lookup(self_in, QN_QSTR___iter__, QN_SLOT_KIND_iter, dest);
    if (dest[0] == QN_OBJ_SENTINEL) {
        return qn_getiter(native_subobj(self_in), iter_buf);
    }
    if (dest[0] == QN_OBJ_NULL) {
        return QN_OBJ_NULL;
    }
    // What __iter__ returns is checked here, so that iter() refuses a
    // non-iterator as a for loop does.
    qn_obj_t it = call_dest(dest, 0, QN_OBJ_NULL, QN_OBJ_NULL);
    const qn_obj_type_t *it_type = qn_obj_get_type(it);
    // A stream type iterates by itself and needs no method. Any other iterator has to offer
    // __next__, which is looked up now and not at the first step.
    if (!(it_type->flags & QN_TYPE_FLAG_ITER_IS_STREAM)) {
        qn_load_method_maybe(it, QN_QSTR___next__, dest);
        if (dest[0] == QN_OBJ_NULL) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)it_type->name);
        }
    }
    return it;
}

static int instance_get_buffer(qn_obj_t self_in, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    qn_obj_t dest[2];
    // The name is a filler here: a buffer can come only from a native base's slot, so anything but
    // the sentinel is answered with 1, for no buffer.
    instance_lookup(self_in, QN_QSTR_, QN_SLOT_KIND_buffer, dest);
    if (dest[0] != QN_OBJ_SENTINEL) {
        return 1;
    }
    qn_obj_t sub = native_subobj(self_in);
    return QN_OBJ_TYPE_GET_SLOT(qn_obj_get_type(sub), buffer)(sub, bufinfo, flags);
}

// Instance attributes.

static void instance_load_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // A getter or a __getattr__ may read further attributes and come back here, so unbounded
    // recursion has to be caught.
    qn_cstack_check();
    qn_obj_instance_t *self = (qn_obj_instance_t *)self_in;
    // The instance's own members come first, then __dict__, then the classes, then __getattr__. A
    // member therefore hides a property of the same name; an ordinary store does not create such a
    // member, since instance_store_attr sends it to the property.
    qn_map_elem_t *elem = qn_map_lookup(&self->members, qn_obj_new_qstr(attr), QN_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == QN_QSTR___dict__) {
        // The copy is a read-only snapshot: writing through __dict__ is not possible, and later
        // changes to the instance do not appear in it.
        dest[0] = dict_fixed_copy(&self->members);
        return;
    }
    const qn_obj_type_t *type = self->base.type;
    class_lookup_data lookup = {self_in, attr, 0, dest, false};
    qn_obj_class_lookup(&lookup, type);
    if (dest[0] != QN_OBJ_NULL) {
        // Only an unbound result in a flagged class can be a property or need its __get__ called.
        // Other classes skip the test, which spares a __get__ lookup on each load of a plain class
        // attribute.
        if ((type->flags & QN_TYPE_FLAG_SPECIAL_ACCESSORS) && dest[1] == QN_OBJ_NULL) {
            if (is_property(dest[0])) {
                dest[0] = property_getter_call(dest[0], self_in);
            } else {
                dest[0] = apply_get(dest[0], self_in, (qn_obj_t)type);
            }
        }
        return;
    }
    // These names are probed on objects of all kinds, as needs_special_accessors does with
    // __get__. If they reached a catch-all __getattr__, each instance of such a class would pass
    // for a descriptor, and looking for __getattr__ would itself call __getattr__.
    switch (attr) {
        case QN_QSTR___getattr__:
        case QN_QSTR___get__:
        case QN_QSTR___set__:
        case QN_QSTR___delete__:
        case QN_QSTR___setattr__:
        case QN_QSTR___delattr__:
        case QN_QSTR___set_name__:
            return;
        default:
            break;
    }
    qn_obj_t getattr[2];
    instance_lookup(self_in, QN_QSTR___getattr__, 0, getattr);
    if (getattr[0] != QN_OBJ_NULL) {
        dest[0] = call_dest(getattr, 1, qn_obj_new_qstr(attr), QN_OBJ_NULL);
        dest[1] = QN_OBJ_NULL;
    }
}

// Store (value given) or delete (value null) in the instance's own members.
static bool members_store(qn_obj_instance_t *self, qstr attr, qn_obj_t value) {
    qn_obj_t key = qn_obj_new_qstr(attr);
    if (value == QN_OBJ_NULL) {
        // False comes only from deleting a name that is not there; a store answers true.
        return qn_map_lookup(&self->members, key, QN_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
    }
    qn_map_lookup(&self->members, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return true;
}

static void instance_store_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // dest[0] arrives non-null, and clearing it reports success. Leaving it as it was tells the
    // caller that the attribute could not be stored or deleted.
    qn_obj_instance_t *self = (qn_obj_instance_t *)self_in;
    qn_obj_t value = dest[1];
    const qn_obj_type_t *type = self->base.type;
    if (!(type->flags & QN_TYPE_FLAG_SPECIAL_ACCESSORS)) {
        if (members_store(self, attr, value)) {
            dest[0] = QN_OBJ_NULL;
        }
        return;
    }
    qn_obj_t member[2];
    // In a flagged class the order is property, then a descriptor's __set__ or __delete__, then
    // the class's __setattr__ or __delattr__, and last the instance's members. The first that
    // applies settles the request.
    instance_lookup(self_in, attr, 0, member);
    if (member[0] != QN_OBJ_NULL) {
        if (is_property(member[0])) {
            qn_obj_t fun = ((const qn_obj_property_t *)member[0])->proxy[value == QN_OBJ_NULL ? 2 : 1];
            // None means that the property has no function for this request. dest[0] stays set, so
            // a read-only property fails and does not quietly gain a member that would hide it.
            if (fun == qn_const_none) {
                return;
            }
            if (value == QN_OBJ_NULL) {
                qn_call_function_1(fun, self_in);
            } else {
                qn_call_function_2(fun, self_in, value);
            }
            dest[0] = QN_OBJ_NULL;
            return;
        }
        qn_obj_t accessor[2];
        qn_load_method_maybe(member[0], value == QN_OBJ_NULL ? QN_QSTR___delete__ : QN_QSTR___set__, accessor);
        if (accessor[0] != QN_OBJ_NULL) {
            call_dest(accessor, value == QN_OBJ_NULL ? 1 : 2, self_in, value);
            dest[0] = QN_OBJ_NULL;
            return;
        }
    }
    qn_obj_t hook[2];
    // The search does not reach object's own methods of these names, so a class without a hook
    // goes on to the plain store below.
    instance_lookup(self_in, value == QN_OBJ_NULL ? QN_QSTR___delattr__ : QN_QSTR___setattr__, 0, hook);
    if (hook[0] != QN_OBJ_NULL) {
        call_dest(hook, value == QN_OBJ_NULL ? 1 : 2, qn_obj_new_qstr(attr), value);
        dest[0] = QN_OBJ_NULL;
        return;
    }
    if (members_store(self, attr, value)) {
        dest[0] = QN_OBJ_NULL;
    }
}

static void qn_obj_instance_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // Null in dest[0] asks for a load. Otherwise dest[1] is the value to store, or null for a
    // delete.
    if (dest[0] == QN_OBJ_NULL) {
        instance_load_attr(self_in, attr, dest);
    } else {
        instance_store_attr(self_in, attr, dest);
    }
}

bool qn_obj_instance_is_plain(qn_obj_t o) {
    if (!qn_obj_is_instance(o)) {
        return false;
    }
    // Two things are checked: the flag rules out properties, descriptors and store hooks, and the
    // slot comparison makes sure that attribute access runs through qn_obj_instance_attr.
    const qn_obj_type_t *type = ((const qn_obj_base_t *)o)->type;
    return !(type->flags & QN_TYPE_FLAG_SPECIAL_ACCESSORS) && QN_OBJ_TYPE_HAS_SLOT(type, attr)
           && QN_OBJ_TYPE_GET_SLOT(type, attr) == qn_obj_instance_attr;
}

// Native bases.

qn_obj_t qn_obj_cast_to_native_base(qn_obj_t o, const qn_obj_type_t *native_type) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (type == native_type) {
        return o;
    }
    // object is turned away because it does not count as a native base and has no sub-object. An
    // instance that passes these tests has a native base, so subobj[0] exists and can be read.
    if (!is_user_class(type) || is_user_class(native_type) || native_type == &qn_type_object
        || !qn_obj_is_subclass_fast(type, native_type)) {
        return QN_OBJ_NULL;
    }
    // The part may belong to a native type derived from native_type, not only to native_type
    // itself.
    qn_obj_t sub = ((qn_obj_instance_t *)o)->subobj[0];
    qn_obj_assert_native_inited(sub);
    return sub;
}

void qn_obj_assert_native_inited(qn_obj_t native_object) {
    if (native_object == NATIVE_BASE_PLACEHOLDER) {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// The native base at the end of a chain of single user-class bases (the
// usual exception class), or null when the hierarchy is any other shape.
static const qn_obj_type_t *single_chain_native_base(const qn_obj_type_t *type) {
    while (is_user_class(type) && QN_OBJ_TYPE_HAS_SLOT(type, parent)) {
        const void *parent = QN_OBJ_TYPE_GET_SLOT(type, parent);
        if (((const qn_obj_base_t *)parent)->type == &qn_type_tuple) {
            return nullptr;
        }
        type = (const qn_obj_type_t *)parent;
    }
    // A chain that ends at object, or at a user class without bases, has no native base to offer.
    return is_user_class(type) || type == &qn_type_object ? nullptr : type;
}

qn_obj_t qn_obj_instance_native_exception(qn_obj_t o) {
    if (!qn_obj_is_instance(o)) {
        return QN_OBJ_NULL;
    }
    const qn_obj_type_t *native_base = single_chain_native_base(qn_obj_get_type(o));
    // The simple chain is tried first, and the full count, which follows every base, runs only
    // when that gives nothing.
    if (native_base == nullptr && count_native_bases(qn_obj_get_type(o), &native_base) != 1) {
        return QN_OBJ_NULL;
    }
    if (!qn_obj_is_exception_type((qn_obj_t)native_base)) {
        return QN_OBJ_NULL;
    }
    qn_obj_instance_t *self = (qn_obj_instance_t *)o;
    // An exception can be raised before its __init__ has called super().__init__(). Here the
    // native part is then built without arguments and kept, where native_subobj would raise.
    if (self->subobj[0] == NATIVE_BASE_PLACEHOLDER) {
        self->subobj[0] = QN_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, 0, 0, nullptr);
    }
    return self->subobj[0];
}

// Class creation.

// The instance slots, in the order every class has them (indexes 1 to 9);
// a new class starts as a copy and adds its dict, bases and protocol.
static QN_DEFINE_CONST_OBJ_TYPE(instance_type_template, QN_QSTR_,
    QN_TYPE_FLAG_USER_CLASS | QN_TYPE_FLAG_EQ_ALWAYS_CALL | QN_TYPE_FLAG_EQ_ANY_TYPE | QN_TYPE_FLAG_EQ_OWN_NE,
    make_new, qn_obj_instance_make_new,
    print, instance_print,
    call, qn_obj_instance_call,
    unary_op, instance_unary_op,
    binary_op, instance_binary_op,
    attr, qn_obj_instance_attr,
    subscr, instance_subscr,
    iter, qn_obj_instance_getiter,
    buffer, instance_get_buffer);

static bool is_dict(qn_obj_t o) {
    if (!qn_obj_is_obj(o) || o == QN_OBJ_NULL) {
        return false;
    }
    const qn_obj_type_t *type = qn_obj_get_type(o);
    // Native types derived from dict qualify, since they share its layout. An instance of a user
    // subclass does not: its map sits in the sub-object and not in the object itself.
    return type == &qn_type_dict || (!is_user_class(type) && qn_obj_is_subclass_fast(type, &qn_type_dict));
}

qn_obj_t qn_obj_new_type(qstr name, qn_obj_t bases_tuple, qn_obj_t locals_dict) {
    qn_cache_classes_changed();
    if (!qn_obj_is_type(bases_tuple, &qn_type_tuple) || !is_dict(locals_dict)) {
        qn_raise_TypeError(nullptr);
    }
    const qn_obj_tuple_t *bases = (const qn_obj_tuple_t *)bases_tuple;
    uint16_t inherited_flags = 0;
    for (size_t i = 0; i < bases->len; ++i) {
        if (!qn_obj_is_type(bases->items[i], &qn_type_type)) {
            qn_raise_TypeError(nullptr);
        }
        const qn_obj_type_t *base = (const qn_obj_type_t *)bases->items[i];
        for (size_t j = 0; j < i; ++j) {
            if (bases->items[j] == bases->items[i]) {
                qn_raise_TypeError_varg(QN_ERROR_TEXT("duplicate base class %q"), (qstr)base->name);
            }
        }
        // bool has exactly two instances, so it has no subclasses.
        if (!QN_OBJ_TYPE_HAS_SLOT(base, make_new) || base == &qn_type_bool) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)base->name);
        }
        // An instance of a subclass would reach the slice functions, which
        // take the object itself for a slice.
        if (base == &qn_type_slice) {
            qn_raise_NotImplementedError(QN_ERROR_TEXT("Cannot subclass slice"));
        }
        if (is_user_class(base)) {
            // Read by type_attr. Subclasses copy the accessor flag of their bases when they are
            // made, so a base that gained the flag later would leave them without it.
            writable_type(base)->flags |= QN_TYPE_FLAG_HAS_SUBCLASS;
        }
        inherited_flags |= base->flags & QN_TYPE_FLAG_SPECIAL_ACCESSORS;
    }

    // Room for twelve slots: the nine copied from the template, then the namespace, the bases and
    // the protocol. The last two may stay unused.
    qn_obj_type_t *o = (qn_obj_type_t *)m_malloc(offsetof(qn_obj_type_t, slots) + 12 * sizeof(qn_type_slot_t));
    memcpy(o, &instance_type_template, offsetof(qn_obj_type_t, slots) + 9 * sizeof(qn_type_slot_t));
    o->flags |= inherited_flags;
    o->name = (uint16_t)name;
    // Slot indexes count from 1 and 0 means that the slot is absent, so index 10 stands for
    // slots[9].
    o->slot_index_locals_dict = 10;
    // The dict itself becomes the class's namespace, without a copy.
    o->slots[9].locals_dict = (const qn_obj_dict_t *)locals_dict;
    o->slot_index_parent = 0;
    o->slot_index_protocol = 0;
    if (bases->len > 0) {
        o->slot_index_parent = 11;
        // A single base is stored bare and several as their tuple, so a reader of this slot has to
        // check for a tuple first, as parent_bases does.
        o->slots[10].parent = bases->len == 1 ? (const void *)bases->items[0] : (const void *)bases;
        const qn_obj_type_t *first = (const qn_obj_type_t *)bases->items[0];
        // The protocol comes from the first base alone; those of later bases are not looked at.
        if (QN_OBJ_TYPE_HAS_SLOT(first, protocol)) {
            o->slot_index_protocol = 12;
            o->slots[11].protocol = QN_OBJ_TYPE_GET_SLOT(first, protocol);
        }
    }

    // Entries that need special accessors, and those with __set_name__
    // (key, value pairs, called once the class is complete).
    qn_map_t *locals = qn_obj_dict_get_map(locals_dict);
    qn_obj_t set_name_list = QN_OBJ_NULL;
    for (size_t i = 0; i < locals->alloc; ++i) {
        if (!qn_map_slot_is_filled(locals, i)) {
            continue;
        }
        qn_obj_t key = locals->table[i].key;
        qn_obj_t value = locals->table[i].value;
        if (!(o->flags & QN_TYPE_FLAG_SPECIAL_ACCESSORS) && needs_special_accessors(key, value)) {
            o->flags |= QN_TYPE_FLAG_SPECIAL_ACCESSORS;
        }
        qn_obj_t set_name[2];
        // The pairs are only collected here. A __set_name__ may add entries to the class, and that
        // could move the table this loop is walking.
        qn_load_method_protected(value, QN_QSTR___set_name__, set_name, true);
        if (set_name[0] != QN_OBJ_NULL) {
            if (set_name_list == QN_OBJ_NULL) {
                set_name_list = qn_obj_new_list(0, nullptr);
            }
            qn_obj_list_append(set_name_list, key);
            qn_obj_list_append(set_name_list, value);
        }
    }

    const qn_obj_type_t *native_base = nullptr;
    // The count starts from the new class, so its parent slot has to be set by now. Bases int and
    // str give 2 and are refused, because an instance has a single word for a native part.
    if (count_native_bases(o, &native_base) > 1) {
        qn_raise_TypeError(QN_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    qn_map_elem_t *new_elem = qn_map_lookup(locals, qn_obj_new_qstr(QN_QSTR___new__), QN_MAP_LOOKUP);
    if (new_elem != nullptr) {
        const qn_obj_type_t *new_type = qn_obj_get_type(new_elem->value);
        // A function that binds its first argument would get a self it does not expect, since
        // __new__ is passed the class explicitly. Wrapping it as a staticmethod stops the binding.
        // Native functions and objects that do not bind are left as they are.
        if ((new_type->flags & QN_TYPE_FLAG_BINDS_SELF) && !(new_type->flags & QN_TYPE_FLAG_NATIVE_FUNCTION)) {
            qn_obj_static_class_method_t *wrapper =
                qn_obj_malloc(qn_obj_static_class_method_t, &qn_type_staticmethod);
            wrapper->fun = new_elem->value;
            new_elem->value = (qn_obj_t)wrapper;
        }
    }

    if (set_name_list != QN_OBJ_NULL) {
        const qn_obj_list_t *list = (const qn_obj_list_t *)set_name_list;
        // The list alternates key and value, so i is the name and i + 1 the object that is told
        // about it.
        for (size_t i = 0; i + 1 < list->len; i += 2) {
            qn_obj_t set_name[2];
            qn_load_method(list->items[i + 1], QN_QSTR___set_name__, set_name);
            call_dest(set_name, 2, (qn_obj_t)o, list->items[i]);
        }
    }
    return (qn_obj_t)o;
}

// type

static void type_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<class '%q'>", (qstr)((const qn_obj_type_t *)self_in)->name);
}

static qn_obj_t type_make_new(const qn_obj_type_t *type_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    if (n_args == 1 && n_kw == 0) {
        return (qn_obj_t)qn_obj_get_type(args[0]);
    }
    if (n_args == 3 && n_kw == 0) {
        if (!qn_obj_is_str(args[0])) {
            qn_raise_TypeError(nullptr);
        }
        // type(name, bases, dict) makes a class through the same function that a class statement
        // ends in when its metaclass is type.
        return qn_obj_new_type(qn_obj_str_get_qstr(args[0]), args[1], args[2]);
    }
    qn_raise_TypeError(QN_ERROR_TEXT("type takes 1 or 3 arguments"));
}

static qn_obj_t type_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_type_t *self = (const qn_obj_type_t *)self_in;
    if (!QN_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't create '%q' instances"), (qstr)self->name);
    }
    // For a user class this slot is qn_obj_instance_make_new, so calling the class starts the
    // whole construction sequence.
    return QN_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

static qn_obj_t type_bases(const qn_obj_type_t *self) {
    // A type without a parent slot still reports object as its base; object itself reports none.
    if (!QN_OBJ_TYPE_HAS_SLOT(self, parent)) {
        if (self == &qn_type_object) {
            return qn_const_empty_tuple;
        }
        qn_obj_t object = (qn_obj_t)&qn_type_object;
        return qn_obj_new_tuple(1, &object);
    }
    const void *parent = QN_OBJ_TYPE_GET_SLOT(self, parent);
    if (((const qn_obj_base_t *)parent)->type == &qn_type_tuple) {
        return (qn_obj_t)parent;
    }
    qn_obj_t base = (qn_obj_t)parent;
    return qn_obj_new_tuple(1, &base);
}

static void type_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    const qn_obj_type_t *self = (const qn_obj_type_t *)self_in;
    if (dest[0] == QN_OBJ_NULL) {
        if (attr == QN_QSTR___name__) {
            dest[0] = qn_obj_new_qstr(self->name);
        } else if (attr == QN_QSTR___dict__) {
            if (!QN_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
                qn_map_t empty;
                qn_map_init(&empty, 0);
                dest[0] = dict_fixed_copy(&empty);
                return;
            }
            const qn_obj_dict_t *locals = QN_OBJ_TYPE_GET_SLOT(self, locals_dict);
            // A fixed namespace can be handed out as it is. A writable one is copied, so that
            // changes to a class have to pass through the store path below, with its cache and
            // flag handling.
            dest[0] = locals->map.is_fixed ? (qn_obj_t)locals : dict_fixed_copy(&locals->map);
        } else if (attr == QN_QSTR___bases__) {
            dest[0] = type_bases(self);
        } else {
            class_lookup_data lookup = {self_in, attr, 0, dest, true};
            qn_obj_class_lookup(&lookup, self);
            // A native type need not list __new__ in its namespace. The general function is
            // offered in its place, bound to the type so that it knows which constructor to run.
            if (dest[0] == QN_OBJ_NULL && attr == QN_QSTR___new__ && !is_user_class(self)
                && QN_OBJ_TYPE_HAS_SLOT(self, make_new)) {
                dest[0] = (qn_obj_t)&native_type_new_obj;
                dest[1] = self_in;
            }
        }
        return;
    }
    if (!QN_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        return;
    }
    qn_map_t *locals = (qn_map_t *)&QN_OBJ_TYPE_GET_SLOT(self, locals_dict)->map;
    // The namespace of a native type is a constant. Returning with dest[0] still set reports that
    // the attribute cannot be changed.
    if (locals->is_fixed) {
        return;
    }
    qn_obj_t key = qn_obj_new_qstr(attr);
    qn_obj_t value = dest[1];
    // Cached lookups may rest on this namespace, so the cache is told before the entry changes.
    qn_cache_classes_changed();
    if (value == QN_OBJ_NULL) {
        if (qn_map_lookup(locals, key, QN_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            dest[0] = QN_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & QN_TYPE_FLAG_SPECIAL_ACCESSORS) && needs_special_accessors(key, value)) {
        // Tested before the store, so a refused assignment leaves the class as it was. Giving a
        // first property to a class that already has subclasses ends here.
        if (self->flags & QN_TYPE_FLAG_HAS_SUBCLASS) {
            qn_raise_AttributeError(QN_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        writable_type(self)->flags |= QN_TYPE_FLAG_SPECIAL_ACCESSORS;
    }
    qn_map_lookup(locals, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    dest[0] = QN_OBJ_NULL;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_type, QN_QSTR_type, QN_TYPE_FLAG_NONE,
    make_new, type_make_new,
    print, type_print,
    call, type_call,
    attr, type_attr);

// object

static qn_obj_t object_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    // Serves object() itself, which takes no arguments; user classes have a make_new of their own.
    qn_arg_check_num(n_args, n_kw, 0, 0, false);
    qn_obj_base_t *o = qn_obj_malloc(qn_obj_base_t, &qn_type_object);
    return (qn_obj_t)o;
}

static void object_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<%s object at %p>", qn_obj_get_type_str(self_in), (void *)self_in);
}

// This is where super().__init__() ends when no other base has an __init__. It takes nothing
// besides self.
static qn_obj_t object___init__(qn_obj_t self) {
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

// Makes the bare instance only. If the class has a native base, the placeholder stays in its word
// until __init__ or the last step of qn_obj_instance_make_new replaces it.
static qn_obj_t object___new__(qn_obj_t cls) {
    if (!qn_obj_is_type(cls, &qn_type_type) || !is_user_class((const qn_obj_type_t *)cls)) {
        qn_raise_TypeError(QN_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    const qn_obj_type_t *native_base;
    return qn_obj_new_instance((const qn_obj_type_t *)cls, &native_base);
}
static QN_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);
// Laid out as a staticmethod so that the lookup does not bind it and cls is passed explicitly.
static const qn_obj_static_class_method_t object___new___obj = {{&qn_type_staticmethod},
                                                                (qn_obj_t)&object___new___fun_obj};

// The instance and name checks of object.__setattr__ and __delattr__.
// The name may be a str or an instance of a str subclass.
static qn_obj_instance_t *object_attr_target(qn_obj_t self_in, qn_obj_t attr, qstr *name) {
    if (!qn_obj_is_instance(self_in)) {
        qn_raise_TypeError(QN_ERROR_TEXT("arg must be user-type"));
    }
    qn_obj_t text = qn_obj_cast_to_native_base(attr, &qn_type_str);
    if (text == QN_OBJ_NULL) {
        qn_raise_TypeError(nullptr);
    }
    *name = qn_obj_str_get_qstr(text);
    return (qn_obj_instance_t *)self_in;
}

// Writes straight into the members, past properties, descriptors and the class's own __setattr__.
// An overriding __setattr__ can therefore store through super() without calling itself again.
static qn_obj_t object___setattr__(qn_obj_t self_in, qn_obj_t attr, qn_obj_t value) {
    qstr name;
    qn_obj_instance_t *self = object_attr_target(self_in, attr, &name);
    members_store(self, name, value);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static qn_obj_t object___delattr__(qn_obj_t self_in, qn_obj_t attr) {
    qstr name;
    qn_obj_instance_t *self = object_attr_target(self_in, attr, &name);
    // False means that the instance has no member of this name.
    if (!members_store(self, name, QN_OBJ_NULL)) {
        qn_raise_AttributeError(QN_ERROR_TEXT("no such attribute"));
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const qn_map_elem_t object_locals_dict_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___init__), &object___init___obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___new__), &object___new___obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___setattr__), &object___setattr___obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___delattr__), &object___delattr___obj),
};
static QN_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_object, QN_QSTR_object, QN_TYPE_FLAG_NONE,
    make_new, object_make_new,
    print, object_print,
    locals_dict, &object_locals_dict);

// super

struct super_t {
    qn_obj_base_t base;
    // The search begins at the bases of this class and leaves the class itself out.
    qn_obj_t type;
    // What the methods found are bound to, so they run on the original object and not on the super
    // object.
    qn_obj_t obj;
};

static qn_obj_t super_make_new(const qn_obj_type_t *type_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!qn_obj_is_type(args[0], &qn_type_type)) {
        qn_raise_TypeError(QN_ERROR_TEXT("first argument to super() must be type"));
    }
    const qn_obj_type_t *obj_type =
        qn_obj_is_type(args[1], &qn_type_type) ? (const qn_obj_type_t *)args[1] : qn_obj_get_type(args[1]);
    // The second argument may be an instance or a class. Either way it must derive from the first,
    // or the methods found would run on an object they were not written for.
    if (!qn_obj_is_subclass_fast(obj_type, (const qn_obj_type_t *)args[0])) {
        qn_raise_TypeError(nullptr);
    }
    super_t *o = qn_obj_malloc(super_t, &qn_type_super);
    o->type = args[0];
    o->obj = args[1];
    return (qn_obj_t)o;
}

static void super_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    const super_t *self = (const super_t *)self_in;
    qn_print_str(print, "<super: ");
    qn_obj_print_helper(print, self->type, PRINT_STR);
    qn_print_str(print, ", ");
    qn_obj_print_helper(print, self->obj, PRINT_STR);
    qn_print_str(print, ">");
}

// The item methods of a native base, reached through super(): they work on
// the native part of the instance, so that a subclass's own __getitem__ can
// hand on to the base's.
static qn_obj_t native_base_getitem(qn_obj_t self_in, qn_obj_t index) {
    qn_obj_t sub = native_subobj(self_in);
    // Subscripting the instance here would find the subclass's __getitem__ again and never end.
    return qn_obj_subscr(sub, index, QN_OBJ_SENTINEL);
}
static QN_DEFINE_CONST_FUN_OBJ_2(native_base_getitem_obj, native_base_getitem);

static qn_obj_t native_base_setitem(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    qn_obj_subscr(native_subobj(self_in), index, value);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(native_base_setitem_obj, native_base_setitem);

static qn_obj_t native_base_delitem(qn_obj_t self_in, qn_obj_t index) {
    qn_obj_subscr(native_subobj(self_in), index, QN_OBJ_NULL);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(native_base_delitem_obj, native_base_delitem);

// The slot a special method of a native base stands for, for super().
static uint8_t super_slot_kind(qstr attr) {
    // For any other name the answer is 0, so a native base is then searched by name and its slots
    // are ignored.
    if (attr == QN_QSTR___init__) {
        return QN_SLOT_KIND_make_new;
    }
    if (attr == QN_QSTR___getitem__ || attr == QN_QSTR___setitem__ || attr == QN_QSTR___delitem__) {
        return QN_SLOT_KIND_subscr;
    }
    return 0;
}

static void super_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    // Only loads are answered. A store through super() leaves dest as it was, which reports
    // failure.
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    const super_t *self = (const super_t *)self_in;
    const qn_obj_type_t *type = (const qn_obj_type_t *)self->type;
    uint8_t slot_kind = super_slot_kind(attr);
    class_lookup_data lookup = {self->obj, attr, slot_kind, dest, false};
    if (QN_OBJ_TYPE_HAS_SLOT(type, parent)) {
        size_t len;
        const qn_obj_t *items;
        const void *parent = QN_OBJ_TYPE_GET_SLOT(type, parent);
        parent_bases(&parent, &len, &items);
        // The bases are tried in order until one answers. object is held back until after the
        // loop, so that an entry in a later base wins over object's.
        for (size_t i = 0; i < len && dest[0] == QN_OBJ_NULL; ++i) {
            if (items[i] != (qn_obj_t)&qn_type_object) {
                qn_obj_class_lookup(&lookup, (const qn_obj_type_t *)items[i]);
            }
        }
    }
    if (dest[0] == QN_OBJ_SENTINEL) {
        // The sentinel says that a native base has the slot, but the caller needs something to
        // call. The functions chosen here find the sub-object through the instance bound in
        // dest[1].
        dest[0] = slot_kind == QN_SLOT_KIND_make_new ? NATIVE_BASE_PLACEHOLDER
                  : attr == QN_QSTR___getitem__      ? (qn_obj_t)&native_base_getitem_obj
                  : attr == QN_QSTR___setitem__      ? (qn_obj_t)&native_base_setitem_obj
                                                     : (qn_obj_t)&native_base_delitem_obj;
        dest[1] = self->obj;
        return;
    }
    if (dest[0] == QN_OBJ_NULL) {
        // The slot must be cleared first: object fills make_new itself, so a search for __init__
        // would end in the sentinel again and never reach the entry in its namespace.
        lookup.slot_offset = 0;
        qn_obj_class_lookup(&lookup, &qn_type_object);
    }
    // An unbound result may still be a property or a descriptor, so it is resolved against the
    // original object.
    if (dest[0] != QN_OBJ_NULL && dest[1] == QN_OBJ_NULL) {
        if (is_property(dest[0])) {
            dest[0] = property_getter_call(dest[0], self->obj);
        } else {
            dest[0] = apply_get(dest[0], self->obj, (qn_obj_t)qn_obj_get_type(self->obj));
        }
    }
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_super, QN_QSTR_super, QN_TYPE_FLAG_NONE,
    make_new, super_make_new,
    print, super_print,
    attr, super_attr);

void qn_load_super_method(qstr attr, qn_obj_t *dest) {
    // On entry dest holds the class and the object. Both are copied into a super object on the C
    // stack before dest is overwritten with the method, so the call needs no heap allocation.
    super_t super = {{&qn_type_super}, dest[0], dest[1]};
    qn_load_method((qn_obj_t)&super, attr, dest);
}

// property

static qn_obj_t property_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_fget, QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_fset, QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_fdel, QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_doc, QN_ARG_OBJ, {.u_obj = qn_const_none}},
    };
    qn_arg_val_t vals[QN_ARRAY_SIZE(allowed)];
    qn_arg_parse_all_kw_array(n_args, n_kw, args, QN_ARRAY_SIZE(allowed), allowed, vals);
    qn_obj_property_t *o = qn_obj_malloc(qn_obj_property_t, &qn_type_property);
    // The first three arguments stand in the order of proxy: getter, setter, deleter.
    for (size_t i = 0; i < 3; ++i) {
        o->proxy[i] = vals[i].u_obj;
    }
    return (qn_obj_t)o;
}

static qn_obj_t property_with(qn_obj_t self_in, size_t index, qn_obj_t fun) {
    // Works on a copy, so x.setter(f) gives a new property and the old one keeps its functions.
    // That lets a subclass extend a property of its base without changing the base.
    qn_obj_property_t *o = qn_obj_malloc(qn_obj_property_t, &qn_type_property);
    *o = *(const qn_obj_property_t *)self_in;
    o->proxy[index] = fun;
    return (qn_obj_t)o;
}

static qn_obj_t property_getter(qn_obj_t self_in, qn_obj_t fun) {
    return property_with(self_in, 0, fun);
}
static QN_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static qn_obj_t property_setter(qn_obj_t self_in, qn_obj_t fun) {
    return property_with(self_in, 1, fun);
}
static QN_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static qn_obj_t property_deleter(qn_obj_t self_in, qn_obj_t fun) {
    return property_with(self_in, 2, fun);
}
static QN_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

// The three functions read as attributes; the methods come from the table.
static void property_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] != QN_OBJ_NULL) {
        return;
    }
    const qn_obj_property_t *self = (const qn_obj_property_t *)self_in;
    switch (attr) {
        case QN_QSTR_fget:
            dest[0] = self->proxy[0];
            break;
        case QN_QSTR_fset:
            dest[0] = self->proxy[1];
            break;
        case QN_QSTR_fdel:
            dest[0] = self->proxy[2];
            break;
        case QN_QSTR___doc__:
            dest[0] = qn_const_none;
            break;
        default:
            dest[1] = QN_OBJ_SENTINEL;
            break;
    }
}

static const qn_map_elem_t property_locals_dict_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_getter), &property_getter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_setter), &property_setter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_deleter), &property_deleter_obj),
};
static QN_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_property, QN_QSTR_property, QN_TYPE_FLAG_NONE,
    make_new, property_make_new,
    attr, property_attr,
    locals_dict, &property_locals_dict);

// staticmethod and classmethod

static qn_obj_t static_class_method_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 1, 1, false);
    // Both wrappers share this record and constructor, and only the type stored in the header
    // tells them apart.
    qn_obj_static_class_method_t *o = qn_obj_malloc(qn_obj_static_class_method_t, type);
    o->fun = args[0];
    return (qn_obj_t)o;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_staticmethod, QN_QSTR_staticmethod, QN_TYPE_FLAG_NONE,
    make_new, static_class_method_make_new);

QN_DEFINE_CONST_OBJ_TYPE(qn_type_classmethod, QN_QSTR_classmethod, QN_TYPE_FLAG_NONE,
    make_new, static_class_method_make_new);

// Subclass tests.

static qn_obj_t subclass_test(const qn_obj_type_t *object, qn_obj_t classinfo) {
    size_t len;
    qn_obj_t *items;
    // A single class is treated as a tuple of one by pointing at the parameter itself.
    if (qn_obj_is_type(classinfo, &qn_type_type)) {
        len = 1;
        items = &classinfo;
    } else if (qn_obj_is_type(classinfo, &qn_type_tuple)) {
        qn_obj_get_array(classinfo, &len, &items);
    } else {
        qn_raise_TypeError(QN_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; ++i) {
        // object is answered at once, because a type without a parent slot does not name it and a
        // walk along the bases could miss it. The items are checked in turn, so one that is not a
        // class goes unnoticed when an earlier one has matched.
        if (items[i] == (qn_obj_t)&qn_type_object) {
            return qn_const_true;
        }
        if (!qn_obj_is_type(items[i], &qn_type_type)) {
            qn_raise_TypeError(QN_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        if (qn_obj_is_subclass_fast(object, (const qn_obj_type_t *)items[i])) {
            return qn_const_true;
        }
    }
    return qn_const_false;
}

qn_obj_t qn_builtin_issubclass(qn_obj_t object, qn_obj_t classinfo) {
    if (!qn_obj_is_type(object, &qn_type_type)) {
        qn_raise_TypeError(QN_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return subclass_test((const qn_obj_type_t *)object, classinfo);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_builtin_issubclass_obj, qn_builtin_issubclass);

qn_obj_t qn_builtin_isinstance(qn_obj_t object, qn_obj_t classinfo) {
    return subclass_test(qn_obj_get_type(object), classinfo);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_builtin_isinstance_obj, qn_builtin_isinstance);

// __build_class__(body, name, *bases): runs the class body with a fresh
// dict as its local namespace and makes the class from what it stored.

struct locals_restore_t {
    // Must stay the first member, because restore_locals casts the node's address back to the
    // whole record.
    nlr_jump_callback_node_t node;
    qn_obj_dict_t *old_locals;
};

static void restore_locals(nlr_jump_callback_node_t *node) {
    qn_locals_set(((locals_restore_t *)node)->old_locals);
}

qn_obj_t qn_builtin___build_class__(size_t n_args, const qn_obj_t *args) {
    qn_obj_t body = args[0];
    qn_obj_t class_locals = qn_obj_new_dict(0);
    locals_restore_t restore;
    restore.old_locals = qn_locals_get();
    // The callback is registered before the namespace is switched, so an exception in the class
    // body also brings the caller's locals back. old_locals has to be set by then, since the
    // callback reads it.
    nlr_push_jump_callback(&restore.node, restore_locals);
    qn_locals_set((qn_obj_dict_t *)class_locals);
    qn_obj_t cell = qn_call_function_0(body);
    // Passing true runs the callback on the normal way out too, so both ways restore the locals.
    nlr_pop_jump_callback(true);

    // The type of the first base acts as the metaclass, with type itself when there are no bases.
    // For class C(A, B) the arguments are the body, 'C', A and B, so n_args is 4 and the tuple
    // below gets two bases.
    qn_obj_t meta = n_args > 2 ? (qn_obj_t)qn_obj_get_type(args[2]) : (qn_obj_t)&qn_type_type;
    qn_obj_t type_args[3] = {args[1], qn_obj_new_tuple(n_args - 2, args + 2), class_locals};
    qn_obj_t new_class = qn_call_function_n_kw(meta, 3, 0, type_args);
    // The body hands back a cell when its methods refer to the class, as super() without arguments
    // does. The cell can be filled only now, because the class did not exist while the body ran.
    if (qn_obj_is_type(cell, &qn_type_cell)) {
        qn_obj_cell_set(cell, new_class);
    }
    return new_class;
}
QN_DEFINE_CONST_FUN_OBJ_VAR(qn_builtin___build_class___obj, 2, qn_builtin___build_class__);
