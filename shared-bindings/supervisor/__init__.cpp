// supervisor: runtime, reload, ticks_ms, get_previous_traceback,
// get_setting, set_next_code_file, status_bar, RunReason, and the entry
// points this board does not have.
#include "shared-bindings/supervisor/__init__.h"

#include <cstring>

#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/qnhal.h"
#include "py/runtime.h"

// RunReason: one constant object per reason.
struct run_reason_obj_t {
    // The base comes first so that a pointer to this struct can pass as a generic object pointer
    // and be cast back, as run_reason_print does.
    qn_obj_base_t base;
    qstr name;
};

// The print kind is ignored, so str() and repr() give the same text: the entry at index 1 prints
// as supervisor.RunReason.AUTO_RELOAD.
static void run_reason_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "supervisor.RunReason.%q", ((run_reason_obj_t *)self_in)->name);
}

// Declared ahead of its definition to break a cycle: the reason objects point at the type, and the
// type's locals point back at the reason objects.
extern const qn_obj_type_t supervisor_run_reason_type;

// The order is fixed by the codes of common_hal_supervisor_runtime_get_run_reason, since
// runtime_get_run_reason uses the code as the index. Reordering these entries would report the
// wrong reason.
static const run_reason_obj_t run_reasons[] = {
    {{&supervisor_run_reason_type}, QN_QSTR_STARTUP},
    {{&supervisor_run_reason_type}, QN_QSTR_AUTO_RELOAD},
    {{&supervisor_run_reason_type}, QN_QSTR_SUPERVISOR_RELOAD},
    {{&supervisor_run_reason_type}, QN_QSTR_REPL_RELOAD},
};

// These names refer to the same objects that runtime.run_reason returns, so a script's comparison
// with RunReason.REPL_RELOAD, for example, is between one object and itself. The indices must
// follow the order of run_reasons.
static const qn_map_elem_t run_reason_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_STARTUP), &run_reasons[0]),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_AUTO_RELOAD), &run_reasons[1]),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_SUPERVISOR_RELOAD), &run_reasons[2]),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_REPL_RELOAD), &run_reasons[3]),
};
static QN_DEFINE_CONST_DICT(run_reason_locals_dict, run_reason_locals_table);

// No constructor slot is given, so scripts can use the four constants but cannot make further
// reasons.
QN_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, QN_QSTR_RunReason, QN_TYPE_FLAG_NONE,
    print, run_reason_print,
    locals_dict, &run_reason_locals_dict);

// Runtime: properties over the supervisor's state.
static qn_obj_t runtime_get_usb_connected(qn_obj_t self) {
    // A fixed answer, with no call to the supervisor behind it.
    return qn_const_false;
}
static QN_DEFINE_CONST_FUN_OBJ_1(runtime_get_usb_connected_obj, runtime_get_usb_connected);
// The slots are getter, setter and deleter; None in the last two makes the property read-only.
static QN_DEFINE_CONST_PROPERTY(runtime_usb_connected_obj, &runtime_get_usb_connected_obj, qn_const_none,
                                qn_const_none);

static qn_obj_t runtime_get_serial_connected(qn_obj_t self) {
    return qn_obj_new_bool(common_hal_supervisor_runtime_get_serial_connected());
}
static QN_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_connected_obj, runtime_get_serial_connected);
static QN_DEFINE_CONST_PROPERTY(runtime_serial_connected_obj, &runtime_get_serial_connected_obj, qn_const_none,
                                qn_const_none);

static qn_obj_t runtime_get_serial_bytes_available(qn_obj_t self) {
    // Built from an unsigned value, so that a large 32-bit count is neither cut to the small-int
    // range nor turned negative.
    return qn_obj_new_int_from_uint(common_hal_supervisor_runtime_get_serial_bytes_available());
}
static QN_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_bytes_available_obj, runtime_get_serial_bytes_available);
static QN_DEFINE_CONST_PROPERTY(runtime_serial_bytes_available_obj, &runtime_get_serial_bytes_available_obj,
                                qn_const_none, qn_const_none);

static qn_obj_t runtime_get_run_reason(qn_obj_t self) {
    uint8_t reason = common_hal_supervisor_runtime_get_run_reason();
    // The bound keeps an unknown code from indexing past the four entries: 2 gives
    // SUPERVISOR_RELOAD, while 4 or more falls back to STARTUP. The cast drops const because
    // object handles are not const, though the entry itself is constant.
    return (qn_obj_t)&run_reasons[reason < 4 ? reason : 0];
}
static QN_DEFINE_CONST_FUN_OBJ_1(runtime_get_run_reason_obj, runtime_get_run_reason);
static QN_DEFINE_CONST_PROPERTY(runtime_run_reason_obj, &runtime_get_run_reason_obj, qn_const_none, qn_const_none);

static qn_obj_t runtime_get_safe_mode_reason(qn_obj_t self) {
    // Reading the attribute raises instead of returning a value; the module table correspondingly
    // has None for SafeModeReason.
    qn_raise_NotImplementedError(nullptr);
}
static QN_DEFINE_CONST_FUN_OBJ_1(runtime_get_safe_mode_reason_obj, runtime_get_safe_mode_reason);
static QN_DEFINE_CONST_PROPERTY(runtime_safe_mode_reason_obj, &runtime_get_safe_mode_reason_obj, qn_const_none,
                                qn_const_none);

static qn_obj_t runtime_get_autoreload(qn_obj_t self) {
    return qn_obj_new_bool(common_hal_supervisor_runtime_get_autoreload());
}
static QN_DEFINE_CONST_FUN_OBJ_1(runtime_get_autoreload_obj, runtime_get_autoreload);
static qn_obj_t runtime_set_autoreload(qn_obj_t self, qn_obj_t value) {
    // Judged by truth value, not by type: 0 and None switch autoreload off, and 1 or a non-empty
    // list switches it on.
    common_hal_supervisor_runtime_set_autoreload(qn_obj_is_true(value));
    // A setter is an ordinary two-argument function object here, so it has to return some object.
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(runtime_set_autoreload_obj, runtime_set_autoreload);
static QN_DEFINE_CONST_PROPERTY(runtime_autoreload_obj, &runtime_get_autoreload_obj, &runtime_set_autoreload_obj,
                                qn_const_none);

static qn_obj_t runtime_get_ble_workflow(qn_obj_t self) {
    // Reading is answered with False, although assigning to the same property raises.
    return qn_const_false;
}
static QN_DEFINE_CONST_FUN_OBJ_1(runtime_get_ble_workflow_obj, runtime_get_ble_workflow);
static qn_obj_t runtime_set_ble_workflow(qn_obj_t self, qn_obj_t value) {
    // Raised for whatever value is assigned, False included, because the argument is not looked
    // at.
    qn_raise_NotImplementedError(nullptr);
}
static QN_DEFINE_CONST_FUN_OBJ_2(runtime_set_ble_workflow_obj, runtime_set_ble_workflow);
// A setter is supplied even though it only raises, so that an assignment ends in
// NotImplementedError and not in the error for a read-only attribute.
static QN_DEFINE_CONST_PROPERTY(runtime_ble_workflow_obj, &runtime_get_ble_workflow_obj, &runtime_set_ble_workflow_obj,
                                qn_const_none);

static qn_obj_t runtime_get_rgb_status_brightness(qn_obj_t self) {
    // An 8-bit value fits a small int, so no heap object is needed.
    return QN_OBJ_NEW_SMALL_INT(common_hal_supervisor_runtime_get_rgb_status_brightness());
}
static QN_DEFINE_CONST_FUN_OBJ_1(runtime_get_rgb_status_brightness_obj, runtime_get_rgb_status_brightness);
static qn_obj_t runtime_set_rgb_status_brightness(qn_obj_t self, qn_obj_t value) {
    // The range check has to come before the narrowing cast: without it 256 would become 0 and -1
    // would become 255.
    qn_int_t brightness = qn_arg_validate_int_range(qn_obj_get_int(value), 0, 255, QN_QSTR_brightness);
    common_hal_supervisor_runtime_set_rgb_status_brightness((uint8_t)brightness);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(runtime_set_rgb_status_brightness_obj, runtime_set_rgb_status_brightness);
static QN_DEFINE_CONST_PROPERTY(runtime_rgb_status_brightness_obj, &runtime_get_rgb_status_brightness_obj,
                                &runtime_set_rgb_status_brightness_obj, qn_const_none);

// The values are property objects, not plain values. They work as attributes because
// supervisor_runtime_type carries the special-accessors flag, which makes a lookup call the
// getter.
static const qn_map_elem_t runtime_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_usb_connected), &runtime_usb_connected_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_serial_connected), &runtime_serial_connected_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_serial_bytes_available), &runtime_serial_bytes_available_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_run_reason), &runtime_run_reason_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_safe_mode_reason), &runtime_safe_mode_reason_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_autoreload), &runtime_autoreload_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ble_workflow), &runtime_ble_workflow_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rgb_status_brightness), &runtime_rgb_status_brightness_obj),
};
static QN_DEFINE_CONST_DICT(runtime_locals_dict, runtime_locals_table);

// StatusBar: the title's switches.
static qn_obj_t status_bar_get_console(qn_obj_t self) {
    return qn_obj_new_bool(common_hal_supervisor_status_bar_get_console());
}
static QN_DEFINE_CONST_FUN_OBJ_1(status_bar_get_console_obj, status_bar_get_console);
static qn_obj_t status_bar_set_console(qn_obj_t self, qn_obj_t value) {
    // Any object is accepted and reduced to its truth value, as for autoreload.
    common_hal_supervisor_status_bar_set_console(qn_obj_is_true(value));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(status_bar_set_console_obj, status_bar_set_console);
static QN_DEFINE_CONST_PROPERTY(status_bar_console_obj, &status_bar_get_console_obj, &status_bar_set_console_obj,
                                qn_const_none);

static qn_obj_t status_bar_get_display(qn_obj_t self) {
    return qn_obj_new_bool(common_hal_supervisor_status_bar_get_display());
}
static QN_DEFINE_CONST_FUN_OBJ_1(status_bar_get_display_obj, status_bar_get_display);
static qn_obj_t status_bar_set_display(qn_obj_t self, qn_obj_t value) {
    // Switched separately from the console setting; neither setter touches the other.
    common_hal_supervisor_status_bar_set_display(qn_obj_is_true(value));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(status_bar_set_display_obj, status_bar_set_display);
static QN_DEFINE_CONST_PROPERTY(status_bar_display_obj, &status_bar_get_display_obj, &status_bar_set_display_obj,
                                qn_const_none);

// Both entries are readable and writable properties, and need the same special-accessors flag on
// their type as the runtime table does.
static const qn_map_elem_t status_bar_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_console), &status_bar_console_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_display), &status_bar_display_obj),
};
static QN_DEFINE_CONST_DICT(status_bar_locals_dict, status_bar_locals_table);

// The flag tells attribute access to run the properties in the locals. Without it a script would
// get the property object itself, and assignments would not reach the setters. There is no
// constructor slot, so scripts use the one instance in the module table.
QN_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, QN_QSTR_Runtime, QN_TYPE_FLAG_SPECIAL_ACCESSORS,
    locals_dict, &runtime_locals_dict);
QN_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, QN_QSTR_StatusBar, QN_TYPE_FLAG_SPECIAL_ACCESSORS,
    locals_dict, &status_bar_locals_dict);

// The instance holds nothing but its type pointer. The state lives behind the common_hal
// functions, which is why the getters and setters ignore self and why the object can be constant.
static const qn_obj_base_t supervisor_runtime_obj = {&supervisor_runtime_type};
static const qn_obj_base_t supervisor_status_bar_obj = {&supervisor_status_bar_type};

static qn_obj_t supervisor_reload() {
    // What happens to the running program is decided inside this call; the script sees None only
    // if the call returns.
    common_hal_supervisor_reload();
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// Milliseconds less 65,536, modulo 2**29: the count wraps soon after
// start-up, so that programs meet the wrap early.
static qn_obj_t supervisor_ticks_ms() {
    // Being 2**29, the period keeps results between 0 and 536870911, which fit a small int even on
    // a 32-bit port, so reading the clock allocates nothing.
    constexpr uint64_t period = 1ull << 29;
    uint64_t ms = common_hal_supervisor_ticks_ms64();
    // Adding the period before subtracting keeps the sum from dipping below zero in the first
    // 65,536 ms. At ms = 0 the result is 536870912 - 65536 = 536805376; at ms = 65535 it is
    // 536870911; at ms = 65536 it is 0. Scripts that compare two readings must therefore allow for
    // the wrap.
    return QN_OBJ_NEW_SMALL_INT((qn_int_t)((ms + period - 65536) % period));
}
static QN_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

// A copy of the saved text: the supervisor frees its own when the next
// run ends, and this str may outlive nothing but must never read freed
// memory.
static qn_obj_t supervisor_get_previous_traceback() {
    const char *text = common_hal_supervisor_get_previous_traceback();
    // Null and empty text both become None, so a script has a single case to test for.
    if (text == nullptr || text[0] == '\0') {
        return qn_const_none;
    }
    return qn_obj_new_str(text, strlen(text));
}
static QN_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

// Looks a key up and turns the three status codes into a value, a default or an exception. The
// argument count is held to one or two by the function object below, so args[0] exists on entry.
static qn_obj_t supervisor_get_setting(size_t n_args, const qn_obj_t *args) {
    const char *key = qn_obj_str_get_str(args[0]);
    // Left unset until the lookup reports 0; no other path may read it.
    qn_obj_t value;
    int status = common_hal_supervisor_get_setting(key, &value);
    if (status == 0) {
        return value;
    }
    if (status == 1) {
        // A missing key, or a missing file, is not an error: the caller's second argument is
        // returned as it came, or None when there was none.
        return n_args > 1 ? args[1] : qn_const_none;
    }
    // The remaining status means a malformed value. It raises even when a default was passed, so a
    // damaged setting is not mistaken for an absent one. This call does not return, which is why
    // no return statement follows.
    qn_arg_error_invalid(QN_QSTR_value);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(supervisor_get_setting_obj, 1, 2, supervisor_get_setting);

// A str or None argument, as a C string (null for None).
static const char *str_or_none(qn_obj_t value, qstr name) {
    // None is a single object, so comparing handles is enough.
    if (value == qn_const_none) {
        return nullptr;
    }
    // Checked here so that the message can name both accepted types: an int passed as filename
    // gives "filename must be of type str or None, not int".
    if (!qn_obj_is_str(value)) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q or %q, not %q"), name, QN_QSTR_str,
                                QN_QSTR_None, qn_obj_get_type(value)->name);
    }
    // This is the text of the str object itself, not a copy, so it is good only while that object
    // is alive.
    return qn_obj_str_get_str(value);
}

// Validates everything first and stores the request last, so a call with a bad argument leaves an
// earlier request as it was.
static qn_obj_t supervisor_set_next_code_file(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    // These are positions in allowed_args and must match its order. ARG_first_option marks where
    // the flags begin.
    enum { ARG_filename, ARG_working_directory, ARG_first_option };
    // The boolean flags must stay together at the end, since the loop below treats each entry from
    // ARG_first_option on as one. Their order also fixes their bits in options.
    static const qn_arg_t allowed_args[] = {
        {QN_QSTR_filename, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_working_directory, QN_ARG_KW_ONLY | QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_reload_on_success, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = false}},
        {QN_QSTR_reload_on_error, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = false}},
        {QN_QSTR_sticky_on_success, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = false}},
        {QN_QSTR_sticky_on_error, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = false}},
        {QN_QSTR_sticky_on_reload, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = false}},
    };
    constexpr size_t n_allowed = sizeof(allowed_args) / sizeof(allowed_args[0]);
    qn_arg_val_t args[n_allowed];
    qn_arg_parse_all(n_args, pos_args, kw_args, n_allowed, allowed_args, args);
    const char *filename = str_or_none(args[ARG_filename].u_obj, QN_QSTR_filename);
    const char *directory = str_or_none(args[ARG_working_directory].u_obj, QN_QSTR_working_directory);
    // None and an empty name skip the check, which allows a request that carries only options. A
    // real name is looked up exactly as given, without being joined to working_directory.
    if (filename != nullptr && filename[0] != '\0' && qn_vfs_import_stat(filename) != QN_IMPORT_STAT_FILE) {
        qn_raise_ValueError(QN_ERROR_TEXT("File not found"));
    }
    // Only None skips this check, and an existing path that is a file is refused too.
    if (directory != nullptr && qn_vfs_import_stat(directory) != QN_IMPORT_STAT_DIR) {
        qn_arg_error_invalid(QN_QSTR_working_directory);
    }
    uint8_t options = 0;
    for (size_t i = ARG_first_option; i < n_allowed; ++i) {
        if (args[i].u_bool) {
            // The first flag is bit 0: reload_on_success is 1, reload_on_error 2,
            // sticky_on_success 4, sticky_on_error 8 and sticky_on_reload 16. Setting
            // reload_on_error and sticky_on_reload gives 2 + 16 = 18. Eight bits leave room for
            // three more flags.
            options |= (uint8_t)(1u << (i - ARG_first_option));
        }
    }
    // False means that the memory for keeping the request ran out, which the script sees as
    // MemoryError.
    if (!common_hal_supervisor_set_next_code_file(filename, directory, options)) {
        qn_raise_msg(&qn_type_MemoryError, QN_ERROR_TEXT("memory allocation failed"));
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 1, supervisor_set_next_code_file);

// Takes any mix of positional and keyword arguments, so that a call of any shape reaches
// NotImplementedError and not an argument-count error.
static qn_obj_t supervisor_not_implemented(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_raise_NotImplementedError(nullptr);
}
static QN_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_not_implemented);

// runtime and status_bar are ready-made instances, while RunReason is the type itself, used for
// its constants. Names without support stay in the table, so that importing them works and only
// using them fails.
static const qn_map_elem_t supervisor_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_supervisor)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_runtime), &supervisor_runtime_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_reload), &supervisor_reload_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ticks_ms), &supervisor_ticks_ms_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_get_previous_traceback), &supervisor_get_previous_traceback_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_get_setting), &supervisor_get_setting_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_set_next_code_file), &supervisor_set_next_code_file_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_set_usb_identification), &supervisor_set_usb_identification_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_status_bar), &supervisor_status_bar_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_RunReason), &supervisor_run_reason_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_SafeModeReason), qn_const_none),
};
static QN_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

QN_DEFINE_CONST_MODULE(supervisor_module, supervisor_module_globals);
// Ties the module to the name that an import statement looks up.
QN_REGISTER_MODULE(QN_QSTR_supervisor, supervisor_module);
