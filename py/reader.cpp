// The memory reader.
#include "py/reader.h"

#include "py/misc.h"

// Serves bytes from a memory buffer through the qn_reader_t callbacks. qn_reader_new_mem allocates
// this record and installs it as the reader's data, mem_readbyte moves cur towards end, and
// mem_close frees the record, so no read may follow a close.
struct qn_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

static uintptr_t mem_readbyte(void *data) {
    qn_reader_mem_t *reader = (qn_reader_mem_t *)data;
    if (reader->cur < reader->end) {
        return *reader->cur++;
    }
    return QN_READER_EOF;
}

static void mem_close(void *data) {
    qn_reader_mem_t *reader = (qn_reader_mem_t *)data;
    if (reader->free_len != 0 && reader->free_len != QN_READER_IS_ROM) {
        // Frees from beg, because cur has moved on with the reads; free_len serves only as a flag.
        m_free((void *)reader->beg);
    }
    m_free(reader);
}

void qn_reader_new_mem(qn_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    // Scanned, because beg may be the only reference to a heap buffer.
    qn_reader_mem_t *mem = m_new_obj(qn_reader_mem_t);
    mem->free_len = free_len;
    mem->beg = buf;
    mem->cur = buf;
    mem->end = buf + len;
    reader->data = mem;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}
