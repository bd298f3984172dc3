// What the interpreter core needs from the layers below and around it.  The
// port and the supervisor define these; the core only declares them, so that
// it builds without their headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qnconfig.h"

// Memory outside the collected heap; the heap's areas come from here.
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
size_t port_heap_get_largest_free_size(void);

// The supervisor's reasons for stopping user code; the core raises one.
enum safe_mode_t : uint8_t;
#define QN_SAFE_MODE_GC_ALLOC_OUTSIDE_VM ((safe_mode_t)3)
QN_NORETURN void reset_into_safe_mode(safe_mode_t reason);

// The next byte of console input, waiting for it; background work runs and
// a pending exception is raised meanwhile.
int qn_hal_stdin_rx_chr();

// Import's view of the file system: what a path names, relative to the
// current directory.
typedef enum {
    QN_IMPORT_STAT_NO_EXIST = 0,
    QN_IMPORT_STAT_DIR = 1,
    QN_IMPORT_STAT_FILE = 2,
} qn_import_stat_t;
qn_import_stat_t qn_vfs_import_stat(const char *path);
// The file reader behind qn_reader_new_file and qn_lexer_new_from_file
// (py/reader.h, py/lexer.h) comes from the same layer.
