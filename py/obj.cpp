// Generic operations on object words.
#include "py/obj.h"

#include "py/gc.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"

// Types of the in-word values picked by bits 4..3 of the word.
static const qn_obj_type_t *const immediate_types[4] = {&qn_type_str, &qn_type_NoneType, &qn_type_str, &qn_type_bool};

// Names the type of a word that holds its value itself instead of pointing to an object. The tests
// run from specific to general: small ints first, then the tagged constants and qstrs, and
// whatever is left is a float. A new kind of in-word value therefore has to be tested before the
// last return.
const qn_obj_type_t *qn_obj_get_type_immediate(qn_obj_t o) {
    if (qn_obj_is_small_int(o)) {
        return &qn_type_int;
    }
    // Matches words whose top nine bits are clear and whose low three bits are 110; bits 4..3 then
    // index the table. For example 0x0E is 01110 in binary, so the index is 1 and the type is
    // NoneType, while 0x1E gives index 3, bool.
    if ((o & 0xFF800007) == 6) {
        return immediate_types[(o >> 3) & 3];
    }
    return &qn_type_float;
}

const char *qn_obj_get_type_str(qn_obj_t o) {
    return qstr_str(qn_obj_get_type(o)->name);
}

bool qn_obj_is_str(qn_obj_t o) {
    return qn_obj_is_qstr(o) || qn_obj_is_type(o, &qn_type_str);
}

// size covers the whole object including its header. The type word is the one field filled in
// here; the caller sets the rest.
void *qn_obj_malloc_helper(size_t size, const qn_obj_type_t *type, bool with_finaliser) {
    qn_obj_base_t *base = (qn_obj_base_t *)m_malloc_helper(
        size, M_MALLOC_RAISE_ERROR | M_MALLOC_COLLECT | (with_finaliser ? M_MALLOC_WITH_FINALISER : 0));
    base->type = type;
    return base;
}

// Tries the cheap in-word cases first, then the type's own BOOL operation, then its length. An
// object that answers neither counts as true.
bool qn_obj_is_true(qn_obj_t o) {
    if (o == qn_const_false || o == qn_const_none) {
        return false;
    }
    if (o == qn_const_true) {
        return true;
    }
    if (qn_obj_is_small_int(o)) {
        return qn_obj_small_int_value(o) != 0;
    }
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (QN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        qn_obj_t result = QN_OBJ_TYPE_GET_SLOT(type, unary_op)(QN_UNARY_OP_BOOL, o);
        // QN_OBJ_NULL means the type declines, and the length is tried next. Any other answer is
        // compared by identity with True, so a slot that returns a non-zero int would read as
        // false.
        if (result != QN_OBJ_NULL) {
            return result == qn_const_true;
        }
    }
    qn_obj_t len = qn_obj_len_maybe(o);
    if (len != QN_OBJ_NULL) {
        return qn_obj_small_int_value(len) != 0;
    }
    return true;
}

// Both arguments must already be known to be str, in either the qstr or the heap form.
static bool str_equal(qn_obj_t a, qn_obj_t b) {
    // Qstrs are interned, so two of them have equal text exactly when their words are equal. A
    // qstr and a heap string can still hold the same text, so that mix goes on to compare length
    // and bytes.
    if (qn_obj_is_qstr(a) && qn_obj_is_qstr(b)) {
        return a == b;
    }
    size_t len_a, len_b;
    const char *data_a = qn_obj_str_get_data(a, &len_a);
    const char *data_b = qn_obj_str_get_data(b, &len_b);
    if (len_a != len_b) {
        return false;
    }
    if (!qn_obj_is_qstr(a) && !qn_obj_is_qstr(b)) {
        size_t hash_a = ((qn_obj_str_t *)a)->hash, hash_b = ((qn_obj_str_t *)b)->hash;
        // A hash of 0 means not computed yet and proves nothing. Two known hashes that differ
        // prove inequality without touching the data; equal ones still need the byte comparison.
        if (hash_a != 0 && hash_b != 0 && hash_a != hash_b) {
            return false;
        }
    }
    return memcmp(data_a, data_b, len_a) == 0;
}

// Answers both == and != in one routine: yes and no are swapped for !=, so the code below can
// reason in terms of equality. The result can be whatever object a type's slot returned, so
// callers that want a C++ bool go through qn_obj_is_true as qn_obj_equal does.
qn_obj_t qn_obj_equal_not_equal(qn_binary_op_t op, qn_obj_t o1, qn_obj_t o2) {
    qn_obj_t yes = op == QN_BINARY_OP_EQUAL ? qn_const_true : qn_const_false;
    qn_obj_t no = op == QN_BINARY_OP_EQUAL ? qn_const_false : qn_const_true;

    // Identity settles equality unless the type sets EQ_ALWAYS_CALL, which lets a value compare
    // unequal to itself.
    if (o1 == o2 && (qn_obj_is_small_int(o1) || !(qn_obj_get_type(o1)->flags & QN_TYPE_FLAG_EQ_ALWAYS_CALL))) {
        return yes;
    }
    // Pass 0 asks the type of o1 and pass 1 the type of o2. When o1 is a str or a small int and o2
    // is of another kind, pass 0 is skipped and the other operand's type alone decides.
    int first_pass = 0;
    if (qn_obj_is_str(o1)) {
        if (qn_obj_is_str(o2)) {
            return str_equal(o1, o2) ? yes : no;
        }
        first_pass = 1;
    } else if (qn_obj_is_small_int(o1)) {
        // Equal small ints have equal words and have returned above, so two that get here differ.
        if (qn_obj_is_small_int(o2)) {
            return no;
        }
        first_pass = 1;
    }
    // Containers compare their items through here: nesting deep enough
    // ends with the recursion error rather than off the machine stack.
    qn_cstack_check();
    // Equality is symmetric, so the second pass swaps the operands and gives the other type a
    // chance to answer when the first has no slot or declines.
    for (int pass = first_pass; pass < 2; ++pass) {
        qn_obj_t lhs = pass == 0 ? o1 : o2;
        qn_obj_t rhs = pass == 0 ? o2 : o1;
        const qn_obj_type_t *type = qn_obj_get_type(lhs);
        if (!QN_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            continue;
        }
        // Without EQ_ANY_TYPE a slot may assume that rhs has its own layout, so operands of a
        // different type must be kept away from it.
        if (!(type->flags & QN_TYPE_FLAG_EQ_ANY_TYPE) && qn_obj_get_type(rhs) != type) {
            continue;
        }
        qn_binary_op_fun_t binary_op = QN_OBJ_TYPE_GET_SLOT(type, binary_op);
        // A type with its own != is asked for it first. If it declines, the answer is derived from
        // its == below.
        if (op == QN_BINARY_OP_NOT_EQUAL && (type->flags & QN_TYPE_FLAG_EQ_OWN_NE)) {
            qn_obj_t result = binary_op(QN_BINARY_OP_NOT_EQUAL, lhs, rhs);
            if (result != QN_OBJ_NULL) {
                return result;
            }
        }
        qn_obj_t result = binary_op(QN_BINARY_OP_EQUAL, lhs, rhs);
        if (result != QN_OBJ_NULL) {
            // The slot's object is passed through unchanged for ==. For != it is reduced to a
            // truth value, and yes already stands for False here.
            if (op == QN_BINARY_OP_EQUAL) {
                return result;
            }
            return qn_obj_is_true(result) ? yes : no;
        }
    }
    // Neither type gave an answer, so identity decides. The operands can still be identical here
    // when EQ_ALWAYS_CALL bypassed the early exit.
    return o1 == o2 ? yes : no;
}

bool qn_obj_equal(qn_obj_t o1, qn_obj_t o2) {
    return qn_obj_is_true(qn_obj_equal_not_equal(QN_BINARY_OP_EQUAL, o1, o2));
}

// Objects that compare equal must hash equal, or lookups in hashed containers miss them. Small
// ints are their own hash; the other paths also return a small int or whatever the type's slot
// returns.
qn_obj_t qn_obj_hash(qn_obj_t o) {
    if (qn_obj_is_small_int(o)) {
        return o;
    }
    // A qstr can equal a heap string, so this hash has to agree with the one computed for str
    // objects below.
    if (qn_obj_is_qstr(o)) {
        return qn_obj_new_small_int((qn_int_t)qstr_full_hash(qn_obj_qstr_value(o)));
    }
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (type == &qn_type_str || type == &qn_type_bytes) {
        qn_obj_str_t *str = (qn_obj_str_t *)o;
        // The hash is computed on first use and kept in the object, where str_equal also uses it
        // to reject mismatches early. Zero marks it as missing.
        if (str->hash == 0) {
            str->hash = qn_str_full_hash(str->data, str->len);
        }
        return qn_obj_new_small_int((qn_int_t)str->hash);
    }
    // A type without unary operations is hashed by its object word, that is, by identity.
    if (!QN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return qn_obj_new_small_int((qn_int_t)o);
    }
    // Tuples and frozensets hash their items through here.
    qn_cstack_check();
    qn_obj_t result = QN_OBJ_TYPE_GET_SLOT(type, unary_op)(QN_UNARY_OP_HASH, o);
    if (result == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("unhashable type: '%s'"), qn_obj_get_type_str(o));
    }
    return result;
}

// Returns the length as an object, or QN_OBJ_NULL without raising when the type has no unary slot
// or the slot declines. This lets qn_obj_is_true probe for a length, while qn_obj_len turns the
// null into a TypeError.
qn_obj_t qn_obj_len_maybe(qn_obj_t o) {
    if (qn_obj_is_type(o, &qn_type_bytes)) {
        return qn_obj_new_small_int((qn_int_t)((qn_obj_str_t *)o)->len);
    }
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (QN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return QN_OBJ_TYPE_GET_SLOT(type, unary_op)(QN_UNARY_OP_LEN, o);
    }
    return QN_OBJ_NULL;
}

qn_obj_t qn_obj_len(qn_obj_t o) {
    qn_obj_t len = qn_obj_len_maybe(o);
    if (len == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("object of type '%s' has no len()"), qn_obj_get_type_str(o));
    }
    return len;
}

// One entry point for three operations, chosen by value: QN_OBJ_SENTINEL loads, QN_OBJ_NULL
// deletes, and any other object is stored. A slot returns QN_OBJ_NULL to decline, so even a
// successful store or delete has to return something else.
qn_obj_t qn_obj_subscr(qn_obj_t o, qn_obj_t index, qn_obj_t value) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (QN_OBJ_TYPE_HAS_SLOT(type, subscr)) {
        qn_obj_t result = QN_OBJ_TYPE_GET_SLOT(type, subscr)(o, index, value);
        if (result != QN_OBJ_NULL) {
            return result;
        }
    }
    // The same encoding of value picks the message that names the refused operation.
    if (value == QN_OBJ_SENTINEL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object isn't subscriptable"), qn_obj_get_type_str(o));
    } else if (value == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object doesn't support item deletion"), qn_obj_get_type_str(o));
    } else {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object doesn't support item assignment"), qn_obj_get_type_str(o));
    }
}

void qn_obj_print_helper(const qn_print_t *print, qn_obj_t o, qn_print_kind_t kind) {
    // Containers print their items through here, so deep nesting has to be caught before the
    // machine stack runs out.
    qn_cstack_check();
    qn_handle_pending(false);
    // A pending exception makes this call return with nothing printed, so nested printing winds
    // down by ordinary returns.
    if (QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL) {
        return;
    }
    const qn_obj_type_t *type = qn_obj_get_type(o);
    // PRINT_EXC_SUBCLASS is a modifier bit and is masked off before the kind is compared.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON && !(type->flags & QN_TYPE_FLAG_JSON_PRINTABLE)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %q to %q"), (qstr)type->name, (qstr)QN_QSTR_json);
    }
    if (QN_OBJ_TYPE_HAS_SLOT(type, print)) {
        QN_OBJ_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        qn_printf(print, "<%q>", (qstr)type->name);
    }
}

void qn_obj_print(qn_obj_t o, qn_print_kind_t kind) {
    qn_obj_print_helper(&qn_plat_print, o, kind);
}

// Integer conversion; a long int beyond the machine range raises
// OverflowError, or with saturate gives the largest magnitude of its sign.
static bool get_int_maybe(qn_obj_t o, qn_int_t *value, bool saturate) {
    // Round 0 tries o itself and, if it is no integer, asks its type for a conversion. Round 1
    // examines the converted object but does not convert again, so a conversion that yields
    // another non-integer ends in false. On false *value is left untouched.
    for (int depth = 0; depth < 2; ++depth) {
        if (o == qn_const_false) {
            *value = 0;
            return true;
        }
        if (o == qn_const_true) {
            *value = 1;
            return true;
        }
        if (qn_obj_is_small_int(o)) {
            *value = qn_obj_small_int_value(o);
            return true;
        }
        if (qn_obj_is_type(o, &qn_type_int)) {
            const mpz_t *z = &((const qn_obj_int_t *)o)->mpz;
            // The checked conversion has already stored the value when it succeeds; otherwise the
            // limit is stored. 2^40 becomes 2147483647 and -2^40 becomes -2147483647. The range is
            // symmetric, so -2^31 also becomes -2147483647.
            if (saturate && !mpz_as_int_checked(z, value)) {
                *value = mpz_is_neg(z) ? -INT32_MAX : INT32_MAX;
            } else if (!saturate) {
                *value = qn_obj_int_get_checked(o);
            }
            return true;
        }
        if (depth == 1) {
            break;
        }
        const qn_obj_type_t *type = qn_obj_get_type(o);
        if (!QN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            break;
        }
        o = QN_OBJ_TYPE_GET_SLOT(type, unary_op)(QN_UNARY_OP_INT_MAYBE, o);
        if (o == QN_OBJ_NULL) {
            break;
        }
    }
    return false;
}

bool qn_obj_get_int_maybe(qn_obj_t o, qn_int_t *value) {
    return get_int_maybe(o, value, false);
}

// The saturating form suits indices and counts: a huge number stays out of range, or gets clamped,
// instead of raising OverflowError here.
bool qn_obj_get_pos_maybe(qn_obj_t o, qn_int_t *value) {
    return get_int_maybe(o, value, true);
}

qn_int_t qn_obj_get_pos(qn_obj_t o) {
    qn_int_t value;
    if (!get_int_maybe(o, &value, true)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %s to int"), qn_obj_get_type_str(o));
    }
    return value;
}

qn_int_t qn_obj_get_int(qn_obj_t o) {
    qn_int_t value;
    if (!qn_obj_get_int_maybe(o, &value)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %s to int"), qn_obj_get_type_str(o));
    }
    return value;
}

// A long int passed directly is truncated instead of range-checked. Everything else takes the
// normal route, so a long int that comes out of a type's own conversion can still raise
// OverflowError.
qn_int_t qn_obj_get_int_truncated(qn_obj_t o) {
    if (qn_obj_is_type(o, &qn_type_int)) {
        return qn_obj_int_get_truncated(o);
    }
    return qn_obj_get_int(o);
}

// Bools and both forms of int convert directly. Other types are asked through their unary slot,
// and on false *value is left untouched.
bool qn_obj_get_float_maybe(qn_obj_t o, qn_float_t *value) {
    if (o == qn_const_false) {
        *value = 0.0f;
    } else if (o == qn_const_true) {
        *value = 1.0f;
    } else if (qn_obj_is_small_int(o)) {
        *value = (qn_float_t)qn_obj_small_int_value(o);
    } else if (qn_obj_is_float(o)) {
        *value = qn_obj_float_get(o);
    } else if (qn_obj_is_type(o, &qn_type_int)) {
        *value = qn_obj_int_as_float(o);
    } else {
        const qn_obj_type_t *type = qn_obj_get_type(o);
        if (!QN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        qn_obj_t f = QN_OBJ_TYPE_GET_SLOT(type, unary_op)(QN_UNARY_OP_FLOAT_MAYBE, o);
        // The slot must answer with a real float; an int result is refused and not converted
        // further.
        if (f == QN_OBJ_NULL || !qn_obj_is_float(f)) {
            return false;
        }
        *value = qn_obj_float_get(f);
    }
    return true;
}

qn_float_t qn_obj_get_float(qn_obj_t o) {
    qn_float_t value;
    if (!qn_obj_get_float_maybe(o, &value)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %s to float"), qn_obj_get_type_str(o));
    }
    return value;
}

// Anything that converts to a float is taken as a real number with a zero imaginary part. The
// complex accessor sees just what is left over.
bool qn_obj_get_complex_maybe(qn_obj_t o, qn_float_t *real, qn_float_t *imag) {
    if (qn_obj_get_float_maybe(o, real)) {
        *imag = 0.0f;
        return true;
    }
    return qn_obj_complex_get_maybe(o, real, imag);
}

void qn_obj_get_complex(qn_obj_t o, qn_float_t *real, qn_float_t *imag) {
    if (!qn_obj_get_complex_maybe(o, real, imag)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't convert %s to complex"), qn_obj_get_type_str(o));
    }
}

// Hands out a pointer to the object's own items, not a copy, so it must not be kept across
// anything that could resize the list.
void qn_obj_get_array(qn_obj_t o, size_t *len, qn_obj_t **items) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    // A type counts as a tuple when it shares the iter slot of tuple, which admits tuple-like
    // types besides tuple itself. Such a type must begin with the layout of qn_obj_tuple_t,
    // because the cast below relies on it.
    if (QN_OBJ_TYPE_HAS_SLOT(type, iter) && !(type->flags & QN_TYPE_FLAG_ITER_IS_STREAM)
        && QN_OBJ_TYPE_GET_SLOT(type, iter) == QN_OBJ_TYPE_GET_SLOT(&qn_type_tuple, iter)) {
        qn_obj_tuple_t *tuple = (qn_obj_tuple_t *)o;
        *len = tuple->len;
        *items = tuple->items;
    } else if (type == &qn_type_list) {
        qn_obj_list_t *list = (qn_obj_list_t *)o;
        *len = list->len;
        *items = list->items;
    } else {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("object '%s' isn't a tuple or list"), qn_obj_get_type_str(o));
    }
}

// *items is written before the length is checked, so it is already set when the ValueError is
// raised.
void qn_obj_get_array_fixed_n(qn_obj_t o, size_t n, qn_obj_t **items) {
    size_t len;
    qn_obj_get_array(o, &len, items);
    if (len != n) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("requested length %d but object has length %d"), (int)n, (int)len);
    }
}

// Turns a Python index into an offset. With len 5, -2 becomes 3. An index of -9 becomes -4, which
// is clamped to 0 for a slice and raises IndexError otherwise.
size_t qn_get_index(const qn_obj_type_t *type, size_t len, qn_obj_t index, bool is_slice) {
    qn_int_t i;
    // The conversion saturates, so an index like 2^40 becomes INT32_MAX and meets the range checks
    // below: a slice bound ends at len, a plain index raises IndexError.
    if (!qn_obj_get_pos_maybe(index, &i)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q indices must be integers, not %s"), (qstr)type->name,
                                qn_obj_get_type_str(index));
    }
    if (i < 0) {
        i += (qn_int_t)len;
    }
    if (is_slice) {
        if (i < 0) {
            // A slice bound may equal len, meaning one past the last item, whereas a plain index
            // must stay below it.
            i = 0;
        } else if ((size_t)i > len) {
            i = (qn_int_t)len;
        }
    } else if (i < 0 || (size_t)i >= len) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("%q out of range"), (qstr)QN_QSTR_index);
    }
    return (size_t)i;
}

bool qn_obj_is_callable(qn_obj_t o) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    // For instances of user classes the call slot of the type is not enough to tell, so the
    // instance itself is examined.
    if (type->flags & QN_TYPE_FLAG_USER_CLASS) {
        return qn_obj_instance_is_callable(o);
    }
    return QN_OBJ_TYPE_HAS_SLOT(type, call);
}

qn_obj_t qn_obj_id(qn_obj_t o) {
    // The address of a heap object is read as unsigned, so one in the upper half of the address
    // space does not give a negative id. In-word values use their word as a signed number.
    if (qn_obj_is_obj(o)) {
        return qn_obj_new_int_from_uint((qn_uint_t)o);
    }
    return qn_obj_new_int((qn_int_t)o);
}

// The slot reports success with 0. It is given the access bits alone, since QN_BUFFER_RAISE is
// handled here; with that flag a failure raises and false is not returned.
bool qn_get_buffer(qn_obj_t o, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (QN_OBJ_TYPE_HAS_SLOT(type, buffer)
        && QN_OBJ_TYPE_GET_SLOT(type, buffer)(o, bufinfo, flags & QN_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & QN_BUFFER_RAISE) {
        qn_raise_TypeError(QN_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void qn_get_buffer_raise(qn_obj_t o, qn_buffer_info_t *bufinfo, qn_uint_t flags) {
    qn_get_buffer(o, bufinfo, flags | QN_BUFFER_RAISE);
}

qn_obj_t qn_identity(qn_obj_t o) {
    return o;
}

// The iterator of objects that have only a length and a subscript.
struct generic_it_t {
    qn_obj_base_t base;
    qn_obj_t obj;
    // Index of the next item to fetch.
    size_t pos;
};

// The length is read again on each step, so items appended during the iteration are visited and a
// shrunken object ends it early. QN_OBJ_NULL signals the end.
static qn_obj_t generic_it_iternext(qn_obj_t self_in) {
    generic_it_t *self = (generic_it_t *)self_in;
    qn_obj_t len = qn_obj_len(self->obj);
    if ((qn_int_t)self->pos >= qn_obj_small_int_value(len)) {
        return QN_OBJ_NULL;
    }
    qn_obj_t item = qn_obj_subscr(self->obj, qn_obj_new_small_int((qn_int_t)self->pos), QN_OBJ_SENTINEL);
    // Advancing after the fetch means that a subscript that raises leaves the position unchanged.
    self->pos++;
    return item;
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_generic_it, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, generic_it_iternext);

// With iter_buf the iterator is built in the caller's storage and needs no allocation, but it is
// valid just as long as that buffer. A null iter_buf puts it on the heap. The type is set again
// below because the buffer case skips the allocator.
qn_obj_t qn_obj_generic_subscript_getiter(qn_obj_t o, qn_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(generic_it_t) <= sizeof(qn_obj_iter_buf_t));
    generic_it_t *it = iter_buf != nullptr ? (generic_it_t *)iter_buf : qn_obj_malloc(generic_it_t, &qn_type_generic_it);
    it->base.type = &qn_type_generic_it;
    it->obj = o;
    it->pos = 0;
    return (qn_obj_t)it;
}

// Searches the base classes depth first, with a type counting as a subclass of itself. The last
// base is followed by the loop and the others by recursion, so a single-inheritance chain uses no
// extra stack. A call gives up with false after 64 steps along its chain.
bool qn_obj_is_subclass_fast(const qn_obj_type_t *object, const qn_obj_type_t *classinfo) {
    for (int depth = 0; depth < 64; ++depth) {
        if (object == classinfo) {
            return true;
        }
        if (!QN_OBJ_TYPE_HAS_SLOT(object, parent)) {
            return false;
        }
        const void *parent = QN_OBJ_TYPE_GET_SLOT(object, parent);
        const qn_obj_base_t *base = (const qn_obj_base_t *)parent;
        // The parent slot holds either one type or a tuple of types. Both begin with an object
        // header, so the header's type tells which it is.
        if (base->type == &qn_type_tuple) {
            const qn_obj_tuple_t *bases = (const qn_obj_tuple_t *)parent;
            // Covers all bases but the last: for (A, B, C) it recurses into A and B, and the loop
            // goes on with C. Writing i + 1 < len instead of i < len - 1 keeps an empty tuple from
            // wrapping around.
            for (size_t i = 0; i + 1 < bases->len; ++i) {
                if (qn_obj_is_subclass_fast((const qn_obj_type_t *)bases->items[i], classinfo)) {
                    return true;
                }
            }
            if (bases->len == 0) {
                return false;
            }
            object = (const qn_obj_type_t *)bases->items[bases->len - 1];
        } else {
            object = (const qn_obj_type_t *)parent;
        }
    }
    return false;
}

// Returns null unless the object has the stream protocol with each operation asked for in flags.
// With flags 0 just the protocol itself is checked.
const qn_stream_p_t *qn_get_stream_maybe(qn_obj_t o, int flags) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (!QN_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const qn_stream_p_t *stream = (const qn_stream_p_t *)QN_OBJ_TYPE_GET_SLOT(type, protocol);
    // The name is compared first because the slot may hold the table of some other protocol, whose
    // later fields need not be stream functions.
    if (stream->name != QN_QSTR_protocol_stream || ((flags & QN_STREAM_OP_READ) && stream->read == nullptr)
        || ((flags & QN_STREAM_OP_WRITE) && stream->write == nullptr)
        || ((flags & QN_STREAM_OP_IOCTL) && stream->ioctl == nullptr)) {
        return nullptr;
    }
    return stream;
}

// Raises OSError instead of returning null, so callers can use the requested operations without a
// further check.
const qn_stream_p_t *qn_get_stream_raise(qn_obj_t o, int flags) {
    const qn_stream_p_t *stream = qn_get_stream_maybe(o, flags);
    if (stream == nullptr) {
        qn_raise_OSError_msg(QN_ERROR_TEXT("stream operation not supported"));
    }
    return stream;
}
