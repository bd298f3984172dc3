// What the interpreter core needs from the layers around it, and nothing
// else: the port, the supervisor and the file system define these, the core
// only declares them, so that it builds and links without their headers.
// The functions have C linkage so that their names are the link names; a
// test compares the core library's undefined symbols with this list, and the
// build asks the linker for each of them (see py/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qnconfig.h"

struct qn_reader_t;
enum safe_mode_t : uint8_t;
#define QN_SAFE_MODE_GC_ALLOC_OUTSIDE_VM ((safe_mode_t)3)
#define QN_SAFE_MODE_INTERRUPT_ERROR ((safe_mode_t)5)

// Import's view of the file system: what a path names, relative to the
// current directory.
typedef enum {
    QN_IMPORT_STAT_NO_EXIST = 0,
    QN_IMPORT_STAT_DIR = 1,
    QN_IMPORT_STAT_FILE = 2,
} qn_import_stat_t;

extern "C" {

// Memory outside the collected heap; the heap's added areas come from here.
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
size_t port_heap_get_largest_free_size(void);

// A full collection.  The supervisor defines it, because it knows the roots
// outside the interpreter; it calls the gc_collect_ steps of py/gc.h in
// order.  It must not be called while the heap is locked: a collection
// nested inside another (from a finaliser) would sweep the outer one's
// marked objects.
void gc_collect(void);

// A non-local exit with no handler to take it: the end of the run.
QN_NORETURN void nlr_jump_fail(uintptr_t value);

// The supervisor's reasons for stopping user code; the core raises one.
QN_NORETURN void reset_into_safe_mode(safe_mode_t reason);

// Console output, raw and with line feeds sent as CR LF.
void qn_hal_stdout_tx_strn(const char *str, size_t len);
void qn_hal_stdout_tx_strn_cooked(const char *str, size_t len);
// Error output (sys.stderr), with line feeds sent as CR LF: the same
// console on the board; a host program may keep it apart.
void qn_hal_stderr_tx_strn_cooked(const char *str, size_t len);

// The next byte of console input, waiting for it; background work runs and
// a pending exception is raised meanwhile.
int qn_hal_stdin_rx_chr(void);

qn_import_stat_t qn_vfs_import_stat(const char *path);

// A reader over a file of the virtual file system; raises OSError when it
// cannot be opened.
void qn_reader_new_file(qn_reader_t *reader, uint32_t filename);

// The built-in open(), which belongs to the virtual file system.
extern const struct qn_obj_fun_builtin_var_t qn_builtin_open_obj;

}  // extern "C"

// The built-in module tables, which the build writes from the modules that
// every layer registers (QN_REGISTER_MODULE, py/objmodule.h).
struct qn_map_t;
extern const qn_map_t qn_builtin_module_map;
extern const qn_map_t qn_builtin_extensible_module_map;
