// The drive through FUSE.  The kernel's caches are turned off (every
// attribute and every read comes from the board afresh), so that files the
// program writes show at once, as they do on a computer that rereads a
// removable drive.
// The 32-bit FUSE library was built with the C library's 32-bit time
// stamps: this file must see its struct stat and struct timespec as it
// does, not as the rest of the host program (64-bit times).
#undef _TIME_BITS
#include "sim/host/drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "sim/board/board_state.h"
#include "sim/host/usb_host.h"

#ifdef KORVANE_HAVE_FUSE
// Serves the board's drive to the computer by answering FUSE callbacks with usb_host calls. The
// folder callbacks work on paths within the board's file system, while the image callbacks present
// the mount's root itself as one regular file holding the raw disk. No open-file state is kept, so
// each read or write passes its path or offset afresh. Both kinds start in mount, which runs the
// session's loop on its own thread and registers unmount for the stop. The version must be defined
// before the FUSE header is included, as it selects the interface.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

// The folder's and the image's sessions.
static struct fuse *sessions[2];

// lib's reasons as errno values for the kernel.
static int error_of(const std::string &problem) {
    // FUSE callbacks return 0 or a negative errno value. The texts are matched exactly, so a
    // reworded message falls through to -EIO.
    if (problem.empty()) {
        return 0;
    }
    if (problem == "no such file" || problem == "no such directory" || problem == "invalid name") {
        return -ENOENT;
    }
    if (problem == "already exists") {
        return -EEXIST;
    }
    if (problem == "drive is write-protected") {
        return -EROFS;
    }
    // Compares only the first 13 characters, the length of "access denied", so details may follow.
    if (problem.compare(0, 13, "access denied") == 0) {
        return -EACCES;
    }
    if (problem == "drive not ready" || problem == "no file system") {
        return -ENODEV;
    }
    return -EIO;
}

// The owner is the user running the program, whose rights then match the 0755 and 0644 modes. One
// time serves for all three stamps.
static void fill_stat(struct stat *st, bool is_dir, uint64_t size, uint32_t mtime) {
    memset(st, 0, sizeof *st);
    st->st_mode = is_dir ? S_IFDIR | 0755 : S_IFREG | 0644;
    st->st_nlink = is_dir ? 2 : 1;
    st->st_size = (off_t)size;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mtime = st->st_ctime = st->st_atime = mtime;
}

static void *init_uncached(struct fuse_conn_info *, struct fuse_config *cfg) {
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    // Reads and writes bypass the page cache, so the byte counts returned by the callbacks reach
    // the program as they are.
    cfg->direct_io = 1;
    cfg->use_ino = 0;
    return nullptr;
}

// The folder.

static int folder_getattr(const char *path, struct stat *st, struct fuse_file_info *) {
    // The root is answered here without asking the board, so the mount point can be examined even
    // when the drive can't be read.
    if (strcmp(path, "/") == 0) {
        fill_stat(st, true, 0, 0);
        return 0;
    }
    usb_host_entry_t entry;
    int err = error_of(usb_host_stat(path, &entry));
    if (err == 0) {
        fill_stat(st, entry.is_dir, entry.size, entry.mtime);
    }
    return err;
}

static int folder_statfs(const char *, struct statvfs *st) {
    usb_host_space_t space;
    int err = error_of(usb_host_statfs(&space));
    if (err == 0) {
        memset(st, 0, sizeof *st);
        // Blocks are counted in clusters: with 4096-byte clusters, 100 free ones show as 409600
        // bytes.
        st->f_bsize = st->f_frsize = space.cluster_bytes;
        st->f_blocks = space.clusters;
        st->f_bfree = st->f_bavail = space.free_clusters;
        st->f_namemax = 255;
    }
    return err;
}

// Turns the text listing into entries, one per line ended by a newline. A directory line carries
// its name from the third character; any other line has a size there, then a space and the name.
// "f 120 notes.txt" has that space at 5, giving size 120 and name "notes.txt". Only the first
// space after the size splits, so names may contain spaces.
static int folder_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *,
                   enum fuse_readdir_flags) {
    std::string listing;
    int err = error_of(usb_host_ls(path, &listing));
    if (err != 0) {
        return err;
    }
    filler(buf, ".", nullptr, 0, (enum fuse_fill_dir_flags)0);
    filler(buf, "..", nullptr, 0, (enum fuse_fill_dir_flags)0);
    size_t start = 0, end;
    while ((end = listing.find('\n', start)) != std::string::npos) {
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        struct stat st;
        std::string name;
        if (line[0] == 'd') {
            name = line.substr(2);
            fill_stat(&st, true, 0, 0);
        } else {
            size_t space = line.find(' ', 2);
            name = line.substr(space + 1);
            fill_stat(&st, false, std::stoull(line.substr(2, space - 2)), 0);
        }
        // Offset 0 tells FUSE that the whole directory is delivered in one call, so there is no
        // position to resume from.
        filler(buf, name.c_str(), &st, 0, (enum fuse_fill_dir_flags)0);
    }
    return 0;
}

static int folder_open(const char *path, struct fuse_file_info *fi) {
    usb_host_entry_t entry;
    int err = error_of(usb_host_stat(path, &entry));
    // The kernel can pass O_TRUNC with the open instead of sending a separate truncate, so the old
    // content has to be cut here.
    if (err == 0 && (fi->flags & O_TRUNC)) {
        err = error_of(usb_host_truncate(path, 0));
    }
    return err;
}

// Relies on usb_host_truncate to make a missing file. The mode is dropped, as fill_stat reports
// fixed permissions.
static int folder_create(const char *path, mode_t, struct fuse_file_info *) {
    return error_of(usb_host_truncate(path, 0));
}

static int folder_read(const char *path, char *buf, size_t size, off_t offset, struct fuse_file_info *) {
    std::string data;
    int err = error_of(usb_host_read(path, (uint64_t)offset, (uint32_t)size, &data));
    if (err != 0) {
        return err;
    }
    // The buffer holds size bytes, so this relies on usb_host_read returning no more than was
    // asked for. A shorter result is passed on as a short read.
    memcpy(buf, data.data(), data.size());
    return (int)data.size();
}

static int folder_write(const char *path, const char *buf, size_t size, off_t offset, struct fuse_file_info *) {
    // The string is built with an explicit length, so zero bytes in the data don't end it.
    int err = error_of(usb_host_write(path, (uint64_t)offset, std::string(buf, size)));
    return err != 0 ? err : (int)size;
}

static int folder_truncate(const char *path, off_t size, struct fuse_file_info *) {
    return error_of(usb_host_truncate(path, (uint64_t)size));
}

static int folder_unlink(const char *path) { return error_of(usb_host_rm(path)); }

static int folder_mkdir(const char *path, mode_t) { return error_of(usb_host_mkdir(path)); }

static int folder_rename(const char *from, const char *to, unsigned int flags) {
    // Flags ask for variants such as not replacing the target or swapping both names. The board's
    // rename takes none, so they are refused rather than silently ignored.
    if (flags != 0) {
        return -EINVAL;
    }
    return error_of(usb_host_rename(from, to));
}

// FAT keeps no owners or permissions, and the host stamps its own times:
// tools that set them (cp -p, touch, editors) succeed without effect.
static int accept_chmod(const char *, mode_t, struct fuse_file_info *) { return 0; }
static int accept_chown(const char *, uid_t, gid_t, struct fuse_file_info *) { return 0; }
static int accept_utimens(const char *, const struct timespec[2], struct fuse_file_info *) { return 0; }
static int accept_fsync(const char *, int, struct fuse_file_info *) { return 0; }

// The image: one file at the mount point.

static int image_getattr(const char *path, struct stat *st, struct fuse_file_info *) {
    // The mount point is a file, so the root is the only path that exists and it is reported as a
    // regular file.
    if (strcmp(path, "/") != 0) {
        return -ENOENT;
    }
    fill_stat(st, false, usb_host_disk_size(), 0);
    return 0;
}

// The flags are ignored: opening with O_TRUNC succeeds and leaves the disk's content as it was.
static int image_open(const char *, struct fuse_file_info *) { return 0; }

static int image_read(const char *, char *buf, size_t size, off_t offset, struct fuse_file_info *) {
    uint64_t disk = usb_host_disk_size();
    // Returning 0 means end of file. This test also keeps the subtraction below from wrapping:
    // with a disk of 1000 bytes, a read of 200 at 900 is cut to 100.
    if ((uint64_t)offset >= disk) {
        return 0;
    }
    if ((uint64_t)offset + size > disk) {
        size = (size_t)(disk - (uint64_t)offset);
    }
    std::string data;
    int err = error_of(usb_host_disk_read((uint64_t)offset, (uint32_t)size, &data));
    if (err != 0) {
        return err;
    }
    memcpy(buf, data.data(), data.size());
    return (int)data.size();
}

static int image_write(const char *, const char *buf, size_t size, off_t offset, struct fuse_file_info *) {
    // The disk's size is fixed.
    if ((uint64_t)offset + size > usb_host_disk_size()) {
        // The request is refused whole, with nothing written, even if its first part would fit. A
        // write ending exactly at the disk's end passes.
        return -ENOSPC;
    }
    int err = error_of(usb_host_disk_write((uint64_t)offset, std::string(buf, size)));
    return err != 0 ? err : (int)size;
}

static int image_truncate(const char *, off_t size, struct fuse_file_info *) {
    // Setting the size it already has is accepted, so tools that do this before writing can go on.
    return (uint64_t)size == usb_host_disk_size() ? 0 : -EINVAL;
}

static struct fuse_operations folder_operations() {
    struct fuse_operations ops = {};
    ops.init = init_uncached;
    ops.getattr = folder_getattr;
    ops.statfs = folder_statfs;
    ops.readdir = folder_readdir;
    ops.open = folder_open;
    ops.create = folder_create;
    ops.read = folder_read;
    ops.write = folder_write;
    ops.truncate = folder_truncate;
    ops.unlink = folder_unlink;
    // The board removes files and directories through the same call, usb_host_rm.
    ops.rmdir = folder_unlink;
    ops.mkdir = folder_mkdir;
    ops.rename = folder_rename;
    ops.chmod = accept_chmod;
    ops.chown = accept_chown;
    ops.utimens = accept_utimens;
    ops.fsync = accept_fsync;
    return ops;
}

static struct fuse_operations image_operations() {
    struct fuse_operations ops = {};
    ops.init = init_uncached;
    ops.getattr = image_getattr;
    ops.open = image_open;
    ops.read = image_read;
    ops.write = image_write;
    ops.truncate = image_truncate;
    ops.fsync = accept_fsync;
    ops.utimens = accept_utimens;
    return ops;
}

// Registered once per successful mount, so it may run twice; clearing each slot makes the second
// run do nothing. The sessions are not destroyed, since their detached threads may still be
// returning from fuse_loop.
static void unmount(void) {
    for (struct fuse *&session : sessions) {
        if (session != nullptr) {
            fuse_exit(session);
            fuse_unmount(session);
            session = nullptr;
        }
    }
}

static bool usable(const char *option) {
    // Tested first so that a missing or forbidden device gets its own message with the system's
    // reason.
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        fprintf(stderr, "korvane: %s: FUSE is not usable here (/dev/fuse: %s); the board runs without it\n", option,
                strerror(errno));
        return false;
    }
    return true;
}

static bool mount(const char *option, const char *path, const struct fuse_operations *operations, struct fuse **slot) {
    // FUSE takes the first argument as the program name; no mount options follow it.
    char program[] = "korvane";
    char *argv[] = {program, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(1, argv);
    struct fuse *session = fuse_new(&args, operations, sizeof *operations, nullptr);
    fuse_opt_free_args(&args);
    // If fuse_new fails, fuse_mount is not tried. If only the mount fails, the session exists and
    // must be destroyed below.
    if (session == nullptr || fuse_mount(session, path) != 0) {
        fprintf(stderr, "korvane: %s: can't mount %s through FUSE (no permission?); the board runs without it\n",
                option, path);
        if (session != nullptr) {
            fuse_destroy(session);
        }
        return false;
    }
    *slot = session;
    // fuse_loop handles one request at a time, but each mount has its own thread, so folder and
    // image callbacks can reach the usb_host functions at the same time.
    std::thread([session] { fuse_loop(session); }).detach();
    sim_at_stop(unmount);
    return true;
}

bool drive_mount_folder(const char *path) {
    if (!usable("--drive")) {
        return false;
    }
    struct stat st;
    // Only a missing folder is created, and only its last level; any other failure of stat is
    // reported. errno then belongs to whichever call failed last.
    if (stat(path, &st) != 0 && (errno != ENOENT || mkdir(path, 0755) != 0)) {
        fprintf(stderr, "korvane: --drive: can't use the folder %s: %s\n", path, strerror(errno));
        return false;
    }
    static const struct fuse_operations operations = folder_operations();
    return mount("--drive", path, &operations, &sessions[0]);
}

bool drive_mount_image(const char *path) {
    if (!usable("--drive-image")) {
        return false;
    }
    struct stat st;
    // FUSE needs an existing file to mount over. The file is opened for writing only when stat
    // fails, because "wb" would empty one that is already there.
    if (stat(path, &st) != 0) {
        FILE *made = fopen(path, "wb");
        if (made == nullptr) {
            fprintf(stderr, "korvane: --drive-image: can't make the file %s: %s\n", path, strerror(errno));
            return false;
        }
        fclose(made);
    }
    static const struct fuse_operations operations = image_operations();
    return mount("--drive-image", path, &operations, &sessions[1]);
}

#else

// Without FUSE both functions still exist and return false, so callers need no build condition of
// their own.
bool drive_mount_folder(const char *) {
    fprintf(stderr, "korvane: --drive: this korvane was built without FUSE 3; the board runs without it\n");
    return false;
}

bool drive_mount_image(const char *) {
    fprintf(stderr, "korvane: --drive-image: this korvane was built without FUSE 3; the board runs without it\n");
    return false;
}

#endif
