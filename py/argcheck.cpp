// Argument checks and the argument parser of built-in functions.
#include "py/objfun.h"
#include "py/runtime.h"

// Turns the arguments of a call into checked C++ values, or raises an exception. A packed
// signature is enough to check argument counts, while the parser walks a table of allowed
// arguments and fills one output slot per entry from a positional, a keyword or the default. The
// validators narrow single values: they hand an accepted value back unchanged, so calls can be
// nested. The code relies on a raise not returning, and no state is kept between calls.
void qn_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // The signature holds the keyword flag in bit 0, the maximum in bits 1 to 16 and the minimum
    // from bit 17 up. One to two arguments without keywords is (1 << 17) | (2 << 1) = 0x20004.
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xFFFF;
    bool takes_kw = sig & 1;
    if (n_kw && !takes_kw) {
        qn_raise_TypeError(QN_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    (int)n_args_min, (int)n_args);
        }
    } else if (n_args < n_args_min) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("function expected at most %d arguments, got %d"), (int)n_args_max,
                                (int)n_args);
    }
}

// out_vals needs room for n_allowed entries, in the order of the table. Slots are filled as the
// walk goes, so an exception leaves the later ones unwritten.
void qn_arg_parse_all(size_t n_pos, const qn_obj_t *pos, qn_map_t *kws, size_t n_allowed, const qn_arg_t *allowed,
                      qn_arg_val_t *out_vals) {
    size_t pos_found = 0, kws_found = 0;
    for (size_t i = 0; i < n_allowed; ++i) {
        qn_obj_t given;
        if (i < n_pos) {
            if (allowed[i].flags & QN_ARG_KW_ONLY) {
                qn_raise_TypeError(QN_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given = pos[i];
        } else {
            qn_map_elem_t *kw = kws == nullptr ? nullptr
                                               : qn_map_lookup(kws, qn_obj_new_qstr(allowed[i].qst), QN_MAP_LOOKUP);
            if (kw == nullptr) {
                if (allowed[i].flags & QN_ARG_REQUIRED) {
                    qn_raise_TypeError_varg(QN_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default is copied without the conversion below, so defval must already use
                // the member that matches the entry's kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        switch (allowed[i].flags & QN_ARG_KIND_MASK) {
            case QN_ARG_BOOL:
                out_vals[i].u_bool = qn_obj_is_true(given);
                break;
            case QN_ARG_INT:
                out_vals[i].u_int = qn_obj_get_int(given);
                break;
            default:
                out_vals[i].u_obj = given;
                break;
        }
    }
    if (pos_found < n_pos) {
        qn_raise_TypeError(QN_ERROR_TEXT("extra positional arguments given"));
    }
    size_t n_kw = kws == nullptr ? 0 : kws->used;
    // Each keyword that filled a slot was counted, so a shortfall means some were not used. The
    // slow search for the culprit runs only on this error path.
    if (kws_found < n_kw) {
        for (size_t k = 0; k < kws->alloc; ++k) {
            if (!qn_map_slot_is_filled(kws, k)) {
                continue;
            }
            qn_obj_t key = kws->table[k].key;
            bool known = false;
            // Starting at n_pos leaves out names already filled by position, so f(1, a=2) with a
            // as the first parameter reports a as unexpected.
            for (size_t i = n_pos; i < n_allowed && !known; ++i) {
                known = qn_obj_equal(key, qn_obj_new_qstr(allowed[i].qst));
            }
            if (!known) {
                size_t len;
                const char *name = qn_obj_str_get_data(key, &len);
                qn_raise_TypeError_varg(QN_ERROR_TEXT("unexpected keyword argument '%q'"), qstr_from_strn(name, len));
            }
        }
        // Reached when every key is known but the count still falls short, as when one name is
        // passed twice: used is 2, kws_found is 1.
        qn_raise_TypeError(QN_ERROR_TEXT("extra keyword arguments given"));
    }
}

void qn_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const qn_obj_t *args, size_t n_allowed,
                               const qn_arg_t *allowed, qn_arg_val_t *out_vals) {
    qn_map_t kw_args;
    // args holds the positionals, then keys and values alternating, which the cast reads as map
    // elements. With n_pos 2 and n_kw 1 the key is args[2] and its value args[3].
    qn_map_init_fixed_table(&kw_args, n_kw, (const qn_map_elem_t *)(args + n_pos));
    qn_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

qn_int_t qn_arg_validate_int_min(qn_int_t i, qn_int_t min, qstr arg_name) {
    if (i < min) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q must be >= %d"), arg_name, (int)min);
    }
    return i;
}

qn_int_t qn_arg_validate_int_range(qn_int_t i, qn_int_t min, qn_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return i;
}

qn_float_t qn_arg_validate_float_range(qn_float_t f, qn_int_t min, qn_int_t max, qstr arg_name) {
    // Written as a negated acceptance because ordered comparisons with NaN are false: f < min || f
    // > max would let NaN through.
    if (!(f >= (qn_float_t)min && f <= (qn_float_t)max)) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return f;
}

qn_float_t qn_arg_validate_type_float(qn_obj_t obj, qstr arg_name) {
    qn_float_t f;
    if (!qn_obj_get_float_maybe(obj, &f)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)QN_QSTR_float,
                                (qstr)qn_obj_get_type(obj)->name);
    }
    return f;
}

qn_float_t qn_arg_validate_obj_float_range(qn_obj_t obj, qn_int_t min, qn_int_t max, qstr arg_name) {
    return qn_arg_validate_float_range(qn_arg_validate_type_float(obj, arg_name), min, max, arg_name);
}

qn_float_t qn_arg_validate_obj_float_non_negative(qn_obj_t obj, qn_float_t default_for_null, qstr arg_name) {
    // Null stands for an omitted argument and selects the default, which still has to pass the
    // check below. None is not null, so it goes through the type check.
    qn_float_t f = obj == QN_OBJ_NULL ? default_for_null : qn_arg_validate_type_float(obj, arg_name);
    if (!(f >= 0.0f)) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q must be >= %d"), arg_name, 0);
    }
    return f;
}

size_t qn_arg_validate_length_range(size_t length, size_t min, size_t max, qstr arg_name) {
    if (length < min || length > max) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q length must be %d-%d"), arg_name, (int)min, (int)max);
    }
    return length;
}

size_t qn_arg_validate_length_min(size_t length, size_t min, qstr arg_name) {
    if (length < min) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q length must be >= %d"), arg_name, (int)min);
    }
    return length;
}

size_t qn_arg_validate_length(size_t length, size_t n, qstr arg_name) {
    if (length != n) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("%q length must be %d"), arg_name, (int)n);
    }
    return length;
}

// Both bounds are inclusive, so an index into n items takes min = 0 and max = n - 1; with n = 0
// that is -1 and every index is refused. Negative indexes are not wrapped.
qn_int_t qn_arg_validate_index_range(qn_int_t index, qn_int_t min, qn_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        qn_raise_IndexError_varg(QN_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

qn_obj_t qn_arg_validate_type(qn_obj_t obj, const qn_obj_type_t *type, qstr arg_name) {
    // Compares type pointers, so an object of a derived type is refused.
    if (qn_obj_get_type(obj) != type) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)qn_obj_get_type(obj)->name);
    }
    return obj;
}

qn_obj_t qn_arg_validate_type_or_none(qn_obj_t obj, const qn_obj_type_t *type, qstr arg_name) {
    // None is returned as is, so callers must test for it before using the object as the given
    // type.
    if (obj != qn_const_none && qn_obj_get_type(obj) != type) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, (qstr)type->name,
                                (qstr)QN_QSTR_NoneType, (qstr)qn_obj_get_type(obj)->name);
    }
    return obj;
}

qn_int_t qn_arg_validate_type_int(qn_obj_t obj, qstr arg_name) {
    qn_int_t value;
    if (!qn_obj_get_int_maybe(obj, &value)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, (qstr)QN_QSTR_int,
                                (qstr)qn_obj_get_type(obj)->name);
    }
    return value;
}

void qn_arg_error_invalid(qstr arg_name) {
    qn_raise_ValueError_varg(QN_ERROR_TEXT("Invalid %q"), arg_name);
}

void qn_arg_error_unimpl_kw() {
    qn_raise_msg(&qn_type_NotImplementedError,
                 QN_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}
