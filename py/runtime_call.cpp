// Calls with * and ** arguments, and sequence unpacking.
#include <cstring>

#include "py/gc.h"
#include "py/objcontainer.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"

// The call array on the frame stack, grown by doubling.
struct call_array_t {
    // Start of the frame-stack block; the first len of its alloc slots are filled.
    qn_obj_t *items;
    size_t alloc;
    size_t len;
};

// Makes room for extra more items, by doubling or, if that is too little, by taking exactly what
// is needed. With alloc 4 and len 4, an extra of 1 gives 8 slots and an extra of 10 gives 14.
static void call_array_reserve(call_array_t *array, size_t extra) {
    if (array->len + extra <= array->alloc) {
        return;
    }
    size_t new_alloc = array->alloc * 2;
    if (new_alloc < array->len + extra) {
        new_alloc = array->len + extra;
    }
    // The array is the frame stack's newest block (anything a * argument's
    // iteration put there is gone again), so it grows in place.
    qn_pystack_free(array->items);
    // Nothing is copied: the old items survive only because the new block starts at the same
    // address, which the assert checks. No other frame-stack allocation may come between the free
    // and this line.
    qn_obj_t *grown = (qn_obj_t *)qn_pystack_alloc(new_alloc * sizeof(qn_obj_t));
    QN_ASSERT(grown == array->items);
    array->items = grown;
    array->alloc = new_alloc;
}

static inline void call_array_push(call_array_t *array, qn_obj_t value) {
    call_array_reserve(array, 1);
    array->items[array->len++] = value;
}

// Adds a length to the size estimate, saturating at the room left.
static size_t add_length_hint(size_t estimate, size_t n, size_t room) {
    // Compares n with the room left instead of adding first, so a huge n cannot overflow. With
    // room 100 and estimate 90, n = 5 gives 95 and n = 20 gives 100.
    return estimate > room || n > room - estimate ? room : estimate + n;
}

// Brings a key from a ** mapping into qstr form, interning a str that is not one yet; any other
// key raises TypeError.
static qn_obj_t keyword_name(qn_obj_t key) {
    if (qn_obj_is_qstr(key)) {
        return key;
    }
    if (!qn_obj_is_str(key)) {
        qn_raise_TypeError(QN_ERROR_TEXT("keywords must be strings"));
    }
    return QN_OBJ_NEW_QSTR(qn_obj_str_intern_checked(key));
}

// Flattens the arguments into one array of self, positional values and key/value pairs, then calls
// fun with it. n_args_n_kw packs the positional count into bits 0-7 and the pair count into bits
// 8-15: 0x0203 means 3 positional values and 2 pairs. Names that occur twice are not merged; both
// pairs are passed on.
qn_obj_t qn_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const qn_obj_t *args) {
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    qn_obj_t fun = args[0];
    const qn_obj_t *self = have_self ? &args[1] : nullptr;
    const qn_obj_t *pos = args + 1 + (have_self ? 1 : 0);
    const qn_obj_t *kw = pos + n_args;
    // The bitmap sits right after the pairs. Bit i belongs to pos[i]: the value 2 expands the
    // second positional argument only.
    qn_uint_t star_bitmap = (qn_uint_t)qn_obj_small_int_value(kw[2 * n_kw]);

    // First estimate of the array size, from the lengths known now.  A
    // length is only a hint (a class's __len__ may say anything), so the
    // estimate never exceeds what the frame stack can hold; the copy below
    // grows the array when the items do not fit.
    const size_t minimum = n_args + 1 + 2 * n_kw;
    // Counted in objects, not bytes, to match the estimate.
    const size_t room = (size_t)(QN_STATE_THREAD(pystack_end) - QN_STATE_THREAD(pystack_cur)) / sizeof(qn_obj_t);
    size_t estimate = minimum;
    for (size_t i = 0; i < n_args; ++i) {
        if (star_bitmap & ((qn_uint_t)1 << i)) {
            qn_obj_t len = qn_obj_len_maybe(pos[i]);
            // Zero and negative lengths are ignored; cast to size_t, -1 would become an enormous
            // count.
            if (len != QN_OBJ_NULL && qn_obj_is_small_int(len) && qn_obj_small_int_value(len) > 0) {
                size_t n = (size_t)qn_obj_small_int_value(len);
                estimate = add_length_hint(estimate, n, room);
            }
        }
    }
    for (size_t i = 0; i < n_kw; ++i) {
        if (kw[2 * i] == QN_OBJ_NULL && qn_obj_is_type(kw[2 * i + 1], &qn_type_dict)) {
            // An entry needs two slots, one for the key and one for the value. Mappings of other
            // types add nothing here and rely on the array growing.
            estimate = add_length_hint(estimate, 2 * qn_obj_dict_len(kw[2 * i + 1]), room);
        }
    }
    // A saturated estimate cannot be told from a wildly wrong length, so the array starts at the
    // minimum and grows with the items that really arrive.
    if (estimate >= room) {
        estimate = minimum;
    }

    call_array_t array = {(qn_obj_t *)qn_pystack_alloc(estimate * sizeof(qn_obj_t)), estimate, 0};
    if (self != nullptr) {
        call_array_push(&array, *self);
    }
    for (size_t i = 0; i < n_args; ++i) {
        qn_obj_t arg = pos[i];
        if (!(star_bitmap & ((qn_uint_t)1 << i))) {
            call_array_push(&array, arg);
            continue;
        }
        // The length of a tuple or list is exact, so its items are copied in one block; any other
        // iterable is drained item by item.
        if (qn_obj_is_type(arg, &qn_type_tuple) || qn_obj_is_type(arg, &qn_type_list)) {
            size_t len;
            qn_obj_t *items;
            qn_obj_get_array(arg, &len, &items);
            call_array_reserve(&array, len);
            memcpy(array.items + array.len, items, len * sizeof(qn_obj_t));
            array.len += len;
        } else {
            qn_obj_iter_buf_t iter_buf;
            qn_obj_t it = qn_getiter(arg, &iter_buf);
            qn_obj_t item;
            while ((item = qn_iternext(it)) != QN_OBJ_NULL) {
                call_array_push(&array, item);
            }
        }
    }
    // Marks where the positional part ends. What follows is added in pairs, so half of the
    // remaining length is the keyword count.
    size_t n_pos_total = array.len;

    for (size_t i = 0; i < n_kw; ++i) {
        qn_obj_t key = kw[2 * i];
        qn_obj_t value = kw[2 * i + 1];
        if (key != QN_OBJ_NULL) {
            call_array_reserve(&array, 2);
            array.items[array.len++] = key;
            array.items[array.len++] = value;
        } else if (qn_obj_is_type(value, &qn_type_dict) || qn_obj_is_type(value, &qn_type_ordereddict)) {
            qn_map_t *map = qn_obj_dict_get_map(value);
            for (size_t j = 0; j < map->alloc; ++j) {
                // The table has gaps, so the scan runs over its allocated slots and skips those
                // that hold no entry.
                if (!qn_map_slot_is_filled(map, j)) {
                    continue;
                }
                qn_obj_t name = keyword_name(map->table[j].key);
                call_array_reserve(&array, 2);
                // The table is read again: interning may have run code.
                array.items[array.len++] = name;
                array.items[array.len++] = map->table[j].value;
                if (j >= map->alloc) {
                    break;
                }
            }
        } else {
            // Any other mapping: its keys() and item lookups.
            qn_obj_t dest[3];
            qn_load_method(value, QN_QSTR_keys, dest);
            qn_obj_t keys = qn_call_method_n_kw(0, 0, dest);
            qn_obj_iter_buf_t iter_buf;
            qn_obj_t it = qn_getiter(keys, &iter_buf);
            qn_load_method(value, QN_QSTR___getitem__, dest);
            qn_obj_t key_item;
            while ((key_item = qn_iternext(it)) != QN_OBJ_NULL) {
                // The first two elements keep the looked-up __getitem__ and its self, so one
                // lookup serves all keys and only the argument changes.
                dest[2] = key_item;
                qn_obj_t item_value = qn_call_method_n_kw(1, 0, dest);
                call_array_reserve(&array, 2);
                array.items[array.len++] = keyword_name(key_item);
                array.items[array.len++] = item_value;
            }
        }
    }
    size_t n_kw_total = (array.len - n_pos_total) / 2;
    qn_obj_t result = qn_call_function_n_kw(fun, n_pos_total, n_kw_total, array.items);
    // Freed only now, because the call above was given its arguments directly from this array.
    qn_pystack_free(array.items);
    return result;
}

void qn_unpack_sequence(qn_obj_t seq, size_t num, qn_obj_t *items) {
    if (qn_obj_is_type(seq, &qn_type_tuple) || qn_obj_is_type(seq, &qn_type_list)) {
        size_t len;
        qn_obj_t *seq_items;
        qn_obj_get_array(seq, &len, &seq_items);
        if (len < num) {
            qn_raise_ValueError_varg(QN_ERROR_TEXT("need more than %d values to unpack"), (int)len);
        }
        if (len > num) {
            qn_raise_ValueError_varg(QN_ERROR_TEXT("too many values to unpack (expected %d)"), (int)num);
        }
        for (size_t i = 0; i < num; ++i) {
            // Last value first: unpacking (1, 2, 3) puts 3 into items[0] and 1 into items[2].
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; ++i) {
        qn_obj_t item = qn_iternext(it);
        if (item == QN_OBJ_NULL) {
            // i is the number of values obtained so far. The slots filled before the failure keep
            // their values.
            qn_raise_ValueError_varg(QN_ERROR_TEXT("need more than %d values to unpack"), (int)i);
        }
        items[num - 1 - i] = item;
    }
    // One step beyond num shows whether values are left over, so even an endless iterator stops
    // here with an error.
    if (qn_iternext(it) != QN_OBJ_NULL) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("too many values to unpack (expected %d)"), (int)num);
    }
}

// Unpacks with one starred target. num_in packs the count of targets left of it into bits 0-7 and
// right of it into bits 8-15, and items receives the sum of both plus one. For a, *b, c = 1, 2, 3,
// 4 num_in is 0x0101 and items becomes 4, [2, 3], 1.
void qn_unpack_ex(qn_obj_t seq, size_t num_in, qn_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    // Everything is collected into a new list first; its tail moves to the
    // right-hand targets.
    qn_obj_t list;
    if (qn_obj_is_type(seq, &qn_type_tuple) || qn_obj_is_type(seq, &qn_type_list)) {
        size_t len;
        qn_obj_t *seq_items;
        qn_obj_get_array(seq, &len, &seq_items);
        list = qn_obj_new_list(len, seq_items);
    } else {
        list = qn_obj_new_list(0, nullptr);
        qn_obj_iter_buf_t iter_buf;
        qn_obj_t it = qn_getiter(seq, &iter_buf);
        qn_obj_t item;
        while ((item = qn_iternext(it)) != QN_OBJ_NULL) {
            qn_obj_list_append(list, item);
        }
    }
    qn_obj_list_t *l = (qn_obj_list_t *)list;
    size_t len = l->len;
    // Equality is allowed: the starred target then gets an empty list.
    if (len < num_left + num_right) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("need more than %d values to unpack"), (int)len);
    }
    for (size_t i = 0; i < num_right; ++i) {
        items[i] = l->items[len - 1 - i];
    }
    for (size_t i = 0; i < num_left; ++i) {
        items[num_right + 1 + i] = l->items[num_left - 1 - i];
    }
    // The middle stays in the list, moved to its front.
    size_t n_middle = len - num_left - num_right;
    // The ranges may overlap, hence memmove. With 4 values and one target on each side, n_middle
    // is 2: slots 1 and 2 move to 0 and 1, and slots 2 and 3 are cleared.
    memmove(l->items, l->items + num_left, n_middle * sizeof(qn_obj_t));
    // Cleared so that stale references beyond the new length do not keep objects alive.
    memset(l->items + n_middle, 0, (len - n_middle) * sizeof(qn_obj_t));
    l->len = n_middle;
    items[num_right] = list;
}

// Turns an exception from fun into printed output and a null result, so the caller has to test for
// null; the exception goes no further.
qn_obj_t qn_call_function_1_protected(qn_obj_t fun, qn_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_t result = qn_call_function_1(fun, arg);
        nlr_pop();
        return result;
    }
    qn_obj_print_exception(&qn_plat_print, (qn_obj_t)nlr.ret_val);
    return QN_OBJ_NULL;
}
