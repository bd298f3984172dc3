// The reader the compiler reads source and precompiled files through: a
// buffer over a file of the virtual file system.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_file.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/reader.h"
#include "py/runtime.h"

// Feeds a file to its consumer byte by byte from a small buffer allocated in one block with the
// record. qn_reader_new_file opens the file, sizes the buffer and does the first fill, then hands
// out readbyte and close with the record as their data. readbyte refills once the buffer is used
// up, and fill turns a raised exception into a stored error code. Positions and lengths are
// uint8_t, so the buffer holds at most 255 bytes.
struct reader_vfs_t {
    qn_obj_t file;
    uint8_t bufpos;
    uint8_t buflen;
    uint8_t bufsize;
    bool failed;
    int err;
    uint8_t buf[];
};

// Fills the buffer; a failure is remembered and reported once as an error.
static void fill(reader_vfs_t *reader) {
    // Emptied first, so that a read that raises leaves no stale bytes to hand out.
    reader->bufpos = 0;
    reader->buflen = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        reader->buflen = (uint8_t)qn_vfs_stream_read(reader->file, reader->buf, reader->bufsize);
        nlr_pop();
    } else {
        reader->failed = true;
        // Stands unless the exception's value is a small int.
        reader->err = 5;
        qn_obj_t exc = (qn_obj_t)nlr.ret_val;
        qn_obj_t value = qn_obj_exception_get_value(exc);
        if (qn_obj_is_small_int(value)) {
            reader->err = (int)qn_obj_small_int_value(value);
        }
    }
}

static uintptr_t readbyte(void *data) {
    reader_vfs_t *reader = (reader_vfs_t *)data;
    if (reader->bufpos >= reader->buflen) {
        if (reader->failed) {
            reader->failed = false;
            reader->bufsize = 0;
            return QN_READER_ERROR(reader->err);
        }
        // A short fill counts as the end: if 25 bytes were asked for and 10 came, the eleventh
        // call returns EOF without another read.
        if (reader->buflen < reader->bufsize) {
            return QN_READER_EOF;
        }
        fill(reader);
        if (reader->buflen == 0 && !reader->failed) {
            // After an error bufsize is 0, which the short-fill test cannot catch; with 1 it
            // answers EOF from then on.
            reader->bufsize = 1;
            return QN_READER_EOF;
        }
        if (reader->failed) {
            reader->failed = false;
            reader->bufsize = 0;
            return QN_READER_ERROR(reader->err);
        }
    }
    return reader->buf[reader->bufpos++];
}

static void close(void *data) {
    reader_vfs_t *reader = (reader_vfs_t *)data;
    qn_vfs_stream_close(reader->file);
    m_free(reader);
}

void qn_reader_new_file(qn_reader_t *reader, uint32_t filename) {
    qn_obj_t args[2] = {QN_OBJ_NEW_QSTR(filename), QN_OBJ_NEW_QSTR(QN_QSTR_rb)};
    qn_obj_t file = qn_vfs_open(2, args, nullptr);
    size_t bufsize = 25;
    const qn_stream_p_t *proto = (const qn_stream_p_t *)QN_OBJ_TYPE_GET_SLOT_OR_NULL(qn_obj_get_type(file), protocol);
    if (proto != nullptr && proto->ioctl != nullptr) {
        int errcode = 0;
        qn_uint_t size = proto->ioctl(file, QN_STREAM_GET_BUFFER_SIZE, 0, &errcode);
        if (size != QN_STREAM_ERROR && size != 0) {
            // Clamped to fit the uint8_t bufsize: 4 becomes 9, 512 becomes 255.
            bufsize = size < 9 ? 9 : size > 255 ? 255 : size;
        }
    }
    reader_vfs_t *r = (reader_vfs_t *)m_malloc(sizeof(reader_vfs_t) + bufsize);
    r->file = file;
    r->bufsize = (uint8_t)bufsize;
    r->failed = false;
    // Filling now lets a failed first read raise OSError here instead of surfacing through
    // readbyte.
    fill(r);
    if (r->failed) {
        // Copied out because r is freed before the raise.
        int err = r->err;
        qn_vfs_stream_close(file);
        m_free(r);
        qn_raise_OSError(err);
    }
    reader->data = r;
    reader->readbyte = readbyte;
    reader->close = close;
}
