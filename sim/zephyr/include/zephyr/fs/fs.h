// Stand-in for the part of Zephyr's file-system API the firmware uses.  The
// simulated board's drive is the host's current directory: a path is taken
// relative to it, with any leading slashes dropped, so "/lib/x.py" and
// "lib/x.py" name the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#define MAX_FILE_NAME 255

typedef uint8_t fs_mode_t;
#define FS_O_READ 0x01

enum fs_dir_entry_type {
    FS_DIR_ENTRY_FILE = 0,
    FS_DIR_ENTRY_DIR = 1,
};

struct fs_dirent {
    enum fs_dir_entry_type type;
    char name[MAX_FILE_NAME + 1];
    size_t size;
};

struct fs_mount_t;

struct fs_file_t {
    void *filep;
    const struct fs_mount_t *mp;
    fs_mode_t flags;
};

static inline void fs_file_t_init(struct fs_file_t *zfp) {
    zfp->filep = nullptr;
    zfp->mp = nullptr;
    zfp->flags = 0;
}

// Each returns 0 (or a byte count) on success and a negative error number,
// as the board's C library numbers errors, on failure; -2 (ENOENT) when the
// path names nothing.
int fs_stat(const char *path, struct fs_dirent *entry);
// Only FS_O_READ is supported.
int fs_open(struct fs_file_t *zfp, const char *file_name, fs_mode_t flags);
ssize_t fs_read(struct fs_file_t *zfp, void *ptr, size_t size);
int fs_close(struct fs_file_t *zfp);
