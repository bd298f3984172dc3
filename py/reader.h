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

// A free_len of all bits set marks a buffer in read-only memory.
#define QN_READER_IS_ROM ((size_t)-1)

struct qn_reader_t {
    void *data;
    uintptr_t (*readbyte)(void *data);
    void (*close)(void *data);
};

// Reads len bytes from buf.  The reader record lives on the heap; close frees
// it and, when free_len is neither 0 nor QN_READER_IS_ROM, the buffer too.
void qn_reader_new_mem(qn_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// A file of the virtual file system: qn_reader_new_file in py/qnhal.h.
