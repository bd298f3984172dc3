// The firmware's entry on the simulated board.
//
//   korvane run FILE [--pystack BYTES] [--heap BYTES]
// runs FILE as a program in a fresh interpreter instance and exits with 0
// when it ends normally, 1 after an uncaught exception and 130 after a
// keyboard interrupt.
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
#include "sim/board/host_files.h"
#include "supervisor/shared/serial.h"

#include <zephyr/kernel.h>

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

int run_program(const char *path, size_t pystack_size, size_t heap_size) {
    char *source;
    size_t source_len;
    if (!sim_host_read_file(path, &source, &source_len)) {
        qn_printf(&qn_plat_print, "can't read %s\n", path);
        return EXIT_USAGE;
    }
    void *pystack = port_malloc(pystack_size, false);
    void *heap = port_malloc(heap_size, false);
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
        const char *name = strrchr(path, '/');
        name = name == nullptr ? path : name + 1;
        qn_lexer_t *lex = qn_lexer_new_from_str_len(qstr_from_str(name), source, source_len, 0);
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
    k_free(source);
    return status;
}

bool parse_size(const char *text, size_t *size) {
    char *end;
    unsigned long value = strtoul(text, &end, 0);
    if (*text == '\0' || *end != '\0' || value < 256) {
        return false;
    }
    *size = value;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // The collector scans the machine stack up to here, so that every frame
    // below, run_program's included, is a root.
    qn_stack_ctrl_init();
    qn_stack_set_limit(MACHINE_STACK_LIMIT);
    port_heap_init();
    serial_init();
    if (argc >= 3 && strcmp(argv[1], "run") == 0) {
        size_t pystack_size = DEFAULT_PYSTACK_SIZE;
        size_t heap_size = DEFAULT_HEAP_START_SIZE;
        for (int i = 3; i < argc; ++i) {
            bool ok = i + 1 < argc;
            if (ok && strcmp(argv[i], "--pystack") == 0) {
                ok = parse_size(argv[++i], &pystack_size);
            } else if (ok && strcmp(argv[i], "--heap") == 0) {
                ok = parse_size(argv[++i], &heap_size);
            } else {
                ok = false;
            }
            if (!ok) {
                qn_printf(&qn_plat_print, "usage: korvane run FILE [--pystack BYTES] [--heap BYTES]\n");
                return EXIT_USAGE;
            }
        }
        return run_program(argv[2], pystack_size, heap_size);
    }
    qn_printf(&qn_plat_print, "Korvane on simulated MIMXRT1170-EVK\n");
    return 0;
}
