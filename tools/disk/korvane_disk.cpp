// korvane-disk: prepares and inspects FAT and exFAT drive images with the
// firmware's own file-system library.
//
//   korvane-disk [--part N] IMAGE COMMAND [ARGS...]
//
// The image is a plain file of sectors.  Commands work on the volume at the
// start of the image or, with --part, in that partition of its table.  The
// image is checked before any command touches it, and a command that fails
// leaves the volume as it found it: mkfs builds the new volume in a file of
// its own and renames it over the image only once it is complete, and a put
// that cannot finish removes what it wrote.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/fat/fat.h"

// Creates FAT and exFAT volumes in ordinary files and lists, copies, renames, removes and labels
// what they hold. main checks the arguments against the commands table and sends mkfs to cmd_mkfs,
// which tries the layout on a sink device and then builds a new file to rename over the image. For
// the other commands it opens the image, lets check_image set the geometry, which must happen
// before f_mount, and calls run_command. The library reaches the file through the image_disk
// callbacks. Exit status 1 stands for a failed operation, 2 for bad arguments.
static const char usage_text[] =
    "usage: korvane-disk [--part N] IMAGE COMMAND [ARGS...]\n"
    "commands:\n"
    "  mkfs [--partition] [--sector-size N] [--cluster BYTES] TYPE SIZE [LABEL]\n"
    "       TYPE: fat12, fat16, fat32, exfat or any; SIZE in bytes, or with K, M or G\n"
    "  ls [PATH]           list a directory\n"
    "  put HOSTFILE PATH   copy a file into the image, into PATH if it is a directory\n"
    "                      ('-' reads standard input)\n"
    "  get PATH HOSTFILE   copy a file out of the image ('-' writes standard output)\n"
    "  rm PATH             remove a file or an empty directory\n"
    "  mkdir PATH          make a directory\n"
    "  mv OLD NEW          rename or move\n"
    "  label [NEW]         show or set the volume label ('' removes it)\n"
    "  df                  show the volume's type, size, free space and serial number\n"
    "--part N selects partition N (1-4) of the image's partition table.\n";

// What each command takes; all but ls, get, df and a label without
// argument write to the image.
typedef struct {
    const char *name;
    int min_args;
    int max_args;
    const char *args;
    bool writes;
} command_t;

// mkfs has to stay the first entry: main recognises it by its address, and cmd_mkfs takes its
// usage text from index 0. main checks the argument counts before a command runs, so a handler may
// use its first min_args arguments without a test.
static const command_t commands[] = {
    {"mkfs", 2, 9, "[--partition] [--sector-size N] [--cluster BYTES] TYPE SIZE [LABEL]", true},
    {"ls", 0, 1, "[PATH]", false},
    {"put", 2, 2, "HOSTFILE PATH", true},
    {"get", 2, 2, "PATH HOSTFILE", false},
    {"rm", 1, 1, "PATH", true},
    {"mkdir", 1, 1, "PATH", true},
    {"mv", 2, 2, "OLD NEW", true},
    {"label", 0, 1, "[NEW]", true},
    {"df", 0, 0, "", false},
};

// Indexed by fat_result_t, so the order must match the values of that enumeration; describe falls
// back to a fixed text for anything past the end.
static const char *const result_names[] = {
    "ok",
    "device error",
    "inconsistent file system",
    "device not ready",
    "no such file",
    "no such directory",
    "invalid name",
    "access denied (read-only entry, directory full or volume full)",
    "already exists",
    "invalid object",
    "write protected",
    "invalid drive",
    "no drive",
    "no FAT or exFAT file system",
    "the volume is unsuitable for this format",
    "timeout",
    "in use",
    "out of memory",
    "too many open files",
    "invalid parameter",
};

static const char *describe(fat_result_t res) {
    return (unsigned)res < sizeof result_names / sizeof result_names[0] ? result_names[res] : "unknown error";
}

static void vsay(const char *fmt, va_list ap) {
    fputs("korvane-disk: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
}

static void say(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
}

static int fail(const char *what, fat_result_t res) {
    say("%s: %s", what, describe(res));
    return 1;
}

static int fail_errno(const char *what) {
    say("%s: %s", what, strerror(errno));
    return 1;
}

// Bad arguments: the problem on standard error, status 2.
static int bad_args(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsay(fmt, ap);
    va_end(ap);
    return 2;
}

// Accepts decimal digits with one optional suffix and nothing after it: 4M gives 4 * 1048576 =
// 4194304, while 4MB is refused. The first character is tested by hand because strtoull would
// accept leading blanks and a sign.
static bool parse_size(const char *s, uint64_t *out) {
    char *end;
    errno = 0;
    if (*s < '0' || *s > '9') {
        return false;
    }
    unsigned long long v = strtoull(s, &end, 10);
    if (errno != 0 || end == s) {
        return false;
    }
    uint64_t mul = 1;
    if (*end == 'K' || *end == 'k') {
        mul = 1024;
        end++;
    } else if (*end == 'M' || *end == 'm') {
        mul = 1024 * 1024;
        end++;
    } else if (*end == 'G' || *end == 'g') {
        mul = 1024ull * 1024 * 1024;
        end++;
    }
    // Dividing the limit finds an overflow before the multiplication: with G the largest v is
    // 17179869183, so 20000000000G is refused.
    if (*end != 0 || v > UINT64_MAX / mul) {
        return false;
    }
    *out = v * mul;
    return true;
}

// A label holds at most 11 characters (UTF-16 units on exFAT).
static bool label_too_long(const char *label) {
    // Continuation bytes (10xxxxxx) are skipped, so a UTF-8 character counts once, at its lead
    // byte. A lead byte from 0xF0 starts a four-byte character, which takes two UTF-16 units:
    // eleven two-byte letters pass, six four-byte characters make 12 and do not.
    uint32_t units = 0;
    for (const unsigned char *p = (const unsigned char *)label; *p; p++) {
        if ((*p & 0xC0) != 0x80) {
            units += *p >= 0xF0 ? 2 : 1;
        }
    }
    return units > 11;
}

static int set_label(fat_fs_t *fs, const char *label) {
    fat_result_t res = f_setlabel(fs, label);
    if (res == FAT_INVALID_NAME) {
        say("label '%s' holds characters a volume label cannot", label);
        return 1;
    }
    return res == FAT_OK ? 0 : fail("label", res);
}

static void print_time(uint16_t date, uint16_t time) {
    // The date packs years since 1980, month and day into 7, 4 and 5 bits; the time packs hours,
    // minutes and two-second units into 5, 6 and 5. A time of 0x6B2F holds 13, 25 and 15 and
    // prints as 13:25:30.
    printf("%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9), (date >> 5) & 15u, date & 31u, time >> 11,
           (time >> 5) & 63u, (time & 31u) * 2);
}

// The image file as a block device.
typedef struct {
    int fd;
    uint32_t sectors;
    uint16_t ss;
    bool read_only;
} image_t;

static fat_disk_result_t image_read(void *drive, uint8_t *buf, uint32_t sector, uint32_t count) {
    image_t *img = (image_t *)drive;
    // The sum is made in 64 bits, since a sector number near 2^32 plus a count could wrap in 32
    // and slip past the bound.
    if ((uint64_t)sector + count > img->sectors) {
        return FAT_DISK_PARERR;
    }
    size_t n = (size_t)count * img->ss;
    ssize_t got = pread(img->fd, buf, n, (off_t)sector * img->ss);
    return got == (ssize_t)n ? FAT_DISK_OK : FAT_DISK_ERROR;
}

static fat_disk_result_t image_write(void *drive, const uint8_t *buf, uint32_t sector, uint32_t count) {
    image_t *img = (image_t *)drive;
    if (img->read_only) {
        return FAT_DISK_WRPRT;
    }
    if ((uint64_t)sector + count > img->sectors) {
        return FAT_DISK_PARERR;
    }
    size_t n = (size_t)count * img->ss;
    ssize_t put = pwrite(img->fd, buf, n, (off_t)sector * img->ss);
    return put == (ssize_t)n ? FAT_DISK_OK : FAT_DISK_ERROR;
}

// The answers both devices give alike.
static fat_disk_result_t geometry_ioctl(uint32_t sectors, uint16_t ss, bool read_only, uint8_t cmd, void *buf) {
    // The width written to buf depends on the request: 32 bits for the sector count and erase
    // block, 16 for the sector size, one byte for the status.
    switch (cmd) {
    case FAT_IOCTL_SECTOR_COUNT:
        *(uint32_t *)buf = sectors;
        return FAT_DISK_OK;
    case FAT_IOCTL_SECTOR_SIZE:
        *(uint16_t *)buf = ss;
        return FAT_DISK_OK;
    case FAT_IOCTL_ERASE_BLOCK:
        *(uint32_t *)buf = 1;
        return FAT_DISK_OK;
    case FAT_IOCTL_INIT:
    case FAT_IOCTL_STATUS:
        *(uint8_t *)buf = read_only ? FAT_STATUS_PROTECT : 0;
        return FAT_DISK_OK;
    default:
        return FAT_DISK_PARERR;
    }
}

static fat_disk_result_t image_ioctl(void *drive, uint8_t cmd, void *buf) {
    image_t *img = (image_t *)drive;
    if (cmd == FAT_IOCTL_SYNC) {
        return fsync(img->fd) == 0 ? FAT_DISK_OK : FAT_DISK_ERROR;
    }
    return geometry_ioctl(img->sectors, img->ss, img->read_only, cmd, buf);
}

static uint32_t host_fattime(void *drive) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // FAT years start at 1980 and tm_year counts from 1900, so 80 is the first year that fits. An
    // earlier clock gets month 1 and day 1 of year 0, as the subtraction below would go negative.
    if (tm.tm_year < 80) {
        return (1u << 21) | (1u << 16);
    }
    return (uint32_t)(tm.tm_year - 80) << 25 | (uint32_t)(tm.tm_mon + 1) << 21 | (uint32_t)tm.tm_mday << 16 |
           (uint32_t)tm.tm_hour << 11 | (uint32_t)tm.tm_min << 5 | (uint32_t)tm.tm_sec / 2;
}

// The tool runs one thread, so its volumes need no lock.
static const fat_disk_t image_disk = {image_read, image_write, image_ioctl, host_fattime, nullptr, nullptr, nullptr, nullptr};

// A device of a given size that keeps nothing: formatting it tells whether
// a volume of that size can be laid out, without touching any file.
typedef struct {
    uint32_t sectors;
    uint16_t ss;
} sink_t;

static fat_disk_result_t sink_read(void *drive, uint8_t *buf, uint32_t sector, uint32_t count) {
    // Sectors read as zeros whatever was written to them, so the sink suits only code that does
    // not need its own writes back.
    memset(buf, 0, (size_t)count * ((sink_t *)drive)->ss);
    return FAT_DISK_OK;
}

static fat_disk_result_t sink_write(void *drive, const uint8_t *buf, uint32_t sector, uint32_t count) {
    return FAT_DISK_OK;
}

static fat_disk_result_t sink_ioctl(void *drive, uint8_t cmd, void *buf) {
    sink_t *sink = (sink_t *)drive;
    return cmd == FAT_IOCTL_SYNC ? FAT_DISK_OK : geometry_ioctl(sink->sectors, sink->ss, false, cmd, buf);
}

static const fat_disk_t sink_disk = {sink_read, sink_write, sink_ioctl, nullptr, nullptr, nullptr, nullptr, nullptr};

static uint8_t mkfs_work[64 * 1024];

// Runs f_mkfs with the caller's options against the sink and keeps only whether it succeeded.
// sectors is cut to 32 bits, so it must not exceed 0xFFFFFFFF; cmd_mkfs checks that and
// explain_size caps its search there.
static bool format_fits(const fat_mkfs_parm_t *opt, uint16_t ss, uint64_t sectors) {
    static fat_fs_t fs;
    sink_t sink = {(uint32_t)sectors, ss};
    fat_fs_init(&fs, &sink_disk, &sink, 0);
    fat_result_t res = f_mkfs(&fs, opt, mkfs_work, sizeof mkfs_work);
    f_unmount(&fs);
    return res == FAT_OK;
}

// Explains why a volume of the given size cannot be laid out: the least (or
// most) sectors that can, found by bisection.
static void explain_size(const fat_mkfs_parm_t *opt, const char *type, uint16_t ss, uint64_t sectors) {
    const uint64_t top = 0xFFFFFFFFu;
    // The search for a larger size starts at no less than 128 sectors and doubles until a layout
    // works or top is reached. The caller has already seen sectors itself fail.
    uint64_t other = sectors < 128 ? 128 : sectors;
    while (other < top && !format_fits(opt, ss, other)) {
        other = other * 2 > top ? top : other * 2;
    }
    // The loop also ends on reaching top without having tried it, so the size is tested once more
    // here.
    bool above = other <= top && format_fits(opt, ss, other);
    if (!above) {
        // Nothing larger fits, so either the size was too big or the options never work. Halving
        // looks for a smaller size that fits and gives up below 128.
        for (other = sectors / 2; other >= 128 && !format_fits(opt, ss, other); other /= 2) {
        }
        if (other < 128) {
            say("mkfs: no %s volume can be laid out with these settings", type);
            return;
        }
    }
    // The answer lies between fits (which fits) and misses (which does not).
    uint64_t fits = other, misses = sectors;
    // The two ends may be in either order, so both gaps are tested. The loop stops when they are
    // neighbours, which leaves fits as the limit itself, provided that layouts change from failing
    // to working just once between them.
    while (fits > misses + 1 || misses > fits + 1) {
        // The midpoint without an overflowing sum: for 7 and 5 this is 3 + 2 + 1 = 6, the last
        // term restoring the halves lost when both are odd.
        uint64_t mid = fits / 2 + misses / 2 + (fits & misses & 1);
        if (format_fits(opt, ss, mid)) {
            fits = mid;
        } else {
            misses = mid;
        }
    }
    say("mkfs: a %s volume %s %llu bytes", type, above ? "needs at least" : "holds at most",
        (unsigned long long)(fits * ss));
}

static int cmd_mkfs(const char *path, int argc, char **argv) {
    bool partition = false;
    uint64_t ss = 512;
    uint64_t cluster = 0;
    int i = 0;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (strcmp(argv[i], "--partition") == 0) {
            partition = true;
        } else if (strcmp(argv[i], "--sector-size") == 0 && i + 1 < argc) {
            // A power of two has one bit set, so ss & (ss - 1) is 0 for 1024, while 1536 & 1535
            // leaves 1024 and is refused. The index has moved on to the value by then, so the
            // message shows it.
            if (!parse_size(argv[++i], &ss) || ss < 512 || ss > 4096 || (ss & (ss - 1)) != 0) {
                return bad_args("mkfs: sector size must be a power of two from 512 to 4096, not '%s'", argv[i]);
            }
        } else if (strcmp(argv[i], "--cluster") == 0 && i + 1 < argc) {
            if (!parse_size(argv[++i], &cluster) || cluster == 0 || (cluster & (cluster - 1)) != 0 ||
                cluster > 32u << 20) {
                return bad_args("mkfs: cluster size must be a power of two up to 32M, not '%s'", argv[i]);
            }
        } else {
            return bad_args("mkfs: unknown option '%s'", argv[i]);
        }
    }
    if (argc - i < 2 || argc - i > 3) {
        return bad_args("mkfs: usage: korvane-disk IMAGE mkfs %s", commands[0].args);
    }
    if (cluster != 0 && cluster < ss) {
        return bad_args("mkfs: cluster size %llu is below the sector size", (unsigned long long)cluster);
    }
    const char *type = argv[i];
    static const struct {
        const char *name;
        uint8_t fmt;
    } types[] = {{"fat12", FAT_FORMAT_FAT12}, {"fat16", FAT_FORMAT_FAT16}, {"fat32", FAT_FORMAT_FAT32},
                 {"exfat", FAT_FORMAT_EXFAT}, {"any", FAT_FORMAT_ANY}};
    fat_mkfs_parm_t opt = {};
    for (const auto &t : types) {
        if (strcmp(type, t.name) == 0) {
            opt.fmt = t.fmt;
        }
    }
    if (opt.fmt == 0) {
        return bad_args("mkfs: unknown type '%s' (fat12, fat16, fat32, exfat or any)", type);
    }
    uint64_t size;
    if (!parse_size(argv[i + 1], &size)) {
        return bad_args("mkfs: bad size '%s'", argv[i + 1]);
    }
    if (size / ss > 0xFFFFFFFFu) {
        return bad_args("mkfs: size '%s' exceeds 2^32 sectors", argv[i + 1]);
    }
    const char *label = i + 2 < argc ? argv[i + 2] : nullptr;
    if (label != nullptr && label_too_long(label)) {
        return bad_args("mkfs: label '%s' is longer than 11 characters", label);
    }
    // The SFD flag leaves out the partition table, so that the volume starts at the first sector
    // of the image.
    if (!partition) {
        opt.fmt |= FAT_FORMAT_SFD;
    }
    opt.au_size = (uint32_t)cluster;
    uint64_t sectors = size / ss;
    if (!format_fits(&opt, (uint16_t)ss, sectors)) {
        explain_size(&opt, type, (uint16_t)ss, sectors);
        return 1;
    }

    // The new volume is built beside the image and replaces it when done.
    struct stat st;
    // A missing image is fine, as mkfs creates it. An existing device or directory is refused,
    // since the final rename works on the name and does not write into what it stands for.
    bool existed = stat(path, &st) == 0;
    if (existed && !S_ISREG(st.st_mode)) {
        say("%s: not a regular file", path);
        return 1;
    }
    const char *slash = strrchr(path, '/');
    // dir_len keeps the slash, so img/a.bin gives img/.a.bin.XXXXXX. Staying in the same directory
    // keeps the rename within one file system, which rename requires.
    size_t dir_len = slash != nullptr ? (size_t)(slash + 1 - path) : 0;
    std::string temp = std::string(path, dir_len) + "." + (path + dir_len) + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        return fail_errno(temp.c_str());
    }
    // mkstemp creates the file with access for its owner alone, so the old image's permission
    // bits, or 0666 less the umask for a new image, are applied by hand.
    mode_t mode = existed ? (st.st_mode & 07777) : 0666;
    if (!existed) {
        // umask can only be read by setting it, hence the second call that puts it back.
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    image_t img = {fd, (uint32_t)sectors, (uint16_t)ss, false};
    int status = 0;
    // ftruncate gives the file its full length at once, so sectors that nothing has written yet
    // can be read, as zeros, and check_image later finds the size the volume declares.
    if (fchmod(fd, mode) != 0 || ftruncate(fd, (off_t)(sectors * ss)) != 0) {
        status = fail_errno(path);
    }
    static fat_fs_t fs;
    fat_fs_init(&fs, &image_disk, &img, 0);
    if (status == 0) {
        fat_result_t res = f_mkfs(&fs, &opt, mkfs_work, sizeof mkfs_work);
        status = res == FAT_OK ? 0 : fail("mkfs", res);
    }
    if (status == 0 && label != nullptr) {
        status = set_label(&fs, label);
    }
    f_unmount(&fs);
    // The data is synced before the rename, so that the image's name is not switched to a volume
    // whose contents are still waiting to reach the disk.
    if (status == 0 && (fsync(fd) != 0 || close(fd) != 0)) {
        status = fail_errno(path);
        fd = -1;
    }
    if (status != 0) {
        if (fd >= 0) {
            close(fd);
        }
        unlink(temp.c_str());
        return status;
    }
    if (rename(temp.c_str(), path) != 0) {
        status = fail_errno(path);
        unlink(temp.c_str());
    }
    return status;
}

static int cmd_ls(fat_fs_t *fs, const char *path) {
    fat_dir_t dir;
    fat_result_t res = f_opendir(fs, &dir, path);
    // Opening a plain file as a directory can fail like a missing path does. If f_stat finds an
    // entry, the message can say which it was.
    if (res == FAT_NO_PATH || res == FAT_NO_FILE) {
        fat_info_t info;
        if (f_stat(fs, path, &info) == FAT_OK) {
            say("ls: %s: not a directory", path);
            return 1;
        }
    }
    if (res != FAT_OK) {
        return fail(path, res);
    }
    static fat_info_t info;
    for (;;) {
        res = f_readdir(&dir, &info);
        if (res != FAT_OK) {
            f_closedir(&dir);
            return fail(path, res);
        }
        if (info.fname[0] == 0) {
            break;
        }
        bool is_dir = (info.fattrib & FAT_ATTR_DIRECTORY) != 0;
        printf("%c %12llu ", is_dir ? 'd' : '-', (unsigned long long)info.fsize);
        print_time(info.fdate, info.ftime);
        printf(" %s%s\n", info.fname, is_dir ? "/" : "");
    }
    f_closedir(&dir);
    return 0;
}

// Attributes of path, or -1 when it does not exist.
static int attributes(fat_fs_t *fs, const char *path) {
    static fat_info_t info;
    return f_stat(fs, path, &info) == FAT_OK ? info.fattrib : -1;
}

// A path made only of slashes is taken as the root without a lookup. A missing path gives false,
// which lets cmd_put treat it as the name of a new file.
static bool is_dir_path(fat_fs_t *fs, const char *path) {
    // The root has no entry of its own.
    if (path[strspn(path, "/")] == 0) {
        return true;
    }
    int attr = attributes(fs, path);
    return attr >= 0 && (attr & FAT_ATTR_DIRECTORY) != 0;
}

static int cmd_put(fat_fs_t *fs, const char *host, const char *path) {
    std::string dest = path;
    if (is_dir_path(fs, path)) {
        if (strcmp(host, "-") == 0) {
            say("put: %s is a directory; name the file to make from standard input", path);
            return 1;
        }
        // The name is the part after the last slash: src/m.py put into /lib makes /lib/m.py. A
        // host path that ends in a slash leaves nothing and is refused.
        const char *base = strrchr(host, '/');
        base = base != nullptr ? base + 1 : host;
        if (*base == 0) {
            say("put: %s: no file name to copy into %s", host, path);
            return 1;
        }
        if (dest.back() != '/') {
            dest += '/';
        }
        dest += base;
    }
    // Descriptor 0 doubles as the mark for standard input, which the later tests leave open. The
    // host file is opened before the destination, so a missing source does not touch the volume.
    int in = 0;
    if (strcmp(host, "-") != 0) {
        in = open(host, O_RDONLY);
        struct stat st;
        if (in < 0) {
            return fail_errno(host);
        }
        if (fstat(in, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(in);
            say("put: %s is a directory", host);
            return 1;
        }
    }
    fat_file_t file;
    fat_result_t res = f_open(fs, &file, dest.c_str(), FAT_WRITE | FAT_CREATE_ALWAYS);
    if (res != FAT_OK) {
        if (in != 0) {
            close(in);
        }
        // FAT_DENIED covers several causes, so the entry's attributes are looked up to single out
        // a read-only file.
        int attr = attributes(fs, dest.c_str());
        if (res == FAT_DENIED && attr >= 0 && (attr & FAT_ATTR_READ_ONLY)) {
            say("%s: read-only file", dest.c_str());
            return 1;
        }
        return fail(dest.c_str(), res);
    }
    static uint8_t buf[64 * 1024];
    int status = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            status = fail_errno(host);
            break;
        }
        if (n == 0) {
            break;
        }
        uint32_t done;
        res = f_write(&file, buf, (uint32_t)n, &done);
        if (res != FAT_OK) {
            status = fail(dest.c_str(), res);
            break;
        }
        // A full volume is no error to f_write: it returns FAT_OK with done short of n.
        if (done < (uint32_t)n) {
            say("%s: volume full", dest.c_str());
            status = 1;
            break;
        }
    }
    if (in != 0) {
        close(in);
    }
    // The close writes out what the library still holds, so it can fail after every f_write has
    // succeeded. An earlier error keeps its status and its message.
    res = f_close(&file);
    if (res != FAT_OK && status == 0) {
        status = fail(dest.c_str(), res);
    }
    if (status != 0) {
        // Like cp, leave no partial copy behind.
        f_unlink(fs, dest.c_str());
    }
    return status;
}

static int cmd_get(fat_fs_t *fs, const char *path, const char *host) {
    if (is_dir_path(fs, path)) {
        say("get: %s is a directory", path);
        return 1;
    }
    fat_file_t file;
    // The volume's file is opened first: the host open below truncates, and a wrong PATH must not
    // empty an existing HOSTFILE.
    fat_result_t res = f_open(fs, &file, path, FAT_READ);
    if (res != FAT_OK) {
        return fail(path, res);
    }
    bool to_stdout = strcmp(host, "-") == 0;
    int out = to_stdout ? 1 : open(host, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
        f_close(&file);
        return fail_errno(host);
    }
    static uint8_t buf[64 * 1024];
    int status = 0;
    for (;;) {
        uint32_t n;
        res = f_read(&file, buf, sizeof buf, &n);
        if (res != FAT_OK) {
            status = fail(path, res);
            break;
        }
        if (n == 0) {
            break;
        }
        if (write(out, buf, n) != (ssize_t)n) {
            status = fail_errno(host);
            break;
        }
    }
    f_close(&file);
    if (!to_stdout) {
        // close may deliver a write error that was delayed, so a copy counts as complete only
        // after it. A failed copy is removed.
        if (close(out) != 0 && status == 0) {
            status = fail_errno(host);
        }
        if (status != 0) {
            unlink(host);
        }
    }
    return status;
}

static int cmd_rm(fat_fs_t *fs, const char *path) {
    fat_result_t res = f_unlink(fs, path);
    if (res == FAT_DENIED) {
        int attr = attributes(fs, path);
        if (attr >= 0 && (attr & FAT_ATTR_DIRECTORY)) {
            say("rm: %s: directory not empty", path);
            return 1;
        }
        if (attr >= 0 && (attr & FAT_ATTR_READ_ONLY)) {
            say("rm: %s: read-only file", path);
            return 1;
        }
    }
    return res == FAT_OK ? 0 : fail(path, res);
}

static int cmd_df(fat_fs_t *fs) {
    uint32_t free_clusters;
    fat_result_t res = f_getfree(fs, &free_clusters);
    char label[FAT_LABEL_BUF];
    uint32_t vsn = 0;
    if (res == FAT_OK) {
        res = f_getlabel(fs, label, &vsn);
    }
    if (res != FAT_OK) {
        return fail("df", res);
    }
    static const char *const types[] = {"none", "FAT12", "FAT16", "FAT32", "exFAT"};
    uint64_t cb = (uint64_t)fs->csize * fs->ssize;
    // The first two table entries stand for no cluster, so n_fatent is two more than the number of
    // clusters.
    uint64_t total = (uint64_t)(fs->n_fatent - 2);
    printf("type %s, sector %u bytes, cluster %llu bytes\n", types[fs->fs_type], fs->ssize, (unsigned long long)cb);
    printf("clusters %llu, free %u\n", (unsigned long long)total, free_clusters);
    printf("bytes %llu, free %llu\n", (unsigned long long)(total * cb), (unsigned long long)(free_clusters * cb));
    printf("serial %04X-%04X\n", vsn >> 16, vsn & 0xFFFF);
    return 0;
}

static int cmd_label(fat_fs_t *fs, int argc, char **argv) {
    // An empty string still counts as one argument, so label '' reaches set_label instead of
    // showing the label.
    if (argc == 1) {
        return set_label(fs, argv[0]);
    }
    char label[FAT_LABEL_BUF];
    fat_result_t res = f_getlabel(fs, label, nullptr);
    if (res != FAT_OK) {
        return fail("label", res);
    }
    printf("%s\n", label);
    return 0;
}

// Assembles a little-endian value byte by byte, so neither the host's byte order nor the alignment
// of p matters: 00 08 00 00 gives 2048.
static uint32_t ld32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Whether b is the boot sector of a FAT or exFAT volume; if so its sector
// size and length in sectors.
static bool is_boot_sector(const uint8_t *b, uint32_t *ss, uint64_t *sectors) {
    // A partition table ends in the same two bytes, so this test can only rule a sector out; the
    // checks below tell a volume from a table.
    if (b[510] != 0x55 || b[511] != 0xAA) {
        return false;
    }
    if (memcmp(b + 3, "EXFAT   ", 8) == 0) {
        if (b[108] < 9 || b[108] > 12) {
            return false;
        }
        *ss = 1u << b[108];
        *sectors = ld32(b + 72) | (uint64_t)ld32(b + 76) << 32;
        return *sectors != 0;
    }
    uint32_t bps = (uint32_t)(b[11] | b[12] << 8);
    uint32_t spc = b[13];
    uint32_t rsvd = (uint32_t)(b[14] | b[15] << 8);
    // Asks for a jump instruction at the start, a sector size and cluster size that are powers of
    // two, and nonzero counts of reserved sectors and tables. A partition table's boot code is
    // unlikely to meet all of these.
    if ((b[0] != 0xEB && b[0] != 0xE9) || bps < 512 || bps > 4096 || (bps & (bps - 1)) != 0 || spc == 0 ||
        (spc & (spc - 1)) != 0 || rsvd == 0 || b[16] == 0) {
        return false;
    }
    *ss = bps;
    *sectors = (uint32_t)(b[19] | b[20] << 8);
    // The 16-bit count is zero when the volume is too large for it; the 32-bit field then holds
    // the count.
    if (*sectors == 0) {
        *sectors = ld32(b + 32);
    }
    return *sectors != 0;
}

// Finds the volume the command will use and checks that the image holds
// all of it, so that a bad image is reported before anything is read or
// written through the library.  Sets the image's geometry.
static bool check_image(const char *path, uint8_t part, image_t *img) {
    struct stat st;
    if (fstat(img->fd, &st) != 0) {
        fail_errno(path);
        return false;
    }
    uint64_t size = (uint64_t)st.st_size;
    uint8_t b[4096];
    if (size < 512 || pread(img->fd, b, 512, 0) != 512) {
        say("%s: not a FAT image", path);
        return false;
    }
    uint32_t ss = 0;
    uint64_t sectors = 0, base = 0;
    if (part != 0 || !is_boot_sector(b, &ss, &sectors)) {
        // A partition table: the library takes the first partition unless
        // told which.
        const uint8_t *e = b + 446 + 16 * (part != 0 ? part - 1 : 0);
        // Copied out now, because e points into b and the probing below reads other sectors over
        // it.
        uint32_t lba = ld32(e + 8), count = ld32(e + 12);
        // Without --part no partition was asked for, so an empty first entry means the file is no
        // image at all. With --part the next test names the missing partition instead.
        if (b[510] != 0x55 || b[511] != 0xAA || (part == 0 && (e[4] == 0 || lba == 0))) {
            say("%s: not a FAT image", path);
            return false;
        }
        if (e[4] == 0 || lba == 0 || count == 0) {
            say("%s: no partition %u in the image", path, part);
            return false;
        }
        // Sector numbers in the table count the volume's own sectors.
        for (uint32_t try_ss = 512; try_ss <= 4096 && ss == 0; try_ss *= 2) {
            // One entry can mean several places: sector 2048 lies 1 MiB in with 512-byte sectors
            // and 8 MiB in with 4096. A guess is accepted only if the boot sector found there
            // declares that very size.
            uint32_t got_ss;
            if ((uint64_t)lba * try_ss + 512 <= size &&
                pread(img->fd, b, 512, (off_t)((uint64_t)lba * try_ss)) == 512 &&
                is_boot_sector(b, &got_ss, &sectors) && got_ss == try_ss) {
                ss = try_ss;
                base = (uint64_t)lba * try_ss;
            }
        }
        if (ss == 0) {
            // If even the smallest sector size puts the boot sector past the end, the image is
            // reported as truncated, with the expected length worked out from the table in
            // 512-byte sectors. Otherwise the partition is there but no volume was recognised in
            // it.
            if ((uint64_t)lba * 512 + 512 > size) {
                say("%s: image truncated: %llu of %llu bytes", path, (unsigned long long)size,
                    (unsigned long long)(((uint64_t)lba + count) * 512));
            } else {
                say("%s: partition %u holds no FAT or exFAT volume", path, part != 0 ? part : 1u);
            }
            return false;
        }
    }
    // Where the volume ends in the file: a partition at sector 1 with 2047 sectors of 512 needs
    // 512 + 1048064 = 1048576 bytes.
    uint64_t need = base + sectors * ss;
    if (size < need) {
        say("%s: image truncated: %llu of %llu bytes", path, (unsigned long long)size, (unsigned long long)need);
        return false;
    }
    img->ss = (uint16_t)ss;
    // Covers the whole file and not just the volume, since a partition is addressed from the start
    // of the image. A part sector at the end is dropped.
    img->sectors = (uint32_t)(size / ss > 0xFFFFFFFFu ? 0xFFFFFFFFu : size / ss);
    return true;
}

static int run_command(fat_fs_t *fs, const char *cmd, int nargs, char **args) {
    if (strcmp(cmd, "ls") == 0) {
        return cmd_ls(fs, nargs == 1 ? args[0] : "/");
    }
    if (strcmp(cmd, "put") == 0) {
        return cmd_put(fs, args[0], args[1]);
    }
    if (strcmp(cmd, "get") == 0) {
        return cmd_get(fs, args[0], args[1]);
    }
    if (strcmp(cmd, "rm") == 0) {
        return cmd_rm(fs, args[0]);
    }
    if (strcmp(cmd, "label") == 0) {
        return cmd_label(fs, nargs, args);
    }
    if (strcmp(cmd, "df") == 0) {
        return cmd_df(fs);
    }
    // main admits only names from the table and handles mkfs itself, so mkdir and mv are all that
    // is left.
    fat_result_t res = strcmp(cmd, "mkdir") == 0 ? f_mkdir(fs, args[0]) : f_rename(fs, args[0], args[1]);
    return res == FAT_OK ? 0 : fail(args[0], res);
}

int main(int argc, char **argv) {
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(usage_text, stdout);
        return 0;
    }
    if (argc < 2) {
        fputs(usage_text, stderr);
        return 2;
    }
    int a = 1;
    uint8_t part = 0;
    if (strcmp(argv[a], "--part") == 0) {
        const char *p = a + 1 < argc ? argv[a + 1] : "";
        // Exactly one digit is accepted. part stays 0 when the option is absent, which check_image
        // takes as no partition chosen.
        if (strlen(p) != 1 || p[0] < '1' || p[0] > '4') {
            return bad_args("--part takes a partition number from 1 to 4, not '%s'", p);
        }
        part = (uint8_t)(p[0] - '0');
        a += 2;
    }
    if (argc - a < 2) {
        return bad_args(argc - a == 0 ? "missing image and command" : "missing command");
    }
    const char *path = argv[a];
    const char *cmd = argv[a + 1];
    char **args = argv + a + 2;
    int nargs = argc - a - 2;
    const command_t *command = nullptr;
    for (const command_t &c : commands) {
        if (strcmp(cmd, c.name) == 0) {
            command = &c;
        }
    }
    if (command == nullptr) {
        return bad_args("unknown command '%s' (korvane-disk --help lists them)", cmd);
    }
    if (nargs < command->min_args || nargs > command->max_args) {
        return bad_args("%s: usage: korvane-disk IMAGE %s %s", cmd, cmd, command->args);
    }
    if (command == &commands[0]) {
        if (part != 0) {
            return bad_args("mkfs: --part is not supported; mkfs --partition makes a partitioned image");
        }
        return cmd_mkfs(path, nargs, args);
    }
    // label without an argument only shows the label. Counting it as a read lets it work on an
    // image the user may not write to.
    bool writes = command->writes && !(strcmp(cmd, "label") == 0 && nargs == 0);
    if (strcmp(cmd, "label") == 0 && nargs == 1 && label_too_long(args[0])) {
        return bad_args("label '%s' is longer than 11 characters", args[0]);
    }
    static image_t img;
    img.fd = open(path, writes ? O_RDWR : O_RDONLY);
    if (img.fd < 0) {
        return fail_errno(path);
    }
    img.read_only = !writes;
    if (!check_image(path, part, &img)) {
        close(img.fd);
        return 1;
    }
    static fat_fs_t fs;
    fat_fs_init(&fs, &image_disk, &img, part);
    fat_result_t res = f_mount(&fs);
    int status = res == FAT_OK ? run_command(&fs, cmd, nargs, args) : fail(path, res);
    f_unmount(&fs);
    if (close(img.fd) != 0 && status == 0) {
        status = fail_errno(path);
    }
    return status;
}
