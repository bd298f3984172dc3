// Unary and binary operators with their fast paths and fall-backs, calls,
// attribute lookup and iteration.
#include <cstring>

#include "py/bc.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/smallint.h"

// Carries out the interpreter's operators, calls, attribute access and iteration by trying cheap
// cases first, then the type's slots, then general protocols. A null result from a slot means it
// declines, so the next fall-back is tried, and a TypeError or AttributeError comes only when none
// is left. Lookups fill a two-element array, callable first and self or null second, which the
// call helpers take as the head of their argument array. Iteration signals its end by returning
// null, with any StopIteration value kept in the thread state. The two parts meet where membership
// tests fall back to iterating the container.
static const uint16_t unary_op_method_names[] = {
    QN_QSTR___pos__, QN_QSTR___neg__, QN_QSTR___invert__, QN_QSTR_, QN_QSTR___bool__, QN_QSTR___len__,
    QN_QSTR___hash__, QN_QSTR___abs__, QN_QSTR___int__, QN_QSTR___float__, QN_QSTR___complex__, QN_QSTR_,
};

// Indexed directly by the operator's number, so the order must match the enum. An empty entry
// marks an operator that has no method name; of the in-place forms just addition and subtraction
// have one.
static const uint16_t binary_op_method_names[] = {
    // 0..8: comparisons, IN, IS, EXCEPTION_MATCH
    QN_QSTR___lt__, QN_QSTR___gt__, QN_QSTR___eq__, QN_QSTR___le__, QN_QSTR___ge__, QN_QSTR___ne__,
    QN_QSTR_, QN_QSTR_, QN_QSTR_,
    // 9..21: in-place forms
    QN_QSTR_, QN_QSTR_, QN_QSTR_, QN_QSTR_, QN_QSTR_, QN_QSTR___iadd__, QN_QSTR___isub__,
    QN_QSTR_, QN_QSTR_, QN_QSTR_, QN_QSTR_, QN_QSTR_, QN_QSTR_,
    // 22..34: plain forms
    QN_QSTR___or__, QN_QSTR___xor__, QN_QSTR___and__, QN_QSTR___lshift__, QN_QSTR___rshift__,
    QN_QSTR___add__, QN_QSTR___sub__, QN_QSTR___mul__, QN_QSTR___matmul__, QN_QSTR___floordiv__,
    QN_QSTR___truediv__, QN_QSTR___mod__, QN_QSTR___pow__,
    // 35, 36
    QN_QSTR___divmod__, QN_QSTR___contains__,
    // 37..49: reflected forms
    QN_QSTR___ror__, QN_QSTR___rxor__, QN_QSTR___rand__, QN_QSTR___rlshift__, QN_QSTR___rrshift__,
    QN_QSTR___radd__, QN_QSTR___rsub__, QN_QSTR___rmul__, QN_QSTR___rmatmul__, QN_QSTR___rfloordiv__,
    QN_QSTR___rtruediv__, QN_QSTR___rmod__, QN_QSTR___rpow__,
    // 50, 51
    QN_QSTR_, QN_QSTR_,
};
// Checks the length, not the order: an operator added without its row fails to compile, but two
// swapped rows would still pass.
static_assert(QN_ARRAY_SIZE(binary_op_method_names) == QN_BINARY_OP_IS_NOT + 1);

// Operators without a method of their own are named in messages by the
// method name they would have, so that no message names an empty operator.
static const uint16_t binary_op_message_names[] = {
    // 6..8: IN, IS, EXCEPTION_MATCH
    QN_QSTR___contains__, QN_QSTR_is, QN_QSTR_except,
    // 9..21: in-place forms
    QN_QSTR___ior__, QN_QSTR___ixor__, QN_QSTR___iand__, QN_QSTR___ilshift__, QN_QSTR___irshift__, QN_QSTR___iadd__,
    QN_QSTR___isub__, QN_QSTR___imul__, QN_QSTR___imatmul__, QN_QSTR___ifloordiv__, QN_QSTR___itruediv__,
    QN_QSTR___imod__, QN_QSTR___ipow__,
};
// The table starts at IN, so its index is the operator minus QN_BINARY_OP_IN: 3 leading entries
// and 13 in-place ones give 16.
static_assert(QN_ARRAY_SIZE(binary_op_message_names) == QN_BINARY_OP_INPLACE_POWER - QN_BINARY_OP_IN + 1);

// Never returns. The operator and operands are reported as passed in, so a caller that has swapped
// them must swap them back first if the message is to follow the source order.
QN_NORETURN static void raise_unsupported_binary(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    qstr name = qn_binary_op_method_name(op);
    if (op >= QN_BINARY_OP_IN && op <= QN_BINARY_OP_INPLACE_POWER) {
        name = binary_op_message_names[op - QN_BINARY_OP_IN];
    } else if (op == QN_BINARY_OP_NOT_IN) {
        name = QN_QSTR___contains__;
    } else if (op == QN_BINARY_OP_IS_NOT) {
        name = QN_QSTR_is;
    }
    qn_raise_TypeError_varg(QN_ERROR_TEXT("unsupported types for %q: '%q', '%q'"), name,
                            (qstr)qn_obj_get_type(lhs)->name, (qstr)qn_obj_get_type(rhs)->name);
}

// The small-integer fast path; null hands the operation to the integer type
// with lhs widened.
static qn_obj_t small_int_binary_op(qn_binary_op_t op, qn_int_t a, qn_int_t b, qn_obj_t lhs, qn_obj_t rhs) {
    // In-place forms share the plain cases, because ints are immutable and `a += b` just yields a
    // new value. The two ranges lie 13 apart: in-place OR is 9 and plain OR is 22.
    if (op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
        op = (qn_binary_op_t)(op + 13);
    }
    switch (op) {
        case QN_BINARY_OP_LESS:
            return qn_obj_new_bool(a < b);
        case QN_BINARY_OP_MORE:
            return qn_obj_new_bool(a > b);
        case QN_BINARY_OP_LESS_EQUAL:
            return qn_obj_new_bool(a <= b);
        case QN_BINARY_OP_MORE_EQUAL:
            return qn_obj_new_bool(a >= b);
        case QN_BINARY_OP_OR:
            // Bitwise results of two small ints stay in the small range, so they are boxed without
            // a range check, unlike sums and differences.
            return qn_obj_new_small_int(a | b);
        case QN_BINARY_OP_XOR:
            return qn_obj_new_small_int(a ^ b);
        case QN_BINARY_OP_AND:
            return qn_obj_new_small_int(a & b);
        case QN_BINARY_OP_LSHIFT:
            if (b < 0) {
                qn_raise_ValueError(QN_ERROR_TEXT("negative shift count"));
            }
            {
                qn_int_t shifted;
                // A shift whose result does not fit reports false, and the null below then sends
                // the operation to the integer type.
                if (qn_small_int_shift_left(a, b, &shifted)) {
                    return qn_obj_new_small_int(shifted);
                }
            }
            return QN_OBJ_NULL;
        case QN_BINARY_OP_RSHIFT:
            if (b < 0) {
                qn_raise_ValueError(QN_ERROR_TEXT("negative shift count"));
            }
            return qn_obj_new_small_int(qn_small_int_shift_right(a, b));
        case QN_BINARY_OP_ADD:
            return qn_obj_new_int(a + b);
        case QN_BINARY_OP_SUBTRACT:
            return qn_obj_new_int(a - b);
        case QN_BINARY_OP_MULTIPLY: {
            // The product is formed in the wider type so that it can be tested before it is
            // narrowed. For 100000 * 100000 it is 10000000000, above INT32_MAX, so the integer
            // type has to do the work.
            long long product = (long long)a * b;
            if (product < INT32_MIN || product > INT32_MAX) {
                return QN_OBJ_NULL;
            }
            return qn_obj_new_int((qn_int_t)product);
        }
        case QN_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                qn_raise_ZeroDivisionError();
            }
            // The quotient can leave the small range, since the lowest small int divided by -1 is
            // one more than the highest. The remainder is smaller in magnitude than b, so modulo
            // boxes it directly.
            return qn_obj_new_int(qn_small_int_floor_divide(a, b));
        case QN_BINARY_OP_MODULO:
            if (b == 0) {
                qn_raise_ZeroDivisionError();
            }
            return qn_obj_new_small_int(qn_small_int_modulo(a, b));
        case QN_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                qn_raise_ZeroDivisionError();
            }
            return qn_obj_new_float((qn_float_t)a / (qn_float_t)b);
        case QN_BINARY_OP_POWER: {
            // A negative exponent gives a fraction, as in 2 ** -1, so the float code takes over
            // with the left operand converted.
            if (b < 0) {
                return qn_obj_float_binary_op(op, (qn_float_t)a, rhs);
            }
            // Square-and-multiply over the bits of the exponent. For 3 ** 5 the bits are 101:
            // result becomes 3, base goes 9 then 81, and the last bit gives 3 * 81 = 243. A zero
            // exponent skips the loop and leaves 1.
            long long result = 1, base = a;
            qn_int_t e = b;
            while (e > 0) {
                if (e & 1) {
                    if (__builtin_mul_overflow(result, base, &result) || result > INT32_MAX || result < INT32_MIN) {
                        return QN_OBJ_NULL;
                    }
                }
                e >>= 1;
                // The base is squared only while exponent bits remain. Without that test 50000 **
                // 1 would be declined, because the unused square 2500000000 is past INT32_MAX
                // although the result fits.
                if (e > 0 && (__builtin_mul_overflow(base, base, &base) || base > INT32_MAX || base < INT32_MIN)) {
                    return QN_OBJ_NULL;
                }
            }
            return qn_obj_new_int((qn_int_t)result);
        }
        case QN_BINARY_OP_DIVMOD: {
            if (b == 0) {
                qn_raise_ZeroDivisionError();
            }
            qn_obj_t pair[2] = {qn_obj_new_int(qn_small_int_floor_divide(a, b)),
                                qn_obj_new_small_int(qn_small_int_modulo(a, b))};
            return qn_obj_new_tuple(2, pair);
        }
        default:
            // Membership and the operators ints lack go the general way, so
            // that `in` falls back to iterating its right operand.
            return QN_OBJ_NULL;
    }
}

qstr qn_unary_op_method_name(qn_unary_op_t op) {
    // The cast to size_t turns a negative operator into a huge index, so one comparison rejects
    // both ends of the range and yields the empty name.
    return (size_t)op < QN_ARRAY_SIZE(unary_op_method_names) ? unary_op_method_names[op] : (qstr)QN_QSTR_;
}

qstr qn_binary_op_method_name(qn_binary_op_t op) {
    return (size_t)op < QN_ARRAY_SIZE(binary_op_method_names) ? binary_op_method_names[op] : (qstr)QN_QSTR_;
}

// Tries small ints, then the hash function, then the type's unary slot. If all of these decline,
// the operator decides the outcome: a default, a null or a TypeError.
qn_obj_t qn_unary_op(qn_unary_op_t op, qn_obj_t o) {
    // Answered through the truth test, so types need not implement NOT in their slot.
    if (op == QN_UNARY_OP_NOT) {
        return qn_obj_new_bool(!qn_obj_is_true(o));
    }
    if (qn_obj_is_small_int(o)) {
        qn_int_t v = qn_obj_small_int_value(o);
        switch (op) {
            case QN_UNARY_OP_POSITIVE:
            case QN_UNARY_OP_HASH:
            case QN_UNARY_OP_INT_MAYBE:
                // A small int is its own positive value, hash and integer conversion, so the same
                // object is returned.
                return o;
            case QN_UNARY_OP_BOOL:
                return qn_obj_new_bool(v != 0);
            case QN_UNARY_OP_NEGATIVE:
                // Negating the lowest small int gives a value just past the highest one, hence the
                // general constructor. Inversion maps the small range onto itself and needs no
                // such care.
                return qn_obj_new_int(-v);
            case QN_UNARY_OP_ABS:
                return v >= 0 ? o : qn_obj_new_int(-v);
            case QN_UNARY_OP_INVERT:
                return qn_obj_new_small_int(~v);
            default:
                // Operators not listed here, such as the float conversion, go on to the slot of
                // the int type.
                break;
        }
    }
    if (op == QN_UNARY_OP_HASH) {
        return qn_obj_hash(o);
    }
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (QN_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        qn_obj_t result = QN_OBJ_TYPE_GET_SLOT(type, unary_op)(op, o);
        if (result != QN_OBJ_NULL) {
            return result;
        }
    }
    switch (op) {
        case QN_UNARY_OP_BOOL:
            // An object whose type has no opinion about truth counts as true.
            return qn_const_true;
        case QN_UNARY_OP_INT_MAYBE:
        case QN_UNARY_OP_FLOAT_MAYBE:
        case QN_UNARY_OP_COMPLEX_MAYBE:
            // The MAYBE conversions report "not convertible" as null instead of raising, so
            // callers must test the result before using it.
            return QN_OBJ_NULL;
        default:
            qn_raise_TypeError_varg(QN_ERROR_TEXT("unsupported type for %q: '%s'"),
                                    (qstr)unary_op_method_names[op], qn_obj_get_type_str(o));
    }
}

// Settles the operators with fixed meaning first, then small-int left operands, then asks the
// operand types in turn. The early returns matter: the later steps rely on equality, identity and
// exception matching being already gone.
qn_obj_t qn_binary_op(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs) {
    // Membership in a plain dict or set goes straight to its type.
    if (op == QN_BINARY_OP_IN && qn_obj_is_obj(rhs) && rhs != QN_OBJ_NULL) {
        // The header may be read directly because the test above excludes small ints and other
        // values that are not pointers. Only the exact built-in types match; a subclass takes the
        // general way, where its own __contains__ can be found.
        const qn_obj_type_t *type = ((const qn_obj_base_t *)rhs)->type;
        if (type == &qn_type_dict || type == &qn_type_set || type == &qn_type_frozenset) {
            // The container becomes the left operand: `k in d` is asked as d CONTAINS k.
            return QN_OBJ_TYPE_GET_SLOT(type, binary_op)(QN_BINARY_OP_CONTAINS, rhs, lhs);
        }
    }
    if (op == QN_BINARY_OP_EQUAL || op == QN_BINARY_OP_NOT_EQUAL) {
        return qn_obj_equal_not_equal(op, lhs, rhs);
    }
    if (op == QN_BINARY_OP_IS) {
        return qn_obj_new_bool(lhs == rhs);
    }
    if (op == QN_BINARY_OP_IS_NOT) {
        return qn_obj_new_bool(lhs != rhs);
    }
    if (op == QN_BINARY_OP_NOT_IN) {
        // Negates the full membership test, so it inherits each of its fall-backs. The result goes
        // through the truth test because a slot need not answer with a bool.
        return qn_obj_new_bool(!qn_obj_is_true(qn_binary_op(QN_BINARY_OP_IN, lhs, rhs)));
    }
    if (op == QN_BINARY_OP_EXCEPTION_MATCH) {
        if (qn_obj_is_exception_type(rhs)) {
            return qn_obj_new_bool(qn_obj_exception_match(lhs, (const qn_obj_type_t *)rhs));
        }
        if (qn_obj_is_type(rhs, &qn_type_tuple)) {
            qn_obj_tuple_t *tuple = (qn_obj_tuple_t *)rhs;
            // Items are checked as they are reached, so an invalid item raises only if nothing
            // before it matched. An empty tuple matches nothing.
            for (size_t i = 0; i < tuple->len; ++i) {
                qn_obj_t item = tuple->items[i];
                if (!qn_obj_is_exception_type(item)) {
                    raise_unsupported_binary(op, lhs, item);
                }
                if (qn_obj_exception_match(lhs, (const qn_obj_type_t *)item)) {
                    return qn_const_true;
                }
            }
            return qn_const_false;
        }
        raise_unsupported_binary(op, lhs, rhs);
    }
    if (qn_obj_is_small_int(lhs)) {
        qn_int_t a = qn_obj_small_int_value(lhs);
        if (qn_obj_is_small_int(rhs)) {
            qn_obj_t result = small_int_binary_op(op, a, qn_obj_small_int_value(rhs), lhs, rhs);
            if (result != QN_OBJ_NULL) {
                return result;
            }
            // Past the small range: the int type takes small operands as
            // they are, without a long copy of the left one.  What it
            // declines (membership) goes the general way below.
            result = qn_obj_int_binary_op(op, lhs, rhs);
            if (result != QN_OBJ_NULL) {
                return result;
            }
        } else if (qn_obj_is_float(rhs)) {
            qn_obj_t result = qn_obj_float_binary_op(op, (qn_float_t)a, rhs);
            // Float and complex have the last word here: a declined operation raises at once, with
            // the operands still in source order and the operator still in its in-place form if it
            // had one.
            if (result == QN_OBJ_NULL) {
                raise_unsupported_binary(op, lhs, rhs);
            }
            return result;
        } else if (qn_obj_is_type(rhs, &qn_type_complex)) {
            qn_obj_t result = qn_obj_complex_binary_op(op, (qn_float_t)a, 0.0f, rhs);
            if (result == QN_OBJ_NULL) {
                raise_unsupported_binary(op, lhs, rhs);
            }
            return result;
        }
    }
    // From here on the container is on the left, as in the dict and set path above. The swap must
    // come before the loop, which asks the left operand's type first.
    if (op == QN_BINARY_OP_IN) {
        op = QN_BINARY_OP_CONTAINS;
        qn_obj_t swap = lhs;
        lhs = rhs;
        rhs = swap;
    }
    // Walks the fall-backs for as long as the types decline: in-place, then plain, then reflected
    // with the operands exchanged. For `x += y` the operator goes 14, 27, 42. It only ever moves
    // upward through these ranges, so there are at most three passes; an operator outside them
    // gets one.
    for (;;) {
        const qn_obj_type_t *type = qn_obj_get_type(lhs);
        if (QN_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            qn_obj_t result = QN_OBJ_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (result != QN_OBJ_NULL) {
                return result;
            }
        }
        if (op >= QN_BINARY_OP_INPLACE_OR && op <= QN_BINARY_OP_INPLACE_POWER) {
            op = (qn_binary_op_t)(op + 13);
        } else if (op >= QN_BINARY_OP_OR && op <= QN_BINARY_OP_POWER) {
            op = (qn_binary_op_t)(op + 15);
            qn_obj_t swap = lhs;
            lhs = rhs;
            rhs = swap;
        } else {
            break;
        }
    }
    // An ordering the left operand declines is asked of the right one with
    // the mirrored operator, as `a < b` is `b > a`: so an int compares with
    // an int subclass on its right, and a class defining only __lt__ serves
    // max() and `>`.
    if (op == QN_BINARY_OP_LESS || op == QN_BINARY_OP_MORE || op == QN_BINARY_OP_LESS_EQUAL ||
        op == QN_BINARY_OP_MORE_EQUAL) {
        // Indexed by the operator, 0 to 4 in enum order. The EQUAL entry just fills slot 2, since
        // equality has returned long before this point.
        static const uint8_t mirrored[] = {QN_BINARY_OP_MORE, QN_BINARY_OP_LESS, QN_BINARY_OP_EQUAL,
                                           QN_BINARY_OP_MORE_EQUAL, QN_BINARY_OP_LESS_EQUAL};
        const qn_obj_type_t *type = qn_obj_get_type(rhs);
        if (QN_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
            qn_obj_t result = QN_OBJ_TYPE_GET_SLOT(type, binary_op)((qn_binary_op_t)mirrored[op], rhs, lhs);
            if (result != QN_OBJ_NULL) {
                return result;
            }
        }
    }
    // Undoes the exchange made in the loop, so that a failed `a + b` is reported as __add__ with
    // a's type first. A failed `a += b` is reported as __add__ too, because the in-place form was
    // given up on the way.
    if (op >= QN_BINARY_OP_REVERSE_OR && op <= QN_BINARY_OP_REVERSE_POWER) {
        op = (qn_binary_op_t)(op - 15);
        qn_obj_t swap = lhs;
        lhs = rhs;
        rhs = swap;
    }
    if (op == QN_BINARY_OP_CONTAINS) {
        // The container offered no membership test of its own, so its items are compared one by
        // one up to the first equal one. The iterator buffer lives in this frame, and an operand
        // that cannot be iterated raises in qn_getiter.
        qn_obj_iter_buf_t iter_buf;
        qn_obj_t it = qn_getiter(lhs, &iter_buf);
        for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
            if (qn_obj_equal(item, rhs)) {
                return qn_const_true;
            }
        }
        return qn_const_false;
    }
    raise_unsupported_binary(op, lhs, rhs);
}

// Calls.

qn_obj_t qn_call_function_n_kw(qn_obj_t fun, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const qn_obj_type_t *type = qn_obj_get_type(fun);
    if (!QN_OBJ_TYPE_HAS_SLOT(type, call)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
    }
    return QN_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
}

qn_obj_t qn_call_function_0(qn_obj_t fun) {
    return qn_call_function_n_kw(fun, 0, 0, nullptr);
}

qn_obj_t qn_call_function_1(qn_obj_t fun, qn_obj_t arg) {
    // Passes the address of the parameter itself as a one-element array, which is valid only until
    // this call returns.
    return qn_call_function_n_kw(fun, 1, 0, &arg);
}

qn_obj_t qn_call_function_2(qn_obj_t fun, qn_obj_t arg1, qn_obj_t arg2) {
    qn_obj_t args[2] = {arg1, arg2};
    return qn_call_function_n_kw(fun, 2, 0, args);
}

// Takes the layout that the method lookups produce: args[0] is the callable, args[1] is self or
// null, and the arguments follow. n_args does not count self. With {m, self, x} and n_args 1, m
// receives two arguments starting at self; with {m, null, x} it receives just x.
qn_obj_t qn_call_method_n_kw(size_t n_args, size_t n_kw, const qn_obj_t *args) {
    if (args[1] == QN_OBJ_NULL) {
        return qn_call_function_n_kw(args[0], n_args, n_kw, args + 2);
    }
    return qn_call_function_n_kw(args[0], n_args + 1, n_kw, args + 1);
}

// Attributes.

// A native method looked up on its type rather than on an object: calling
// it checks that the first argument is of exactly that type.
struct checked_fun_t {
    qn_obj_base_t base;
    // The type on which the method was looked up, compared by identity, so an instance of a
    // subclass is refused as well.
    const qn_obj_type_t *type;
    qn_obj_t fun;
};

static qn_obj_t checked_fun_call(qn_obj_t self_in, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    const checked_fun_t *self = (const checked_fun_t *)self_in;
    // Must come before args[0] is read, since without arguments there is no self to check.
    if (n_args == 0) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("function missing %d required positional arguments"), 1);
    }
    const qn_obj_type_t *given = qn_obj_get_type(args[0]);
    if (given != self->type) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)QN_QSTR_self,
                                (qstr)self->type->name, (qstr)given->name);
    }
    // The checked self is passed on as an ordinary first argument, so the inner function sees the
    // arguments unchanged.
    return qn_call_function_n_kw(self->fun, n_args, n_kw, args);
}

static void checked_fun_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_print_str(print, "<function>");
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_checked_fun, QN_QSTR_function, QN_TYPE_FLAG_NONE,
    call, checked_fun_call,
    print, checked_fun_print);

// Unpacks the wrapper into its type and inner function. For anything else it returns false and
// leaves both outputs untouched.
bool qn_checked_fun_parts(qn_obj_t fun, const qn_obj_type_t **type, qn_obj_t *inner) {
    if (!qn_obj_is_type(fun, &qn_type_checked_fun)) {
        return false;
    }
    const checked_fun_t *self = (const checked_fun_t *)fun;
    *type = self->type;
    *inner = self->fun;
    return true;
}

// __next__ of a natively iterating object.
static qn_obj_t native_next(qn_obj_t it) {
    // The end can arrive in two ways: as null, turned into StopIteration below with the value the
    // iterator left behind, or as an exception that simply passes through.
    qn_obj_t item = qn_iternext_allow_raise(it);
    if (item == QN_OBJ_NULL) {
        qn_raise_StopIteration(QN_STATE_THREAD(stop_iteration_arg));
    }
    return item;
}
static QN_DEFINE_CONST_FUN_OBJ_1(native_next_obj, native_next);

static bool is_property(qn_obj_t o) {
    return qn_obj_is_type(o, &qn_type_property);
}

// Turns a raw class member into the callable and self pair. Several branches write only dest[0],
// so the caller must have set dest[1] to null beforehand. self is null when the lookup was made on
// the type rather than on an instance.
void qn_convert_member_lookup(qn_obj_t self, const qn_obj_type_t *type, qn_obj_t member, qn_obj_t *dest) {
    const qn_obj_type_t *member_type = qn_obj_get_type(member);
    if (member_type->flags & QN_TYPE_FLAG_BINDS_SELF) {
        if (member_type->flags & QN_TYPE_FLAG_NATIVE_FUNCTION) {
            // A native function stored in a user class is not bound: with `f = len` in the class
            // body, obj.f(x) calls len(x) and not len(obj, x).
            if (type->flags & QN_TYPE_FLAG_USER_CLASS) {
                dest[0] = member;
                return;
            }
            // Taken from the type, a native method has no self to vouch for its first argument, so
            // it is wrapped in the checking object. Methods of object are left bare, because their
            // argument is normally of some other type and the exact comparison would refuse it.
            if (self == QN_OBJ_NULL && type != &qn_type_object) {
                checked_fun_t *checked = qn_obj_malloc(checked_fun_t, &qn_type_checked_fun);
                checked->type = type;
                checked->fun = member;
                dest[0] = (qn_obj_t)checked;
                return;
            }
        }
        dest[0] = member;
        dest[1] = self;
    } else if (member_type == &qn_type_staticmethod) {
        dest[0] = ((const qn_obj_static_class_method_t *)member)->fun;
    } else if (member_type == &qn_type_classmethod) {
        // The class to bind is the type searched when there is no instance, self when self is
        // already a type, and otherwise the type of self.
        qn_obj_t cls = self == QN_OBJ_NULL                      ? (qn_obj_t)type
                       : qn_obj_is_type(self, &qn_type_type) ? self
                                                               : (qn_obj_t)qn_obj_get_type(self);
        dest[0] = ((const qn_obj_static_class_method_t *)member)->fun;
        dest[1] = cls;
    } else if (member_type == &qn_type_property && !(type->flags & QN_TYPE_FLAG_USER_CLASS) && self != QN_OBJ_NULL) {
        qn_obj_t getter = ((const qn_obj_property_t *)member)->proxy[0];
        if (getter == qn_const_none) {
            qn_raise_AttributeError(QN_ERROR_TEXT("unreadable attribute"));
        }
        // The getter's result goes out as a plain value with no self, so that the caller does not
        // bind it.
        dest[0] = qn_call_function_1(getter, self);
    } else {
        dest[0] = member;
    }
}

// Reports a missing attribute as dest[0] null instead of raising. When dest[1] is set it is the
// self to pass first; when it is null, dest[0] is used as it stands.
void qn_load_method_maybe(qn_obj_t o, qstr attr, qn_obj_t *dest) {
    dest[0] = QN_OBJ_NULL;
    dest[1] = QN_OBJ_NULL;
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (attr == QN_QSTR___class__) {
        dest[0] = (qn_obj_t)type;
        return;
    }
    // Such types step natively and need no __next__ entry in their dictionary, so a shared
    // function object bound to the iterator stands in for it.
    if (attr == QN_QSTR___next__ && (type->flags & QN_TYPE_FLAG_ITER_IS_STREAM)) {
        dest[0] = (qn_obj_t)&native_next_obj;
        dest[1] = o;
        return;
    }
    if (QN_OBJ_TYPE_HAS_SLOT(type, attr)) {
        QN_OBJ_TYPE_GET_SLOT(type, attr)(o, attr, dest);
        // A slot leaves the sentinel in dest[1] to ask for the ordinary dictionary search.
        // Anything else is final, even a null dest[0] meaning not found. The sentinel must be
        // cleared before going on, or it would be taken for a self.
        if (dest[1] != QN_OBJ_SENTINEL) {
            return;
        }
        dest[1] = QN_OBJ_NULL;
    }
    if (QN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        qn_map_t *locals = (qn_map_t *)&QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        qn_map_elem_t *elem = qn_map_lookup(locals, qn_obj_new_qstr(attr), QN_MAP_LOOKUP);
        // A property is visible only if the type's flag announces it; otherwise the attribute
        // counts as missing.
        if (elem == nullptr || (is_property(elem->value) && !(type->flags & QN_TYPE_FLAG_SPECIAL_ACCESSORS))) {
            return;
        }
        qn_convert_member_lookup(o, type, elem->value, dest);
    }
}

void qn_load_method(qn_obj_t o, qstr attr, qn_obj_t *dest) {
    qn_load_method_maybe(o, attr, dest);
    if (dest[0] == QN_OBJ_NULL) {
        // When the object is itself a type, the message gives that type's own name, which is more
        // use than saying that it is a type.
        if (qn_obj_is_type(o, &qn_type_type)) {
            qn_raise_msg_varg(&qn_type_AttributeError, QN_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                              (qstr)((const qn_obj_type_t *)o)->name, attr);
        }
        qn_raise_msg_varg(&qn_type_AttributeError, QN_ERROR_TEXT("'%s' object has no attribute '%q'"),
                          qn_obj_get_type_str(o), attr);
    }
}

void qn_load_method_protected(qn_obj_t obj, qstr attr, qn_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_load_method_maybe(obj, attr, dest);
        // The buffer lives in this frame, so it has to be unlinked before returning normally.
        nlr_pop();
        return;
    }
    qn_obj_t exc = (qn_obj_t)nlr.ret_val;
    // An AttributeError counts as "not found", and with catch_all_exc so does any other exception.
    // The lookup nulls both elements of dest before doing anything that can raise.
    if (!catch_all_exc && !qn_obj_exception_match(exc, &qn_type_AttributeError)) {
        nlr_jump(exc);
    }
}

qn_obj_t qn_load_attr(qn_obj_t o, qstr attr) {
    qn_obj_t dest[2];
    qn_load_method(o, attr, dest);
    if (dest[1] == QN_OBJ_NULL) {
        return dest[0];
    }
    // Binding creates an object, which is why method calls are better served by qn_load_method,
    // where function and self stay separate.
    return qn_obj_new_bound_meth(dest[0], dest[1]);
}

// A null value means delete. The type's slot is asked first, then the properties in a native
// type's dictionary, and if neither takes the change an AttributeError is raised.
void qn_store_attr(qn_obj_t o, qstr attr, qn_obj_t value) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (QN_OBJ_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the slot that this is a store or delete and not a load.
        // The slot sets dest[0] to null once it has done the work; any other value means it
        // declined.
        qn_obj_t dest[2] = {QN_OBJ_SENTINEL, value};
        QN_OBJ_TYPE_GET_SLOT(type, attr)(o, attr, dest);
        if (dest[0] == QN_OBJ_NULL) {
            return;
        }
    }
    // A property of a native type, set or deleted through its functions.
    if (QN_OBJ_TYPE_HAS_SLOT(type, locals_dict) && !qn_obj_is_type(o, &qn_type_type)) {
        qn_map_t *locals = (qn_map_t *)&QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        qn_map_elem_t *elem = qn_map_lookup(locals, qn_obj_new_qstr(attr), QN_MAP_LOOKUP);
        if (elem != nullptr && is_property(elem->value)) {
            // proxy holds getter, setter and deleter in that order, so a store picks entry 1 and a
            // delete entry 2. A None there falls through to the error.
            qn_obj_t fun = ((const qn_obj_property_t *)elem->value)->proxy[value == QN_OBJ_NULL ? 2 : 1];
            if (fun != qn_const_none) {
                if (value == QN_OBJ_NULL) {
                    qn_call_function_1(fun, o);
                } else {
                    qn_call_function_2(fun, o, value);
                }
                return;
            }
        }
    }
    qn_raise_msg_varg(&qn_type_AttributeError, QN_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// Iteration.

// The iterator of an object that has only __getitem__: the method (and its
// self) and the next index, called until IndexError or StopIteration.
struct getitem_iter_t {
    qn_obj_base_t base;
    // Laid out as qn_call_method_n_kw expects it, method, self or null, then index, so the array
    // can be passed as it is.
    qn_obj_t call[3];
};
// qn_getiter builds this iterator inside a caller's buffer, so it must not outgrow it.
static_assert(sizeof(getitem_iter_t) <= sizeof(qn_obj_iter_buf_t));

static qn_obj_t getitem_iter_next(qn_obj_t self_in) {
    getitem_iter_t *self = (getitem_iter_t *)self_in;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_t value = qn_call_method_n_kw(1, 0, self->call);
        // The index moves on only after the call has succeeded. It is stepped in place, ready to
        // be the argument of the next call.
        self->call[2] = qn_obj_new_small_int(qn_obj_small_int_value(self->call[2]) + 1);
        nlr_pop();
        return value;
    }
    qn_obj_t exc = (qn_obj_t)nlr.ret_val;
    if (qn_obj_exception_match(exc, &qn_type_IndexError) || qn_obj_exception_match(exc, &qn_type_StopIteration)) {
        return QN_OBJ_NULL;
    }
    nlr_jump(exc);
}

static QN_DEFINE_CONST_OBJ_TYPE(qn_type_getitem_iter, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_NEXT,
    iternext, getitem_iter_next);

// Finds an iterator in order of preference: the object itself, its type's iter slot, __getitem__
// called with 0, 1, 2 and so on, and last the generic subscript iterator. If the caller supplies a
// buffer, the iterator may live inside it and must not be used after the buffer is gone.
qn_obj_t qn_getiter(qn_obj_t o, qn_obj_iter_buf_t *iter_buf) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (type->flags & QN_TYPE_FLAG_ITER_IS_NEXT) {
        return o;
    }
    if (QN_OBJ_TYPE_HAS_SLOT(type, iter)) {
        // Class instances make their own iterators.
        if (iter_buf == nullptr && !(type->flags & QN_TYPE_FLAG_USER_CLASS)) {
            // Native iterators are built in a buffer, so one is taken from the heap when the
            // caller has none to lend.
            iter_buf = m_new_obj(qn_obj_iter_buf_t);
        }
        // For types with the pair flag the slot holds a structure with the getiter function inside
        // it, not the function itself, so the flag has to be tested before calling.
        qn_getiter_fun_t getiter = (type->flags & QN_TYPE_FLAG_ITER_IS_PAIR)
                                       ? QN_OBJ_TYPE_GET_ITER_SLOT_AS(type, iter_pair)->getiter
                                       : QN_OBJ_TYPE_GET_SLOT(type, iter);
        qn_obj_t it = getiter(o, iter_buf);
        // A null answer is not an error; the object may still be iterable through __getitem__.
        if (it != QN_OBJ_NULL) {
            return it;
        }
    }
    qn_obj_t dest[2];
    qn_load_method_maybe(o, QN_QSTR___getitem__, dest);
    if (dest[0] != QN_OBJ_NULL) {
        getitem_iter_t *it = iter_buf != nullptr ? (getitem_iter_t *)iter_buf
                                                 : qn_obj_malloc(getitem_iter_t, &qn_type_getitem_iter);
        // A caller's buffer arrives without a type, so it is set here before the object is handed
        // out.
        it->base.type = &qn_type_getitem_iter;
        it->call[0] = dest[0];
        it->call[1] = dest[1];
        it->call[2] = qn_obj_new_small_int(0);
        return (qn_obj_t)it;
    }
    if (QN_OBJ_TYPE_HAS_SLOT(type, subscr) && QN_OBJ_TYPE_HAS_SLOT(type, unary_op)
        && !(type->flags & QN_TYPE_FLAG_USER_CLASS)) {
        return qn_obj_generic_subscript_getiter(o, iter_buf);
    }
    qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

// The next item of a natively iterating object (null at the end), or null
// with dest holding the object's __next__ method.
static qn_obj_t iternext_or_method(qn_obj_t it, qn_obj_t *dest) {
    const qn_obj_type_t *type = qn_obj_get_type(it);
    qn_fun_1_t iternext = qn_type_iternext(type);
    if (iternext != nullptr) {
        // Cleared before each native step, so that a value found there after the end belongs to
        // this iterator and not to one that finished earlier.
        QN_STATE_THREAD(stop_iteration_arg) = QN_OBJ_NULL;
        dest[0] = QN_OBJ_NULL;
        return iternext(it);
    }
    qn_load_method_maybe(it, QN_QSTR___next__, dest);
    if (dest[0] == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)type->name);
    }
    return QN_OBJ_NULL;
}

// Steps an iterator and reports its end as null, whether it is native or has a __next__ method.
// Callers therefore need no handler for StopIteration; other exceptions pass through.
qn_obj_t qn_iternext(qn_obj_t it) {
    // Iterators wrapped around other iterators come back here at each level, so deep nesting has
    // to be caught before the C stack runs out.
    qn_cstack_check();
    qn_obj_t dest[2];
    qn_obj_t item = iternext_or_method(it, dest);
    if (dest[0] == QN_OBJ_NULL) {
        return item;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        item = qn_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return item;
    }
    qn_obj_t exc = (qn_obj_t)nlr.ret_val;
    if (qn_obj_exception_match(exc, &qn_type_StopIteration)) {
        // Keeps the value carried by the exception, which the bare null could not convey, in the
        // same place where native iterators leave theirs.
        QN_STATE_THREAD(stop_iteration_arg) = qn_obj_exception_get_value(exc);
        return QN_OBJ_NULL;
    }
    nlr_jump(exc);
}

// Does without a handler, so a __next__ method may end the iteration by raising StopIteration
// while a native iterator returns null. Callers must be ready for both.
qn_obj_t qn_iternext_allow_raise(qn_obj_t it) {
    qn_obj_t dest[2];
    qn_obj_t item = iternext_or_method(it, dest);
    if (dest[0] == QN_OBJ_NULL) {
        return item;
    }
    return qn_call_method_n_kw(0, 0, dest);
}

// Displays with starred items: the items of an iterable (or, for a dict, a
// mapping) added to the collection being built.
void qn_comp_extend(qn_obj_t collection, int kind, qn_obj_t items) {
    if (kind == QN_BC_COMP_LIST) {
        qn_obj_list_extend(collection, items);
    } else if (kind == QN_BC_COMP_DICT) {
        qn_obj_dict_merge(collection, items);
    } else {
        // Kinds other than list and dict are treated as a set. Items are stored as they arrive, so
        // if the iterator raises midway, those already added stay in the collection.
        qn_obj_iter_buf_t iter_buf;
        qn_obj_t it = qn_getiter(items, &iter_buf);
        for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
            qn_obj_set_store(collection, item);
        }
    }
}
