// Byte readers: the one input interface of the lexer and the precompiled
// module loader, so that source held in memory, files and the console are
// all read the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qnconfig.h"
#include "py/qstr.h"
#include "py/qnhal.h"

// Returned by readbyte once the input is exhausted, and every time after.
#define QN_READER_EOF ((uintptr_t)-1)

// Returned by readbyte when the input cannot be read, with the errno of the
// failure: distinct from every byte and from the end of input, so that a
// failed read is never taken for the end of the source.
#define QN_READER_ERROR_BASE ((uintptr_t)0x100)
#define QN_READER_ERROR(errno_value) (QN_READER_ERROR_BASE + (uintptr_t)(errno_value))
#define QN_READER_IS_ERROR(value) ((value) >= QN_READER_ERROR_BASE && (value) != QN_READER_EOF)
#define QN_READER_ERRNO(value) ((int)((value) - QN_READER_ERROR_BASE))

// A free_len of all bits set marks a buffer in read-only memory.
#define QN_READER_IS_ROM ((size_t)-1)

// readbyte returns a byte (0-255), QN_READER_EOF or QN_READER_ERROR(errno).
struct qn_reader_t {
    void *data;
    uintptr_t (*readbyte)(void *data);
    void (*close)(void *data);
};

// Reads len bytes from buf.  The reader record lives on the heap; close frees
// it and, when free_len is neither 0 nor QN_READER_IS_ROM, the buffer too.
void qn_reader_new_mem(qn_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// A file of the virtual file system: qn_reader_new_file in py/qnhal.h.
