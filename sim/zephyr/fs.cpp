/*
 * Serves the firmware's file calls from host files, for reading only. Paths lose their leading
 * slashes before the lookup, and host failures come back as fixed negative numbers. An open file
 * is just its descriptor, kept in filep, so fs_read and fs_close work only after fs_open has
 * succeeded.
 */
#include <zephyr/fs/fs.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Failures are reported with the board's error numbers, not the host's.
static int board_errno(int host_errno) {
    switch (host_errno) {
        case EPERM: return -1;
        case ENOENT: return -2;
        case EBADF: return -9;
        case EACCES: return -13;
        case ENOTDIR: return -20;
        case EISDIR: return -21;
        case EINVAL: return -22;
        case EMFILE: return -24;
        case ENAMETOOLONG: return -91;
        case ENOTSUP: return -95;
        default: return -5;
    }
}

// The drive's root is the host's current directory.
static const char *host_path(const char *path) {
    while (*path == '/') {
        ++path;
    }
    // A path of slashes alone, such as "/", leaves nothing and so means the current directory
    // itself.
    return *path == '\0' ? "." : path;
}

int fs_stat(const char *path, struct fs_dirent *entry) {
    struct stat st;
    if (stat(host_path(path), &st) != 0) {
        return board_errno(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        entry->type = FS_DIR_ENTRY_DIR;
    } else if (S_ISREG(st.st_mode)) {
        entry->type = FS_DIR_ENTRY_FILE;
    } else {
        // Devices, pipes and sockets have no entry type here, so they are reported as missing
        // (-2).
        return board_errno(ENOENT);
    }
    const char *name = strrchr(path, '/');
    name = name == nullptr ? path : name + 1;
    strncpy(entry->name, name, MAX_FILE_NAME);
    entry->name[MAX_FILE_NAME] = '\0';
    entry->size = S_ISREG(st.st_mode) ? (size_t)st.st_size : 0;
    return 0;
}

int fs_open(struct fs_file_t *zfp, const char *file_name, fs_mode_t flags) {
    if (flags != FS_O_READ) {
        return board_errno(ENOTSUP);
    }
    const char *path = host_path(file_name);
    struct stat st;
    // The host would let a directory be opened read-only, so it is refused here with -21.
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        return board_errno(EISDIR);
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return board_errno(errno);
    }
    // Stored plus one, so descriptor 0 becomes 1 and null is left to mean not open.
    zfp->filep = (void *)(intptr_t)(fd + 1);
    zfp->flags = flags;
    return 0;
}

ssize_t fs_read(struct fs_file_t *zfp, void *ptr, size_t size) {
    if (zfp->filep == nullptr) {
        return board_errno(EBADF);
    }
    for (;;) {
        ssize_t n = read((int)(intptr_t)zfp->filep - 1, ptr, size);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            return board_errno(errno);
        }
    }
}

int fs_close(struct fs_file_t *zfp) {
    if (zfp->filep == nullptr) {
        return board_errno(EBADF);
    }
    int fd = (int)(intptr_t)zfp->filep - 1;
    // Cleared before the close, so a second fs_close gets -9 instead of closing a descriptor
    // reused since.
    zfp->filep = nullptr;
    return close(fd) == 0 ? 0 : board_errno(errno);
}
