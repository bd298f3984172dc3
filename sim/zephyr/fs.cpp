// Zephyr's file-system API over a folder of the host, mounted at "/host".
//
// The folder stands for a FAT volume, so the board must not be able to do
// there what it could not do on its drive, nor reach outside it: every path
// is taken apart into names below the folder (".." and the characters FAT
// refuses are refused), each name is found without regard to case as FAT
// finds it, and host failures become the errors the FAT volume reports.
#include <zephyr/fs/fs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "sim/zephyr/fs_host.h"

// Serves file-system calls by turning each board path into a host path relative to one open folder
// and running the matching host call on it. The folder descriptor is the shared state:
// sim_fs_mount_host_folder sets it, and until then path lookups fail as not found. Open files and
// directories carry their own host handle in filep or dirp, which the close calls release and
// clear. Host errors pass through board_errno on their way back.
static const fs_mount_t host_mount = {"/host"};
// The mounted folder, or -1 before the first mount. host_path checks it, so callers may use it
// freely once their path has been resolved.
static int folder_fd = -1;

// The board's error numbers.
enum {
    // Kept apart from the host's errno values because the two can differ: the name-too-long error
    // is 91 here but 36 on Linux.
    B_EPERM = 1, B_ENOENT = 2, B_EIO = 5, B_EBADF = 9, B_EACCES = 13, B_EEXIST = 17, B_ENOTDIR = 20,
    B_EISDIR = 21, B_EINVAL = 22, B_EMFILE = 24, B_ENOSPC = 28, B_EROFS = 30, B_ENAMETOOLONG = 91,
};

// Takes a positive host errno and returns a negative board error. Anything without a case of its
// own becomes an I/O error.
static int board_errno(int host_errno) {
    switch (host_errno) {
        case ENOENT: return -B_ENOENT;
        case EBADF: return -B_EBADF;
        // A FAT volume refuses what it may not do (a directory that is not
        // empty, a name taken by the other kind) as access denied.
        case EPERM: case EACCES: case ENOTEMPTY: return -B_EACCES;
        case EEXIST: return -B_EEXIST;
        // A path that leads through a plain file is reported as not found.
        case ENOTDIR: return -B_ENOENT;
        case EISDIR: return -B_EISDIR;
        case EINVAL: return -B_EINVAL;
        case EMFILE: case ENFILE: return -B_EMFILE;
        case ENOSPC: case EDQUOT: case EFBIG: return -B_ENOSPC;
        case EROFS: return -B_EROFS;
        case ENAMETOOLONG: return -B_ENAMETOOLONG;
        default: return -B_EIO;
    }
}

// Decides for both directions: host_path refuses such names from the board, and fs_readdir hides
// them when the host has them. The slash needs no test, as neither caller can pass one.
static bool valid_name(const char *name, size_t len) {
    if (len == 0 || len > MAX_FILE_NAME) {
        return false;
    }
    if ((len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.')) {
        return false;
    }
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)name[i];
        // The control-character test also catches a zero byte, which strchr would otherwise match
        // at the end of its string.
        if (c < 0x20 || strchr("\"*:<>?\\|\x7f", c) != nullptr) {
            return false;
        }
    }
    return true;
}

// The host path (relative to the folder) for a board path under "/host",
// each existing name replaced by its spelling on the host.  An empty result
// is the folder itself.  Returns 0 or a negative board error.
static int host_path(const char *path, char *out, size_t out_size) {
    if (folder_fd < 0) {
        return -B_ENOENT;
    }
    size_t mlen = strlen(host_mount.mnt_point);
    // The character after the prefix must end the name, so "/host" and "/host/a" match but
    // "/hostile" does not.
    if (strncmp(path, host_mount.mnt_point, mlen) != 0 || (path[mlen] != '/' && path[mlen] != '\0')) {
        return -B_ENOENT;
    }
    const char *p = path + mlen;
    size_t len = 0;
    out[0] = '\0';
    // Stays true while the path so far exists on the host. Once a name is not found, the rest are
    // copied as given, which lets a create call use a new name.
    bool parent_exists = true;
    while (*p != '\0') {
        // Skips runs of slashes, so "/host//Logs/" gives the single name "Logs"; a trailing slash
        // leaves an empty name and ends the loop.
        while (*p == '/') {
            ++p;
        }
        const char *start = p;
        while (*p != '\0' && *p != '/') {
            ++p;
        }
        size_t n = (size_t)(p - start);
        if (n == 0) {
            break;
        }
        if (!valid_name(start, n)) {
            return -B_EINVAL;
        }
        // The 2 is for a separator and the closing zero.
        if (len + n + 2 > out_size) {
            return -B_ENAMETOOLONG;
        }
        if (len > 0) {
            out[len++] = '/';
        }
        memcpy(out + len, start, n);
        out[len + n] = '\0';
        struct stat st;
        // An exact match wins, so the folder is searched only when the name as given is missing.
        // If the host holds "logs", "/host/LOGS/a.txt" becomes "logs/a.txt".
        if (parent_exists && fstatat(folder_fd, out, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Look for the name in another case.
            if (len > 0) {
                // Cuts the path at its last separator for a moment, so that out names the parent
                // directory for openat; the slash is put back right after.
                out[len - 1] = '\0';
            }
            int dfd = openat(folder_fd, len > 0 ? out : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (len > 0) {
                out[len - 1] = '/';
            }
            bool found = false;
            if (dfd >= 0) {
                DIR *dir = fdopendir(dfd);
                if (dir == nullptr) {
                    // fdopendir takes over the descriptor only on success; after that, closedir
                    // closes it.
                    close(dfd);
                } else {
                    while (struct dirent *e = readdir(dir)) {
                        if (strlen(e->d_name) == n && strncasecmp(e->d_name, start, n) == 0) {
                            // The lengths are equal, so the host's spelling overwrites the name in
                            // place without moving anything.
                            memcpy(out + len, e->d_name, n);
                            found = true;
                            break;
                        }
                    }
                    closedir(dir);
                }
            }
            parent_exists = found;
        }
        len += n;
    }
    return 0;
}

// What filep points to: allocated by fs_open and freed by fs_close.
struct open_file_t {
    int fd;
};

// host_path leaves the folder itself as an empty string, which the host's *at calls reject, so it
// becomes ".".
static int with_path(const char *path, char *buf, size_t size) {
    int err = host_path(path, buf, size);
    if (err == 0 && buf[0] == '\0') {
        buf[0] = '.';
        buf[1] = '\0';
    }
    return err;
}

bool sim_fs_mount_host_folder(const char *dir) {
    // The new folder is opened before the old one is closed, so a failed call leaves the current
    // mount in place.
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (folder_fd >= 0) {
        close(folder_fd);
    }
    folder_fd = fd;
    return true;
}

int fs_readmount(int *index, const char **name) {
    // The caller's index is the cursor: 0 yields the one mount and moves it to 1, and the next
    // call reports the end.
    if (*index != 0 || folder_fd < 0) {
        return -B_ENOENT;
    }
    *name = host_mount.mnt_point;
    ++*index;
    return 0;
}

int fs_stat(const char *path, struct fs_dirent *entry) {
    char hp[4096];
    int err = with_path(path, hp, sizeof(hp));
    if (err != 0) {
        return err;
    }
    struct stat st;
    if (fstatat(folder_fd, hp, &st, 0) != 0) {
        return board_errno(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        entry->type = FS_DIR_ENTRY_DIR;
    } else if (S_ISREG(st.st_mode)) {
        entry->type = FS_DIR_ENTRY_FILE;
    } else {
        // Pipes, sockets and devices have no counterpart on the volume and look absent.
        return -B_ENOENT;
    }
    // The name comes from the resolved path, so the entry shows the host's spelling rather than
    // the caller's; for the mount point itself it is ".".
    const char *name = strrchr(hp, '/');
    name = name == nullptr ? hp : name + 1;
    strncpy(entry->name, name, MAX_FILE_NAME);
    entry->name[MAX_FILE_NAME] = '\0';
    entry->size = S_ISREG(st.st_mode) ? (size_t)st.st_size : 0;
    entry->mtime = (int64_t)st.st_mtime;
    return 0;
}

int fs_open(struct fs_file_t *zfp, const char *file_name, fs_mode_t flags) {
    char hp[4096];
    int err = with_path(file_name, hp, sizeof(hp));
    if (err != 0) {
        return err;
    }
    struct stat st;
    // Checked before opening, because opening something like a pipe could block.
    if (fstatat(folder_fd, hp, &st, 0) == 0 && !S_ISREG(st.st_mode)) {
        // FAT finds no file where a directory has the name.
        return S_ISDIR(st.st_mode) && (flags & FS_O_CREATE) ? -B_EACCES : -B_ENOENT;
    }
    int oflags = O_CLOEXEC | O_NOFOLLOW;
    // Read and write are separate bits and both together make FS_O_RDWR; flags with neither reach
    // the default and are refused.
    switch (flags & FS_O_RDWR) {
        case FS_O_READ: oflags |= O_RDONLY; break;
        case FS_O_WRITE: oflags |= O_WRONLY; break;
        case FS_O_RDWR: oflags |= O_RDWR; break;
        default: return -B_EINVAL;
    }
    if (flags & FS_O_CREATE) {
        oflags |= O_CREAT;
    }
    if (flags & FS_O_TRUNC) {
        oflags |= O_TRUNC;
    }
    int fd = openat(folder_fd, hp, oflags, 0644);
    if (fd < 0) {
        return board_errno(errno);
    }
    if ((flags & FS_O_APPEND) && lseek(fd, 0, SEEK_END) < 0) {
        close(fd);
        return board_errno(errno);
    }
    open_file_t *file = (open_file_t *)malloc(sizeof(open_file_t));
    if (file == nullptr) {
        close(fd);
        return -B_EMFILE;
    }
    file->fd = fd;
    zfp->filep = file;
    zfp->mp = &host_mount;
    // fs_read and fs_write test these flags later, so access is refused with the board's error
    // before the host is asked.
    zfp->flags = flags;
    return 0;
}

// Gives -1 for a handle that is not open; this relies on filep being null before fs_open and after
// fs_close.
static int fd_of(struct fs_file_t *zfp) {
    return zfp->filep == nullptr ? -1 : ((open_file_t *)zfp->filep)->fd;
}

ssize_t fs_read(struct fs_file_t *zfp, void *ptr, size_t size) {
    int fd = fd_of(zfp);
    if (fd < 0 || !(zfp->flags & FS_O_READ)) {
        return -B_EBADF;
    }
    // A read interrupted by a signal is repeated. A short count is passed on as it is, and 0 means
    // the end of the file.
    for (;;) {
        ssize_t n = read(fd, ptr, size);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            return board_errno(errno);
        }
    }
}

ssize_t fs_write(struct fs_file_t *zfp, const void *ptr, size_t size) {
    int fd = fd_of(zfp);
    if (fd < 0 || !(zfp->flags & FS_O_WRITE)) {
        return -B_EBADF;
    }
    // Append mode moves to the end before each write, so an earlier fs_seek or growth through
    // another handle does not cause an overwrite.
    if ((zfp->flags & FS_O_APPEND) && lseek(fd, 0, SEEK_END) < 0) {
        return board_errno(errno);
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, (const char *)ptr + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes already written are reported as a short count; the error itself is returned
            // only when nothing was written.
            return done > 0 ? (ssize_t)done : board_errno(errno);
        }
        done += (size_t)n;
    }
    return (ssize_t)done;
}

int fs_seek(struct fs_file_t *zfp, off_t offset, int whence) {
    int fd = fd_of(zfp);
    if (fd < 0) {
        return -B_EBADF;
    }
    int w = whence == FS_SEEK_SET ? SEEK_SET : whence == FS_SEEK_CUR ? SEEK_CUR : whence == FS_SEEK_END ? SEEK_END : -1;
    if (w < 0) {
        return -B_EINVAL;
    }
    return lseek(fd, offset, w) < 0 ? board_errno(errno) : 0;
}

off_t fs_tell(struct fs_file_t *zfp) {
    int fd = fd_of(zfp);
    if (fd < 0) {
        return -B_EBADF;
    }
    off_t pos = lseek(fd, 0, SEEK_CUR);
    return pos < 0 ? board_errno(errno) : pos;
}

int fs_truncate(struct fs_file_t *zfp, off_t length) {
    int fd = fd_of(zfp);
    if (fd < 0) {
        return -B_EBADF;
    }
    // The file position does not move with the new length, and a file made longer reads as zeros
    // in the added part.
    return ftruncate(fd, length) != 0 ? board_errno(errno) : 0;
}

int fs_sync(struct fs_file_t *zfp) {
    int fd = fd_of(zfp);
    if (fd < 0) {
        return -B_EBADF;
    }
    // EINVAL means the host object does not support syncing, which is not treated as a failure.
    return fsync(fd) != 0 && errno != EINVAL ? board_errno(errno) : 0;
}

int fs_close(struct fs_file_t *zfp) {
    int fd = fd_of(zfp);
    if (fd < 0) {
        return -B_EBADF;
    }
    // The handle is released and cleared even if close reports an error, so a second fs_close
    // returns -B_EBADF instead of freeing twice.
    free(zfp->filep);
    zfp->filep = nullptr;
    return close(fd) == 0 ? 0 : board_errno(errno);
}

int fs_opendir(struct fs_dir_t *zdp, const char *path) {
    char hp[4096];
    int err = with_path(path, hp, sizeof(hp));
    if (err != 0) {
        return err;
    }
    int fd = openat(folder_fd, hp, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return board_errno(errno == ENOTDIR ? ENOENT : errno);
    }
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return board_errno(errno);
    }
    // The stream now owns fd, so closedir in fs_closedir releases both.
    zdp->dirp = dir;
    zdp->mp = &host_mount;
    return 0;
}

int fs_readdir(struct fs_dir_t *zdp, struct fs_dirent *entry) {
    DIR *dir = (DIR *)zdp->dirp;
    if (dir == nullptr) {
        return -B_EBADF;
    }
    // Continues until one entry can be shown. valid_name also drops "." and "..", and an entry
    // that vanishes before its stat is skipped.
    while (struct dirent *e = readdir(dir)) {
        size_t n = strlen(e->d_name);
        // Entries a FAT volume could not hold are not shown.
        if (!valid_name(e->d_name, n)) {
            continue;
        }
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            continue;
        }
        entry->type = S_ISDIR(st.st_mode) ? FS_DIR_ENTRY_DIR : FS_DIR_ENTRY_FILE;
        // Fits with its closing zero, because valid_name has limited n to MAX_FILE_NAME.
        memcpy(entry->name, e->d_name, n + 1);
        entry->size = S_ISREG(st.st_mode) ? (size_t)st.st_size : 0;
        entry->mtime = (int64_t)st.st_mtime;
        return 0;
    }
    // The end of the directory is success with an empty name, so callers must test the name and
    // not only the result.
    entry->name[0] = '\0';
    return 0;
}

int fs_closedir(struct fs_dir_t *zdp) {
    DIR *dir = (DIR *)zdp->dirp;
    if (dir == nullptr) {
        return -B_EBADF;
    }
    zdp->dirp = nullptr;
    return closedir(dir) == 0 ? 0 : board_errno(errno);
}

int fs_mkdir(const char *path) {
    char hp[4096];
    int err = with_path(path, hp, sizeof(hp));
    if (err != 0) {
        return err;
    }
    return mkdirat(folder_fd, hp, 0755) != 0 ? board_errno(errno) : 0;
}

int fs_unlink(const char *path) {
    char hp[4096];
    int err = with_path(path, hp, sizeof(hp));
    if (err != 0) {
        return err;
    }
    // The mount point itself cannot be removed.
    if (strcmp(hp, ".") == 0) {
        return -B_EACCES;
    }
    struct stat st;
    if (fstatat(folder_fd, hp, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return board_errno(errno);
    }
    // Directories need AT_REMOVEDIR, and the host then refuses one that is not empty, which
    // board_errno turns into access denied.
    return unlinkat(folder_fd, hp, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 ? board_errno(errno) : 0;
}

int fs_rename(const char *from, const char *to) {
    char hp_from[4096], hp_to[4096];
    int err = with_path(from, hp_from, sizeof(hp_from));
    if (err == 0) {
        err = with_path(to, hp_to, sizeof(hp_to));
    }
    if (err != 0) {
        return err;
    }
    // FAT renames only onto a free name.
    if (renameat2(folder_fd, hp_from, folder_fd, hp_to, RENAME_NOREPLACE) != 0) {
        return board_errno(errno);
    }
    return 0;
}

int fs_statvfs(const char *path, struct fs_statvfs *stat) {
    char hp[4096];
    int err = with_path(path, hp, sizeof(hp));
    if (err != 0) {
        return err;
    }
    struct statvfs st;
    int fd = openat(folder_fd, hp, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return board_errno(errno);
    }
    int rc = fstatvfs(fd, &st);
    close(fd);
    if (rc != 0) {
        return board_errno(errno);
    }
    stat->f_bsize = st.f_bsize;
    stat->f_frsize = st.f_frsize;
    stat->f_blocks = st.f_blocks;
    // Uses the blocks available to unprivileged users, leaving out any the host reserves for root.
    stat->f_bfree = st.f_bavail;
    return 0;
}

int fs_utime(const char *path, int64_t mtime) {
    char hp[4096];
    int err = with_path(path, hp, sizeof(hp));
    if (err != 0) {
        return err;
    }
    // Sets the access time and the modification time to the same whole second.
    struct timespec times[2] = {{(time_t)mtime, 0}, {(time_t)mtime, 0}};
    return utimensat(folder_fd, hp, times, 0) == 0 ? 0 : board_errno(errno);
}
