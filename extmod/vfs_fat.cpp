// The VfsFat type: a FAT volume on a block device, with the volume methods
// the VFS calls and the file functions its file objects use.
#include <cstring>

#include "extmod/vfs_fat.h"
#include "extmod/vfs_file.h"
#include "py/gc.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

// Mounts a FAT volume on a block device and lets Python list, change and open what is on it. The
// methods take self as the fs_user_mount_t, turn their arguments into C paths and call lib/fat,
// whose failures become OSError. Changes to files, directories and the label first ask whether
// Python may write. An opened file carries a fat_handle_t inside its generic file object, and the
// volume's open_files table lists it until it is closed, so that a sync can reach it. A volume
// without a filesystem can still be constructed, but must be formatted before it is used.
static fs_user_mount_t *get_vfs(qn_obj_t self_in) {
    return (fs_user_mount_t *)self_in;
}

static const char *path_arg(qn_obj_t path) {
    return qn_obj_str_get_str(path);
}

// Raises an OSError for a failed lib/fat call and returns only on FAT_OK, so code after a check
// may rely on the call having worked.
static void check(fat_result_t res) {
    if (res != FAT_OK) {
        qn_vfs_fat_raise(res);
    }
}

// Raises EROFS unless the protection flags let Python write. Callers run it before their first
// call that changes the disk, so a refusal leaves the volume as it was.
static void require_writable(fs_user_mount_t *vfs) {
    if (!filesystem_is_writable_by_python(vfs)) {
        qn_raise_OSError(QN_EROFS);
    }
}

// The open file behind a file object.
struct fat_handle_t {
    // The lib/fat file object is embedded, not pointed to, so it lives exactly as long as the
    // Python file object around it.
    fat_file_t fp;
    fs_user_mount_t *vfs;
    // The cluster map that fp seeks with, or null when there is none. handle_close does not free
    // it; the block is left to the collector.
    uint32_t *cltbl;
};

// With add set, the file goes into the first free slot; otherwise the slot holding it is emptied.
// One search serves both, since only the value looked for differs: 0 for a free slot, the inverted
// address for a listed file. When nothing matches, the table stays as it is.
static void track(fs_user_mount_t *vfs, qn_vfs_file_t *file, bool add) {
    uintptr_t want = add ? 0 : ~(uintptr_t)file;
    for (uintptr_t &slot : vfs->open_files) {
        if (slot == want) {
            slot = add ? ~(uintptr_t)file : 0;
            return;
        }
    }
}

static int handle_read(void *h, void *buf, size_t size, size_t *done) {
    // Starts at 0 so that the caller gets a defined count even when the read fails at once.
    uint32_t br = 0;
    fat_result_t res = f_read(&((fat_handle_t *)h)->fp, buf, (uint32_t)size, &br);
    *done = br;
    return fat_result_to_errno(res);
}

static int handle_write(void *h, const void *buf, size_t size, size_t *done) {
    uint32_t bw = 0;
    fat_result_t res = f_write(&((fat_handle_t *)h)->fp, buf, (uint32_t)size, &bw);
    *done = bw;
    return fat_result_to_errno(res);
}

// Turns the offset and whence into an absolute target and writes the resulting position back
// through pos. In a file of 100 bytes, whence 2 with -10 gives target 90, while -150 gives -50 and
// is refused with EINVAL before the file moves.
static int handle_seek(void *h, int64_t *pos, int whence) {
    fat_file_t *fp = &((fat_handle_t *)h)->fp;
    int64_t base = whence == 1 ? (int64_t)f_tell(fp) : whence == 2 ? (int64_t)f_size(fp) : 0;
    int64_t target = base + *pos;
    if (target < 0) {
        return QN_EINVAL;
    }
    // The position is read back from the file rather than copied from target, so the caller learns
    // where the file really stands, also when the seek failed.
    fat_result_t res = f_lseek(fp, target);
    *pos = (int64_t)f_tell(fp);
    return fat_result_to_errno(res);
}

static int handle_sync(void *h) {
    return fat_result_to_errno(f_sync(&((fat_handle_t *)h)->fp));
}

// Closes the lib/fat file and takes it off the volume's list. The slot is emptied even when
// f_close fails: the file object counts as closed by then, and a later sync must not follow the
// entry.
static int handle_close(void *h) {
    fat_handle_t *handle = (fat_handle_t *)h;
    fat_result_t res = f_close(&handle->fp);
    // The list holds file objects, not handles. The handle is stored inside the qn_vfs_file_t, so
    // subtracting the member's offset from its address gives back the object that vfs_open
    // registered.
    track(handle->vfs, (qn_vfs_file_t *)((uint8_t *)h - offsetof(qn_vfs_file_t, handle)), false);
    return fat_result_to_errno(res);
}

static const qn_vfs_file_ops_t fat_file_ops = {handle_read, handle_write, handle_seek, handle_sync, handle_close};

// Fast seek: a cluster map for files opened only for reading, when the heap
// can spare it; the file works without one.
static void build_linkmap(fat_handle_t *handle) {
    // The first call only measures. With a table of two words, lib/fat either finishes or answers
    // FAT_NOT_ENOUGH_CORE and leaves the number of words it needs in probe[0].
    uint32_t probe[2] = {2, 0};
    handle->fp.cltbl = probe;
    fat_result_t res = f_lseek(&handle->fp, FAT_CREATE_LINKMAP);
    // The probe lives on this stack frame, so the file must let go of it before any return.
    handle->fp.cltbl = nullptr;
    if (res != FAT_NOT_ENOUGH_CORE && res != FAT_OK) {
        return;
    }
    // A map that fits in the two probe words is not worth keeping, and the file goes on without
    // one.
    if (res == FAT_OK) {
        return;
    }
    uint32_t words = probe[0];
    // The size is rounded up to a multiple of 8 bytes: 5 words are 20 bytes, and (20 + 7) / 8 * 8
    // gives 24. This allocation returns null instead of raising, so a full heap costs only the
    // fast seek and not the open.
    uint32_t *tbl = (uint32_t *)m_malloc_maybe(((words * 4 + 7) / 8) * 8);
    if (tbl == nullptr) {
        return;
    }
    // The first word tells lib/fat how large the table is, and must be set before the second call
    // fills it.
    tbl[0] = words;
    handle->fp.cltbl = tbl;
    if (f_lseek(&handle->fp, FAT_CREATE_LINKMAP) != FAT_OK) {
        // The file drops the pointer before the block is freed; the other order would leave fp
        // with a dangling map.
        handle->fp.cltbl = nullptr;
        m_free(tbl);
        return;
    }
    handle->cltbl = tbl;
    // Leaves the file at its start, where a file just opened for reading is expected to be.
    f_lseek(&handle->fp, 0);
}

// Opens a file in four steps: check the mode, allocate the file object, let lib/fat open into its
// handle, then mark and register it. The order matters because any of the earlier steps can raise,
// and an object left behind by them must look closed to its finaliser.
static qn_obj_t vfs_open(qn_obj_t self_in, qn_obj_t path, qn_obj_t mode_in) {
    fs_user_mount_t *vfs = get_vfs(self_in);
    unsigned mode = qn_vfs_parse_mode(mode_in);
    // The test comes before f_open, because the create and truncate modes change the disk as soon
    // as the file is opened.
    if ((mode & QN_VFS_MODE_WRITE) && !filesystem_is_writable_by_python(vfs)) {
        qn_raise_OSError(QN_EROFS);
    }
    uint8_t fat_mode = 0;
    if (mode & QN_VFS_MODE_READ) {
        fat_mode |= FAT_READ;
    }
    if (mode & QN_VFS_MODE_WRITE) {
        fat_mode |= FAT_WRITE;
    }
    // The parser accepts just one of r, w, x and a, so at most one of these bits is set. Plain r
    // and r+ set none of them and add no creation flag. As an example, w+ gives FAT_READ,
    // FAT_WRITE and FAT_CREATE_ALWAYS.
    if (mode & QN_VFS_MODE_TRUNCATE) {
        fat_mode |= FAT_CREATE_ALWAYS;
    } else if (mode & QN_VFS_MODE_EXCLUSIVE) {
        fat_mode |= FAT_CREATE_NEW;
    } else if (mode & QN_VFS_MODE_APPEND) {
        fat_mode |= FAT_OPEN_APPEND;
    }
    // The object holds a reference to the volume, which keeps the volume from being collected
    // while the file can still be reached.
    qn_vfs_file_t *file = qn_vfs_file_new(mode, &fat_file_ops, self_in, sizeof(fat_handle_t));
    fat_handle_t *handle = (fat_handle_t *)file->handle;
    handle->vfs = vfs;
    fat_result_t res = f_open(&vfs->fatfs, &handle->fp, path_arg(path), fat_mode);
    if (res != FAT_OK) {
        // This error carries the path as well as the errno. The file object is dropped with open
        // still false, so its finaliser will not close a file that was never opened.
        qn_raise_OSError_errno_str(fat_result_to_errno(res), path);
    }
    file->open = true;
    track(vfs, file, true);
    // Files that can be written get no map, because it describes the clusters as they were when it
    // was built and a growing file would outrun it.
    if ((mode & (QN_VFS_MODE_READ | QN_VFS_MODE_WRITE)) == QN_VFS_MODE_READ) {
        build_linkmap(handle);
    }
    return (qn_obj_t)file;
}
static QN_DEFINE_CONST_FUN_OBJ_3(vfs_open_obj, vfs_open);

// The directory iterator of ilistdir; its finaliser closes the directory.
struct ilistdir_t {
    qn_obj_base_t base;
    // Not read by the iterator itself; the reference keeps the volume alive while dir still points
    // into it.
    qn_obj_t volume;
    // Whether names are returned as str; a listing asked for with a bytes path returns bytes.
    bool is_str;
    // True only between a successful f_opendir and the matching f_closedir, so the directory is
    // closed once, whether by the end of the listing, an error or the finaliser.
    bool open;
    fat_dir_t dir;
};

// Returns the next entry as a tuple of name, type, 0 and size, or QN_OBJ_NULL at the end. Once the
// directory is closed, further calls keep returning QN_OBJ_NULL without touching lib/fat.
static qn_obj_t ilistdir_next(qn_obj_t self_in) {
    ilistdir_t *self = (ilistdir_t *)self_in;
    while (self->open) {
        fat_info_t info;
        fat_result_t res = f_readdir(&self->dir, &info);
        // An empty name marks the end of the directory. The end and a failure share the clean-up,
        // and check then raises for the failure alone. The directory is marked closed before the
        // raise, so the finaliser does not close it again.
        if (res != FAT_OK || info.fname[0] == '\0') {
            self->open = false;
            f_closedir(&self->dir);
            check(res);
            break;
        }
        // Skips the entries for the directory itself and its parent. Names that merely begin with
        // a dot are kept: .x fails on its second character and ..x on its third.
        if (info.fname[0] == '.' && (info.fname[1] == '\0' || (info.fname[1] == '.' && info.fname[2] == '\0'))) {
            continue;
        }
        size_t len = strlen(info.fname);
        qn_obj_t items[4];
        items[0] = self->is_str ? qn_obj_new_str(info.fname, len) : qn_obj_new_bytes((const uint8_t *)info.fname, len);
        // 0x4000 marks a directory and 0x8000 a file, the same values vfs_stat puts in its first
        // item.
        items[1] = QN_OBJ_NEW_SMALL_INT((info.fattrib & FAT_ATTR_DIRECTORY) ? 0x4000 : 0x8000);
        items[2] = QN_OBJ_NEW_SMALL_INT(0);
        items[3] = qn_obj_new_int_from_ull(info.fsize);
        return qn_obj_new_tuple(4, items);
    }
    return QN_OBJ_NULL;
}

// Run as __del__; it does nothing when the listing was read to its end, since open is already
// false.
static qn_obj_t ilistdir_del(qn_obj_t self_in) {
    ilistdir_t *self = (ilistdir_t *)self_in;
    if (self->open) {
        self->open = false;
        f_closedir(&self->dir);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(ilistdir_del_obj, ilistdir_del);

static qn_obj_t ilistdir_getiter(qn_obj_t self_in, qn_obj_iter_buf_t *iter_buf) {
    return self_in;
}
static const qn_getiter_iternext_custom_t ilistdir_iter = {ilistdir_getiter, ilistdir_next};

static const qn_map_elem_t ilistdir_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___del__), &ilistdir_del_obj),
};
static QN_DEFINE_CONST_DICT(ilistdir_locals_dict, ilistdir_locals_table);

static QN_DEFINE_CONST_OBJ_TYPE(ilistdir_type, QN_QSTR_iterator, QN_TYPE_FLAG_ITER_IS_STREAM,
    iter_pair, &ilistdir_iter,
    locals_dict, &ilistdir_locals_dict);

// Makes the iterator but reads no entry yet; entries come from ilistdir_next one at a time. A path
// that cannot be opened raises here, not at the first step of the loop.
static qn_obj_t vfs_ilistdir(size_t n_args, const qn_obj_t *args) {
    fs_user_mount_t *vfs = get_vfs(args[0]);
    bool is_str = true;
    const char *path = "";
    if (n_args > 1) {
        is_str = !qn_obj_is_type(args[1], &qn_type_bytes);
        path = qn_obj_str_get_str(args[1]);
    }
    ilistdir_t *iter = (ilistdir_t *)qn_obj_malloc_helper(sizeof(ilistdir_t), &ilistdir_type, true);
    iter->volume = args[0];
    iter->is_str = is_str;
    // Must be false before f_opendir, because check can raise and leave an object whose finaliser
    // would otherwise close a directory that never opened.
    iter->open = false;
    check(f_opendir(&vfs->fatfs, &iter->dir, path));
    iter->open = true;
    return (qn_obj_t)iter;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vfs_ilistdir_obj, 1, 2, vfs_ilistdir);

// The attributes of an entry; false when it does not exist.
static fat_result_t stat_entry(fs_user_mount_t *vfs, const char *path, fat_info_t *info) {
    // The result is lib/fat's code; info may be used only when it is FAT_OK.
    return f_stat(&vfs->fatfs, path, info);
}

// False for a file, for a missing path and for a failed lookup alike, so a false answer does not
// prove that something else is there.
static bool is_dir(fs_user_mount_t *vfs, const char *path) {
    fat_info_t info;
    return stat_entry(vfs, path, &info) == FAT_OK && (info.fattrib & FAT_ATTR_DIRECTORY);
}

static qn_obj_t vfs_mkdir(qn_obj_t self_in, qn_obj_t path) {
    fs_user_mount_t *vfs = get_vfs(self_in);
    require_writable(vfs);
    check(f_mkdir(&vfs->fatfs, path_arg(path)));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(vfs_mkdir_obj, vfs_mkdir);

// remove refuses directories and rmdir files, as os does elsewhere.
static qn_obj_t remove_kind(qn_obj_t self_in, qn_obj_t path, bool want_dir) {
    // The shared body of remove and rmdir. f_unlink takes both files and directories, so the kind
    // has to be looked up and compared first; otherwise remove could delete a directory.
    fs_user_mount_t *vfs = get_vfs(self_in);
    require_writable(vfs);
    const char *p = path_arg(path);
    fat_info_t info;
    check(stat_entry(vfs, p, &info));
    bool dir = (info.fattrib & FAT_ATTR_DIRECTORY) != 0;
    if (dir != want_dir) {
        // The error names what was found: remove on a directory gives EISDIR, and rmdir on a file
        // gives ENOTDIR.
        qn_raise_OSError(dir ? QN_EISDIR : QN_ENOTDIR);
    }
    check(f_unlink(&vfs->fatfs, p));
    return qn_const_none;
}

static qn_obj_t vfs_remove(qn_obj_t self_in, qn_obj_t path) {
    return remove_kind(self_in, path, false);
}
static QN_DEFINE_CONST_FUN_OBJ_2(vfs_remove_obj, vfs_remove);

static qn_obj_t vfs_rmdir(qn_obj_t self_in, qn_obj_t path) {
    return remove_kind(self_in, path, true);
}
static QN_DEFINE_CONST_FUN_OBJ_2(vfs_rmdir_obj, vfs_rmdir);

// Renames, and replaces an existing file at the new path. lib/fat will not overwrite, so FAT_EXIST
// leads to a second attempt after the target has been unlinked. An existing directory is never
// replaced; it gives EISDIR.
static qn_obj_t vfs_rename(qn_obj_t self_in, qn_obj_t old_in, qn_obj_t new_in) {
    fs_user_mount_t *vfs = get_vfs(self_in);
    require_writable(vfs);
    const char *old_path = path_arg(old_in), *new_path = path_arg(new_in);
    fat_result_t res = f_rename(&vfs->fatfs, old_path, new_path);
    if (res == FAT_EXIST) {
        if (is_dir(vfs, new_path)) {
            qn_raise_OSError(QN_EISDIR);
        }
        // The source must exist before the target is given up for it.
        fat_info_t info;
        check(stat_entry(vfs, old_path, &info));
        check(f_unlink(&vfs->fatfs, new_path));
        res = f_rename(&vfs->fatfs, old_path, new_path);
    }
    // Covers both attempts: the first result when it was anything but FAT_EXIST, otherwise the
    // result of the retry.
    check(res);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(vfs_rename_obj, vfs_rename);

static qn_obj_t vfs_chdir(qn_obj_t self_in, qn_obj_t path) {
    check(f_chdir(&get_vfs(self_in)->fatfs, path_arg(path)));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(vfs_chdir_obj, vfs_chdir);

static qn_obj_t vfs_getcwd(qn_obj_t self_in) {
    char buf[FAT_MAX_CWD + 2];
    check(f_getcwd(&get_vfs(self_in)->fatfs, buf, sizeof(buf)));
    return qn_obj_new_str(buf, strlen(buf));
}
static QN_DEFINE_CONST_FUN_OBJ_1(vfs_getcwd_obj, vfs_getcwd);

static qn_obj_t vfs_stat(qn_obj_t self_in, qn_obj_t path) {
    fs_user_mount_t *vfs = get_vfs(self_in);
    const char *p = path_arg(path);
    fat_info_t info;
    // The root has no directory entry that f_stat could look up, so its attributes are made up
    // here.
    if (p[0] == '\0' || (p[0] == '/' && p[1] == '\0')) {
        info.fsize = 0;
        // The packed date is year minus 1980, month and day: 20, 1, 1 is 2000-01-01. With time 0
        // the root reports 946684800 seconds.
        info.fdate = (20 << 9) | (1 << 5) | 1;
        info.ftime = 0;
        info.fattrib = FAT_ATTR_DIRECTORY;
    } else {
        fat_result_t res = stat_entry(vfs, p, &info);
        if (res != FAT_OK) {
            // While the heap is locked, a failed lookup returns None instead of raising, so a
            // caller in that state has to accept both results.
            if (gc_is_locked()) {
                return qn_const_none;
            }
            qn_vfs_fat_raise(res);
        }
    }
    qn_obj_t seconds = qn_obj_new_int_from_uint(qn_vfs_fat_to_seconds(info.fdate, info.ftime));
    // The items follow the order of os.stat: type, five fields that are 0 here, size, then access,
    // modification and change time. One FAT timestamp serves for all three times.
    qn_obj_t items[10] = {
        QN_OBJ_NEW_SMALL_INT((info.fattrib & FAT_ATTR_DIRECTORY) ? 0x4000 : 0x8000),
        QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(0),
        QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(0),
        qn_obj_new_int_from_ull(info.fsize), seconds, seconds, seconds,
    };
    return qn_obj_new_tuple(10, items);
}
static QN_DEFINE_CONST_FUN_OBJ_2(vfs_stat_obj, vfs_stat);

// Reports sizes in clusters, the unit in which FAT hands out space. The path is not looked at, as
// the figures hold for the whole volume.
static qn_obj_t vfs_statvfs(qn_obj_t self_in, qn_obj_t path) {
    fs_user_mount_t *vfs = get_vfs(self_in);
    uint32_t nfree;
    check(f_getfree(&vfs->fatfs, &nfree));
    // Bytes in a cluster: 8 sectors of 512 bytes give 4096, which is reported as both block size
    // and fragment size.
    uint32_t csize = vfs->fatfs.csize * vfs->fatfs.ssize;
    // The first two entries of a FAT are reserved and stand for no cluster, hence n_fatent - 2.
    // The free count appears twice, for all users and for unprivileged ones, since FAT makes no
    // difference between them. The last item is the longest name.
    qn_obj_t items[10] = {
        qn_obj_new_int_from_uint(csize), qn_obj_new_int_from_uint(csize),
        qn_obj_new_int_from_uint(vfs->fatfs.n_fatent - 2), qn_obj_new_int_from_uint(nfree),
        qn_obj_new_int_from_uint(nfree), QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(0),
        QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(0), QN_OBJ_NEW_SMALL_INT(255),
    };
    return qn_obj_new_tuple(10, items);
}
static QN_DEFINE_CONST_FUN_OBJ_2(vfs_statvfs_obj, vfs_statvfs);

// Sets an entry's timestamp from the first of the two numbers; the second is only checked to be an
// integer. The arguments are checked before the write permission, so a bad tuple is reported even
// on a read-only volume.
static qn_obj_t vfs_utime(qn_obj_t self_in, qn_obj_t path, qn_obj_t times) {
    fs_user_mount_t *vfs = get_vfs(self_in);
    if (!qn_obj_is_type(times, &qn_type_tuple)) {
        qn_raise_TypeError(QN_ERROR_TEXT("times must be a tuple of two ints"));
    }
    qn_obj_t *items;
    qn_obj_get_array_fixed_n(times, 2, &items);
    qn_int_t atime = qn_obj_get_int(items[0]);
    qn_obj_get_int(items[1]);
    require_writable(vfs);
    fat_info_t info;
    // A negative time becomes 0, and the conversion then raises anything before 1980 to
    // 1980-01-01, the earliest date FAT can hold.
    qn_vfs_fat_from_seconds(atime < 0 ? 0 : (uint32_t)atime, &info.fdate, &info.ftime);
    check(f_utime(&vfs->fatfs, path_arg(path), &info));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(vfs_utime_obj, vfs_utime);

static void format(fs_user_mount_t *vfs) {
    // Asks for plain FAT first. Only FAT_MKFS_ABORTED leads to the second attempt, with FAT32; any
    // other failure is raised from the first.
    fat_mkfs_parm_t opt = {FAT_FORMAT_FAT | FAT_FORMAT_SFD, 0, 0, 0, 0};
    fat_result_t res = f_mkfs(&vfs->fatfs, &opt, nullptr, 0);
    if (res == FAT_MKFS_ABORTED) {
        opt.fmt = FAT_FORMAT_FAT32 | FAT_FORMAT_SFD;
        res = f_mkfs(&vfs->fatfs, &opt, nullptr, 0);
    }
    check(res);
}

// Sets who may write, then formats the volume if it has no filesystem and mkfs allows it. On a
// volume that already has one, mkfs has no effect, so mounting never erases it.
static qn_obj_t vfs_mount(qn_obj_t self_in, qn_obj_t readonly, qn_obj_t mkfs) {
    fs_user_mount_t *vfs = get_vfs(self_in);
    if (qn_obj_is_true(readonly)) {
        // Read-only for Python is expressed as writable for USB. It takes Python's access away
        // only when the volume is also flagged BLOCKDEV_CONCURRENT_PROTECTED; see
        // filesystem_is_writable_by_python.
        vfs->blockdev.flags |= BLOCKDEV_USB_WRITABLE;
    } else {
        vfs->blockdev.flags &= ~BLOCKDEV_USB_WRITABLE;
    }
    if (vfs->blockdev.flags & BLOCKDEV_NO_FILESYSTEM) {
        if (!qn_obj_is_true(mkfs)) {
            qn_raise_OSError(QN_ENODEV);
        }
        format(vfs);
        // Formatting writes the disk, and the mount then loads the new filesystem into fatfs. The
        // flag is cleared last, so a failure in either step leaves the volume marked as having
        // none.
        check(f_mount(&vfs->fatfs));
        vfs->blockdev.flags &= ~BLOCKDEV_NO_FILESYSTEM;
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(vfs_mount_obj, vfs_mount);

static qn_obj_t vfs_umount(qn_obj_t self_in) {
    // The result is dropped: unmounting goes on even when the sync fails. Code that needs to know
    // calls sync first.
    qn_vfs_fat_sync(get_vfs(self_in));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(vfs_umount_obj, vfs_umount);

static qn_obj_t vfs_sync_method(qn_obj_t self_in) {
    int err = qn_vfs_fat_sync(get_vfs(self_in));
    if (err != 0) {
        qn_raise_OSError(err);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(vfs_sync_obj, vfs_sync_method);

static qn_obj_t vfs_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args);

// A static method that formats a device without mounting it for the caller. It builds a temporary
// volume, which works on a blank device because vfs_make_new accepts FAT_NO_FILESYSTEM, and lets
// it go afterwards.
static qn_obj_t vfs_mkfs(qn_obj_t bdev) {
    qn_obj_t vfs_in = vfs_make_new(&qn_fat_vfs_type, 1, 0, &bdev);
    format(get_vfs(vfs_in));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(vfs_mkfs_fun_obj, vfs_mkfs);
static const qn_obj_static_class_method_t vfs_mkfs_obj = {{&qn_type_staticmethod}, (qn_obj_t)&vfs_mkfs_fun_obj};

static qn_obj_t vfs_readonly_get(qn_obj_t self_in) {
    return qn_obj_new_bool(!filesystem_is_writable_by_python(get_vfs(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(vfs_readonly_get_obj, vfs_readonly_get);
// The setter and deleter are None, so Python can read this property but not assign it; vfs_mount
// is what changes the state.
static QN_DEFINE_CONST_PROPERTY(vfs_readonly_obj, &vfs_readonly_get_obj, qn_const_none, qn_const_none);

static qn_obj_t vfs_label_get(qn_obj_t self_in) {
    char label[FAT_LABEL_BUF];
    check(f_getlabel(&get_vfs(self_in)->fatfs, label, nullptr));
    return qn_obj_new_str(label, strlen(label));
}
static QN_DEFINE_CONST_FUN_OBJ_1(vfs_label_get_obj, vfs_label_get);

static qn_obj_t vfs_label_set(qn_obj_t self_in, qn_obj_t label) {
    fs_user_mount_t *vfs = get_vfs(self_in);
    // Refuses with EROFS by the protection flags. The later FAT_WRITE_PROTECTED case is separate:
    // there lib/fat itself reports the protection, and the error carries a message instead.
    require_writable(vfs);
    fat_result_t res = f_setlabel(&vfs->fatfs, qn_obj_str_get_str(label));
    if (res == FAT_WRITE_PROTECTED) {
        qn_raise_OSError_msg(QN_ERROR_TEXT("Read-only filesystem"));
    }
    check(res);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(vfs_label_set_obj, vfs_label_set);
static QN_DEFINE_CONST_PROPERTY(vfs_label_obj, &vfs_label_get_obj, &vfs_label_set_obj, qn_const_none);

static const qn_map_elem_t vfs_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_mkfs), &vfs_mkfs_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_open), &vfs_open_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ilistdir), &vfs_ilistdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_mkdir), &vfs_mkdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rmdir), &vfs_rmdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_chdir), &vfs_chdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_getcwd), &vfs_getcwd_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_remove), &vfs_remove_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rename), &vfs_rename_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_stat), &vfs_stat_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_statvfs), &vfs_statvfs_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_utime), &vfs_utime_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_sync), &vfs_sync_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_mount), &vfs_mount_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_umount), &vfs_umount_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readonly), &vfs_readonly_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_label), &vfs_label_obj),
};
static QN_DEFINE_CONST_DICT(vfs_locals_dict, vfs_locals_table);

// Tells the import system whether a path is a file, a directory or absent. Every failure, even a
// disk error, counts as absent, so nothing is raised from here.
static qn_import_stat_t vfs_import_stat(qn_obj_t self_in, const char *path) {
    fat_info_t info;
    if (stat_entry(get_vfs(self_in), path, &info) != FAT_OK) {
        return QN_IMPORT_STAT_NO_EXIST;
    }
    return (info.fattrib & FAT_ATTR_DIRECTORY) ? QN_IMPORT_STAT_DIR : QN_IMPORT_STAT_FILE;
}

static const qn_vfs_proto_t vfs_fat_proto = {QN_QSTR_protocol_vfs, vfs_import_stat};

// Builds a volume from one block-device argument and tries to mount it. The device must be set up
// before fat_fs_init and f_mount, as mounting already reads through it.
static qn_obj_t vfs_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    qn_arg_check_num(n_args, n_kw, 1, 1, false);
    fs_user_mount_t *vfs = (fs_user_mount_t *)qn_obj_malloc_helper(sizeof(fs_user_mount_t), type, false);
    memset(&vfs->blockdev, 0, sizeof(vfs->blockdev));
    // A slot of 0 means free, so the table must be cleared before track or a sync walks it.
    memset(vfs->open_files, 0, sizeof(vfs->open_files));
    vfs->lock_count = 0;
    vfs->blockdev.block_size = 512;
    qn_vfs_blockdev_init(&vfs->blockdev, args[0]);
    fat_fs_init(&vfs->fatfs, &qn_vfs_fat_disk, vfs, 0);
    fat_result_t res = f_mount(&vfs->fatfs);
    // A missing filesystem is recorded, not raised, so that mount or mkfs can format the device
    // later. Other failures are raised and no volume is returned.
    if (res == FAT_NO_FILESYSTEM) {
        vfs->blockdev.flags |= BLOCKDEV_NO_FILESYSTEM;
    } else {
        check(res);
    }
    return (qn_obj_t)vfs;
}

QN_DEFINE_CONST_OBJ_TYPE(qn_fat_vfs_type, QN_QSTR_VfsFat, QN_TYPE_FLAG_SPECIAL_ACCESSORS,
    make_new, vfs_make_new,
    protocol, &vfs_fat_proto,
    locals_dict, &vfs_locals_dict);

void qn_vfs_fat_init_native(fs_user_mount_t *vfs, const fat_disk_t *disk, uint8_t part) {
    // Within blockdev only the block size is set, and no f_mount is done, unlike in vfs_make_new.
    // The device's flags and the mounting are left to the caller.
    vfs->base.type = &qn_fat_vfs_type;
    vfs->blockdev.block_size = 512;
    vfs->lock_count = 0;
    memset(vfs->open_files, 0, sizeof(vfs->open_files));
    fat_fs_init(&vfs->fatfs, disk, vfs, part);
}

// Syncs each listed file, then the device. The first error is the one returned, but it does not
// stop the loop, so one bad file does not keep the others from being written.
int qn_vfs_fat_sync(fs_user_mount_t *vfs) {
    int err = 0;
    for (uintptr_t slot : vfs->open_files) {
        if (slot != 0) {
            // Inverting the slot again gives the file's address. It is valid because handle_close
            // empties the slot, also when the finaliser does the closing.
            qn_vfs_file_t *file = (qn_vfs_file_t *)~slot;
            fat_result_t res = f_sync(&((fat_handle_t *)file->handle)->fp);
            if (err == 0) {
                err = fat_result_to_errno(res);
            }
        }
    }
    qn_int_t answer;
    // A native device that gives no answer has failed to sync, which becomes EIO unless a file
    // reported an error earlier. From a Python device, no answer is accepted.
    if (!qn_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_SYNC, 0, &answer) &&
        (vfs->blockdev.flags & BLOCKDEV_NATIVE) && err == 0) {
        err = QN_EIO;
    }
    return err;
}
