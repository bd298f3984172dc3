// Dictionaries, ordered dictionaries and the three dictionary views.
//
// Looking up a key can run Python code (__hash__, __eq__) that changes the
// dictionary being walked.  Every loop over a table here therefore reads the
// map's table and size afresh at each step and never keeps an element
// pointer across a call that can run code.
#include <cstdint>
#include <cstring>

#include "py/map.h"
#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"

// Stores key and value pairs in a qn_map_t and gives them the behaviour of Python's dict and
// OrderedDict. Both types share the same functions; the type pointer and the map's is_ordered flag
// pick the differences. Entries are added and removed through qn_map_lookup, whose mode says
// which, and the caller then fills or clears the value itself. Iterators, printing and updates
// walk the table with dict_next_elem. Views point at their dictionary and share one iterator type
// with it, told apart by the view kind packed beside the entry count.
extern const qn_obj_type_t qn_type_dict_items;
extern const qn_obj_type_t qn_type_dict_keys;
extern const qn_obj_type_t qn_type_dict_values;

// Matches the two types exactly. An instance of a derived class answers false, and callers that
// accept one must first look for its native base.
bool qn_obj_is_dict_or_ordereddict(qn_obj_t o) {
    return qn_obj_is_type(o, &qn_type_dict) || qn_obj_is_type(o, &qn_type_ordereddict);
}

// The three views, in the order their kinds are numbered.
typedef enum {
    // The kinds index view_types and share a word with the entry count in dict_it_t, so they must
    // stay in this order and below 4.
    DICT_VIEW_ITEMS = 0,
    DICT_VIEW_KEYS = 1,
    DICT_VIEW_VALUES = 2,
} dict_view_kind_t;

// Refers to the dictionary and copies nothing, so changes made after the view was created show
// through it.
struct dict_view_t {
    qn_obj_base_t base;
    qn_obj_dict_t *dict;
    dict_view_kind_t kind;
};

// An iterator over a dictionary or one of its views.  It remembers the
// number of entries when it started (above the two bits of the view kind)
// and stops with an error once that changes.
struct dict_it_t {
    qn_obj_base_t base;
    qn_obj_dict_t *dict;
    size_t kind_and_size;
    // The table slot to look at next, not the number of entries delivered; empty slots make the
    // two differ.
    size_t cur;
};
static_assert(sizeof(dict_it_t) <= sizeof(qn_obj_iter_buf_t));

static const qn_obj_type_t *const view_types[] = {&qn_type_dict_items, &qn_type_dict_keys, &qn_type_dict_values};

// The dictionary behind self, which may be an instance of a class derived
// from dict or OrderedDict.
static qn_obj_dict_t *dict_native(qn_obj_t self_in) {
    if (qn_obj_is_dict_or_ordereddict(self_in)) {
        return (qn_obj_dict_t *)self_in;
    }
    qn_obj_t native = qn_obj_cast_to_native_base(self_in, &qn_type_dict);
    if (native == QN_OBJ_NULL) {
        native = qn_obj_cast_to_native_base(self_in, &qn_type_ordereddict);
    }
    if (native == QN_OBJ_NULL) {
        qn_raise_TypeError(nullptr);
    }
    return (qn_obj_dict_t *)native;
}

static bool dict_is_ordered_type(const qn_obj_dict_t *dict) {
    return dict->base.type == &qn_type_ordereddict;
}

// Callers run this before they touch the map, so a refused change leaves a fixed map as it was.
static void dict_check_writable(qn_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        qn_raise_TypeError(nullptr);
    }
}

// The next live slot at or after *cur, or null at the end.
static qn_map_elem_t *dict_next_elem(qn_map_t *map, size_t *cur) {
    for (size_t i = *cur; i < map->alloc; ++i) {
        if (qn_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            // The pointer is good only until the map next changes, while the cursor is an index
            // and can still be used on a table that has been replaced.
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

// Only OrderedDict itself gives an ordered map; any other type, a derived class included, gives a
// plain dict.
static qn_obj_dict_t *dict_new_of_type(const qn_obj_type_t *type, size_t n) {
    // A size taken from an object's length can be beyond any table.
    if (n > SIZE_MAX / sizeof(qn_map_elem_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    bool ordered = type == &qn_type_ordereddict;
    qn_obj_dict_t *dict = qn_obj_malloc(qn_obj_dict_t, ordered ? &qn_type_ordereddict : &qn_type_dict);
    qn_map_init(&dict->map, n);
    dict->map.is_ordered = ordered;
    return dict;
}

// Adds every (key, value) pair an iterable yields; each pair must itself
// iterate to exactly two items.
static void dict_update_from_pairs(qn_obj_dict_t *dict, qn_obj_t iterable) {
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(iterable, &iter_buf);
    for (qn_obj_t pair; (pair = qn_iternext(it)) != QN_OBJ_NULL;) {
        qn_obj_iter_buf_t pair_buf;
        qn_obj_t pair_it = qn_getiter(pair, &pair_buf);
        qn_obj_t key = qn_iternext(pair_it);
        qn_obj_t value = key == QN_OBJ_NULL ? QN_OBJ_NULL : qn_iternext(pair_it);
        // Too short shows as a null value, too long as a third item. The text "ab" passes as the
        // pair 'a', 'b'. Pairs added before a bad one stay in the dictionary.
        if (value == QN_OBJ_NULL || qn_iternext(pair_it) != QN_OBJ_NULL) {
            qn_raise_ValueError(QN_ERROR_TEXT("dict update sequence has wrong length"));
        }
        // The key may already exist, in which case its value is replaced, so the last pair for a
        // key wins.
        qn_map_lookup(&dict->map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

static void dict_update_from(qn_obj_dict_t *dict, qn_obj_t other_in) {
    // An instance of a dict subclass gives the items of its dict.
    if (qn_obj_is_instance(other_in)) {
        qn_obj_t native = qn_obj_cast_to_native_base(other_in, &qn_type_dict);
        if (native != QN_OBJ_NULL) {
            other_in = native;
        }
    }
    if (!qn_obj_is_dict_or_ordereddict(other_in)) {
        dict_update_from_pairs(dict, other_in);
        return;
    }
    qn_obj_dict_t *other = (qn_obj_dict_t *)other_in;
    // Updating a dictionary from itself would change nothing, and skipping it avoids adding to the
    // table being walked.
    if (other == dict) {
        return;
    }
    size_t cur = 0;
    for (qn_map_elem_t *elem; (elem = dict_next_elem(&other->map, &cur)) != nullptr;) {
        // Both words are copied out first, since the lookup can run a key's code and replace the
        // table elem points into.
        qn_obj_t key = elem->key;
        qn_obj_t value = elem->value;
        qn_map_lookup(&dict->map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

// Takes key and value words in turn: key 0, value 0, key 1, value 1. Both the arguments of a call
// and the table of a keyword map have this shape.
static void dict_update_from_kw_pairs(qn_obj_dict_t *dict, size_t n_kw, const qn_obj_t *pairs) {
    for (size_t i = 0; i < n_kw; ++i) {
        qn_map_lookup(&dict->map, pairs[2 * i], QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = pairs[2 * i + 1];
    }
}

// Duplicates the table slot by slot, marks of removed entries included. With alloc equal on both
// sides each key stays where a lookup expects it, so no key is hashed again and no Python code
// runs. Keys and values themselves are shared.
static qn_obj_dict_t *dict_copy(qn_obj_dict_t *self) {
    qn_obj_dict_t *copy = qn_obj_malloc(qn_obj_dict_t, self->base.type);
    copy->map.alloc = self->map.alloc;
    copy->map.used = self->map.used;
    copy->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    // The copy owns its table, so it can be changed even when the source is fixed.
    copy->map.is_fixed = 0;
    copy->map.is_ordered = self->map.is_ordered;
    copy->map.table = copy->map.alloc == 0 ? nullptr : m_new(qn_map_elem_t, copy->map.alloc);
    if (copy->map.alloc != 0) {
        memcpy(copy->map.table, self->map.table, copy->map.alloc * sizeof(qn_map_elem_t));
    }
    return copy;
}

static void dict_print_body(const qn_print_t *print, qn_obj_dict_t *dict, bool json) {
    qn_print_str(print, "{");
    bool first = true;
    size_t cur = 0;
    for (qn_map_elem_t *elem; (elem = dict_next_elem(&dict->map, &cur)) != nullptr;) {
        // Copied out because printing the key can run its __repr__, which may alter the dictionary
        // before the value is printed.
        qn_obj_t key = elem->key;
        qn_obj_t value = elem->value;
        if (!first) {
            qn_print_str(print, qn_print_item_separator(print, json));
        }
        first = false;
        // JSON object keys are always strings.
        bool quote_key = json && !qn_obj_is_str(key);
        // {1: 2} comes out as {"1": 2} in JSON; a text key gets its quotes from its own printing.
        if (quote_key) {
            qn_print_str(print, "\"");
        }
        qn_obj_print_helper(print, key, json ? PRINT_JSON : PRINT_REPR);
        if (quote_key) {
            qn_print_str(print, "\"");
        }
        qn_print_str(print, qn_print_key_separator(print, json));
        qn_obj_print_helper(print, value, json ? PRINT_JSON : PRINT_REPR);
    }
    qn_print_str(print, "}");
}

static void dict_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_obj_dict_t *dict = (qn_obj_dict_t *)self_in;
    bool json = (kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON;
    // Any type but dict wraps the braces in its name, as in OrderedDict({...}); JSON output never
    // does, as the wrapper would not be valid there.
    bool named = !json && dict->base.type != &qn_type_dict;
    if (named) {
        qn_printf(print, "%q(", (qstr)dict->base.type->name);
    }
    dict_print_body(print, dict, json);
    if (named) {
        qn_print_str(print, ")");
    }
}

static qn_obj_t dict_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 0, 1, true);
    qn_obj_dict_t *dict = dict_new_of_type(type, 0);
    if (n_args == 1) {
        dict_update_from(dict, args[0]);
    }
    // The keyword pairs follow the positional arguments in args. They are added last and win:
    // dict({'a': 1}, a=2) holds 2.
    dict_update_from_kw_pairs(dict, n_kw, args + n_args);
    return (qn_obj_t)dict;
}

static qn_obj_t dict_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    qn_obj_dict_t *dict = (qn_obj_dict_t *)self_in;
    switch (op) {
        case QN_UNARY_OP_BOOL:
            return qn_obj_new_bool(dict->map.used != 0);
        case QN_UNARY_OP_LEN:
            return qn_obj_new_small_int((qn_int_t)dict->map.used);
        default:
            return QN_OBJ_NULL;
    }
}

// Equality is decided by the left operand alone: two ordered dictionaries
// compare entry by entry in order; otherwise the right operand must be a
// plain dict with the same entries, in any order.
static bool dict_equal(qn_obj_dict_t *lhs, qn_obj_t rhs_in) {
    if (dict_is_ordered_type(lhs)) {
        qn_obj_t rhs_ordered = qn_obj_is_type(rhs_in, &qn_type_ordereddict)
                                   ? rhs_in
                                   : qn_obj_cast_to_native_base(rhs_in, &qn_type_ordereddict);
        // An ordered left operand with an unordered right one falls through to the comparison that
        // ignores order.
        if (rhs_ordered != QN_OBJ_NULL) {
            qn_obj_dict_t *rhs = (qn_obj_dict_t *)rhs_ordered;
            if (lhs->map.used != rhs->map.used) {
                return false;
            }
            // Comparing can run code that changes either table, so the
            // bounds are checked again before every pair.
            for (size_t i = 0; i < lhs->map.used && i < rhs->map.used; ++i) {
                // An ordered map keeps its entries packed from slot 0, so i names the same
                // position in both. All four words are read before the comparisons, which may run
                // code.
                qn_obj_t lhs_key = lhs->map.table[i].key, lhs_value = lhs->map.table[i].value;
                qn_obj_t rhs_key = rhs->map.table[i].key, rhs_value = rhs->map.table[i].value;
                if (!qn_obj_equal(lhs_key, rhs_key) || !qn_obj_equal(lhs_value, rhs_value)) {
                    return false;
                }
            }
            // The loop also ends when a comparison shortened one table, so equal sizes are
            // confirmed once more.
            return lhs->map.used == rhs->map.used;
        }
    }
    qn_obj_t rhs_plain = qn_obj_is_type(rhs_in, &qn_type_dict) ? rhs_in : qn_obj_cast_to_native_base(rhs_in, &qn_type_dict);
    if (rhs_plain == QN_OBJ_NULL || !qn_obj_is_type(rhs_plain, &qn_type_dict)) {
        return false;
    }
    qn_obj_dict_t *rhs = (qn_obj_dict_t *)rhs_plain;
    // With equal counts, finding every left entry on the right is enough; the right side cannot
    // hold an extra one.
    if (lhs->map.used != rhs->map.used) {
        return false;
    }
    size_t cur = 0;
    for (qn_map_elem_t *elem; (elem = dict_next_elem(&lhs->map, &cur)) != nullptr;) {
        // Read before the lookup, which can run code that moves the left table.
        qn_obj_t value = elem->value;
        qn_map_elem_t *other = qn_map_lookup(&rhs->map, elem->key, QN_MAP_LOOKUP);
        if (other == nullptr || !qn_obj_equal(value, other->value)) {
            return false;
        }
    }
    return true;
}

static qn_obj_t dict_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    qn_obj_dict_t *lhs = (qn_obj_dict_t *)lhs_in;
    switch (op) {
        case QN_BINARY_OP_CONTAINS:
            return qn_obj_new_bool(qn_map_lookup(&lhs->map, rhs_in, QN_MAP_LOOKUP) != nullptr);
        case QN_BINARY_OP_EQUAL:
            return qn_obj_new_bool(dict_equal(lhs, rhs_in));
        case QN_BINARY_OP_OR: {
            // The right operand must be a dictionary or derive from one; a list of pairs is
            // declined here, though |= takes it.
            if (!qn_obj_is_dict_or_ordereddict(rhs_in)) {
                qn_obj_t native = qn_obj_cast_to_native_base(rhs_in, &qn_type_dict);
                if (native == QN_OBJ_NULL) {
                    native = qn_obj_cast_to_native_base(rhs_in, &qn_type_ordereddict);
                }
                if (native == QN_OBJ_NULL) {
                    return QN_OBJ_NULL;
                }
                rhs_in = native;
            }
            // Neither operand changes. The result has the left one's type and the right one's
            // values for shared keys: {1: 'a'} | {1: 'b'} gives {1: 'b'}.
            qn_obj_dict_t *result = dict_copy(lhs);
            dict_update_from(result, rhs_in);
            return (qn_obj_t)result;
        }
        case QN_BINARY_OP_INPLACE_OR:
            dict_check_writable(lhs);
            dict_update_from(lhs, rhs_in);
            return lhs_in;
        default:
            return QN_OBJ_NULL;
    }
}

static qn_obj_t dict_subscr(qn_obj_t self_in, qn_obj_t index, qn_obj_t value) {
    qn_obj_dict_t *dict = dict_native(self_in);
    // The value word selects the action: the sentinel reads, null deletes, anything else stores.
    // The store and delete helpers do the check for a fixed map.
    if (value == QN_OBJ_SENTINEL) {
        qn_map_elem_t *elem = qn_map_lookup(&dict->map, index, QN_MAP_LOOKUP);
        if (elem == nullptr) {
            qn_raise_type_arg(&qn_type_KeyError, index);
        }
        return elem->value;
    }
    if (value == QN_OBJ_NULL) {
        qn_obj_dict_delete((qn_obj_t)dict, index);
    } else {
        qn_obj_dict_store((qn_obj_t)dict, index, value);
    }
    return qn_const_none;
}

// Iteration.

static qn_obj_t dict_elem_as(qn_map_elem_t *elem, size_t kind) {
    switch (kind) {
        case DICT_VIEW_KEYS:
            return elem->key;
        case DICT_VIEW_VALUES:
            return elem->value;
        // Items, the only kind left, need a new tuple for every entry.
        default: {
            qn_obj_t pair[2] = {elem->key, elem->value};
            return qn_obj_new_tuple(2, pair);
        }
    }
}

static qn_map_elem_t *dict_it_next_elem(dict_it_t *it) {
    qn_map_t *map = &it->dict->map;
    // Compared before every step, the last included. Storing a new value under an existing key
    // leaves the count alone and is allowed during a loop.
    if (map->used != (it->kind_and_size >> 2)) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("dictionary changed size during iteration"));
    }
    return dict_next_elem(map, &it->cur);
}

static qn_obj_t dict_it_iternext(qn_obj_t self_in) {
    dict_it_t *it = (dict_it_t *)self_in;
    qn_map_elem_t *elem = dict_it_next_elem(it);
    if (elem == nullptr) {
        return QN_OBJ_NULL;
    }
    return dict_elem_as(elem, it->kind_and_size & 3);
}

int qn_dict_it_next_item(qn_obj_t self_in, qn_obj_t *key, qn_obj_t *value) {
    dict_it_t *it = (dict_it_t *)self_in;
    if ((it->kind_and_size & 3) != DICT_VIEW_ITEMS) {
        // The kind is tested before the iterator moves, so the caller can carry on with ordinary
        // iteration and miss nothing.
        return -1;
    }
    qn_map_elem_t *elem = dict_it_next_elem(it);
    if (elem == nullptr) {
        return 0;
    }
    *key = elem->key;
    *value = elem->value;
    return 1;
}

// The items of a mapping added to a dict, as `{**mapping}` adds them: a
// dict's directly, any other object's through keys() and item lookups.
void qn_obj_dict_merge(qn_obj_t self_in, qn_obj_t mapping) {
    qn_obj_dict_t *self = (qn_obj_dict_t *)self_in;
    if (qn_obj_is_dict_or_ordereddict(mapping)) {
        dict_update_from(self, mapping);
        return;
    }
    qn_obj_t dest[3];
    // An instance of a derived class did not match above, so its own keys() and item lookup decide
    // what is merged.
    qn_load_method_maybe(mapping, QN_QSTR_keys, dest);
    if (dest[0] == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object is not a mapping"), qn_obj_get_type_str(mapping));
    }
    qn_obj_t keys = qn_call_method_n_kw(0, 0, dest);
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(keys, &iter_buf);
    for (qn_obj_t key; (key = qn_iternext(it)) != QN_OBJ_NULL;) {
        // Fetched before the map is searched: it may run Python code, and the element the search
        // returns must be filled at once.
        qn_obj_t value = qn_obj_subscr(mapping, key, QN_OBJ_SENTINEL);
        qn_map_lookup(&self->map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}


QN_DEFINE_CONST_OBJ_TYPE(qn_type_dict_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, dict_it_iternext);

static qn_obj_t dict_new_iter(qn_obj_dict_t *dict, size_t kind, qn_obj_iter_buf_t *iter_buf) {
    dict_it_t *it = iter_buf != nullptr ? (dict_it_t *)iter_buf : qn_obj_malloc(dict_it_t, &qn_type_dict_it);
    it->base.type = &qn_type_dict_it;
    it->dict = dict;
    // The low two bits hold the kind and the rest the count: a keys iterator over 5 entries stores
    // 5 * 4 + 1 = 21.
    it->kind_and_size = kind | ((size_t)dict->map.used << 2);
    it->cur = 0;
    return (qn_obj_t)it;
}

static qn_obj_t dict_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    return dict_new_iter((qn_obj_dict_t *)self_in, DICT_VIEW_KEYS, iter_buf);
}

// Methods.

static qn_obj_t dict_clear(qn_obj_t self_in) {
    qn_obj_dict_t *dict = dict_native(self_in);
    dict_check_writable(dict);
    qn_map_clear(&dict->map);
    return qn_const_none;
}

static qn_obj_t dict_copy_method(qn_obj_t self_in) {
    return (qn_obj_t)dict_copy(dict_native(self_in));
}

static qn_obj_t dict_get(size_t n_args, const qn_obj_t *args) {
    qn_obj_dict_t *dict = dict_native(args[0]);
    qn_map_elem_t *elem = qn_map_lookup(&dict->map, args[1], QN_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    return n_args == 3 ? args[2] : qn_const_none;
}

static qn_obj_t dict_setdefault(size_t n_args, const qn_obj_t *args) {
    qn_obj_dict_t *dict = dict_native(args[0]);
    dict_check_writable(dict);
    qn_map_elem_t *elem = qn_map_lookup(&dict->map, args[1], QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry the lookup has just added. An entry holding None is not null and
    // keeps its None.
    if (elem->value == QN_OBJ_NULL) {
        elem->value = n_args == 3 ? args[2] : qn_const_none;
    }
    return elem->value;
}

static qn_obj_t dict_pop(size_t n_args, const qn_obj_t *args) {
    qn_obj_dict_t *dict = dict_native(args[0]);
    dict_check_writable(dict);
    qn_map_elem_t *elem = qn_map_lookup(&dict->map, args[1], QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        if (n_args == 3) {
            return args[2];
        }
        qn_raise_type_arg(&qn_type_KeyError, args[1]);
    }
    qn_obj_t value = elem->value;
    // The lookup removes the key but leaves the value for the caller; clearing it keeps the unused
    // slot from holding on to the object.
    elem->value = QN_OBJ_NULL;
    return value;
}

static qn_obj_t dict_popitem(qn_obj_t self_in) {
    qn_obj_dict_t *dict = dict_native(self_in);
    dict_check_writable(dict);
    qn_map_t *map = &dict->map;
    if (map->used == 0) {
        qn_raise_msg_varg(&qn_type_KeyError, QN_ERROR_TEXT("pop from empty %q"), (qstr)QN_QSTR_dict);
    }
    qn_obj_t pair[2];
    if (map->is_ordered) {
        // The newest entry is the last one; nothing moves.
        size_t last = map->used - 1;
        pair[0] = map->table[last].key;
        pair[1] = map->table[last].value;
        map->table[last].key = QN_OBJ_NULL;
        map->table[last].value = QN_OBJ_NULL;
        map->used = last;
    } else {
        size_t cur = 0;
        qn_map_elem_t *elem = dict_next_elem(map, &cur);
        pair[0] = elem->key;
        pair[1] = elem->value;
        // dict_next_elem left cur one past the slot it found; with entries present it cannot have
        // come back empty.
        size_t pos = cur - 1;
        size_t next = pos + 1 == map->alloc ? 0 : pos + 1;
        // A search for a colliding key stops at a null key and steps over the sentinel. The slot
        // may become null only if the next one is already null; otherwise entries further on would
        // no longer be found. The next slot wraps: with alloc 4, slot 3 is followed by slot 0.
        elem->key = map->table[next].key == QN_OBJ_NULL ? QN_OBJ_NULL : QN_OBJ_SENTINEL;
        elem->value = QN_OBJ_NULL;
        map->used -= 1;
    }
    return qn_obj_new_tuple(2, pair);
}

static qn_obj_t dict_update(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_arg_check_num(n_args, 0, 1, 2, false);
    qn_obj_dict_t *dict = dict_native(args[0]);
    dict_check_writable(dict);
    if (n_args == 2) {
        dict_update_from(dict, args[1]);
    }
    // Treats the keyword map as a flat run of words, which needs its entries packed from the start
    // of the table. Coming after the positional source, keywords win.
    dict_update_from_kw_pairs(dict, kw_args->used, (const qn_obj_t *)kw_args->table);
    return qn_const_none;
}

static qn_obj_t dict_fromkeys(size_t n_args, const qn_obj_t *args) {
    const qn_obj_type_t *type = (const qn_obj_type_t *)args[0];
    qn_obj_t iterable = args[1];
    // Every key gets this same object, so a list given here is shared by all of them.
    qn_obj_t value = n_args == 3 ? args[2] : qn_const_none;
    qn_obj_t len = qn_obj_len_maybe(iterable);
    // The length is only a starting size; an iterable that has none begins with 0, and repeated
    // keys leave the dictionary smaller.
    qn_obj_dict_t *dict = dict_new_of_type(type, len == QN_OBJ_NULL ? 0 : (size_t)qn_obj_small_int_value(len));
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(iterable, &iter_buf);
    for (qn_obj_t key; (key = qn_iternext(it)) != QN_OBJ_NULL;) {
        qn_map_lookup(&dict->map, key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return (qn_obj_t)dict;
}

static qn_obj_t dict_new_view(qn_obj_t self_in, dict_view_kind_t kind) {
    dict_view_t *view = qn_obj_malloc(dict_view_t, view_types[kind]);
    // Unwraps an instance of a derived class, so the view's other functions can use the pointer
    // directly.
    view->dict = dict_native(self_in);
    view->kind = kind;
    return (qn_obj_t)view;
}

static qn_obj_t dict_items(qn_obj_t self_in) {
    return dict_new_view(self_in, DICT_VIEW_ITEMS);
}

static qn_obj_t dict_keys(qn_obj_t self_in) {
    return dict_new_view(self_in, DICT_VIEW_KEYS);
}

static qn_obj_t dict_values(qn_obj_t self_in) {
    return dict_new_view(self_in, DICT_VIEW_VALUES);
}

static qn_obj_t ordereddict_move_to_end(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_key, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_last, QN_ARG_BOOL, {.u_bool = true}},
    };
    qn_arg_val_t vals[2];
    // args[0] is the dictionary itself and is kept out of the parsing.
    qn_arg_parse_all(n_args - 1, args + 1, kw_args, QN_ARRAY_SIZE(allowed), allowed, vals);
    qn_obj_dict_t *dict = dict_native(args[0]);
    dict_check_writable(dict);
    qn_map_t *map = &dict->map;
    qn_obj_t key = vals[0].u_obj;
    qn_map_elem_t *elem = qn_map_lookup(map, key, QN_MAP_LOOKUP);
    if (elem == nullptr) {
        qn_raise_type_arg(&qn_type_KeyError, key);
    }
    if (!map->is_ordered) {
        return qn_const_none;
    }
    size_t pos = (size_t)(elem - map->table);
    // Saved first because the shift below overwrites this slot.
    qn_map_elem_t moved = *elem;
    if (vals[1].u_bool) {
        // Entries after pos slide down one: moving B in A B C D has pos 1 and shifts 4 - 1 - 1 = 2
        // entries, giving A C D B.
        memmove(&map->table[pos], &map->table[pos + 1], (map->used - 1 - pos) * sizeof(qn_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        // Entries before pos slide up one, so the same move with last false shifts 1 entry and
        // gives B A C D.
        memmove(&map->table[1], &map->table[0], pos * sizeof(qn_map_elem_t));
        map->table[0] = moved;
    }
    return qn_const_none;
}

static QN_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);
static QN_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy_method);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
// Wrapped as a class method, so args[0] of dict_fromkeys is the class and not a dictionary.
static const qn_obj_static_class_method_t dict_fromkeys_obj = {{&qn_type_classmethod}, (qn_obj_t)&dict_fromkeys_fun_obj};
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);
static QN_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);
static QN_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);
static QN_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);
static QN_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);
static QN_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);
static QN_DEFINE_CONST_FUN_OBJ_KW(ordereddict_move_to_end_obj, 2, ordereddict_move_to_end);

// The methods both dictionary types share come first; OrderedDict's table
// adds move_to_end.
#define DICT_METHODS \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_clear), &dict_clear_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_copy), &dict_copy_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_fromkeys), &dict_fromkeys_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_get), &dict_get_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_items), &dict_items_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_keys), &dict_keys_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pop), &dict_pop_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_popitem), &dict_popitem_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_setdefault), &dict_setdefault_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_update), &dict_update_obj), \
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_values), &dict_values_obj)

static const qn_map_elem_t dict_locals_dict_table[] = {
    DICT_METHODS,
};
static QN_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

static const qn_map_elem_t ordereddict_locals_dict_table[] = {
    DICT_METHODS,
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_move_to_end), &ordereddict_move_to_end_obj),
};
static QN_DEFINE_CONST_DICT(ordereddict_locals_dict, ordereddict_locals_dict_table);

// Equality accepts any right operand so that the left operand alone decides.
#define DICT_TYPE_FLAGS (QN_TYPE_FLAG_EQ_ANY_TYPE | QN_TYPE_FLAG_JSON_PRINTABLE)

// __VA_OPT__ adds the comma only when more slots follow, as the parent slot does for OrderedDict.
#define DICT_TYPE(id, name, locals, ...) \
    QN_DEFINE_CONST_OBJ_TYPE(id, name, DICT_TYPE_FLAGS, \
        make_new, dict_make_new, \
        print, dict_print, \
        unary_op, dict_unary_op, \
        binary_op, dict_binary_op, \
        subscr, dict_subscr, \
        iter, dict_getiter, \
        locals_dict, locals __VA_OPT__(, ) __VA_ARGS__)
DICT_TYPE(qn_type_dict, QN_QSTR_dict, &dict_locals_dict);
// The parent slot makes OrderedDict a class derived from dict, while its own type pointer still
// selects the ordered behaviour.
DICT_TYPE(qn_type_ordereddict, QN_QSTR_OrderedDict, &ordereddict_locals_dict, parent, &qn_type_dict);

// Views.

static void dict_view_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    dict_view_t *view = (dict_view_t *)self_in;
    qn_printf(print, "%q([", (qstr)view->base.type->name);
    // The map sits inside the dictionary, so this pointer stays good when printing an entry
    // replaces the table.
    qn_map_t *map = &view->dict->map;
    size_t cur = 0;
    bool first = true;
    for (qn_map_elem_t *elem; (elem = dict_next_elem(map, &cur)) != nullptr;) {
        if (!first) {
            qn_print_str(print, ", ");
        }
        first = false;
        qn_obj_print_helper(print, dict_elem_as(elem, view->kind), PRINT_REPR);
    }
    qn_print_str(print, "])");
}

static qn_obj_t dict_view_unary_op(qn_unary_op_t op, qn_obj_t self_in) {
    dict_view_t *view = (dict_view_t *)self_in;
    if (op == QN_UNARY_OP_HASH) {
        // A values view hashes by its own address, so two views of one dictionary are told apart;
        // the other kinds decline.
        return view->kind == DICT_VIEW_VALUES ? qn_obj_new_small_int((qn_int_t)self_in) : QN_OBJ_NULL;
    }
    return dict_unary_op(op, (qn_obj_t)view->dict);
}

static qn_obj_t dict_view_binary_op(qn_binary_op_t op, qn_obj_t lhs_in, qn_obj_t rhs_in) {
    dict_view_t *view = (dict_view_t *)lhs_in;
    // Only the in operator on a keys view is answered here.
    if (op != QN_BINARY_OP_CONTAINS || view->kind != DICT_VIEW_KEYS) {
        return QN_OBJ_NULL;
    }
    return dict_binary_op(op, (qn_obj_t)view->dict, rhs_in);
}

static qn_obj_t dict_view_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    dict_view_t *view = (dict_view_t *)self_in;
    return dict_new_iter(view->dict, view->kind, iter_buf);
}

#define DICT_VIEW_TYPE(id, name) \
    QN_DEFINE_CONST_OBJ_TYPE(id, name, QN_TYPE_FLAG_NONE, \
        print, dict_view_print, \
        unary_op, dict_view_unary_op, \
        binary_op, dict_view_binary_op, \
        iter, dict_view_getiter)
DICT_VIEW_TYPE(qn_type_dict_items, QN_QSTR_dict_items);
DICT_VIEW_TYPE(qn_type_dict_keys, QN_QSTR_dict_keys);
DICT_VIEW_TYPE(qn_type_dict_values, QN_QSTR_dict_values);

// The interface the rest of the interpreter builds on.

void qn_obj_dict_init(qn_obj_dict_t *dict, size_t n_args) {
    // Sets up a record the caller provides, so no object is allocated for it; the result is a
    // plain dict.
    dict->base.type = &qn_type_dict;
    qn_map_init(&dict->map, n_args);
}

qn_obj_t qn_obj_new_dict(size_t n_args) {
    return (qn_obj_t)dict_new_of_type(&qn_type_dict, n_args);
}

// Here and in the functions below self is used as the native record without unwrapping, so an
// instance of a derived class must not be passed in.
size_t qn_obj_dict_len(qn_obj_t self) {
    return qn_obj_dict_get_map(self)->used;
}

qn_obj_t qn_obj_dict_get(qn_obj_t self, qn_obj_t key) {
    qn_map_elem_t *elem = qn_map_lookup(qn_obj_dict_get_map(self), key, QN_MAP_LOOKUP);
    return elem == nullptr ? QN_OBJ_NULL : elem->value;
}

qn_obj_t qn_obj_dict_store(qn_obj_t self, qn_obj_t key, qn_obj_t value) {
    dict_check_writable((qn_obj_dict_t *)self);
    qn_map_lookup(qn_obj_dict_get_map(self), key, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self;
}

qn_obj_t qn_obj_dict_delete(qn_obj_t self, qn_obj_t key) {
    // Checked before the lookup, which removes the key as it finds it.
    dict_check_writable((qn_obj_dict_t *)self);
    qn_map_elem_t *elem = qn_map_lookup(qn_obj_dict_get_map(self), key, QN_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        qn_raise_type_arg(&qn_type_KeyError, key);
    }
    elem->value = QN_OBJ_NULL;
    return self;
}
