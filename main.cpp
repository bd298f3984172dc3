// The firmware's entry and the supervisor's main loop.  Zephyr runs main on
// its main thread once the board is up.  The loop never runs user code
// itself: each program run, prompt run and the boot script gets a fresh
// interpreter instance (start_qn) that is torn down completely afterwards
// (cleanup_after_vm); only what lives in port memory survives.
//
// Boot arguments "run FILE [--pystack BYTES] [--heap BYTES] [-- ARG...]"
// (checked by whoever passed them) run FILE once through the same instance
// set-up, with nothing but the program's output on the console and its
// errors on the console's error output, and return its status: 0, 1 after
// an uncaught exception, 130 after a keyboard interrupt, or SystemExit's.
#include <cstdlib>
#include <cstring>

#include "py/builtin.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objcontainer.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "extmod/vfs.h"
#include "ports/zephyr/supervisor/port.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/background_callback.h"
#include "ports/zephyr/supervisor/usb.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/port_services.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run_state.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/usb_msc.h"

static constexpr size_t DEFAULT_PYSTACK_SIZE = 2048;
static constexpr size_t DEFAULT_HEAP_START_SIZE = 8192;
// Machine stack the interpreter may use before recursion is refused.
static constexpr size_t MACHINE_STACK_LIMIT = 192 * 1024;
static constexpr size_t STACK_RESERVE = 1024;

static const char *const BOOT_PY_FILENAMES[] = {"boot.py", "boot.txt"};
static const char *const CODE_PY_FILENAMES[] = {"code.txt", "code.py", "main.py", "main.txt"};
static const char *const DOUBLE_EXTENSION_FILENAMES[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
                                                         "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};
static const char *const REPL_PY_FILENAMES[] = {"repl.py"};

static const char BOARD_ID[] = "nxp_mimxrt1170_evk";
static const char BOOT_OUT_FILENAME[] = "/boot_out.txt";

static void *_heap;
static void *_pystack;
// Sizes the boot arguments ask for; 0 when the settings decide.
static size_t requested_pystack_size;
static size_t requested_heap_size;

static void *allocate_memory(safe_mode_t safe_mode, const char *key, size_t default_size, size_t requested,
                             size_t *out_size) {
    size_t size = default_size;
    if (requested != 0) {
        size = requested;
    } else if (safe_mode == SAFE_MODE_NONE) {
        int32_t value;
        if (settings_get_int(key, &value) == SETTINGS_OK && value > 0) {
            size = (size_t)value;
        }
    }
    void *block = port_malloc(size, false);
    if (block == nullptr && size != default_size) {
        size = default_size;
        block = port_malloc(size, false);
    }
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    *out_size = size;
    return block;
}

static void supervisor_workflow_reset() {}

// Booted, the console is the USB device's console port; a program run from
// the host has the console service, the host's own streams.
static void supervisor_workflow_start(bool over_usb) {
    if (over_usb) {
        usb_init();
    }
    usb_cdc_start(over_usb);
    serial_init();
}

static void start_qn(safe_mode_t safe_mode) {
    supervisor_workflow_reset();
    // The collector's scan starts where korvane_main recorded the stack's
    // top; recursion stops short of the thread's lowest address, and
    // within the interpreter's own bound.
    char *limit = (char *)port_stack_get_limit();
    char *here = (char *)__builtin_frame_address(0);
    if (limit != nullptr && here > limit + STACK_RESERVE) {
        size_t room = (size_t)(here - limit) - STACK_RESERVE;
        qn_stack_set_limit(room < MACHINE_STACK_LIMIT ? room : MACHINE_STACK_LIMIT);
    }
    filesystem_flush();
    readline_init0();
    size_t size;
    _pystack = allocate_memory(safe_mode, "KORVANE_PYSTACK_SIZE", DEFAULT_PYSTACK_SIZE, requested_pystack_size, &size);
    qn_pystack_init(_pystack, (uint8_t *)_pystack + size);
    _heap = allocate_memory(safe_mode, "KORVANE_HEAP_START_SIZE", DEFAULT_HEAP_START_SIZE, requested_heap_size, &size);
    gc_init(_heap, (uint8_t *)_heap + size);
    qn_init();
    qn_background_hook = background_callback_run_all;
    filesystem_start_vm();
    qn_obj_t search_path[3] = {QN_OBJ_NEW_QSTR(QN_QSTR_), QN_OBJ_NEW_QSTR(qstr_from_str("/")),
                               QN_OBJ_NEW_QSTR(qstr_from_str("/lib"))};
    QN_STATE_VM(sys_mutable)[0] = qn_obj_new_list(3, search_path);
    _vm_is_running = true;
}

static void cleanup_after_vm(qn_obj_t exception) {
    if (exception != QN_OBJ_SENTINEL) {
        supervisor_save_traceback(exception);
    }
    filesystem_flush();
    _vm_is_running = false;
    qn_background_hook = nullptr;
    background_callback_reset();
    qstr_reset();
    gc_deinit();
    port_free(_heap);
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;
    supervisor_workflow_reset();
}

static bool maybe_run_list(const char *const *names, size_t count) {
    _exec_result.return_code = 0;
    _exec_result.exception = QN_OBJ_NULL;
    _exec_result.exception_line = 0;
    const char *found = nullptr;
    for (size_t i = 0; i < count && found == nullptr; ++i) {
        if (qn_vfs_import_stat(names[i]) == QN_IMPORT_STAT_FILE) {
            found = names[i];
        }
    }
    if (found == nullptr) {
        _current_executing_filename = nullptr;
        return false;
    }
    _current_executing_filename = found;
    serial_write(SERIAL_LINE_CLEAR);
    qn_printf(&qn_plat_print, "%s output:\n", found);
    supervisor_status_bar_update();
    pyexec_file(found, &_exec_result);
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

// Whether /boot_out.txt already holds exactly the captured text.  The
// read goes one byte past the capture, so that a longer file differs.
static bool boot_output_unchanged(const vstr_t *captured) {
    drive_file_t file;
    if (!filesystem_read_open(&file, BOOT_OUT_FILENAME)) {
        return false;
    }
    bool same = true;
    for (size_t i = 0; i <= captured->len && same; ++i) {
        int c = filesystem_read_byte(&file);
        same = i == captured->len ? c < 0 : c == (uint8_t)captured->buf[i];
    }
    filesystem_read_close(&file);
    return same;
}

// Best effort: a drive that refuses the file leaves the boot going.
static void write_boot_output(const vstr_t *captured) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return;
    }
    qn_obj_t open_args[2] = {qn_obj_new_str(BOOT_OUT_FILENAME, sizeof(BOOT_OUT_FILENAME) - 1),
                             qn_obj_new_str("wb", 2)};
    qn_obj_t file = qn_call_function_n_kw((qn_obj_t)&qn_builtin_open_obj, 2, 0, open_args);
    qn_obj_t call[3];
    qn_load_method(file, QN_QSTR_write, call);
    call[2] = qn_obj_new_bytes((const uint8_t *)captured->buf, captured->len);
    qn_call_method_n_kw(1, 0, call);
    qn_load_method(file, QN_QSTR_close, call);
    qn_call_method_n_kw(0, 0, call);
    nlr_pop();
    filesystem_flush();
}

static void set_drive_ignores_write_protection(bool ignore) {
    fs_user_mount_t *drive = filesystem_korvane();
    if (drive != nullptr) {
        filesystem_set_ignore_write_protection(drive, ignore);
    }
}

static void print_boot_banner() {
    pyexec_print_banner(&qn_plat_print);
    qn_printf(&qn_plat_print, "\nBoard ID:%s\nUID:", BOARD_ID);
    uint8_t uid[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(uid);
    for (uint8_t byte : uid) {
        qn_printf(&qn_plat_print, "%02X", byte);
    }
    qn_print_str(&qn_plat_print, "\n");
}

static void run_boot_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    bool ok_to_run = filesystem_present() && safe_mode == SAFE_MODE_NONE;
    start_qn(safe_mode);
    usb_set_defaults();
    if (ok_to_run) {
        supervisor_status_bar_suspend();
        vstr_t *captured = vstr_new(BOOT_OUTPUT_MAX);
        boot_output = captured;
        set_drive_ignores_write_protection(true);
        print_boot_banner();
        maybe_run_list(BOOT_PY_FILENAMES, 2);
        boot_output = nullptr;
        supervisor_status_bar_resume();
        if (!boot_output_unchanged(captured)) {
            qn_hal_delay_ms(1000);
            write_boot_output(captured);
        }
        set_drive_ignores_write_protection(false);
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = QN_OBJ_NULL;
}

static bool led_lit;

static void led_show(uint32_t color) {
    if (!led_lit) {
        status_led_init();
        new_status_color(color);
        led_lit = true;
    }
}

static void led_off() {
    if (led_lit) {
        new_status_color(ALL_OFF);
        status_led_deinit();
        led_lit = false;
    }
}

static void print_code_done_texts(safe_mode_t safe_mode) {
    serial_write(SERIAL_LINE_CLEAR);
    if (autoreload_is_enabled()) {
        serial_write_compressed(
            QN_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\n"));
    } else {
        serial_write_compressed(QN_ERROR_TEXT("Auto-reload is off.\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(QN_ERROR_TEXT("Running in safe mode! Not running saved code.\n"));
    }
    print_safe_mode_message(safe_mode);
    serial_write("\r\n");
    serial_write_compressed(QN_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\n"));
}

// Waits after a run for a key, a reload or a change on the drive, blinking
// the result; returns skip-prompt.  *situation gains STICKY_ON_RELOAD when
// an auto-reload ends the wait.
static bool wait_after_run(safe_mode_t safe_mode, uint32_t color, uint32_t blinks, uint8_t *situation) {
    const uint32_t blink_time = 400 * blinks;
    const uint32_t cycle = blink_time + 5000;
    uint32_t start = supervisor_ticks_ms32();
    bool printed = false;
    for (;;) {
        background_callback_run_all();
        if (autoreload_ready()) {
            autoreload_reset();
            *situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            return true;
        }
        if (!printed && serial_connected() && !autoreload_pending()) {
            print_code_done_texts(safe_mode);
            printed = true;
        }
        printed = printed && serial_connected();
        if (serial_connected() && !autoreload_pending() && serial_bytes_available() != 0) {
            char c = serial_read();
            if (c == CHAR_CTRL_D) {
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                return true;
            }
            return false;
        }
        uint32_t now = supervisor_ticks_ms32();
        uint32_t elapsed = now - start;
        uint32_t sleep;
        if (elapsed < blink_time) {
            uint32_t phase = elapsed % 400;
            if (phase < 100) {
                led_show(color);
                sleep = 100 - phase;
            } else {
                led_off();
                sleep = 400 - phase;
            }
        } else if (elapsed > cycle) {
            start = now;
            sleep = 0;
        } else {
            led_off();
            sleep = start + cycle - now;
        }
        // A pending auto-reload ends the wait as soon as the drive has been
        // quiet long enough, not at the end of the blink cycle.
        uint32_t reload_in = autoreload_ms_until_ready();
        if (reload_in != 0 && (sleep == 0 || reload_in < sleep)) {
            sleep = reload_in;
        }
        if (sleep != 0) {
            port_interrupt_after_ticks((uint32_t)(((uint64_t)sleep * 1024 + 999) / 1000));
            port_idle_until_interrupt();
        }
    }
}

// Best effort: a directory that has gone since it was checked leaves the
// program in "/".
static void change_directory(const char *path) {
    if (path == nullptr) {
        return;
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_vfs_chdir(qn_obj_new_str(path, strlen(path)));
        nlr_pop();
    }
}

static bool run_code_py(safe_mode_t safe_mode) {
    bool found_and_finished = false;
    bool skip_prompt = false;
    uint8_t situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    int result = 0;
    if (safe_mode == SAFE_MODE_NONE) {
        filesystem_flush();
        if (!autoreload_pending()) {
            start_qn(SAFE_MODE_NONE);
            uint8_t options = 0;
            bool ran = false;
            if (next_code_configuration != nullptr) {
                next_code_configuration->options &= (uint8_t)~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
                options = next_code_configuration->options;
                const char *filename = next_code_configuration->filename;
                if (filename[0] != '\0') {
                    change_directory(next_code_configuration->working_directory);
                    const char *names[1] = {filename};
                    ran = maybe_run_list(names, 1);
                    if (!ran) {
                        qn_printf(&qn_plat_print, "%s not found.\n", filename);
                    }
                }
            }
            if (!ran && !maybe_run_list(CODE_PY_FILENAMES, 4)) {
                if (maybe_run_list(DOUBLE_EXTENSION_FILENAMES, 8)) {
                    serial_write_compressed(QN_ERROR_TEXT("WARNING: Your code filename has two extensions\n"));
                }
            }
            result = _exec_result.return_code;
            if ((result & PYEXEC_RESULT_RELOAD) && supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
                serial_write_compressed(QN_ERROR_TEXT("\nCode stopped by auto-reload. Reloading soon.\n"));
            } else {
                serial_write_compressed(QN_ERROR_TEXT("\nCode done running.\n"));
            }
            _vm_is_running = false;
            cleanup_after_vm(_exec_result.exception);
            _exec_result.exception = QN_OBJ_NULL;
            bool rerun_now;
            if (result & PYEXEC_RESULT_RELOAD) {
                rerun_now = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
                situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            } else if (result != 0) {
                rerun_now = options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
                situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
            } else {
                rerun_now = options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
                situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET | SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
            }
            if (result & PYEXEC_RESULT_EXIT) {
                found_and_finished = true;
                skip_prompt = false;
            } else {
                found_and_finished = skip_prompt = rerun_now;
            }
        }
    }
    uint32_t color = ALL_DONE_COLOR;
    uint32_t blinks = 1;
    if (result != 0 && !(result & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD))) {
        color = EXCEPTION_COLOR;
        blinks = 2;
    } else if (safe_mode != SAFE_MODE_NONE) {
        color = SAFE_MODE_COLOR;
        blinks = 3;
    }
    if (!found_and_finished) {
        skip_prompt = wait_after_run(safe_mode, color, blinks, &situation);
    }
    if (next_code_configuration != nullptr && (next_code_configuration->options & situation) == 0) {
        supervisor_next_code_free();
    }
    led_off();
    return skip_prompt;
}

static void flash_status_color(uint32_t color) {
    status_led_init();
    new_status_color(color);
    status_led_deinit();
}

static int run_prompt(safe_mode_t safe_mode) {
    filesystem_flush();
    start_qn(safe_mode);
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        maybe_run_list(REPL_PY_FILENAMES, 1);
    }
    flash_status_color(REPL_RUNNING_COLOR);
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    cleanup_after_vm(QN_OBJ_SENTINEL);
    // The result of repl.py died with the prompt's heap.
    _exec_result.exception = QN_OBJ_NULL;
    flash_status_color(ALL_OFF);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

static int boot_and_loop() {
    safe_mode_t safe_mode = (safe_mode_t)port_init();
    serial_early_init();
    serial_write(SERIAL_LINE_CLEAR);
    supervisor_status_bar_init();
    if (!filesystem_init(safe_mode == SAFE_MODE_NONE, false)) {
        safe_mode = SAFE_MODE_NO_KORVANE;
    }
    // The host may reach the drive as soon as the USB device starts.
    usb_msc_init();
    if (safe_mode == SAFE_MODE_NONE) {
        safe_mode = wait_for_safe_mode_reset();
    }
    set_safe_mode(safe_mode);
    serial_write(SERIAL_LINE_CLEAR);
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (safe_mode == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    run_boot_py(safe_mode);
    supervisor_workflow_start(true);
    supervisor_status_bar_request_update(true);

    int exit_code = PYEXEC_RESULT_EXIT;
    bool skip_prompt = true;
    bool first_pass = true;
    for (;;) {
        if (exit_code & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) {
            if (!first_pass) {
                serial_write_compressed(QN_ERROR_TEXT("soft reboot\n"));
            }
            first_pass = false;
            if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
                skip_prompt = false;
            } else {
                skip_prompt = run_code_py(safe_mode);
            }
        } else if (exit_code != 0) {
            break;
        }
        if (skip_prompt) {
            continue;
        }
        exit_code = run_prompt(safe_mode);
        skip_prompt = false;
    }
    qn_deinit();
    return 0;
}

// The process status of a run: 0, 1 after an exception, 130 after Ctrl-C,
// SystemExit's status; a reload request ends the run as an error.
static int run_status(int result) {
    if (result & PYEXEC_RESULT_EXIT) {
        return result & PYEXEC_EXIT_STATUS_MASK;
    }
    if (result == PYEXEC_RESULT_CTRL_C) {
        return 130;
    }
    return result == 0 ? 0 : 1;
}

// sys.argv: the program's path, then its own arguments.
static void set_program_arguments(const char *path, int argc, char **argv) {
    qn_obj_t sys_argv = (qn_obj_t)&QN_STATE_VM(qn_sys_argv_obj);
    qn_obj_list_append(sys_argv, qn_obj_new_str(path, strlen(path)));
    for (int i = 0; i < argc; i++) {
        qn_obj_list_append(sys_argv, qn_obj_new_str(argv[i], strlen(argv[i])));
    }
}

static int run_file(const char *path, int argc, char **argv) {
    port_init();
    serial_early_init();
    filesystem_init(true, false);
    usb_msc_init();
    supervisor_workflow_start(false);
    start_qn(SAFE_MODE_NONE);
    pyexec_error_print = &serial_error_print;
    pyexec_result_t result = {};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        set_program_arguments(path, argc, argv);
        nlr_pop();
        pyexec_file(path, &result);
    } else {
        pyexec_print_exception(pyexec_error_print, (qn_obj_t)nlr.ret_val);
        result.return_code = PYEXEC_RESULT_EXCEPTION;
    }
    cleanup_after_vm(QN_OBJ_SENTINEL);
    return run_status(result.return_code);
}

// The boot arguments after "run FILE": size options, then "--" and the
// program's own arguments.
struct run_arguments_t {
    int argc;
    char **argv;
};

static run_arguments_t run_arguments(int argc, char **argv) {
    run_arguments_t args = {0, nullptr};
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            args.argc = argc - i - 1;
            args.argv = argv + i + 1;
            break;
        }
        if (i + 1 < argc && strcmp(argv[i], "--pystack") == 0) {
            requested_pystack_size = (size_t)strtoul(argv[++i], nullptr, 0);
        } else if (i + 1 < argc && strcmp(argv[i], "--heap") == 0) {
            requested_heap_size = (size_t)strtoul(argv[++i], nullptr, 0);
        }
    }
    return args;
}

int korvane_main(int argc, char **argv) {
    // The collector scans the machine stack up to here, so that every frame
    // below is a root.
    qn_stack_ctrl_init();
    qn_stack_set_limit(MACHINE_STACK_LIMIT);
    port_heap_init();
    if (argc >= 3 && strcmp(argv[1], "run") == 0) {
        run_arguments_t args = run_arguments(argc, argv);
        return run_file(argv[2], args.argc, args.argv);
    }
    return boot_and_loop();
}

int main(int argc, char **argv) {
    return korvane_main(argc, argv);
}
