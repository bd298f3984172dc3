// The builtins module: the built-in functions and the table of every
// built-in name.
#include <cmath>
#include <cstring>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "py/objcontainer.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/unicode.h"

// The name argument of getattr, setattr, hasattr and delattr: a str or an
// instance of a str subclass.
static qstr attr_name(qn_obj_t name) {
    // The plain str test comes first, so the cast to a native base runs only for other objects. A
    // null cast means there is no str inside: getattr(x, 5) stops here with a TypeError naming the
    // type, before the name reaches the intern call.
    if (!qn_obj_is_str(name) && qn_obj_cast_to_native_base(name, &qn_type_str) == QN_OBJ_NULL) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("attribute name must be string, not '%s'"), qn_obj_get_type_str(name));
    }
    // Attribute loads and stores take a qstr, not a str object, so the callers get the interned
    // form and need no conversion of their own.
    return qn_obj_str_intern_checked(name);
}

// Exceptions that a quiet lookup swallows: everything derived from
// Exception.  Interrupts, reload requests and exits always get through.
static bool is_quiet_error(qn_obj_t exc) {
    return qn_obj_exception_match(exc, &qn_type_Exception);
}

// Loads attr of o into dest (method and self, as qn_load_method_maybe does)
// with the errors of the lookup swallowed; false when there is no such
// attribute or looking it up failed.
static bool load_method_quietly(qn_obj_t o, qstr attr, qn_obj_t *dest) {
    // nlr_push returns 0 on the way in and non-zero when something raised below lands back here
    // with the exception in nlr.ret_val. The buffer is a local, so the normal exit must call
    // nlr_pop before returning.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_load_method_maybe(o, attr, dest);
        nlr_pop();
        // The "maybe" lookup reports a missing attribute by a null dest[0] rather than by raising,
        // so absence and failure arrive by different paths and both end as false.
        return dest[0] != QN_OBJ_NULL;
    }
    // There is no nlr_pop on this path: the raise has already taken the buffer off the chain, and
    // nlr_jump passes the same exception on to the next handler out.
    if (!is_quiet_error((qn_obj_t)nlr.ret_val)) {
        nlr_jump(nlr.ret_val);
    }
    // After a failed lookup dest may hold nothing usable, so callers may read it only when the
    // result is true.
    return false;
}

// An attribute load in which AttributeError gives null; other errors
// propagate.
static qn_obj_t load_attr_or_null(qn_obj_t o, qstr attr) {
    // Turns a raise into a null return, which getattr with a default and hasattr can test. Null is
    // free for this because it is not a value a program can hold.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_t value = qn_load_attr(o, attr);
        nlr_pop();
        return value;
    }
    // A narrower filter than is_quiet_error: a ValueError raised while computing an attribute
    // reaches the caller of getattr or hasattr instead of passing for a missing attribute.
    if (!qn_obj_exception_match((qn_obj_t)nlr.ret_val, &qn_type_AttributeError)) {
        nlr_jump(nlr.ret_val);
    }
    return QN_OBJ_NULL;
}

// The namespace getters can hand back a null dict, and null must not reach a program as a value,
// so globals() and locals() give None in that case.
static qn_obj_t dict_or_none(qn_obj_dict_t *dict) {
    return dict == nullptr ? qn_const_none : (qn_obj_t)dict;
}

static qn_obj_t builtin_abs(qn_obj_t x) {
    return qn_unary_op(QN_UNARY_OP_ABS, x);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_abs_obj, builtin_abs);

// all() and any(): the first item whose truth is stop_at decides.
static qn_obj_t all_any(qn_obj_t iterable, bool stop_at) {
    // iter_buf gives qn_getiter room in this frame for the iterator, so the iterator must not be
    // kept after the return.
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(iterable, &iter_buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        // Returning here leaves the rest of the iterable unread: all([1, 0, 2]) stops at the 0 and
        // does not fetch the 2.
        if (qn_obj_is_true(item) == stop_at) {
            return qn_obj_new_bool(stop_at);
        }
    }
    // Reached when no item decided, which includes an empty iterable: all([]) is True and any([])
    // is False.
    return qn_obj_new_bool(!stop_at);
}

static qn_obj_t builtin_all(qn_obj_t iterable) {
    return all_any(iterable, false);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_all_obj, builtin_all);

static qn_obj_t builtin_any(qn_obj_t iterable) {
    return all_any(iterable, true);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_any_obj, builtin_any);

// args[0] is the format text and args[1] the value it formats, the layout of a str.format call.
// The # asks for the prefix, so bin(5) gives 0b101. The 5 is the byte length of the format text
// and must change with it.
static qn_obj_t builtin_bin(qn_obj_t x) {
    qn_obj_t args[2] = {qn_obj_new_str("{:#b}", 5), x};
    return qn_obj_str_format(2, args, nullptr);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_bin_obj, builtin_bin);

static qn_obj_t builtin_callable(qn_obj_t x) {
    return qn_obj_new_bool(qn_obj_is_callable(x));
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_callable_obj, builtin_callable);

static qn_obj_t builtin_chr(qn_obj_t code) {
    qn_int_t c = qn_obj_get_int(code);
    // Tested while the value is still signed: once cast to uint32_t, a negative code would look
    // like a huge positive one.
    if (c < 0 || c > 0x10FFFF) {
        qn_raise_ValueError(QN_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    // Four bytes hold the longest UTF-8 sequence, that of a code up to 0x10FFFF. utf8_encode
    // returns how many it used, for example 2 for 0xE9.
    uint8_t text[4];
    size_t len = utf8_encode((uint32_t)c, text);
    // The result is an interned string, so repeated chr() calls with one code share a single text.
    return qn_obj_new_qstr(qstr_from_strn((const char *)text, len));
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_chr_obj, builtin_chr);

// Deletion is a store of null, so it takes the same route as setattr and differs only in the value
// passed.
static qn_obj_t builtin_delattr(qn_obj_t o, qn_obj_t name) {
    qn_store_attr(o, attr_name(name), QN_OBJ_NULL);
    return qn_const_none;
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_builtin_delattr_obj, builtin_delattr);

static qn_obj_t builtin_dir(size_t n_args, const qn_obj_t *args) {
    qn_obj_t names = qn_obj_new_list(0, nullptr);
    if (n_args == 0) {
        // Without an argument the names come from the caller's local namespace; when there is none
        // the list stays empty.
        qn_obj_dict_t *locals = qn_locals_get();
        if (locals != nullptr) {
            qn_map_t *map = &locals->map;
            // The walk covers alloc slots, not used ones, because live entries of a hash table can
            // lie anywhere in it; the filled test skips the gaps.
            for (size_t i = 0; i < map->alloc; ++i) {
                if (qn_map_slot_is_filled(map, i)) {
                    qn_obj_list_append(names, map->table[i].key);
                }
            }
        }
        return names;
    }
    qn_obj_t o = args[0];
    qn_obj_t dest[2];
    // An object's own __dir__ takes precedence, and its result is returned as it is. An error
    // while looking it up falls through to the probing below, but an error raised by the call
    // itself propagates.
    if (load_method_quietly(o, QN_QSTR___dir__, dest)) {
        return qn_call_method_n_kw(0, 0, dest);
    }
    // Every name the interpreter knows is a candidate; names interned by
    // the lookups themselves come after the end taken here.
    const qstr_pool_t *pool = QN_STATE_VM(last_pool);
    // total_prev_len counts the names in the earlier pools and len those in the newest one, so the
    // sum is one past the highest qstr. With 500 earlier and 20 in the last pool, candidates stay
    // below 520.
    size_t n_qstrs = pool->total_prev_len + pool->len;
    for (qstr q = QN_QSTR___dir__ + 1; q < n_qstrs; ++q) {
        // The loaded method is dropped: only whether the lookup succeeds matters. The quiet form
        // is needed because one attribute whose lookup raises would otherwise end the whole
        // listing.
        if (load_method_quietly(o, q, dest)) {
            qn_obj_list_append(names, qn_obj_new_qstr(q));
        }
    }
    return names;
}
// builtin_dir tells its two forms apart by n_args alone and relies on the 0 to 1 range given here.
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_dir_obj, 0, 1, builtin_dir);

static qn_obj_t builtin_divmod(qn_obj_t a, qn_obj_t b) {
    return qn_binary_op(QN_BINARY_OP_DIVMOD, a, b);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_builtin_divmod_obj, builtin_divmod);

static qn_obj_t builtin_getattr(size_t n_args, const qn_obj_t *args) {
    qstr attr = attr_name(args[1]);
    // With no default the ordinary load runs without a handler, so its AttributeError reaches the
    // caller unchanged.
    if (n_args == 2) {
        return qn_load_attr(args[0], attr);
    }
    qn_obj_t value = load_attr_or_null(args[0], attr);
    // The default is used only for null, so an attribute whose value is None is returned as None
    // and does not trigger it.
    return value == QN_OBJ_NULL ? args[2] : value;
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_getattr_obj, 2, 3, builtin_getattr);

static qn_obj_t builtin_setattr(qn_obj_t o, qn_obj_t name, qn_obj_t value) {
    qn_store_attr(o, attr_name(name), value);
    return qn_const_none;
}
QN_DEFINE_CONST_FUN_OBJ_3(qn_builtin_setattr_obj, builtin_setattr);

static qn_obj_t builtin_globals() {
    return dict_or_none(qn_globals_get());
}
QN_DEFINE_CONST_FUN_OBJ_0(qn_builtin_globals_obj, builtin_globals);

static qn_obj_t builtin_locals() {
    return dict_or_none(qn_locals_get());
}
QN_DEFINE_CONST_FUN_OBJ_0(qn_builtin_locals_obj, builtin_locals);

// The attribute is really loaded, so code behind it runs. An AttributeError gives False, while
// other errors come out of hasattr.
static qn_obj_t builtin_hasattr(qn_obj_t o, qn_obj_t name) {
    return qn_obj_new_bool(load_attr_or_null(o, attr_name(name)) != QN_OBJ_NULL);
}
QN_DEFINE_CONST_FUN_OBJ_2(qn_builtin_hasattr_obj, builtin_hasattr);

static qn_obj_t builtin_hash(qn_obj_t x) {
    return qn_unary_op(QN_UNARY_OP_HASH, x);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_hash_obj, builtin_hash);

// help(): the welcome text, the list of built-in modules, or the contents of
// an object's namespace.
static const char help_text[] =
    "Welcome to Korvane " KORVANE_VERSION_STRING "!\n"
    "\n"
    "Visit https://korvane.org to learn how to write programs for the board,\n"
    "find libraries and get help.\n"
    "\n"
    "Save a program as code.py on the KORVANE drive and it runs at once.\n"
    "Press any key at the console to enter the prompt; use Ctrl-D to reload.\n"
    "\n"
    "To list built-in modules type `help(\"modules\")`.\n";

// Size of the name array in help_print_modules, which lives on the stack; collect_module_names
// stops at this count, and names past it are not listed.
#define HELP_MODULES_MAX 128
// Characters given to each name that is not the last of its row.
#define HELP_COLUMN_WIDTH 18
#define HELP_COLUMNS 4

// Appends the module names of one map to names, which already holds n entries, and returns the new
// count. Passing that count to the next call lets several maps build one list without duplicates.
static size_t collect_module_names(const qn_map_t *map, qstr *names, size_t n) {
    // The bound on n is tested before each slot, so the store below stays inside the array.
    for (size_t i = 0; i < map->alloc && n < HELP_MODULES_MAX; ++i) {
        if (!qn_map_slot_is_filled(map, i)) {
            continue;
        }
        // Keys are read as qstrs without a check, so the map must hold only qstr keys.
        qstr name = qn_obj_qstr_value(map->table[i].key);
        bool seen = false;
        // Comparing qstr numbers is enough, since equal interned texts have the same number. The
        // scan starts at 0, so a module present in both maps is found among the names of the
        // first.
        for (size_t j = 0; j < n && !seen; ++j) {
            seen = names[j] == name;
        }
        if (!seen) {
            names[n++] = name;
        }
    }
    return n;
}

static void help_print_modules() {
    qstr names[HELP_MODULES_MAX];
    size_t n = collect_module_names(&qn_builtin_module_map, names, 0);
    n = collect_module_names(&qn_builtin_extensible_module_map, names, n);
    // Insertion sort by text, since qstr numbers do not follow the alphabet. It needs no memory
    // beyond the array.
    for (size_t i = 1; i < n; ++i) {
        qstr name = names[i];
        size_t j = i;
        for (; j > 0 && strcmp(qstr_str(names[j - 1]), qstr_str(name)) > 0; --j) {
            names[j] = names[j - 1];
        }
        names[j] = name;
    }
    const qn_print_t *print = &qn_sys_stdout_print;
    // Rounds up, so that a partly filled row is counted: 10 names in 4 columns need (10 + 3) / 4 =
    // 3 rows.
    size_t rows = (n + HELP_COLUMNS - 1) / HELP_COLUMNS;
    for (size_t row = 0; row < rows; ++row) {
        // Names run down the columns, so neighbours in a row are rows apart in the array. With 10
        // names and 3 rows, the first row shows entries 0, 3, 6 and 9, the second 1, 4 and 7.
        for (size_t at = row; at < n; at += rows) {
            // True when one more step would pass the end. In the example above 7 + 3 reaches 10,
            // so entry 7 closes its row and gets width 0, which leaves no trailing spaces.
            bool last_in_row = at + rows >= n;
            qn_print_strn(print, qstr_str(names[at]), qstr_len(names[at]), PF_FLAG_LEFT_ADJUST, ' ',
                          last_in_row ? 0 : HELP_COLUMN_WIDTH);
        }
        qn_print_str(print, "\n");
    }
    qn_print_str(print, "Plus any modules on the filesystem\n");
}

static void help_print_object(qn_obj_t o) {
    const qn_print_t *print = &qn_sys_stdout_print;
    qn_print_str(print, "object ");
    qn_obj_print_helper(print, o, PRINT_STR);
    const qn_obj_type_t *type = qn_obj_get_type(o);
    // Printed before type is redirected below, so help(int) reports the type of int, which is
    // type, and then lists the contents of int itself.
    qn_printf(print, " is of type %q\n", (qstr)type->name);
    const qn_map_t *map = nullptr;
    // A module is listed from its globals. Its type's own table would describe modules in general
    // rather than this one.
    if (type == &qn_type_module) {
        map = &((qn_obj_module_t *)o)->globals->map;
    } else {
        // When the argument is itself a type, its own attributes are wanted; for another object,
        // those of its type.
        if (type == &qn_type_type) {
            type = (const qn_obj_type_t *)o;
        }
        // The slot is optional. A type without one leaves map null, and the output ends after the
        // heading line.
        if (QN_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            map = &QN_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        }
    }
    if (map == nullptr) {
        return;
    }
    // One line per live slot, in table order, not sorted.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (qn_map_slot_is_filled(map, i)) {
            qn_print_str(print, "  ");
            qn_obj_print_helper(print, map->table[i].key, PRINT_STR);
            qn_print_str(print, " -- ");
            qn_obj_print_helper(print, map->table[i].value, PRINT_STR);
            qn_print_str(print, "\n");
        }
    }
}

// Only the text "modules" selects the module list. Another string is described like any object, so
// help("abc") shows the str type's methods.
static qn_obj_t builtin_help(size_t n_args, const qn_obj_t *args) {
    if (n_args == 0) {
        qn_print_str(&qn_sys_stdout_print, help_text);
    } else if (qn_obj_is_str(args[0]) && qn_obj_str_equal(args[0], QN_OBJ_NEW_QSTR(QN_QSTR_modules))) {
        help_print_modules();
    } else {
        help_print_object(args[0]);
    }
    return qn_const_none;
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_help_obj, 0, 1, builtin_help);

// Passes the address of x as a one-item argument array. The # adds the prefix, so hex(255) gives
// 0xff; the null last argument means there is no dict of named values.
static qn_obj_t builtin_hex(qn_obj_t x) {
    return qn_obj_str_modulo_format(qn_obj_new_str("%#x", 3), 1, &x, QN_OBJ_NULL);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_hex_obj, builtin_hex);

// Works like hex() with another conversion letter: oct(15) gives 0o17.
static qn_obj_t builtin_oct(qn_obj_t x) {
    return qn_obj_str_modulo_format(qn_obj_new_str("%#o", 3), 1, &x, QN_OBJ_NULL);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_oct_obj, builtin_oct);

static qn_obj_t builtin_id(qn_obj_t x) {
    return qn_obj_id(x);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_id_obj, builtin_id);

// The prompt may be any object and is written in its str form, with no newline, so that typing
// continues on the same line.
static qn_obj_t builtin_input(size_t n_args, const qn_obj_t *args) {
    if (n_args == 1) {
        qn_obj_print_helper(&qn_sys_stdout_print, args[0], PRINT_STR);
    }
    return qn_console_read_line();
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_input_obj, 0, 1, builtin_input);

// No iterator buffer is passed: the iterator is returned to the program and outlives this frame,
// so it cannot be built in a local as the loops in this file do.
static qn_obj_t builtin_iter(qn_obj_t x) {
    return qn_getiter(x, nullptr);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_iter_obj, builtin_iter);

static qn_obj_t builtin_len(qn_obj_t x) {
    // Texts and the containers answer here without their type's unary
    // operation.
    if (qn_obj_is_qstr(x)) {
        // An interned string is not a pointer to an object, so it must be handled before the type
        // field is read below. The length counts characters, not bytes: a text of one two-byte
        // character gives 1.
        size_t len;
        const uint8_t *data = qstr_data(qn_obj_qstr_value(x), &len);
        return qn_obj_new_small_int((qn_int_t)utf8_charlen(data, len));
    }
    // Guards the read of the type field: small ints and other values encoded in the word itself
    // have no object header behind them.
    if (qn_obj_is_obj(x) && x != QN_OBJ_NULL) {
        const qn_obj_type_t *type = ((const qn_obj_base_t *)x)->type;
        // These tests compare the exact type. A subclass instance matches none of them and goes to
        // qn_obj_len, since its layout is different and it may define its own length.
        if (type == &qn_type_list) {
            return qn_obj_new_small_int((qn_int_t)((const qn_obj_list_t *)x)->len);
        }
        if (type == &qn_type_tuple) {
            return qn_obj_new_small_int((qn_int_t)((const qn_obj_tuple_t *)x)->len);
        }
        if (type == &qn_type_dict) {
            // used counts the entries, while alloc would include empty slots.
            return qn_obj_new_small_int((qn_int_t)((const qn_obj_dict_t *)x)->map.used);
        }
        if (type == &qn_type_str) {
            const qn_obj_str_t *str = (const qn_obj_str_t *)x;
            return qn_obj_new_small_int((qn_int_t)utf8_charlen(str->data, str->len));
        }
    }
    // The general route for what was not answered above, such as bytes, sets and instances of
    // classes.
    return qn_obj_len(x);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_len_obj, builtin_len);

// max() and min(): op is MORE or LESS; an item replaces the best so far
// only when its key compares strictly, so the first of equal items wins.
static qn_obj_t min_max(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args, qn_binary_op_t op) {
    // The entries must stay in the order in which vals is read below. default starts as null
    // rather than None, so that default=None can be told from no default at all.
    static const qn_arg_t allowed[] = {
        {QN_QSTR_key, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_default, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
    };
    qn_arg_val_t vals[2];
    // The positional arguments are held back from the parser, hence the 0 and null: they are the
    // items to compare, and only the keywords are parsed.
    qn_arg_parse_all(0, nullptr, kw_args, QN_ARRAY_SIZE(allowed), allowed, vals);
    qn_obj_t key_fun = vals[0].u_obj;
    qn_obj_t default_value = vals[1].u_obj;
    if (n_args != 1 && default_value != QN_OBJ_NULL) {
        qn_raise_TypeError(QN_ERROR_TEXT("default only allowed with one iterable argument"));
    }
    qn_obj_t best = QN_OBJ_NULL;
    qn_obj_t best_key = QN_OBJ_NULL;
    // Holds what is needed to call the key function many times. It is set up only when a key was
    // given, so the run and end calls below depend on the same test.
    qn_repeat_call_t key_call;
    if (key_fun != qn_const_none) {
        qn_repeat_call_begin(&key_call, key_fun);
    }
    auto consider = [&](qn_obj_t item) {
        qn_obj_t key = key_fun == qn_const_none ? item : qn_repeat_call_run(&key_call, item);
        // The null test comes first, so the first item is taken without comparing it to an empty
        // best_key. For max([3, 1, 3]) neither 1 > 3 nor 3 > 3 holds, and the first 3 stays.
        if (best == QN_OBJ_NULL || qn_obj_is_true(qn_binary_op(op, key, best_key))) {
            best = item;
            // The key is kept beside the item, so the key function runs once per item and not
            // again for each comparison.
            best_key = key;
        }
    };
    // One positional argument is an iterable of items; two or more are the items themselves. So
    // max([1, 2]) gives 2, while max([1, 2], [3]) compares the two lists.
    if (n_args == 1) {
        qn_obj_iter_buf_t iter_buf;
        qn_obj_t it = qn_getiter(args[0], &iter_buf);
        for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
            consider(item);
        }
    } else {
        for (size_t i = 0; i < n_args; ++i) {
            consider(args[i]);
        }
    }
    if (key_fun != qn_const_none) {
        // Placed ahead of the empty check, so that the pair is closed before the ValueError below
        // can be raised.
        qn_repeat_call_end(&key_call);
    }
    if (n_args == 1) {
        // Only the iterable form can end without an item, since the other form has at least two.
        if (best == QN_OBJ_NULL) {
            if (default_value == QN_OBJ_NULL) {
                qn_raise_ValueError(QN_ERROR_TEXT("arg is an empty sequence"));
            }
            return default_value;
        }
    }
    return best;
}

static qn_obj_t builtin_max(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    return min_max(n_args, args, kw_args, QN_BINARY_OP_MORE);
}
QN_DEFINE_CONST_FUN_OBJ_KW(qn_builtin_max_obj, 1, builtin_max);

static qn_obj_t builtin_min(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    return min_max(n_args, args, kw_args, QN_BINARY_OP_LESS);
}
QN_DEFINE_CONST_FUN_OBJ_KW(qn_builtin_min_obj, 1, builtin_min);

static qn_obj_t builtin_next(qn_obj_t it) {
    qn_obj_t item = qn_iternext(it);
    // Null marks the end inside the interpreter, and a program sees it as StopIteration. The
    // thread's stop_iteration_arg supplies the value that the exception carries.
    if (item == QN_OBJ_NULL) {
        qn_raise_StopIteration(QN_STATE_THREAD(stop_iteration_arg));
    }
    return item;
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_next_obj, builtin_next);

static qn_obj_t builtin_ord(qn_obj_t c) {
    size_t len;
    if (qn_obj_is_str(c)) {
        const char *text = qn_obj_str_get_data(c, &len);
        // The length is taken in characters, so a single character of several bytes is accepted
        // and its code point returned.
        size_t n_chars = utf8_charlen((const uint8_t *)text, len);
        if (n_chars == 1) {
            return qn_obj_new_small_int((qn_int_t)utf8_get_char((const uint8_t *)text));
        }
        // len is reused for the error message, which both branches share: here it becomes the
        // character count, so ord("ab") reports 2.
        len = n_chars;
    } else {
        // Objects other than str are read as bytes through the buffer protocol: ord(b"a") is 97,
        // the value of its only byte.
        qn_buffer_info_t info;
        if (!qn_get_buffer(c, &info, QN_BUFFER_READ)) {
            qn_obj_str_raise_bad_implicit_conversion(c);
        }
        if (info.len == 1) {
            return qn_obj_new_small_int(((const uint8_t *)info.buf)[0]);
        }
        len = info.len;
    }
    qn_raise_TypeError_varg(QN_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_ord_obj, builtin_ord);

static qn_obj_t builtin_pow(size_t n_args, const qn_obj_t *args) {
    // The third argument is accepted by the signature and refused here, so the caller gets this
    // message instead of an argument count error.
    if (n_args == 3) {
        qn_raise_NotImplementedError(QN_ERROR_TEXT("3-arg pow() not supported"));
    }
    return qn_binary_op(QN_BINARY_OP_POWER, args[0], args[1]);
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_pow_obj, 2, 3, builtin_pow);

// print(): a printer over the target stream, either its stream protocol or
// (for objects written in Python) its write method.
struct stream_printer_t {
    // A non-null protocol selects native writes to stream; with a null one, write_method holds the
    // method and its self. builtin_print settles this once, before the first write.
    qn_obj_t stream;
    const qn_stream_p_t *protocol;
    qn_obj_t write_method[2];
};

static const qn_stream_p_t *stream_protocol(qn_obj_t o) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (!QN_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const qn_stream_p_t *protocol = (const qn_stream_p_t *)QN_OBJ_TYPE_GET_SLOT(type, protocol);
    // The protocol slot is shared by different kinds of protocol, so the name must be checked
    // before the struct can be used as a stream's.
    return protocol->name == QN_QSTR_protocol_stream ? protocol : nullptr;
}

static void stream_printer_write(void *data, const char *str, size_t len) {
    // data is the stream_printer_t that builtin_print put in its qn_print_t. The printer calls
    // this for each piece of output, so one print() can cause several writes.
    stream_printer_t *printer = (stream_printer_t *)data;
    if (printer->protocol != nullptr) {
        // Native streams report failure by a return value and an error code; it becomes an OSError
        // here, since a print callback has no result to hand back.
        int errcode = 0;
        if (printer->protocol->write(printer->stream, str, len, &errcode) == QN_STREAM_ERROR) {
            qn_raise_OSError(errcode);
        }
        return;
    }
    // Method, self and one argument, the layout qn_call_method_n_kw expects. The piece is wrapped
    // in a new str object for the Python method.
    qn_obj_t call[3] = {printer->write_method[0], printer->write_method[1], qn_obj_new_str(str, len)};
    qn_call_method_n_kw(1, 0, call);
}

static void stream_flush(stream_printer_t *printer) {
    if (printer->protocol != nullptr) {
        // A native stream without ioctl has no flush to ask for, and the request is then dropped
        // silently.
        if (printer->protocol->ioctl != nullptr) {
            int errcode = 0;
            if (printer->protocol->ioctl(printer->stream, QN_STREAM_FLUSH, 0, &errcode) == QN_STREAM_ERROR) {
                qn_raise_OSError(errcode);
            }
        }
        return;
    }
    qn_obj_t call[2];
    // For Python objects flush is optional: the "maybe" lookup leaves null when it is missing, and
    // print(flush=True) still succeeds.
    qn_load_method_maybe(printer->stream, QN_QSTR_flush, call);
    if (call[0] != QN_OBJ_NULL) {
        qn_call_method_n_kw(0, 0, call);
    }
}

static qn_obj_t builtin_print(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    // These names index vals, so they must stay in the order of the allowed table below.
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_sep, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_end, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_flush, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = false}},
        {QN_QSTR_file, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_none}},
    };
    qn_arg_val_t vals[4];
    qn_arg_parse_all(0, nullptr, kw_args, QN_ARRAY_SIZE(allowed), allowed, vals);
    // Defaults that stay in place when sep or end is absent or None. Text and length travel
    // together, so an empty sep prints nothing between the items.
    const char *sep = " ", *end = "\n";
    size_t sep_len = 1, end_len = 1;
    if (vals[ARG_sep].u_obj != qn_const_none) {
        sep = qn_obj_str_get_data(vals[ARG_sep].u_obj, &sep_len);
    }
    if (vals[ARG_end].u_obj != qn_const_none) {
        end = qn_obj_str_get_data(vals[ARG_end].u_obj, &end_len);
    }

    stream_printer_t target = {vals[ARG_file].u_obj, nullptr, {QN_OBJ_NULL, QN_OBJ_NULL}};
    // Refers to target by address, so target can still be completed below, and both must live
    // until the last print call of this function.
    qn_print_t file_print = {&target, stream_printer_write};
    const qn_print_t *print = &qn_sys_stdout_print;
    if (target.stream != qn_const_none) {
        target.protocol = stream_protocol(target.stream);
        if (target.protocol == nullptr || target.protocol->write == nullptr) {
            // Cleared when the protocol exists but cannot write, because stream_printer_write and
            // stream_flush choose their route by this field alone.
            target.protocol = nullptr;
            qn_load_method_maybe(target.stream, QN_QSTR_write, target.write_method);
            // Checked before anything is printed, so an unsuitable file argument gives an error
            // and no partial output.
            if (target.write_method[0] == QN_OBJ_NULL) {
                qn_raise_OSError_msg(QN_ERROR_TEXT("stream operation not supported"));
            }
        }
        print = &file_print;
    }

    for (size_t i = 0; i < n_args; ++i) {
        // The separator goes before each item except the first, so none follows the last; print()
        // without items writes just the end text.
        if (i > 0) {
            qn_print_strn(print, sep, sep_len, 0, 0, 0);
        }
        qn_obj_print_helper(print, args[i], PRINT_STR);
    }
    qn_print_strn(print, end, end_len, 0, 0, 0);
    // Only a target given by file is flushed; for the standard output the flag has no effect here.
    if (vals[ARG_flush].u_bool && print == &file_print) {
        stream_flush(&target);
    }
    return qn_const_none;
}
QN_DEFINE_CONST_FUN_OBJ_KW(qn_builtin_print_obj, 0, builtin_print);

static qn_obj_t builtin_repr(qn_obj_t x) {
    vstr_t vstr;
    qn_print_t print;
    // Ties print to vstr, so the repr text collects in a buffer that starts at 16 bytes and grows
    // as needed; the last line makes the str from it.
    vstr_init_print(&vstr, 16, &print);
    qn_obj_print_helper(&print, x, PRINT_REPR);
    return qn_obj_new_str_from_utf8_vstr(&vstr);
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin_repr_obj, builtin_repr);

// round().  Floats are scaled in double precision, so that digit counts the
// single-precision range cannot express (round(1.5, 40), round(1.0, -400))
// still give the value rounded at that digit rather than an infinity or NaN.
// The digit count argument, clamped: beyond +-400 every float and every
// practical int rounds the same.
static qn_int_t round_digits(qn_obj_t n) {
    if (qn_obj_is_long_int(n)) {
        // A long int may not fit a qn_int_t, but beyond the clamp only its sign matters.
        return qn_obj_int_sign(n) < 0 ? -400 : 400;
    }
    qn_int_t digits = qn_obj_get_int(n);
    return digits < -400 ? -400 : digits > 400 ? 400 : digits;
}

static qn_obj_t round_float(qn_float_t x, qn_int_t digits) {
    // Zero, infinity and NaN are their own rounding; returning them early keeps them out of the
    // scaling and of the overflow check at the end.
    if (x == 0.0f || !std::isfinite(x)) {
        return qn_obj_new_float(x);
    }
    // The scale is at least 1, with the sign of digits choosing between multiply and divide below.
    // Powers above 10**308 do not fit a double and become infinity, which both branches handle.
    double scale = digits > 308 || digits < -308 ? INFINITY : std::pow(10.0, (double)(digits < 0 ? -digits : digits));
    double rounded;
    if (digits >= 0) {
        double scaled = (double)x * scale;
        // An overflow means the digit lies far beyond the precision of x, so x is already rounded
        // there. round(1.5, 40) still scales to 1.5e40, which fits a double, and comes back as
        // 1.5.
        if (!std::isfinite(scaled)) {
            return qn_obj_new_float(x);
        }
        // nearbyint sends ties to the even neighbour in the default rounding mode: 2.5 at digit 0
        // becomes 2, and 3.5 becomes 4.
        rounded = std::nearbyint(scaled) / scale;
    } else {
        // For round(1234.0, -2) this is 12.34, then 12, then 1200. With an infinite scale the
        // quotient is 0, and 0 times infinity is NaN, which the next test turns into the right
        // answer, 0.
        rounded = std::nearbyint((double)x / scale) * scale;
        if (std::isnan(rounded)) {
            rounded = 0.0;
        }
        // The NaN replacement loses the sign, so it is put back: a small negative number rounds to
        // -0.0.
        rounded = std::copysign(rounded, (double)x);
    }
    qn_float_t result = (qn_float_t)rounded;
    // Rounding up can leave the single-precision range: the largest such float, about 3.4028e38,
    // rounded at -35 digits becomes 3.403e38.
    if (!std::isfinite(result)) {
        qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("rounded value too large to represent"));
    }
    return qn_obj_new_float(result);
}

// Rounds the integer x to a multiple of 10**-digits (digits < 0), ties to
// the even multiple.
static qn_obj_t round_int(qn_obj_t x, qn_int_t digits) {
    // A multiple far larger than x rounds it to 0 without computing the
    // power: small ints have at most 10 digits, and a long int's decimal
    // digit count is its text's length.
    size_t x_digits = 10;
    // The text is used only for its length and is released at once.
    if (qn_obj_is_long_int(x)) {
        vstr_t vstr;
        qn_print_t print;
        vstr_init_print(&vstr, 16, &print);
        qn_obj_print_helper(&print, x, PRINT_STR);
        x_digits = vstr.len;
        vstr_clear(&vstr);
    }
    // digits is negative and at least -400, so the negation cannot overflow. The extra 1 keeps the
    // shortcut clear of multiples near x: for small ints it applies from -12 on, while -11 is
    // still computed below.
    if ((size_t)-digits > x_digits + 1) {
        return qn_obj_new_small_int(0);
    }
    // The arithmetic goes through qn_binary_op on objects, because the power or the result may
    // exceed a small int.
    qn_obj_t multiple = qn_binary_op(QN_BINARY_OP_POWER, qn_obj_new_small_int(10), qn_obj_new_small_int(-digits));
    // Python's modulo takes the sign of the divisor, so the remainder is never negative and down
    // is the multiple at or below x for negative x too: -15 to tens gives remainder 5 and down
    // -20.
    qn_obj_t remainder = qn_binary_op(QN_BINARY_OP_MODULO, x, multiple);
    qn_obj_t down = qn_binary_op(QN_BINARY_OP_SUBTRACT, x, remainder);
    // Exact, since a power of ten from 10 up is even; a remainder equal to half is therefore a
    // true tie.
    qn_obj_t half = qn_binary_op(QN_BINARY_OP_FLOOR_DIVIDE, multiple, qn_obj_new_small_int(2));
    bool up;
    if (qn_obj_is_true(qn_binary_op(QN_BINARY_OP_LESS, remainder, half))) {
        up = false;
    } else if (qn_obj_is_true(qn_binary_op(QN_BINARY_OP_MORE, remainder, half))) {
        up = true;
    } else {
        // On a tie the multiple with the even quotient wins. 25 to tens has down 20 and quotient
        // 2, so it stays 20; 35 has quotient 3, which is odd, so it goes up to 40. For -15 the
        // quotient is -2, giving -20.
        qn_obj_t quotient = qn_binary_op(QN_BINARY_OP_FLOOR_DIVIDE, down, multiple);
        up = qn_obj_is_true(qn_binary_op(QN_BINARY_OP_AND, quotient, qn_obj_new_small_int(1)));
    }
    return up ? qn_binary_op(QN_BINARY_OP_ADD, down, multiple) : down;
}

static qn_obj_t builtin_round(size_t n_args, const qn_obj_t *args) {
    qn_obj_t x = args[0];
    // An explicit None counts as no digit count, so round(2.5, None) returns an int just as
    // round(2.5) does.
    bool have_digits = n_args == 2 && args[1] != qn_const_none;
    // An instance of an int subclass rounds as the int it holds, not as a
    // float made from it.
    qn_obj_t native = qn_obj_cast_to_native_base(x, &qn_type_int);
    // The cast gives null for an object that holds no int, and x then goes on unchanged to the
    // tests below.
    if (native != QN_OBJ_NULL && native != x) {
        x = native;
    }
    if (qn_obj_is_int(x) || qn_obj_is_bool(x)) {
        if (qn_obj_is_bool(x)) {
            // A bool becomes a plain int, so round(True) gives 1 and not True.
            x = qn_obj_new_small_int(x == qn_const_true ? 1 : 0);
        }
        qn_int_t digits = have_digits ? round_digits(args[1]) : 0;
        // An int has no digits after the point, so a count of zero or more returns it unchanged;
        // only negative counts need work.
        return digits >= 0 ? x : round_int(x, digits);
    }
    qn_float_t value = qn_obj_get_float(x);
    if (!have_digits) {
        // Without a digit count the result is an int object, ties going to the even one:
        // round(2.5) is 2. With a count, round_float returns a float.
        return qn_obj_new_int_from_float(std::nearbyint(value));
    }
    return round_float(value, round_digits(args[1]));
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_round_obj, 1, 2, builtin_round);

static qn_obj_t builtin_sorted(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    // Only the iterable may be positional; sorted(x, f) is refused so that f is not silently
    // ignored.
    if (n_args > 1) {
        qn_raise_TypeError(QN_ERROR_TEXT("must use keyword argument for key function"));
    }
    static const qn_arg_t allowed[] = {
        {QN_QSTR_key, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_reverse, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_false}},
    };
    qn_arg_val_t vals[2];
    qn_arg_parse_all(0, nullptr, kw_args, QN_ARRAY_SIZE(allowed), allowed, vals);
    qn_obj_t list;
    // The exact type is required: a list or tuple subclass may define its own iteration and must
    // take the general path below.
    if (qn_obj_is_type(args[0], &qn_type_list) || qn_obj_is_type(args[0], &qn_type_tuple)) {
        // Their items are copied at once; iterating them would run no code.
        size_t len;
        qn_obj_t *items;
        qn_obj_get_array(args[0], &len, &items);
        list = qn_obj_new_list(len, nullptr);
        // Skips the copy for an empty source, whose items pointer need not be valid for memcpy.
        if (len != 0) {
            memcpy(((qn_obj_list_t *)list)->items, items, len * sizeof(qn_obj_t));
        }
    } else {
        list = qn_obj_new_list(0, nullptr);
        qn_obj_iter_buf_t iter_buf;
        qn_obj_t it = qn_getiter(args[0], &iter_buf);
        for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
            qn_obj_list_append(list, item);
        }
    }
    // Slots 0 and 1 receive the method and its self from qn_load_method; slots 2 to 5 hold two
    // name and value pairs, which the call below announces as 0 positional and 2 keyword
    // arguments.
    qn_obj_t call[6];
    qn_load_method(list, QN_QSTR_sort, call);
    call[2] = QN_OBJ_NEW_QSTR(QN_QSTR_key);
    call[3] = vals[0].u_obj;
    call[4] = QN_OBJ_NEW_QSTR(QN_QSTR_reverse);
    call[5] = vals[1].u_obj;
    // The sort works in place on the new list, so the caller's sequence keeps its order; the
    // method's own result is dropped and the list returned.
    qn_call_method_n_kw(0, 2, call);
    return list;
}
QN_DEFINE_CONST_FUN_OBJ_KW(qn_builtin_sorted_obj, 1, builtin_sorted);

static qn_obj_t builtin_sum(size_t n_args, const qn_obj_t *args) {
    // The start value is also the result for an empty iterable: sum([]) is 0.
    qn_obj_t total = n_args == 2 ? args[1] : qn_obj_new_small_int(0);
    qn_obj_iter_buf_t iter_buf;
    qn_obj_t it = qn_getiter(args[0], &iter_buf);
    for (qn_obj_t item; (item = qn_iternext(it)) != QN_OBJ_NULL;) {
        // Items are added from left to right through the general operator, so types with their own
        // addition work, and errors for mixed types come from there.
        total = qn_binary_op(QN_BINARY_OP_ADD, total, item);
    }
    return total;
}
QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(qn_builtin_sum_obj, 1, 2, builtin_sum);

// The prompt's printer of expression statements: the value's repr, kept as
// _ among the built-in names.
static qn_obj_t builtin___repl_print__(qn_obj_t value) {
    // None is neither shown nor stored, so a statement such as a print() call leaves the previous
    // _ in place.
    if (value == qn_const_none) {
        return qn_const_none;
    }
    qn_obj_print_helper(&qn_sys_stdout_print, value, PRINT_REPR);
    qn_print_str(&qn_sys_stdout_print, "\n");
    // The built-in table is read-only, so names added at run time go to this separate dict,
    // created on first need. The store comes after the printing, so a repr that raises leaves _ as
    // it was.
    if (QN_STATE_VM(qn_module_builtins_override_dict) == nullptr) {
        QN_STATE_VM(qn_module_builtins_override_dict) = (qn_obj_dict_t *)qn_obj_new_dict(1);
    }
    qn_obj_dict_store((qn_obj_t)QN_STATE_VM(qn_module_builtins_override_dict), QN_OBJ_NEW_QSTR(QN_QSTR__), value);
    return qn_const_none;
}
QN_DEFINE_CONST_FUN_OBJ_1(qn_builtin___repl_print___obj, builtin___repl_print__);

// Builds both halves of a row from one name: KeyError gives the key QN_QSTR_KeyError and the value
// &qn_type_KeyError, so the two cannot drift apart.
#define BUILTIN_EXCEPTION(name) QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_##name), &qn_type_##name)

// Every key must be a qstr, because the dict built from this table declares all_keys_are_qstrs.
// The entry count is taken from the array size, so a new row needs no other change here.
static const qn_map_elem_t builtins_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_builtins)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___build_class__), &qn_builtin___build_class___obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___import__), &qn_builtin___import___obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___repl_print__), &qn_builtin___repl_print___obj),

    // The types.
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_bool), &qn_type_bool),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_bytes), &qn_type_bytes),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_bytearray), &qn_type_bytearray),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_complex), &qn_type_complex),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_dict), &qn_type_dict),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_enumerate), &qn_type_enumerate),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_filter), &qn_type_filter),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_float), &qn_type_float),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_frozenset), &qn_type_frozenset),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_int), &qn_type_int),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_list), &qn_type_list),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_map), &qn_type_map),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_memoryview), &qn_type_memoryview),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_object), &qn_type_object),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_property), &qn_type_property),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_range), &qn_type_range),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_reversed), &qn_type_reversed),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_set), &qn_type_set),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_slice), &qn_type_slice),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_str), &qn_type_str),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_super), &qn_type_super),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_tuple), &qn_type_tuple),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_type), &qn_type_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_zip), &qn_type_zip),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_classmethod), &qn_type_classmethod),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_staticmethod), &qn_type_staticmethod),

    // The constants.
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_Ellipsis), &qn_const_ellipsis_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_NotImplemented), &qn_const_notimplemented_obj),

    // The functions.
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_abs), &qn_builtin_abs_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_all), &qn_builtin_all_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_any), &qn_builtin_any_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_bin), &qn_builtin_bin_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_callable), &qn_builtin_callable_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_compile), &qn_builtin_compile_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_chr), &qn_builtin_chr_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_delattr), &qn_builtin_delattr_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_dir), &qn_builtin_dir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_divmod), &qn_builtin_divmod_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_eval), &qn_builtin_eval_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_exec), &qn_builtin_exec_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_getattr), &qn_builtin_getattr_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_setattr), &qn_builtin_setattr_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_globals), &qn_builtin_globals_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_hasattr), &qn_builtin_hasattr_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_hash), &qn_builtin_hash_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_help), &qn_builtin_help_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_hex), &qn_builtin_hex_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_id), &qn_builtin_id_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_input), &qn_builtin_input_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_open), &qn_builtin_open_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isinstance), &qn_builtin_isinstance_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_issubclass), &qn_builtin_issubclass_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_iter), &qn_builtin_iter_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_len), &qn_builtin_len_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_locals), &qn_builtin_locals_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_max), &qn_builtin_max_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_min), &qn_builtin_min_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_next), &qn_builtin_next_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_oct), &qn_builtin_oct_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ord), &qn_builtin_ord_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pow), &qn_builtin_pow_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_print), &qn_builtin_print_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_repr), &qn_builtin_repr_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_round), &qn_builtin_round_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_sorted), &qn_builtin_sorted_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_sum), &qn_builtin_sum_obj),

    // The exception types.
    BUILTIN_EXCEPTION(BaseException),
    BUILTIN_EXCEPTION(ArithmeticError),
    BUILTIN_EXCEPTION(AssertionError),
    BUILTIN_EXCEPTION(AttributeError),
    BUILTIN_EXCEPTION(EOFError),
    BUILTIN_EXCEPTION(Exception),
    BUILTIN_EXCEPTION(GeneratorExit),
    BUILTIN_EXCEPTION(ImportError),
    BUILTIN_EXCEPTION(IndentationError),
    BUILTIN_EXCEPTION(IndexError),
    BUILTIN_EXCEPTION(KeyboardInterrupt),
    BUILTIN_EXCEPTION(ReloadException),
    BUILTIN_EXCEPTION(KeyError),
    BUILTIN_EXCEPTION(LookupError),
    BUILTIN_EXCEPTION(MemoryError),
    BUILTIN_EXCEPTION(NameError),
    BUILTIN_EXCEPTION(NotImplementedError),
    BUILTIN_EXCEPTION(OSError),
    BUILTIN_EXCEPTION(TimeoutError),
    BUILTIN_EXCEPTION(ConnectionError),
    BUILTIN_EXCEPTION(BrokenPipeError),
    BUILTIN_EXCEPTION(OverflowError),
    BUILTIN_EXCEPTION(RuntimeError),
    BUILTIN_EXCEPTION(StopAsyncIteration),
    BUILTIN_EXCEPTION(StopIteration),
    BUILTIN_EXCEPTION(SyntaxError),
    BUILTIN_EXCEPTION(SystemExit),
    BUILTIN_EXCEPTION(TypeError),
    BUILTIN_EXCEPTION(UnicodeError),
    BUILTIN_EXCEPTION(ValueError),
    BUILTIN_EXCEPTION(ZeroDivisionError),
    BUILTIN_EXCEPTION(Warning),
    BUILTIN_EXCEPTION(FutureWarning),
};
// Not static, unlike the table it wraps, so code elsewhere can refer to the dict directly. The
// module object below uses it as its globals, and the registration makes that module known under
// the name builtins.
QN_DEFINE_CONST_DICT(qn_module_builtins_globals, builtins_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_builtins, qn_module_builtins_globals);
QN_REGISTER_MODULE(QN_QSTR_builtins, qn_module_builtins);
