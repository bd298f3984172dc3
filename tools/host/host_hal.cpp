// The layers around the interpreter core for host programs (the compiler
// check, the precompiler): memory from the C library, the console on the
// standard streams, no file system, and fatal errors end the program.
#include <cstdio>
#include <cstdlib>

#include "py/gc.h"
#include "py/objfun.h"
#include "py/qnhal.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

void *port_malloc(size_t size, bool dma_capable) {
    return malloc(size);
}

void port_free(void *ptr) {
    free(ptr);
}

size_t port_heap_get_largest_free_size(void) {
    return 64 * 1024 * 1024;
}

void gc_collect(void) {
    gc_collect_start();
    gc_helper_collect_regs_and_stack();
    gc_collect_end();
}

void nlr_jump_fail(uintptr_t value) {
    fprintf(stderr, "fatal: uncaught non-local exit\n");
    abort();
}

void reset_into_safe_mode(safe_mode_t reason) {
    fprintf(stderr, "fatal: safe mode %u\n", (unsigned)reason);
    abort();
}

void qn_hal_stdout_tx_strn(const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}

void qn_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}

void qn_hal_stderr_tx_strn_cooked(const char *str, size_t len) {
    fwrite(str, 1, len, stderr);
}

int qn_hal_stdin_rx_chr(void) {
    int c = getchar();
    return c == EOF ? 0x04 : c;
}

qn_import_stat_t qn_vfs_import_stat(const char *path) {
    return QN_IMPORT_STAT_NO_EXIST;
}

void qn_reader_new_file(qn_reader_t *reader, uint32_t filename) {
    qn_raise_OSError(QN_ENOENT);
}

// Host programs have no file system for Python code.
static qn_obj_t host_open(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    qn_raise_OSError(QN_ENODEV);
}
extern "C" {
QN_DEFINE_CONST_FUN_OBJ_KW(qn_builtin_open_obj, 1, host_open);
}
