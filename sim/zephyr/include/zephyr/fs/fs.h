// Stand-in for the part of Zephyr's file-system API the firmware uses.  The
// simulated board can have one volume mounted here: a folder of the host,
// at the mount point "/host", which the board treats as it treats its FAT
// drive (names are matched without regard to case, the characters FAT
// refuses are refused, failures are reported as a FAT volume reports them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#define MAX_FILE_NAME 255

typedef uint8_t fs_mode_t;
#define FS_O_READ 0x01
#define FS_O_WRITE 0x02
#define FS_O_RDWR (FS_O_READ | FS_O_WRITE)
#define FS_O_CREATE 0x10
#define FS_O_APPEND 0x20
#define FS_O_TRUNC 0x40

#define FS_SEEK_SET 0
#define FS_SEEK_CUR 1
#define FS_SEEK_END 2

enum fs_dir_entry_type {
    FS_DIR_ENTRY_FILE = 0,
    FS_DIR_ENTRY_DIR = 1,
};

struct fs_dirent {
    enum fs_dir_entry_type type;
    char name[MAX_FILE_NAME + 1];
    size_t size;
    // The stand-in's host folders keep modification times, in seconds since
    // 1970 (Zephyr's own entries have none).
    int64_t mtime;
};

struct fs_mount_t {
    const char *mnt_point;
};

struct fs_file_t {
    void *filep;
    const struct fs_mount_t *mp;
    fs_mode_t flags;
};

struct fs_dir_t {
    void *dirp;
    const struct fs_mount_t *mp;
};

struct fs_statvfs {
    unsigned long f_bsize;
    unsigned long f_frsize;
    unsigned long f_blocks;
    unsigned long f_bfree;
};

static inline void fs_file_t_init(struct fs_file_t *zfp) {
    zfp->filep = nullptr;
    zfp->mp = nullptr;
    zfp->flags = 0;
}

static inline void fs_dir_t_init(struct fs_dir_t *zdp) {
    zdp->dirp = nullptr;
    zdp->mp = nullptr;
}

// Each returns 0 (or a byte count, or a position) on success and a negative
// error number, as the board's C library numbers errors, on failure.
int fs_stat(const char *path, struct fs_dirent *entry);
int fs_open(struct fs_file_t *zfp, const char *file_name, fs_mode_t flags);
ssize_t fs_read(struct fs_file_t *zfp, void *ptr, size_t size);
ssize_t fs_write(struct fs_file_t *zfp, const void *ptr, size_t size);
int fs_seek(struct fs_file_t *zfp, off_t offset, int whence);
off_t fs_tell(struct fs_file_t *zfp);
int fs_truncate(struct fs_file_t *zfp, off_t length);
int fs_sync(struct fs_file_t *zfp);
int fs_close(struct fs_file_t *zfp);
int fs_opendir(struct fs_dir_t *zdp, const char *path);
// An entry with an empty name ends the directory.
int fs_readdir(struct fs_dir_t *zdp, struct fs_dirent *entry);
int fs_closedir(struct fs_dir_t *zdp);
int fs_mkdir(const char *path);
// Removes a file or an empty directory.
int fs_unlink(const char *path);
int fs_rename(const char *from, const char *to);
int fs_statvfs(const char *path, struct fs_statvfs *stat);
// The stand-in's host folders: sets a file's or directory's modification
// time (seconds since 1970).
int fs_utime(const char *path, int64_t mtime);
// The mount points in turn: index from 0; -2 (ENOENT) past the last.
int fs_readmount(int *index, const char **name);
