// The volume over Zephyr's "/host" mount.  It answers the same methods as a
// FAT volume and gives the same errors for the same mistakes, so that a
// program behaves alike on the board's drive and on a folder of the host.
#include <zephyr/fs/fs.h>
#include <zephyr/kernel.h>

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "extmod/vfs_file.h"
#include "ports/zephyr/supervisor/host_folder.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

// Presents the folder mounted at "/host" as a volume object with the methods a program calls on a
// file system. Each path is turned into a Zephyr path by putting the mount point in front, then
// given to Zephyr's fs functions, whose negative results are raised as OSError with the positive
// number. Open files work through a table of handle functions, and directory listings through an
// iterator that owns its directory handle. The volume object itself has no state, so one constant
// instance serves. The functions at the end offer reading to C++ callers without interpreter
// objects or exceptions.
static const char MOUNT_POINT[] = "/host";

struct host_volume_t {
    qn_obj_base_t base;
};

// The Zephyr path of a path within the volume ("/" or "/a/b").
static void zpath(qn_obj_t path, char *out, size_t size) {
    const char *p = qn_obj_str_get_str(path);
    size_t mlen = sizeof(MOUNT_POINT) - 1, plen = strlen(p);
    // The sum allows for a slash that may be added and for the terminator. With a 300-byte buffer
    // and the 5 characters of the mount point, a path may have up to 293 characters, whether or
    // not it begins with a slash.
    if (mlen + 1 + plen + 1 > size) {
        qn_raise_OSError(QN_ENAMETOOLONG);
    }
    memcpy(out, MOUNT_POINT, mlen);
    size_t len = mlen;
    // Both "a/b" and "/a/b" become "/host/a/b", and an empty path becomes "/host/".
    if (p[0] != '/') {
        out[len++] = '/';
    }
    memcpy(out + len, p, plen + 1);
}

// Zephyr reports errors as negative numbers; zero and positive results pass.
static void check(int rc) {
    if (rc < 0) {
        qn_raise_OSError(-rc);
    }
}

// Returns false when the path names nothing.
static bool stat_path(const char *zp, fs_dirent *entry) {
    // Only a missing entry is an answer here; any other failure is raised.
    int rc = fs_stat(zp, entry);
    if (rc == -QN_ENOENT) {
        return false;
    }
    check(rc);
    return true;
}

// The handle functions return 0 or a positive error number and give the byte count through done,
// which is 0 on failure. A short count is not an error, and 0 bytes read without an error means
// the end of the file.
static int handle_read(void *h, void *buf, size_t size, size_t *done) {
    ssize_t n = fs_read((fs_file_t *)h, buf, size);
    *done = n > 0 ? (size_t)n : 0;
    return n < 0 ? (int)-n : 0;
}

static int handle_write(void *h, const void *buf, size_t size, size_t *done) {
    ssize_t n = fs_write((fs_file_t *)h, buf, size);
    *done = n > 0 ? (size_t)n : 0;
    return n < 0 ? (int)-n : 0;
}

// Works out an absolute target first and moves the file only when that target is valid. On entry
// pos is the offset, after the move it is the new position.
static int handle_seek(void *h, int64_t *pos, int whence) {
    fs_file_t *f = (fs_file_t *)h;
    off_t base = 0;
    if (whence == 1) {
        base = fs_tell(f);
    } else if (whence == 2) {
        // The end is found by going there, and the old place is then restored, so a target refused
        // below leaves the position unchanged. In a file of 100 bytes read up to 10, an offset of
        // -20 gives base 100 and target 80; an offset of -200 gives QN_EINVAL with the file still
        // at 10.
        off_t here = fs_tell(f);
        int rc = fs_seek(f, 0, FS_SEEK_END);
        base = fs_tell(f);
        fs_seek(f, here, FS_SEEK_SET);
        if (rc < 0) {
            return -rc;
        }
    }
    // fs_tell reports failure as a negative number, which must not enter the sum.
    if (base < 0) {
        return (int)-base;
    }
    int64_t target = (int64_t)base + *pos;
    if (target < 0) {
        return QN_EINVAL;
    }
    int rc = fs_seek(f, (off_t)target, FS_SEEK_SET);
    *pos = fs_tell(f);
    return rc < 0 ? -rc : 0;
}

static int handle_sync(void *h) {
    int rc = fs_sync((fs_file_t *)h);
    return rc < 0 ? -rc : 0;
}

static int handle_close(void *h) {
    int rc = fs_close((fs_file_t *)h);
    return rc < 0 ? -rc : 0;
}

static const qn_vfs_file_ops_t host_file_ops = {handle_read, handle_write, handle_seek, handle_sync, handle_close};

static qn_obj_t host_open(qn_obj_t self_in, qn_obj_t path, qn_obj_t mode_in) {
    unsigned mode = qn_vfs_parse_mode(mode_in);
    char zp[300];
    zpath(path, zp, sizeof(zp));
    fs_mode_t flags = 0;
    if (mode & QN_VFS_MODE_READ) {
        flags |= FS_O_READ;
    }
    if (mode & QN_VFS_MODE_WRITE) {
        flags |= FS_O_WRITE;
    }
    if (mode & QN_VFS_MODE_CREATE) {
        flags |= FS_O_CREATE;
    }
    if (mode & QN_VFS_MODE_TRUNCATE) {
        flags |= FS_O_TRUNC;
    }
    if (mode & QN_VFS_MODE_APPEND) {
        flags |= FS_O_APPEND;
    }
    if (mode & QN_VFS_MODE_EXCLUSIVE) {
        // None of the flags passed to fs_open asks for exclusive creation, so the existing entry
        // is looked for here, before the open could create or truncate it.
        fs_dirent entry;
        if (stat_path(zp, &entry)) {
            qn_raise_OSError_errno_str(QN_EEXIST, path);
        }
    }
    // The Zephyr handle is part of the file object, in the extra sizeof(fs_file_t) bytes asked for
    // here. It must be initialised before fs_open uses it.
    qn_vfs_file_t *file = qn_vfs_file_new(mode, &host_file_ops, self_in, sizeof(fs_file_t));
    fs_file_t *handle = (fs_file_t *)file->handle;
    fs_file_t_init(handle);
    int rc = fs_open(handle, zp, flags);
    if (rc < 0) {
        qn_raise_OSError_errno_str(-rc, path);
    }
    // Set only now, so that a file whose open failed is not marked as having a handle to close.
    file->open = true;
    return (qn_obj_t)file;
}
static QN_DEFINE_CONST_FUN_OBJ_3(host_open_obj, host_open);

// The open flag tells whether dir is a directory that still has to be closed; the end of the
// listing, an error and the finaliser all go by it.
struct host_dir_iter_t {
    qn_obj_base_t base;
    bool is_str;
    bool open;
    fs_dir_t dir;
};

static qn_obj_t dir_next(qn_obj_t self_in) {
    host_dir_iter_t *self = (host_dir_iter_t *)self_in;
    if (!self->open) {
        return QN_OBJ_NULL;
    }
    fs_dirent entry;
    int rc = fs_readdir(&self->dir, &entry);
    // Zephyr marks the end of a directory with an empty name. The directory is closed before check
    // can raise, and since the flag is cleared, later calls report the end again without reading.
    if (rc < 0 || entry.name[0] == '\0') {
        self->open = false;
        fs_closedir(&self->dir);
        check(rc);
        return QN_OBJ_NULL;
    }
    size_t len = strlen(entry.name);
    // The entries are name, type, inode and size. The type is 0x4000 for a directory and 0x8000
    // for a file, as in the mode that stat gives, and the inode is 0 because fs_dirent has none.
    qn_obj_t items[4] = {
        self->is_str ? qn_obj_new_str(entry.name, len) : qn_obj_new_bytes((const uint8_t *)entry.name, len),
        QN_OBJ_NEW_SMALL_INT(entry.type == FS_DIR_ENTRY_DIR ? 0x4000 : 0x8000),
        QN_OBJ_NEW_SMALL_INT(0),
        qn_obj_new_int_from_uint(entry.size),
    };
    return qn_obj_new_tuple(4, items);
}

// Closes the directory of a listing that was abandoned halfway, for example by a break out of the
// loop. After a full listing the flag is already clear and nothing is closed twice.
static qn_obj_t dir_del(qn_obj_t self_in) {
    host_dir_iter_t *self = (host_dir_iter_t *)self_in;
    if (self->open) {
        self->open = false;
        fs_closedir(&self->dir);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(dir_del_obj, dir_del);

static qn_obj_t dir_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    return self_in;
}
static const qn_getiter_iternext_custom_t dir_iter = {dir_getiter, dir_next};
static const qn_map_elem_t dir_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___del__), &dir_del_obj),
};
static QN_DEFINE_CONST_DICT(dir_locals_dict, dir_locals_table);
static QN_DEFINE_CONST_OBJ_TYPE(host_dir_iter_type, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_STREAM,
    iter_pair, &dir_iter,
    locals_dict, &dir_locals_dict);

static qn_obj_t host_ilistdir(size_t n_args, const qn_obj_t *args) {
    char zp[300];
    // Without an argument the root is listed. The names come back as bytes only when the path was
    // given as bytes.
    zpath(n_args > 1 ? args[1] : qn_obj_new_str("/", 1), zp, sizeof(zp));
    host_dir_iter_t *iter = (host_dir_iter_t *)qn_obj_malloc_helper(sizeof(host_dir_iter_t), &host_dir_iter_type, true);
    iter->is_str = n_args < 2 || !qn_obj_is_type(args[1], &qn_type_bytes);
    // False until fs_opendir succeeds, because the finaliser also runs for an iterator whose open
    // raised, and it must not close a directory that was never opened.
    iter->open = false;
    fs_dir_t_init(&iter->dir);
    check(fs_opendir(&iter->dir, zp));
    iter->open = true;
    return (qn_obj_t)iter;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(host_ilistdir_obj, 1, 2, host_ilistdir);

static qn_obj_t host_mkdir(qn_obj_t self_in, qn_obj_t path) {
    char zp[300];
    zpath(path, zp, sizeof(zp));
    check(fs_mkdir(zp));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(host_mkdir_obj, host_mkdir);

// fs_unlink takes files and empty directories alike, so the kind is checked first: remove on a
// directory gives QN_EISDIR, and rmdir on a file gives QN_ENOTDIR.
static qn_obj_t remove_kind(qn_obj_t path, bool want_dir) {
    char zp[300];
    zpath(path, zp, sizeof(zp));
    fs_dirent entry;
    if (!stat_path(zp, &entry)) {
        qn_raise_OSError(QN_ENOENT);
    }
    bool dir = entry.type == FS_DIR_ENTRY_DIR;
    if (dir != want_dir) {
        qn_raise_OSError(dir ? QN_EISDIR : QN_ENOTDIR);
    }
    check(fs_unlink(zp));
    return qn_const_none;
}

static qn_obj_t host_remove(qn_obj_t self_in, qn_obj_t path) {
    return remove_kind(path, false);
}
static QN_DEFINE_CONST_FUN_OBJ_2(host_remove_obj, host_remove);

static qn_obj_t host_rmdir(qn_obj_t self_in, qn_obj_t path) {
    return remove_kind(path, true);
}
static QN_DEFINE_CONST_FUN_OBJ_2(host_rmdir_obj, host_rmdir);

static qn_obj_t host_rename(qn_obj_t self_in, qn_obj_t old_in, qn_obj_t new_in) {
    char zold[300], znew[300];
    zpath(old_in, zold, sizeof(zold));
    zpath(new_in, znew, sizeof(znew));
    int rc = fs_rename(zold, znew);
    // An existing target file is replaced by deleting it and renaming again, while an existing
    // directory is refused.
    if (rc == -QN_EEXIST) {
        fs_dirent entry;
        if (stat_path(znew, &entry) && entry.type == FS_DIR_ENTRY_DIR) {
            qn_raise_OSError(QN_EISDIR);
        }
        // The source is looked up before the target is deleted, so that renaming a missing file
        // does not cost the target.
        if (!stat_path(zold, &entry)) {
            qn_raise_OSError(QN_ENOENT);
        }
        check(fs_unlink(znew));
        rc = fs_rename(zold, znew);
    }
    check(rc);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(host_rename_obj, host_rename);

// Only checks that the path is a directory; the volume keeps no current directory of its own. A
// path that names a file gives QN_ENOENT as well.
static qn_obj_t host_chdir(qn_obj_t self_in, qn_obj_t path) {
    char zp[300];
    zpath(path, zp, sizeof(zp));
    fs_dirent entry;
    if (!stat_path(zp, &entry) || entry.type != FS_DIR_ENTRY_DIR) {
        qn_raise_OSError(QN_ENOENT);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(host_chdir_obj, host_chdir);

// A time as the FAT volume would keep it: its date and time fields (2 s
// steps, 1980 to 2107), read back as seconds since 1970.
static uint32_t fat_seconds(int64_t seconds) {
    uint16_t fdate, ftime;
    // Limited to the unsigned 32-bit range before the cast, which would otherwise wrap: -5 becomes
    // 0, and 5000000000 becomes 4294967295.
    qn_vfs_fat_from_seconds(seconds < 0 ? 0 : seconds > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)seconds, &fdate, &ftime);
    return qn_vfs_fat_to_seconds(fdate, ftime);
}

static qn_obj_t host_stat(qn_obj_t self_in, qn_obj_t path) {
    char zp[300];
    zpath(path, zp, sizeof(zp));
    fs_dirent entry;
    check(fs_stat(zp, &entry));
    // The volume's root carries no entry, and so the FAT root's fixed date.
    const char *p = qn_obj_str_get_str(path);
    bool root = p[0] == '\0' || (p[0] == '/' && p[1] == '\0');
    // A FAT date holds the years since 1980 above bit 9, the month above bit 5 and the day below,
    // so this is 1 January 2000 at midnight.
    qn_obj_t seconds = qn_obj_new_int_from_uint(root ? qn_vfs_fat_to_seconds((20 << 9) | (1 << 5) | 1, 0)
                                                      : fat_seconds(entry.mtime));
    // The order is that of os.stat: mode, inode, device, links, user, group, size, then access,
    // modification and change time. The one time known fills all three, and the mode carries the
    // kind of entry without permission bits.
    qn_obj_t items[10] = {
        QN_OBJ_NEW_SMALL_INT(entry.type == FS_DIR_ENTRY_DIR ? 0x4000 : 0x8000),
        QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(0),
        QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(0),
        qn_obj_new_int_from_uint(entry.size), seconds, seconds, seconds,
    };
    return qn_obj_new_tuple(10, items);
}
static QN_DEFINE_CONST_FUN_OBJ_2(host_stat_obj, host_stat);

static qn_obj_t host_statvfs(qn_obj_t self_in, qn_obj_t path) {
    char zp[300];
    zpath(path, zp, sizeof(zp));
    struct fs_statvfs st;
    check(fs_statvfs(zp, &st));
    // The order is that of os.statvfs. The free block count also stands for the blocks available
    // to the program, the file counts and flags are 0, and 255 is the longest name.
    qn_obj_t items[10] = {
        qn_obj_new_int_from_uint(st.f_bsize), qn_obj_new_int_from_uint(st.f_frsize),
        qn_obj_new_int_from_uint(st.f_blocks), qn_obj_new_int_from_uint(st.f_bfree),
        qn_obj_new_int_from_uint(st.f_bfree), QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(0),
        QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(255),
    };
    return qn_obj_new_tuple(10, items);
}
static QN_DEFINE_CONST_FUN_OBJ_2(host_statvfs_obj, host_statvfs);

// As on FAT, the first time becomes the entry's modification time and the
// second is checked and dropped.
static qn_obj_t host_utime(qn_obj_t self_in, qn_obj_t path, qn_obj_t times) {
    if (!qn_obj_is_type(times, &qn_type_tuple)) {
        qn_raise_TypeError(QN_ERROR_TEXT("times must be a tuple of two ints"));
    }
    qn_obj_t *items;
    // Raises unless the tuple has exactly two items.
    qn_obj_get_array_fixed_n(times, 2, &items);
    qn_int_t atime = qn_obj_get_int(items[0]);
    qn_obj_get_int(items[1]);
    char zp[300];
    zpath(path, zp, sizeof(zp));
    fs_dirent entry;
    check(fs_stat(zp, &entry));
    // The time is stored already reduced to what FAT can hold, the same conversion that host_stat
    // applies when reading it back.
    check(fs_utime(zp, fat_seconds(atime)));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(host_utime_obj, host_utime);

// Stands in for both mount and umount, which have nothing to do because Zephyr has mounted the
// folder itself; the range of 1 to 3 arguments covers both calls.
static qn_obj_t host_nothing(size_t n_args, const qn_obj_t *args) {
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(host_nothing_obj, 1, 3, host_nothing);

static qn_obj_t host_readonly_get(qn_obj_t self_in) {
    return qn_const_false;
}
static QN_DEFINE_CONST_FUN_OBJ_1(host_readonly_get_obj, host_readonly_get);
// The two none entries leave the property without a setter and a deleter.
static QN_DEFINE_CONST_PROPERTY(host_readonly_obj, &host_readonly_get_obj, qn_const_none, qn_const_none);

static const qn_map_elem_t host_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_open), &host_open_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ilistdir), &host_ilistdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_mkdir), &host_mkdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rmdir), &host_rmdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_remove), &host_remove_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rename), &host_rename_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_chdir), &host_chdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_stat), &host_stat_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_statvfs), &host_statvfs_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_utime), &host_utime_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_mount), &host_nothing_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_umount), &host_nothing_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readonly), &host_readonly_obj),
};
static QN_DEFINE_CONST_DICT(host_locals_dict, host_locals_table);

// Answers with a status and does not raise: a path too long for the buffer, or any failure of
// fs_stat, counts as not existing. Unlike zpath it adds no slash, so path must begin with one.
static qn_import_stat_t host_import_stat(qn_obj_t self_in, const char *path) {
    char zp[300];
    size_t plen = strlen(path), mlen = sizeof(MOUNT_POINT) - 1;
    if (mlen + plen + 2 > sizeof(zp)) {
        return QN_IMPORT_STAT_NO_EXIST;
    }
    memcpy(zp, MOUNT_POINT, mlen);
    memcpy(zp + mlen, path, plen + 1);
    fs_dirent entry;
    if (fs_stat(zp, &entry) != 0) {
        return QN_IMPORT_STAT_NO_EXIST;
    }
    return entry.type == FS_DIR_ENTRY_DIR ? QN_IMPORT_STAT_DIR : QN_IMPORT_STAT_FILE;
}

static const qn_vfs_proto_t host_proto = {QN_QSTR_protocol_vfs, host_import_stat};

static QN_DEFINE_CONST_OBJ_TYPE(host_volume_type, QN_QSTR_VfsHost, QN_TYPE_FLAG_SPECIAL_ACCESSORS,
    protocol, &host_proto,
    locals_dict, &host_locals_dict);

static const host_volume_t host_volume = {{&host_volume_type}};

// Walks Zephyr's list of mount points, with index keeping the place between calls, and returns
// null when nothing is mounted at "/host". The object is constant and static, so it needs no heap
// and may be handed out repeatedly.
qn_obj_t port_host_folder_volume(void) {
    int index = 0;
    const char *name;
    while (fs_readmount(&index, &name) == 0) {
        if (strcmp(name, MOUNT_POINT) == 0) {
            return (qn_obj_t)&host_volume;
        }
    }
    return QN_OBJ_NULL;
}

// Reports every failure as null: a path that is too long or does not begin with a slash, no
// memory, or a file that cannot be opened. The handle comes from the kernel heap, not the
// interpreter's, and the caller must pass it to port_host_folder_close.
void *port_host_folder_open_read(const char *path) {
    char zp[300];
    size_t plen = strlen(path), mlen = sizeof(MOUNT_POINT) - 1;
    if (mlen + plen + 2 > sizeof(zp) || path[0] != '/') {
        return nullptr;
    }
    memcpy(zp, MOUNT_POINT, mlen);
    memcpy(zp + mlen, path, plen + 1);
    fs_file_t *file = (fs_file_t *)k_malloc(sizeof(fs_file_t));
    if (file == nullptr) {
        return nullptr;
    }
    fs_file_t_init(file);
    if (fs_open(file, zp, FS_O_READ) != 0) {
        k_free(file);
        return nullptr;
    }
    return file;
}

// Gives the number of bytes read, 0 at the end of the file, or a negative error number, which is
// not turned into an exception here.
int port_host_folder_read(void *handle, void *buf, size_t size) {
    return (int)fs_read((fs_file_t *)handle, buf, size);
}

// Frees the handle whether or not fs_close succeeds, so it must not be used afterwards.
void port_host_folder_close(void *handle) {
    fs_close((fs_file_t *)handle);
    k_free(handle);
}
