// Named tuples.
//
// A named tuple is a tuple record whose type is a named tuple type; the
// tuple operations (length, hash, comparison, indexing, iteration) are
// tuple's own, copied into the new type when it is made.
#include "py/objnamedtuple.h"

#include <cstddef>

#include "py/objfun.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/unicode.h"

// Creates a type object at run time for each named tuple, and tuple records of that type.
// namedtuple_new_type, the function behind qn_namedtuple_obj, turns a field description into names
// and passes their count to qn_obj_new_namedtuple_type, which allocates the type and fills its
// slots. Records come from namedtuple_make_new or qn_obj_new_namedtuple, and both check the value
// count before calling namedtuple_alloc. A record holds values by position only, so keyword
// arguments and attribute loads find their position through the type's field list.
static_assert(offsetof(qn_obj_namedtuple_type_t, slots) == offsetof(qn_obj_type_t, slots));
// The new type is filled and used through a qn_obj_type_t pointer, so its slots and slot indexes
// must lie at the same offsets in both structs.
static_assert(offsetof(qn_obj_namedtuple_type_t, slot_indexes) == offsetof(qn_obj_type_t, slot_index_make_new));

static const qn_obj_namedtuple_type_t *namedtuple_type_of(qn_obj_t o) {
    return (const qn_obj_namedtuple_type_t *)((const qn_obj_base_t *)o)->type;
}

// The position of a field, or -1.
static int namedtuple_find_field(const qn_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; ++i) {
        if (type->fields[i] == name) {
            return (int)i;
        }
    }
    return -1;
}

static qn_obj_tuple_t *namedtuple_alloc(const qn_obj_namedtuple_type_t *type) {
    qn_obj_tuple_t *tuple =
        qn_obj_malloc_var(qn_obj_tuple_t, qn_obj_t, type->n_fields, (const qn_obj_type_t *)type);
    tuple->len = type->n_fields;
    return tuple;
}

QN_NORETURN static void namedtuple_raise_count(const qn_obj_namedtuple_type_t *type, size_t given) {
    qn_raise_TypeError_varg(QN_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                            (int)type->n_fields, (int)given);
}

static qn_obj_t namedtuple_make_new(const qn_obj_type_t *type_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_namedtuple_type_t *type = (const qn_obj_namedtuple_type_t *)type_in;
    if (n_args + n_kw != type->n_fields) {
        namedtuple_raise_count(type, n_args + n_kw);
    }
    qn_obj_tuple_t *tuple = namedtuple_alloc(type);
    for (size_t i = 0; i < n_args; ++i) {
        tuple->items[i] = args[i];
    }
    for (size_t i = 0; i < n_kw; ++i) {
        qstr name = qn_obj_str_get_qstr(args[n_args + 2 * i]);
        int field = namedtuple_find_field(type, name);
        if (field < 0) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        if (tuple->items[field] != QN_OBJ_NULL) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("function got multiple values for argument '%q'"), name);
        }
        tuple->items[field] = args[n_args + 2 * i + 1];
    }
    return (qn_obj_t)tuple;
}

static void namedtuple_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    const qn_obj_namedtuple_type_t *type = namedtuple_type_of(self_in);
    qn_printf(print, "%q", (qstr)type->name);
    qn_obj_attrtuple_print_helper(print, type->fields, (const qn_obj_tuple_t *)self_in);
}

static void namedtuple_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    if (dest[0] != QN_OBJ_NULL) {
        qn_raise_AttributeError(QN_ERROR_TEXT("can't set attribute"));
    }
    int field = namedtuple_find_field(namedtuple_type_of(self_in), attr);
    if (field >= 0) {
        dest[0] = ((const qn_obj_tuple_t *)self_in)->items[field];
        return;
    }
    // Everything else is a tuple method.
    if (QN_OBJ_TYPE_HAS_SLOT(&qn_type_tuple, locals_dict)) {
        qn_map_t *locals = (qn_map_t *)&QN_OBJ_TYPE_GET_SLOT(&qn_type_tuple, locals_dict)->map;
        qn_map_elem_t *elem = qn_map_lookup(locals, qn_obj_new_qstr(attr), QN_MAP_LOOKUP);
        if (elem != nullptr) {
            qn_convert_member_lookup(self_in, &qn_type_tuple, elem->value, dest);
        }
    }
}

// Field names from a str (split at white space) or from an iterable of str.
static qn_obj_t namedtuple_field_words(qn_obj_t fields_in) {
    qn_obj_t words = qn_obj_new_list(0, nullptr);
    if (qn_obj_is_str(fields_in)) {
        size_t len;
        const char *text = qn_obj_str_get_data(fields_in, &len);
        size_t i = 0;
        while (i < len) {
            while (i < len && unichar_isspace((unsigned char)text[i])) {
                ++i;
            }
            size_t start = i;
            while (i < len && !unichar_isspace((unsigned char)text[i])) {
                ++i;
            }
            if (i > start) {
                qn_obj_list_append(words, qn_obj_new_qstr(qstr_from_strn(text + start, i - start)));
            }
        }
        return words;
    }
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(fields_in, &iter_buf);
    for (qn_obj_t field; (field = qn_iternext(it)) != QN_OBJ_NULL;) {
        qn_obj_list_append(words, qn_obj_new_qstr(qn_obj_str_get_qstr(field)));
    }
    return words;
}

static qn_obj_t namedtuple_new_type(qn_obj_t name_in, qn_obj_t fields_in) {
    qstr name = qn_obj_str_get_qstr(name_in);
    qn_obj_list_t *words = (qn_obj_list_t *)namedtuple_field_words(fields_in);
    qn_obj_namedtuple_type_t *type = qn_obj_new_namedtuple_type(name, words->len, nullptr);
    for (size_t i = 0; i < words->len; ++i) {
        type->fields[i] = qn_obj_qstr_value(words->items[i]);
    }
    return (qn_obj_t)type;
}

QN_DEFINE_CONST_FUN_OBJ_2(qn_namedtuple_obj, namedtuple_new_type);

// With null fields the names are left unset, and the caller must fill all n_fields of them before
// the type is used.
qn_obj_namedtuple_type_t *qn_obj_new_namedtuple_type(qstr name, size_t n_fields, const qstr *fields) {
    qn_obj_namedtuple_type_t *type = (qn_obj_namedtuple_type_t *)qn_obj_malloc_helper(
        sizeof(qn_obj_namedtuple_type_t) + n_fields * sizeof(qstr), &qn_type_type, false);
    type->flags = QN_TYPE_FLAG_EQ_ANY_TYPE;
    type->name = (uint16_t)name;
    type->n_fields = n_fields;
    for (size_t i = 0; fields != nullptr && i < n_fields; ++i) {
        type->fields[i] = fields[i];
    }

    qn_obj_type_t *t = (qn_obj_type_t *)type;
    // Slots are packed without gaps, and each index is stored as position plus one: make_new sits
    // in slots[0] with index 1, parent in slots[3] with index 4.
    uint8_t n_slots = 0;
    t->slots[n_slots].make_new = namedtuple_make_new;
    t->slot_index_make_new = ++n_slots;
    t->slots[n_slots].print = namedtuple_print;
    t->slot_index_print = ++n_slots;
    t->slots[n_slots].attr = namedtuple_attr;
    t->slot_index_attr = ++n_slots;
    t->slots[n_slots].parent = &qn_type_tuple;
    t->slot_index_parent = ++n_slots;
    // Tuple's own operations, as far as tuple has them.
    const qn_obj_type_t *tuple = &qn_type_tuple;
#define COPY_TUPLE_SLOT(kind) \
    if (QN_OBJ_TYPE_HAS_SLOT(tuple, kind)) { \
        t->slots[n_slots].kind = QN_OBJ_TYPE_GET_SLOT(tuple, kind); \
        t->slot_index_##kind = ++n_slots; \
    }
    // An operation tuple lacks takes no slot, so the next one moves up. At most eight slots are
    // used, four set above and four copied here.
    COPY_TUPLE_SLOT(unary_op)
    COPY_TUPLE_SLOT(binary_op)
    COPY_TUPLE_SLOT(subscr)
    COPY_TUPLE_SLOT(iter)
#undef COPY_TUPLE_SLOT
    return type;
}

// Takes values in field order, with no keywords, and copies them out of items.
qn_obj_t qn_obj_new_namedtuple(const qn_obj_namedtuple_type_t *type, size_t n, const qn_obj_t *items) {
    if (n != type->n_fields) {
        namedtuple_raise_count(type, n);
    }
    qn_obj_tuple_t *tuple = namedtuple_alloc(type);
    for (size_t i = 0; i < n; ++i) {
        tuple->items[i] = items[i];
    }
    return (qn_obj_t)tuple;
}
