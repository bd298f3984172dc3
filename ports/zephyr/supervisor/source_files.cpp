// Source files for import and the program runner, read through Zephyr's
#include "py/qnhal.h"
// file-system service until the virtual file system takes this over.
#include <zephyr/fs/fs.h>

#include "py/lexer.h"
#include "py/misc.h"
#include "py/qnhal.h"
#include "py/reader.h"
#include "py/runtime.h"

qn_import_stat_t qn_vfs_import_stat(const char *path) {
    struct fs_dirent entry;
    // Every nonzero result counts as absent, so a failure other than a missing file also reads as
    // "no such path".
    if (fs_stat(path, &entry) != 0) {
        return QN_IMPORT_STAT_NO_EXIST;
    }
    return entry.type == FS_DIR_ENTRY_DIR ? QN_IMPORT_STAT_DIR : QN_IMPORT_STAT_FILE;
}

namespace {

struct file_reader_t {
    struct fs_file_t file;
    size_t len;
    size_t pos;
    bool at_end;
    uint8_t buf[128];
};

uintptr_t file_readbyte(void *data) {
    file_reader_t *reader = (file_reader_t *)data;
    if (reader->pos >= reader->len) {
        if (reader->at_end) {
            return QN_READER_EOF;
        }
        ssize_t n = fs_read(&reader->file, reader->buf, sizeof(reader->buf));
        if (n < 0) {
            return QN_READER_ERROR((int)-n);
        }
        if (n == 0) {
            reader->at_end = true;
            return QN_READER_EOF;
        }
        reader->len = (size_t)n;
        reader->pos = 0;
    }
    return reader->buf[reader->pos++];
}

void file_close(void *data) {
    file_reader_t *reader = (file_reader_t *)data;
    // The file record is a member of the reader, so it must be closed before the reader's memory
    // is released.
    fs_close(&reader->file);
    m_free(reader);
}

}  // namespace

void qn_reader_new_file(qn_reader_t *reader, uint32_t filename) {
    file_reader_t *file = m_new_obj(file_reader_t);
    fs_file_t_init(&file->file);
    file->len = 0;
    file->pos = 0;
    file->at_end = false;
    int err = fs_open(&file->file, qstr_str(filename), FS_O_READ);
    if (err != 0) {
        m_free(file);
        qn_raise_OSError(-err);
    }
    reader->data = file;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}
