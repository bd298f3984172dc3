// The traceback module: print_exception and format_exception.
#include "py/map.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/print.h"
#include "py/runtime.h"

// Prints an exception with its traceback to the platform's output, to a stream or into a string.
// Both entry points have parse_arguments fill a traceback_call_t and pass it to print_with,
// together with a printer for the chosen target. print_with puts the requested traceback and chain
// settings into the exception itself while it prints, then restores the old ones. None means that
// no limit or file was given, but tb uses null for that, because a tb of None asks for an empty
// traceback.
struct traceback_call_t {
    qn_obj_t value;
    qn_obj_t tb;  // null when not given
    qn_obj_t limit;
    qn_obj_t file;
    qn_obj_t chain;
};

// Reads the keyword arguments; file only where allow_file is set.
static void parse_arguments(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args, bool allow_file, traceback_call_t *call) {
    // Everything except the exception must be passed by keyword.
    if (n_args != 1) {
        qn_raise_TypeError(QN_ERROR_TEXT("function takes 1 positional arguments"));
    }
    call->value = args[0];
    call->tb = QN_OBJ_NULL;
    call->limit = qn_const_none;
    call->file = qn_const_none;
    call->chain = qn_const_true;
    if (kw_args == nullptr) {
        return;
    }
    // The map is a hash table, so all allocated slots are walked and the unfilled ones skipped.
    for (size_t i = 0; i < kw_args->alloc; ++i) {
        if (!qn_map_slot_is_filled(kw_args, i)) {
            continue;
        }
        qn_obj_t key = kw_args->table[i].key;
        qn_obj_t value = kw_args->table[i].value;
        size_t key_len;
        const char *key_data = qn_obj_str_get_data(key, &key_len);
        // A keyword may arrive as a str that isn't a qstr. Finding its qstr lets the tests below
        // compare numbers instead of text.
        qstr name = qn_obj_is_qstr(key) ? qn_obj_qstr_value(key) : qstr_find_strn(key_data, key_len);
        // A value keyword replaces the exception given by position.
        if (name == QN_QSTR_value) {
            call->value = value;
        } else if (name == QN_QSTR_tb) {
            call->tb = value;
        } else if (name == QN_QSTR_limit) {
            call->limit = value;
        } else if (name == QN_QSTR_file && allow_file) {
            call->file = value;
        } else if (name == QN_QSTR_chain) {
            call->chain = value;
        } else {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
    }
}

struct traceback_stream_printer_t {
    qn_obj_t stream;
    const qn_stream_p_t *protocol;
};

// Printer callback. An error from the stream becomes an OSError that leaves through print_with,
// which restores the exception before passing it on.
static void stream_print_strn(void *data, const char *str, size_t len) {
    traceback_stream_printer_t *out = (traceback_stream_printer_t *)data;
    int errcode = 0;
    if (out->protocol->write(out->stream, str, len, &errcode) == QN_STREAM_ERROR) {
        qn_raise_OSError(errcode);
    }
}

static const qn_stream_p_t *stream_protocol_of(qn_obj_t o) {
    const qn_obj_type_t *type = qn_obj_get_type(o);
    if (!QN_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const qn_stream_p_t *protocol = (const qn_stream_p_t *)QN_OBJ_TYPE_GET_SLOT(type, protocol);
    // A stream that can't be written is treated like an object that is no stream at all.
    return protocol->write != nullptr ? protocol : nullptr;
}

// Prints under the call's arguments; the exception's traceback, cause and
// context are put back afterwards even when printing raises.
static void print_with(const qn_print_t *print, traceback_call_t *call) {
    if (!qn_obj_is_exception_instance(call->value)) {
        qn_raise_TypeError(QN_ERROR_TEXT("invalid exception"));
    }
    // The printer gets 0 when no limit was given, so limit_given keeps an explicit 0 apart;
    // together with tb it selects the empty traceback.
    bool limit_given = call->limit != qn_const_none;
    qn_int_t limit = limit_given ? qn_obj_get_int(call->limit) : 0;
    qn_obj_traceback_t *traceback = nullptr;
    if (call->tb != QN_OBJ_NULL) {
        if (call->tb == qn_const_none || (limit_given && limit == 0)) {
            traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
        } else if (qn_obj_is_type(call->tb, &qn_type_traceback)) {
            traceback = (qn_obj_traceback_t *)call->tb;
        } else {
            qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q or %q, not %q"), (qstr)QN_QSTR_tb,
                                    (qstr)QN_QSTR_traceback, (qstr)QN_QSTR_None, (qstr)qn_obj_get_type(call->tb)->name);
        }
    }
    // Evaluated before the exception is touched: a truth test can run Python code and raise, and
    // at this point there is nothing to restore.
    bool chain = qn_obj_is_true(call->chain);

    qn_obj_exception_t *native = qn_obj_exception_get_native(call->value);
    qn_obj_traceback_t *saved_traceback = native->traceback;
    qn_obj_t saved_cause = native->cause;
    qn_obj_t saved_context = native->context;
    // With both links cleared the printer finds no chained exception and prints this one alone.
    if (!chain) {
        native->cause = QN_OBJ_NULL;
        native->context = QN_OBJ_NULL;
    }
    if (traceback != nullptr) {
        native->traceback = traceback;
    }
    nlr_buf_t nlr;
    // nlr_push returns 0 at first and nonzero when a raise jumps back here. The saved values are
    // set before it and not changed later, so they are right on both paths.
    bool raised = nlr_push(&nlr) != 0;
    if (!raised) {
        qn_obj_print_exception_with_limit(print, call->value, limit);
        nlr_pop();
    }
    // Reached after success and failure alike. Without it the exception would keep the caller's
    // tb, or lose its cause and context for good.
    native->traceback = saved_traceback;
    native->cause = saved_cause;
    native->context = saved_context;
    if (raised) {
        nlr_jump(nlr.ret_val);
    }
}

qn_obj_t traceback_print_exception(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    traceback_call_t call;
    parse_arguments(n_args, args, kw_args, true, &call);
    if (call.file == qn_const_none) {
        print_with(&qn_plat_print, &call);
        return qn_const_none;
    }
    const qn_stream_p_t *protocol = stream_protocol_of(call.file);
    if (protocol == nullptr) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("'%s' object isn't a stream"), qn_obj_get_type_str(call.file));
    }
    // The printer and its data live on this stack frame, which is enough because print_with
    // finishes with them before it returns.
    traceback_stream_printer_t out = {call.file, protocol};
    qn_print_t print = {&out, stream_print_strn};
    print_with(&print, &call);
    return qn_const_none;
}

qn_obj_t traceback_format_exception(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    traceback_call_t call;
    parse_arguments(n_args, args, kw_args, false, &call);
    vstr_t vstr;
    qn_print_t print;
    vstr_init_print(&vstr, 64, &print);
    print_with(&print, &call);
    // The str is made before the buffer is released.
    qn_obj_t text = qn_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    // The whole text is one list element with its newlines inside, so callers that join the list
    // get the full report.
    return qn_obj_new_list(1, &text);
}

// The 1 is the least number of positional arguments; parse_arguments refuses more than one.
static QN_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 1, traceback_print_exception);
static QN_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 1, traceback_format_exception);

static const qn_map_elem_t traceback_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_traceback)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_format_exception), &traceback_format_exception_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_print_exception), &traceback_print_exception_obj),
};
static QN_DEFINE_CONST_DICT(traceback_globals, traceback_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_traceback, traceback_globals);
QN_REGISTER_MODULE(QN_QSTR_traceback, qn_module_traceback);
