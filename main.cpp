// The firmware's entry: Zephyr runs main on its main thread once the board
// is up, and main hands over to the supervisor.
//
// Until the supervisor's main loop exists, the board runs one program named
// by its boot arguments ("run FILE [--pystack BYTES] [--heap BYTES]
// [-- ARG...]", checked by whoever passed them), or code.py from the drive
// when there are none, in a fresh interpreter instance.  It returns 0 when
// the program ends normally, 1 after an uncaught exception, 130 after a
// keyboard interrupt, and SystemExit's code as the run's result.
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/objcontainer.h"
#include "py/objint.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/runtime.h"
#include "ports/zephyr/supervisor/port.h"
#include "ports/zephyr/supervisor/usb.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"

namespace {

// The board's defaults for the frame stack and the first heap area.
constexpr size_t DEFAULT_PYSTACK_SIZE = 2048;
constexpr size_t DEFAULT_HEAP_START_SIZE = 8192;
// Machine stack the interpreter may use before recursion is refused.
constexpr size_t MACHINE_STACK_LIMIT = 192 * 1024;

enum {
    EXIT_NORMAL = 0,
    EXIT_EXCEPTION = 1,
    EXIT_USAGE = 2,
    EXIT_INTERRUPTED = 130,
};

// A block for the heap or the frame stack: the size asked for, or the
// default when that much is not to be had; without either the board cannot
// run Python at all.
[[gnu::noinline]] void *allocate_memory(size_t size, size_t default_size, size_t *out_size) {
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

// The result code of SystemExit: None is 0, an integer its low 8 bits (so
// True is 1), anything else is printed and gives 1.
int exit_status(qn_obj_t code) {
    if (code == qn_const_none) {
        return EXIT_NORMAL;
    }
    if (qn_obj_is_bool(code) || qn_obj_is_int(code)) {
        return (int)(qn_obj_get_int_truncated(code) & 0xFF);
    }
    qn_obj_print_helper(&serial_error_print, code, PRINT_STR);
    qn_print_str(&serial_error_print, "\n");
    return EXIT_EXCEPTION;
}

int run_program(const char *path, int argc, char **argv, size_t pystack_size, size_t heap_size) {
    void *pystack = allocate_memory(pystack_size, DEFAULT_PYSTACK_SIZE, &pystack_size);
    void *heap = allocate_memory(heap_size, DEFAULT_HEAP_START_SIZE, &heap_size);
    gc_init(heap, (uint8_t *)heap + heap_size);
    qn_init();
    qn_pystack_init(pystack, (uint8_t *)pystack + pystack_size);
    filesystem_start_vm();

    int status = EXIT_NORMAL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The board's search path: the current directory, the drive's root
        // and its lib folder.
        qn_obj_t search_path[3] = {qn_obj_new_str("", 0), qn_obj_new_str("/", 1), qn_obj_new_str("/lib", 4)};
        QN_STATE_VM(sys_mutable)[0] = qn_obj_new_list(3, search_path);
        qn_obj_t sys_argv = (qn_obj_t)&QN_STATE_VM(qn_sys_argv_obj);
        qn_obj_list_append(sys_argv, qn_obj_new_str(path, strlen(path)));
        for (int i = 0; i < argc; i++) {
            qn_obj_list_append(sys_argv, qn_obj_new_str(argv[i], strlen(argv[i])));
        }
        qn_obj_dict_store((qn_obj_t)&QN_STATE_VM(dict_main), QN_OBJ_NEW_QSTR(QN_QSTR___file__),
                          qn_obj_new_str(path, strlen(path)));
        qn_lexer_t *lex = qn_lexer_new_from_file(qstr_from_str(path));
        qn_parse_compile_execute(lex, QN_PARSE_FILE_INPUT, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
        nlr_pop();
    } else {
        qn_obj_t exc = (qn_obj_t)nlr.ret_val;
        if (qn_obj_exception_match(exc, &qn_type_SystemExit)) {
            status = exit_status(qn_obj_exception_get_value(exc));
        } else {
            qn_obj_print_exception(&serial_error_print, exc);
            status = qn_obj_exception_match(exc, &qn_type_KeyboardInterrupt) ? EXIT_INTERRUPTED : EXIT_EXCEPTION;
        }
    }
    filesystem_flush();
    gc_deinit();
    port_free(heap);
    port_free(pystack);
    return status;
}

// The boot arguments after "run FILE": size options, then "--" and the
// program's own arguments.
struct run_arguments_t {
    size_t pystack_size;
    size_t heap_size;
    int argc;
    char **argv;
};

run_arguments_t run_arguments(int argc, char **argv) {
    run_arguments_t args = {DEFAULT_PYSTACK_SIZE, DEFAULT_HEAP_START_SIZE, 0, nullptr};
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            args.argc = argc - i - 1;
            args.argv = argv + i + 1;
            break;
        }
        if (i + 1 < argc && strcmp(argv[i], "--pystack") == 0) {
            args.pystack_size = (size_t)strtoul(argv[++i], nullptr, 0);
        } else if (i + 1 < argc && strcmp(argv[i], "--heap") == 0) {
            args.heap_size = (size_t)strtoul(argv[++i], nullptr, 0);
        }
    }
    return args;
}

}  // namespace

int korvane_main(int argc, char **argv) {
    // The collector scans the machine stack up to here, so that every frame
    // below, run_program's included, is a root.
    qn_stack_ctrl_init();
    qn_stack_set_limit(MACHINE_STACK_LIMIT);
    port_init();
    port_heap_init();
    serial_init();
    filesystem_init(true, false);
    if (argc >= 3 && strcmp(argv[1], "run") == 0) {
        run_arguments_t args = run_arguments(argc, argv);
        return run_program(argv[2], args.argc, args.argv, args.pystack_size, args.heap_size);
    }
    // The supervisor's main loop takes over here once it exists.  A reset
    // into safe mode leaves its reason for this start alone: the program
    // that caused it does not run again until the next reset.
    usb_init();
    if (wait_for_safe_mode_reset() != SAFE_MODE_NONE) {
        qn_printf(&qn_plat_print, "Running in safe mode! Not running saved code.\n");
        return EXIT_NORMAL;
    }
    return run_program("code.py", 0, nullptr, DEFAULT_PYSTACK_SIZE, DEFAULT_HEAP_START_SIZE);
}

int main(int argc, char **argv) {
    return korvane_main(argc, argv);
}
