// Interpreter state, start-up, names and pending work.
#include "py/runtime.h"

#include <cstring>

#include "py/gc.h"
#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/print.h"

// Holds the interpreter's state, sets it up, resolves names and runs pending work. qn_init
// prepares the dicts and thread fields that the other functions reach through QN_STATE_VM and
// QN_STATE_THREAD, so it has to run first. A name is read from locals, then globals, builtin
// overrides and builtins, while stores and deletes touch a single dict. An interrupt only records
// an exception; qn_handle_pending raises it later.
qn_state_ctx_t qn_state_ctx;

void (*qn_background_hook)() = nullptr;
volatile bool qn_background_pending = false;

// Runs __del__ of an object the collector found dead; what it raises is
// printed and the sweep goes on.
static void run_finaliser(void *obj) {
    qn_obj_t o = (qn_obj_t)obj;
    // A null type leaves nothing to look __del__ up on.
    if (((qn_obj_base_t *)obj)->type == nullptr) {
        return;
    }
    nlr_buf_t nlr;
    // The first pass gets 0. A raise inside the block arrives in the else branch instead, so
    // nlr_pop belongs to the normal path only.
    if (nlr_push(&nlr) == 0) {
        qn_obj_t dest[2];
        qn_load_method_maybe(o, QN_QSTR___del__, dest);
        if (dest[0] != QN_OBJ_NULL) {
            qn_call_method_n_kw(0, 0, dest);
        }
        nlr_pop();
    } else {
        qn_obj_print_exception(&qn_plat_print, (qn_obj_t)nlr.ret_val);
    }
}

void qn_init() {
    gc_finaliser_hook = run_finaliser;
    qstr_init();
    // These three instances are embedded in the state, so using them later needs no new exception
    // object.
    qn_obj_exception_initialize0(&QN_STATE_VM(qn_kbd_exception), &qn_type_KeyboardInterrupt);
    qn_obj_exception_initialize0(&QN_STATE_VM(qn_reload_exception), &qn_type_ReloadException);
    qn_obj_exception_initialize0(&QN_STATE_VM(qn_emergency_exception_obj), &qn_type_MemoryError);
    QN_STATE_VM(qn_emergency_traceback_obj).base.type = &qn_type_traceback;
    QN_STATE_THREAD(nlr_top) = nullptr;
    QN_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    QN_STATE_THREAD(qn_pending_exception) = QN_OBJ_NULL;
    // Work queued before this instance existed runs at the first poll.
    qn_background_pending = true;
    QN_STATE_THREAD(stop_iteration_arg) = QN_OBJ_NULL;
    QN_STATE_THREAD(warnings_action) = WARNINGS_DEFAULT;
    QN_STATE_VM(qn_optimise_value) = 0;
    qn_obj_dict_init(&QN_STATE_VM(qn_loaded_modules_dict), 3);
    qn_obj_dict_init(&QN_STATE_VM(dict_main), 1);
    qn_obj_dict_store((qn_obj_t)&QN_STATE_VM(dict_main), QN_OBJ_NEW_QSTR(QN_QSTR___name__),
                      QN_OBJ_NEW_QSTR(QN_QSTR___main__));
    QN_STATE_VM(qn_module_builtins_override_dict) = nullptr;
    // Locals and globals start out as the same dict, the case in which qn_load_name skips its own
    // lookup.
    QN_STATE_THREAD(dict_locals) = &QN_STATE_VM(dict_main);
    QN_STATE_THREAD(dict_globals) = &QN_STATE_VM(dict_main);
    qn_obj_t empty = QN_OBJ_NEW_QSTR(QN_QSTR_);
    QN_STATE_VM(sys_mutable)[0] = qn_obj_new_list(1, &empty);
    qn_obj_list_t *argv = &QN_STATE_VM(qn_sys_argv_obj);
    // The argv record is part of the state, so its fields are filled by hand: length 0, with room
    // for 4 items.
    argv->base.type = &qn_type_list;
    argv->alloc = 4;
    argv->len = 0;
    argv->items = m_new(qn_obj_t, 4);
}

void qn_deinit() {
}

void qn_handle_pending(bool raise_exc) {
    if (qn_background_pending) {
        // Cleared before the hook runs: work queued during the hook sets the flag again and is
        // seen by the next poll. Clearing it afterwards would lose that request.
        qn_background_pending = false;
        if (qn_background_hook != nullptr) {
            qn_background_hook();
        }
    }
    if (raise_exc && QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL) {
        // The test above is a cheap first look. The atomic take can still give null if the
        // exception was taken in between, hence the second test.
        qn_obj_t pending = qn_take_pending_exception();
        if (pending != QN_OBJ_NULL) {
            nlr_raise(pending);
        }
    }
}

// Names.

qn_obj_t qn_load_global(qstr qst) {
    qn_map_elem_t *elem = qn_map_lookup(&qn_globals_get()->map, QN_OBJ_NEW_QSTR(qst), QN_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    // Overrides come between the two: a replaced builtin wins over the stock one, but not over a
    // global of the module. Null means there are none.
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
    // When both are the same dict, the lookup is left to qn_load_global instead of being done
    // twice.
    if (locals != qn_globals_get()) {
        qn_map_elem_t *elem = qn_map_lookup(&locals->map, QN_OBJ_NEW_QSTR(qst), QN_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return qn_load_global(qst);
}

// Globals and locals are not consulted, so a module variable named __build_class__ has no effect
// here; only an override replaces the builtin.
qn_obj_t qn_load_build_class() {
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

// Works on the current locals alone, without the fallback to globals that qn_load_name has.
void qn_delete_name(qstr qst) {
    qn_obj_dict_delete((qn_obj_t)qn_locals_get(), QN_OBJ_NEW_QSTR(qst));
}

void qn_delete_global(qstr qst) {
    qn_obj_dict_delete((qn_obj_t)qn_globals_get(), QN_OBJ_NEW_QSTR(qst));
}

void qn_sched_keyboard_interrupt() {
    // The one instance is reused: nothing of its last raise may stay on it.
    QN_STATE_VM(qn_kbd_exception).traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
    QN_STATE_VM(qn_kbd_exception).context = QN_OBJ_NULL;
    QN_STATE_VM(qn_kbd_exception).cause = QN_OBJ_NULL;
    QN_STATE_VM(qn_kbd_exception).suppress_context = false;
    // Set last, once the fields are reset, so a poll does not pick up a half-reset instance. An
    // exception already pending is replaced.
    QN_STATE_THREAD(qn_pending_exception) = (qn_obj_t)&QN_STATE_VM(qn_kbd_exception);
}
