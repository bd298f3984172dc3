// The file objects open() returns (FileIO for bytes, TextIOWrapper for
// text), over the file functions of whichever volume opened them, and the
// mode parser every volume shares.
#pragma once

#include "py/obj.h"

// A parsed open() mode.
enum {
    QN_VFS_MODE_READ = 0x01,
    QN_VFS_MODE_WRITE = 0x02,
    QN_VFS_MODE_CREATE = 0x04,    // create when missing ('w', 'x', 'a')
    QN_VFS_MODE_TRUNCATE = 0x08,  // 'w'
    QN_VFS_MODE_EXCLUSIVE = 0x10, // 'x'
    QN_VFS_MODE_APPEND = 0x20,    // 'a'
    QN_VFS_MODE_BINARY = 0x40,    // 'b'
};

// Parses a mode string: exactly one of r, w, x, a, at most one + and one of
// b or t, nothing else.  Raises ValueError otherwise.
unsigned qn_vfs_parse_mode(qn_obj_t mode);

// What a volume gives a file object: each returns 0 or a positive errno.
struct qn_vfs_file_ops_t {
    int (*read)(void *handle, void *buf, size_t size, size_t *done);
    int (*write)(void *handle, const void *buf, size_t size, size_t *done);
    // whence 0, 1 or 2; *pos is the offset in and the new position out.
    int (*seek)(void *handle, int64_t *pos, int whence);
    int (*sync)(void *handle);
    int (*close)(void *handle);
};

// A file object.  handle is the volume's open file, stored in the same
// allocation after the record (handle_size bytes) so that it lives exactly
// as long as the object; volume keeps the volume alive while the file is.
struct qn_vfs_file_t {
    qn_obj_base_t base;
    const qn_vfs_file_ops_t *ops;
    qn_obj_t volume;
    bool open;
    alignas(8) uint8_t handle[];
};

extern const qn_obj_type_t qn_type_vfs_fileio;
extern const qn_obj_type_t qn_type_vfs_textio;

// A new closed file object of the type the mode selects, with room for a
// handle; the volume opens its handle and then sets open.
qn_vfs_file_t *qn_vfs_file_new(unsigned mode, const qn_vfs_file_ops_t *ops, qn_obj_t volume, size_t handle_size);

// Stream operations on any object with the stream protocol: read up to size
// bytes, write all, seek, close.  They raise OSError on failure.
size_t qn_vfs_stream_read(qn_obj_t stream, void *buf, size_t size);
void qn_vfs_stream_close(qn_obj_t stream);
