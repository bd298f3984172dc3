// The virtual file system: mounted volumes joined into one path space rooted
// at "/", the current directory, and the operations of open() and os on it.
//
// A volume is any object answering the volume methods (open, ilistdir,
// mkdir, rmdir, remove, rename, chdir, stat, statvfs, utime, mount, umount);
// the VFS calls them by name.  A native volume type may also carry the
// protocol below, so that imports test paths without calling Python.
#pragma once

#include "py/obj.h"
#include "py/qnhal.h"

struct qn_vfs_mount_t {
    const char *str;              // "/" or "/name"
    size_t len;                   // 1 for the root mount
    qn_obj_t obj;                 // the volume
    qn_vfs_mount_t *next;
};

// The native face of a volume type, reached through its protocol slot.
struct qn_vfs_proto_t {
    uint16_t name;                // QN_QSTR_protocol_vfs
    qn_import_stat_t (*import_stat)(qn_obj_t self, const char *path);
};

// Lookup results besides a mount entry: the bare root, and no mount at all.
#define QN_VFS_ROOT ((qn_vfs_mount_t *)0)
#define QN_VFS_NONE ((qn_vfs_mount_t *)1)

// Longest absolute path the VFS builds.
#define QN_VFS_MAX_PATH (256)

// Forgets every mount and the current directory, and installs root (may be
// null) as the whole mount table and the current mount; for a fresh
// interpreter.
void qn_vfs_reset(qn_vfs_mount_t *root);

// The mount holding an absolute path (normalised first) and the path within
// it.  path_out is a heap block of its own (so that the collector keeps it
// while it is held) or a static "/".
qn_vfs_mount_t *qn_vfs_lookup_path(const char *path, const char **path_out);
// Same, but trailing slashes of the path within are dropped.
qn_vfs_mount_t *qn_vfs_lookup_dir(const char *path, const char **path_out);
// The mount entry whose path is exactly this absolute path, or null.
qn_vfs_mount_t *qn_vfs_find_mount(const char *path);
// Adds an entry at the head of the mount table; removes one.
void qn_vfs_add_mount(qn_vfs_mount_t *mount);
void qn_vfs_remove_mount(qn_vfs_mount_t *mount);
qn_vfs_mount_t *qn_vfs_mount_table(void);

// Calls a volume method; raises EPERM for the root, ENODEV without mount.
qn_obj_t qn_vfs_proxy_call(qn_vfs_mount_t *mount, qstr method, size_t n_args, const qn_obj_t *args);

// A normalised absolute path on the heap: relative paths are joined to the
// current directory; ".", empty components and ".." are resolved (".." at
// the root stays there).  Raises RuntimeError when it would be too long.
char *qn_vfs_abspath(const char *path);

// The built-in open(file, mode='r', buffering=-1, encoding=None).
qn_obj_t qn_vfs_open(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args);

// The operations of os, on path strings.
void qn_vfs_chdir(qn_obj_t path);
qn_obj_t qn_vfs_getcwd(void);
qn_obj_t qn_vfs_listdir(qn_obj_t path);   // QN_OBJ_NULL: the current directory
qn_obj_t qn_vfs_ilistdir(qn_obj_t path);
void qn_vfs_mkdir(qn_obj_t path);
void qn_vfs_remove(qn_obj_t path);
void qn_vfs_rmdir(qn_obj_t path);
void qn_vfs_rename(qn_obj_t old_path, qn_obj_t new_path);
qn_obj_t qn_vfs_stat(qn_obj_t path);
qn_obj_t qn_vfs_statvfs(qn_obj_t path);
void qn_vfs_utime(qn_obj_t path, qn_obj_t times);
// Asks every mounted volume to write out what it holds; the first error
// raises after all were asked.
void qn_vfs_sync(void);

// Background work the listing runs between entries (set by the supervisor).
extern void (*qn_vfs_background_hook)(void);
