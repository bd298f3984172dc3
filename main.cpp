// The firmware's entry: Zephyr runs main on its main thread once the board
// is up, and main hands over to the supervisor.
//
// Until the supervisor's main loop exists, the board runs one program named
// by its boot arguments ("run FILE [--pystack BYTES] [--heap BYTES]
// [ARG...]", checked by whoever passed them) in a fresh interpreter
// instance, and returns 0 when it ends normally, 1 after an uncaught
// exception and 130 after a keyboard interrupt.
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/runtime.h"
#include "ports/zephyr/supervisor/port.h"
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

int run_program(const char *path, size_t pystack_size, size_t heap_size) {
    void *pystack = allocate_memory(pystack_size, DEFAULT_PYSTACK_SIZE, &pystack_size);
    void *heap = allocate_memory(heap_size, DEFAULT_HEAP_START_SIZE, &heap_size);
    gc_init(heap, (uint8_t *)heap + heap_size);
    qn_init();
    qn_pystack_init(pystack, (uint8_t *)pystack + pystack_size);

    int status = EXIT_NORMAL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The board's search path: the drive's root (here the current
        // directory) and its lib folder.
        qn_obj_t search_path[3] = {qn_obj_new_str("", 0), qn_obj_new_str("/", 1), qn_obj_new_str("/lib", 4)};
        QN_STATE_VM(sys_mutable)[0] = qn_obj_new_list(3, search_path);
        qn_lexer_t *lex = qn_lexer_new_from_file(qstr_from_str(path));
        qn_parse_compile_execute(lex, QN_PARSE_FILE_INPUT, &QN_STATE_VM(dict_main), &QN_STATE_VM(dict_main));
        nlr_pop();
    } else {
        qn_obj_t exc = (qn_obj_t)nlr.ret_val;
        if (qn_obj_exception_match(exc, &qn_type_SystemExit)) {
            qn_obj_t code = qn_obj_exception_get_value(exc);
            status = qn_obj_is_small_int(code) ? (int)qn_obj_small_int_value(code) : EXIT_NORMAL;
        } else {
            qn_obj_print_exception(&qn_plat_print, exc);
            status = qn_obj_exception_match(exc, &qn_type_KeyboardInterrupt) ? EXIT_INTERRUPTED : EXIT_EXCEPTION;
        }
    }
    gc_deinit();
    port_free(heap);
    port_free(pystack);
    return status;
}

size_t size_argument(int argc, char **argv, const char *option, size_t default_size) {
    for (int i = 3; i + 1 < argc; ++i) {
        if (strcmp(argv[i], option) == 0) {
            return (size_t)strtoul(argv[i + 1], nullptr, 0);
        }
    }
    return default_size;
}

}  // namespace

int korvane_main(int argc, char **argv) {
    // The collector scans the machine stack up to here, so that every frame
    // below, run_program's included, is a root.
    qn_stack_ctrl_init();
    qn_stack_set_limit(MACHINE_STACK_LIMIT);
    port_heap_init();
    serial_init();
    if (argc >= 3 && strcmp(argv[1], "run") == 0) {
        return run_program(argv[2], size_argument(argc, argv, "--pystack", DEFAULT_PYSTACK_SIZE),
                           size_argument(argc, argv, "--heap", DEFAULT_HEAP_START_SIZE));
    }
    qn_printf(&qn_plat_print, "Korvane on simulated MIMXRT1170-EVK\n");
    return EXIT_USAGE;
}

int main(int argc, char **argv) {
    return korvane_main(argc, argv);
}
