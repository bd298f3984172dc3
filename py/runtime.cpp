// Interpreter state, start-up and the raise helpers.
#include "py/runtime.h"

#include <cstring>

#include "py/compile.h"
#include "py/emitbc.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "py/print.h"

// Sets up the interpreter state, finds and stores names in it, and raises exceptions. qn_init has
// to run before the rest, as the name functions work on the locals and globals it installs.
// qn_parse_compile_execute swaps those two for the length of one run, with a jump callback to put
// them back. The raise helpers build an exception object and hand it to nlr_raise, which does not
// return, while an interrupt only records a pending exception that qn_handle_pending raises later.
qn_state_ctx_t qn_state_ctx;

// Null while nothing is installed, so qn_handle_pending tests it before each call.
void (*qn_background_hook)() = nullptr;

// Runs __del__ of an object the collector found dead; what it raises is
// printed and the sweep goes on.
static void run_finaliser(void *obj) {
    qn_obj_t o = (qn_obj_t)obj;
    // An object without a type has no methods to look up.
    if (((qn_obj_base_t *)obj)->type == nullptr) {
        return;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_t dest[2];
        // The lookup sits inside the protected region with the call, so an exception from either
        // ends in the print below.
        qn_load_method_maybe(o, QN_QSTR___del__, dest);
        if (dest[0] != QN_OBJ_NULL) {
            qn_call_method_n_kw(0, 0, dest);
        }
        nlr_pop();
    } else {
        qn_obj_print_exception(&qn_plat_print, (qn_obj_t)nlr.ret_val);
    }
}

// Needs a working heap, because it allocates the list items below. The dictionaries are
// initialised before anything is stored in them or points to them as a namespace.
void qn_init() {
    gc_finaliser_hook = run_finaliser;
    qstr_init();
    // These exception objects live in the interpreter state, so raising one later needs no
    // allocation for the object itself.
    qn_obj_exception_initialize0(&QN_STATE_VM(qn_kbd_exception), &qn_type_KeyboardInterrupt);
    qn_obj_exception_initialize0(&QN_STATE_VM(qn_reload_exception), &qn_type_ReloadException);
    qn_obj_exception_initialize0(&QN_STATE_VM(qn_emergency_exception_obj), &qn_type_MemoryError);
    QN_STATE_VM(qn_emergency_traceback_obj).base.type = &qn_type_traceback;
    QN_STATE_THREAD(nlr_top) = nullptr;
    QN_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    QN_STATE_THREAD(qn_pending_exception) = QN_OBJ_NULL;
    QN_STATE_THREAD(stop_iteration_arg) = QN_OBJ_NULL;
    QN_STATE_THREAD(warnings_action) = WARNINGS_DEFAULT;
    QN_STATE_VM(qn_optimise_value) = 0;
    qn_obj_dict_init(&QN_STATE_VM(qn_loaded_modules_dict), 3);
    qn_obj_dict_init(&QN_STATE_VM(dict_main), 1);
    qn_obj_dict_store((qn_obj_t)&QN_STATE_VM(dict_main), QN_OBJ_NEW_QSTR(QN_QSTR___name__),
                      QN_OBJ_NEW_QSTR(QN_QSTR___main__));
    QN_STATE_VM(qn_module_builtins_override_dict) = nullptr;
    // At module level locals and globals are the same dictionary, which qn_load_name relies on to
    // skip a second lookup.
    QN_STATE_THREAD(dict_locals) = &QN_STATE_VM(dict_main);
    QN_STATE_THREAD(dict_globals) = &QN_STATE_VM(dict_main);
    qn_obj_t empty = QN_OBJ_NEW_QSTR(QN_QSTR_);
    QN_STATE_VM(sys_mutable)[0] = qn_obj_new_list(1, &empty);
    // The list record is part of the state and is filled in by hand; only its item array is on the
    // heap, with room for 4 and none in use.
    qn_obj_list_t *argv = &QN_STATE_VM(qn_sys_argv_obj);
    argv->base.type = &qn_type_list;
    argv->alloc = 4;
    argv->len = 0;
    argv->items = m_new(qn_obj_t, 4);
}

void qn_deinit() {
}

void qn_handle_pending(bool raise_exc) {
    if (qn_background_hook != nullptr) {
        qn_background_hook();
    }
    qn_obj_t pending = QN_STATE_THREAD(qn_pending_exception);
    // With raise_exc false the background hook still runs, but the exception stays pending for a
    // later call.
    if (pending != QN_OBJ_NULL && raise_exc) {
        // Cleared before the raise, or the next poll would raise the same exception again.
        QN_STATE_THREAD(qn_pending_exception) = QN_OBJ_NULL;
        nlr_raise(pending);
    }
}

void qn_raise_msg(const qn_obj_type_t *exc_type, qn_rom_error_text_t msg) {
    nlr_raise(qn_obj_new_exception_msg(exc_type, msg));
}

void qn_raise_msg_varg(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    qn_obj_t exc = qn_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    // The argument list is ended here because control does not come back from nlr_raise.
    va_end(ap);
    nlr_raise(exc);
}

void qn_raise_msg_str(const qn_obj_type_t *exc_type, const char *msg) {
    if (msg == nullptr) {
        nlr_raise(qn_obj_new_exception(exc_type));
    }
    qn_obj_t arg = QN_OBJ_NULL;
    // The text is copied into a new str only when the heap can be used at this moment; otherwise
    // the exception is raised without its message rather than failing on the allocation.
    if (gc_alloc_possible()) {
        arg = qn_obj_new_str(msg, strlen(msg));
    }
    nlr_raise(arg == QN_OBJ_NULL ? qn_obj_new_exception(exc_type) : qn_obj_new_exception_arg1(exc_type, arg));
}

void qn_raise_type_arg(const qn_obj_type_t *exc_type, qn_obj_t arg) {
    nlr_raise(qn_obj_new_exception_arg1(exc_type, arg));
}

// Defines one qn_raise_ function per exception type, so ValueError gives qn_raise_ValueError
// raising qn_type_ValueError.
#define RAISE_MSG_FUNCTION(name) \
    void qn_raise_##name(qn_rom_error_text_t msg) { qn_raise_msg(&qn_type_##name, msg); }
RAISE_MSG_FUNCTION(ValueError)
RAISE_MSG_FUNCTION(TypeError)
RAISE_MSG_FUNCTION(AttributeError)
RAISE_MSG_FUNCTION(RuntimeError)
RAISE_MSG_FUNCTION(IndexError)
RAISE_MSG_FUNCTION(NotImplementedError)

void qn_raise_OSError_msg(qn_rom_error_text_t msg) {
    qn_raise_msg(&qn_type_OSError, msg);
}

#define RAISE_VARG_FUNCTION(name) \
    void qn_raise_##name##_varg(qn_rom_error_text_t fmt, ...) { \
        va_list ap; \
        va_start(ap, fmt); \
        qn_obj_t exc = qn_obj_new_exception_msg_vlist(&qn_type_##name, fmt, ap); \
        va_end(ap); \
        nlr_raise(exc); \
    }
RAISE_VARG_FUNCTION(ValueError)
RAISE_VARG_FUNCTION(TypeError)
RAISE_VARG_FUNCTION(RuntimeError)
RAISE_VARG_FUNCTION(IndexError)
RAISE_VARG_FUNCTION(NotImplementedError)
RAISE_VARG_FUNCTION(OverflowError)

void qn_raise_OSError(int errno_value) {
    // The error number becomes the exception's only argument, as a small integer and not as text.
    qn_raise_type_arg(&qn_type_OSError, qn_obj_new_small_int(errno_value));
}

void qn_raise_OSError_errno_str(int errno_value, qn_obj_t str) {
    qn_obj_t args[2] = {qn_obj_new_small_int(errno_value), str};
    nlr_raise(qn_obj_new_exception_args(&qn_type_OSError, 2, args));
}

void qn_raise_StopIteration(qn_obj_t arg) {
    // A null arg means no return value, which differs from an explicit None: the exception then
    // carries no arguments.
    if (arg == QN_OBJ_NULL) {
        nlr_raise(qn_obj_new_exception(&qn_type_StopIteration));
    }
    qn_raise_type_arg(&qn_type_StopIteration, arg);
}

void qn_raise_ZeroDivisionError() {
    qn_raise_msg(&qn_type_ZeroDivisionError, QN_ERROR_TEXT("division by zero"));
}

void qn_raise_recursion_depth() {
    qn_raise_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("maximum recursion depth exceeded"));
}

// Names.

qn_obj_t qn_load_global(qstr qst) {
    // Globals win over the builtins overrides, and those win over the fixed builtins table, so a
    // program can shadow a builtin without changing the table. A name found in none of the three
    // raises NameError.
    qn_map_elem_t *elem = qn_map_lookup(&qn_globals_get()->map, QN_OBJ_NEW_QSTR(qst), QN_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    qn_obj_dict_t *overrides = QN_STATE_VM(qn_module_builtins_override_dict);
    if (overrides != nullptr) {
        elem = qn_map_lookup(&overrides->map, QN_OBJ_NEW_QSTR(qst), QN_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    elem = qn_map_lookup((qn_map_t *)&qn_module_builtins_globals.map, QN_OBJ_NEW_QSTR(qst), QN_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    qn_raise_msg_varg(&qn_type_NameError, QN_ERROR_TEXT("name '%q' isn't defined"), qst);
}

qn_obj_t qn_load_name(qstr qst) {
    qn_obj_dict_t *locals = qn_locals_get();
    // When both are the same dictionary, the lookup in qn_load_global covers it, so searching here
    // as well would repeat the work for each miss.
    if (locals != qn_globals_get()) {
        qn_map_elem_t *elem = qn_map_lookup(&locals->map, QN_OBJ_NEW_QSTR(qst), QN_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return qn_load_global(qst);
}

qn_obj_t qn_load_build_class() {
    // Only the overrides are consulted, not the globals, so a global named __build_class__ does
    // not change how classes are built.
    qn_obj_dict_t *overrides = QN_STATE_VM(qn_module_builtins_override_dict);
    if (overrides != nullptr) {
        qn_map_elem_t *elem = qn_map_lookup(&overrides->map, QN_OBJ_NEW_QSTR(QN_QSTR___build_class__), QN_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return (qn_obj_t)&qn_builtin___build_class___obj;
}

void qn_store_name(qstr qst, qn_obj_t obj) {
    qn_obj_dict_store((qn_obj_t)qn_locals_get(), QN_OBJ_NEW_QSTR(qst), obj);
}

void qn_store_global(qstr qst, qn_obj_t obj) {
    qn_obj_dict_store((qn_obj_t)qn_globals_get(), QN_OBJ_NEW_QSTR(qst), obj);
}

void qn_delete_name(qstr qst) {
    qn_obj_dict_delete((qn_obj_t)qn_locals_get(), QN_OBJ_NEW_QSTR(qst));
}

void qn_delete_global(qstr qst) {
    qn_obj_dict_delete((qn_obj_t)qn_globals_get(), QN_OBJ_NEW_QSTR(qst));
}

// Turns the operand of a raise into an exception instance. A class is called without arguments; a
// wrong operand gives back a TypeError instance instead of raising it here, so the caller has one
// object to raise in either case.
qn_obj_t qn_make_raise_obj(qn_obj_t o) {
    if (qn_obj_is_exception_type(o)) {
        // A class's __new__ may return anything; only an exception may be
        // raised (the unwinding takes small integers for its own markers).
        o = qn_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (qn_obj_is_exception_instance(o)) {
        return o;
    }
    return qn_obj_new_exception_msg(&qn_type_TypeError, QN_ERROR_TEXT("exceptions must derive from BaseException"));
}

// Compiling and running text.

qn_obj_t qn_compile(qn_parse_tree_t *tree, qstr source_file, bool is_repl) {
    qn_module_context_t *context;
    // context is filled in by this call and must not be read before it.
    qn_raw_code_t *rc = qn_compile_raw_code(tree, source_file, is_repl, &context);
    context->module.base.type = &qn_type_module;
    return qn_make_function_from_raw_code(rc, context, nullptr);
}

static void restore_namespaces(nlr_jump_callback_node_t *node) {
    // The cast from node to record needs node to be the first member of qn_namespaces_saved_t.
    qn_namespaces_saved_t *saved = (qn_namespaces_saved_t *)node;
    qn_globals_set(saved->globals);
    qn_locals_set(saved->locals);
}

// The record must stay in place until qn_namespaces_restore, since the jump callback list points
// into it.
void qn_namespaces_switch(qn_namespaces_saved_t *saved, qn_obj_dict_t *globals, qn_obj_dict_t *locals) {
    saved->globals = qn_globals_get();
    saved->locals = qn_locals_get();
    // The old values are saved before the callback is registered, and the new ones set after it,
    // so a raise at any later point restores the right pair.
    nlr_push_jump_callback(&saved->node, restore_namespaces);
    qn_globals_set(globals);
    qn_locals_set(locals);
}

void qn_namespaces_restore(qn_namespaces_saved_t *saved) {
    // Passing true runs restore_namespaces as the node is taken off, so the normal path and a
    // raise restore through the same code.
    nlr_pop_jump_callback(true);
}

qn_obj_t qn_parse_compile_execute(qn_lexer_t *lex, int input_kind, qn_obj_dict_t *globals, qn_obj_dict_t *locals) {
    qn_namespaces_saved_t saved;
    // locals counts only when globals is given; without globals the current pair stays in force.
    qn_namespaces_switch(&saved, globals != nullptr ? globals : qn_globals_get(),
                         globals != nullptr ? locals : qn_locals_get());
    // Taken before the parse, after which lex is not used again.
    qstr source_name = lex->source_name;
    qn_parse_tree_t tree = qn_parse(lex, (qn_parse_input_kind_t)input_kind);
    qn_obj_t module_fun = qn_compile(&tree, source_name, input_kind == QN_PARSE_SINGLE_INPUT);
    qn_obj_t result = module_fun;
    // Without globals the compiled function is returned uncalled; with them it runs and its result
    // is returned.
    if (globals != nullptr) {
        result = qn_call_function_0(module_fun);
    }
    qn_namespaces_restore(&saved);
    return result;
}

void qn_sched_keyboard_interrupt() {
    // The one instance is reused: nothing of its last raise may stay on it.
    QN_STATE_VM(qn_kbd_exception).traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
    QN_STATE_VM(qn_kbd_exception).context = nullptr;
    QN_STATE_VM(qn_kbd_exception).cause = nullptr;
    QN_STATE_VM(qn_kbd_exception).suppress_context = false;
    // Stored last, so the exception becomes pending only once its old traceback and links are
    // gone. It replaces any exception already pending.
    QN_STATE_THREAD(qn_pending_exception) = (qn_obj_t)&QN_STATE_VM(qn_kbd_exception);
}
