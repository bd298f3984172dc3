// korvane-disk: prepares and inspects FAT and exFAT drive images with the
// firmware's own file-system library.
//
//   korvane-disk [--part N] IMAGE COMMAND [ARGS...]
//
// The image is a plain file of sectors.  Commands work on the volume at the
// start of the image or, with --part, in that partition of its table.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/fat/fat.h"

namespace {

// The drive handle: main stores its address in fs.drive and the disk callbacks get it back as a
// void pointer. The sector count is in units of ss, so the two must change together: a 1 MiB image
// has 2048 sectors of 512 bytes but 256 of 4096.
struct image_t {
    int fd;
    uint32_t sectors;
    uint16_t ss;
    bool read_only;
};

// Indexed directly by the result code, so the entries must stay in the order of the fat_result_t
// values.
const char *const result_names[] = {
    "ok",
    "device error",
    "inconsistent file system",
    "device not ready",
    "no such file",
    "no such directory",
    "invalid name",
    "access denied (directory not empty, read-only entry or volume full)",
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

// The unsigned cast turns a negative code into a large one, so a single comparison keeps both ends
// of the table from being overrun.
const char *describe(fat_result_t res) {
    return (unsigned)res < sizeof result_names / sizeof result_names[0] ? result_names[res] : "unknown error";
}

// Returns the exit status 1, so that a command can report and leave in one statement. Malformed
// command lines give 2 instead.
int fail(const char *what, fat_result_t res) {
    fprintf(stderr, "korvane-disk: %s: %s\n", what, describe(res));
    return 1;
}

int usage() {
    fprintf(stderr,
            "usage: korvane-disk [--part N] IMAGE COMMAND [ARGS...]\n"
            "commands:\n"
            "  mkfs [--partition] [--sector-size N] [--cluster BYTES] TYPE SIZE [LABEL]\n"
            "       TYPE: fat12, fat16, fat32, exfat or any; SIZE in bytes, or with K, M or G\n"
            "  ls [PATH]           list a directory\n"
            "  put HOSTFILE PATH   copy a file into the image ('-' reads standard input)\n"
            "  get PATH HOSTFILE   copy a file out of the image ('-' writes standard output)\n"
            "  rm PATH             remove a file or an empty directory\n"
            "  mkdir PATH          make a directory\n"
            "  mv OLD NEW          rename or move\n"
            "  label [NEW]         show or set the volume label ('' removes it)\n"
            "  df                  show the volume's size and free space\n");
    return 2;
}

// Reads a decimal number with at most one binary suffix: "64K" gives 65536, while "64KB" is
// refused because of the trailing B. The result is written only on success.
bool parse_size(const char *s, uint64_t *out) {
    char *end;
    // strtoull signals overflow through errno and leaves it alone on success, so an old value must
    // be cleared first.
    errno = 0;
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
    if (*end != 0) {
        return false;
    }
    *out = v * mul;
    return true;
}

// Unpacks the FAT bit fields: the year from 1980 in the top 7 bits, then month and day; hours,
// minutes and two-second units. Date 0x5921 and time 0x6BC5 print as 2024-09-01 13:30:10.
void print_time(uint16_t date, uint16_t time) {
    printf("%04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9), (date >> 5) & 15u, date & 31u, time >> 11,
           (time >> 5) & 63u, (time & 31u) * 2);
}

// Arguments are all checked before the file is resized, so a rejected command line leaves the
// contents of an existing image as they were.
int cmd_mkfs(fat_fs_t *fs, image_t *img, const char *path, int argc, char **argv) {
    bool partition = false;
    uint32_t ss = 512;
    uint64_t cluster = 0;
    int i = 0;
    // Options must precede TYPE. One that lacks its value fails the i + 1 test and ends up in the
    // usage branch.
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (strcmp(argv[i], "--partition") == 0) {
            partition = true;
        } else if (strcmp(argv[i], "--sector-size") == 0 && i + 1 < argc) {
            // Text that does not start with a number gives 0, which the range check below rejects.
            ss = (uint32_t)atoi(argv[++i]);
        } else if (strcmp(argv[i], "--cluster") == 0 && i + 1 < argc) {
            if (!parse_size(argv[++i], &cluster)) {
                return usage();
            }
        } else {
            return usage();
        }
    }
    if (argc - i < 2 || argc - i > 3) {
        return usage();
    }
    const char *type = argv[i];
    uint64_t size;
    if (!parse_size(argv[i + 1], &size)) {
        fprintf(stderr, "korvane-disk: bad size '%s'\n", argv[i + 1]);
        return 2;
    }
    // Fields not set below stay 0, and so does au_size when --cluster is not given.
    fat_mkfs_parm_t opt = {};
    if (strcmp(type, "fat12") == 0) {
        opt.fmt = FAT_FORMAT_FAT12;
    } else if (strcmp(type, "fat16") == 0) {
        opt.fmt = FAT_FORMAT_FAT16;
    } else if (strcmp(type, "fat32") == 0) {
        opt.fmt = FAT_FORMAT_FAT32;
    } else if (strcmp(type, "exfat") == 0) {
        opt.fmt = FAT_FORMAT_EXFAT;
    } else if (strcmp(type, "any") == 0) {
        opt.fmt = FAT_FORMAT_ANY;
    } else {
        fprintf(stderr, "korvane-disk: unknown type '%s'\n", type);
        return 2;
    }
    // Without --partition the volume starts at the first sector and no partition table is written.
    if (!partition) {
        opt.fmt |= FAT_FORMAT_SFD;
    }
    // Clearing the lowest set bit leaves 0 only for a power of two: 1024 & 1023 is 0, but 1000 &
    // 999 is 992.
    if (ss < 512 || ss > 4096 || (ss & (ss - 1)) != 0) {
        fprintf(stderr, "korvane-disk: sector size must be a power of two from 512 to 4096\n");
        return 2;
    }
    // Sector numbers are 32 bits wide, so with 512-byte sectors the size must stay below 2 TiB.
    // The lower limit is 64 KiB.
    if (size / ss > 0xFFFFFFFFull || size < 64 * 1024) {
        fprintf(stderr, "korvane-disk: size out of range\n");
        return 2;
    }
    opt.au_size = (uint32_t)cluster;
    // Cutting the file to nothing first drops the old data, so the regrown file reads as zeros.
    // The size is rounded down to whole sectors: 100000 bytes become 195 sectors of 512, or 99840
    // bytes.
    if (ftruncate(img->fd, 0) != 0 || ftruncate(img->fd, (off_t)(size / ss * ss)) != 0) {
        fprintf(stderr, "korvane-disk: %s: %s\n", path, strerror(errno));
        return 1;
    }
    // Must be set before f_mkfs, which learns the geometry through disk_ioctl; until here the
    // fields describe the file as it was when main opened it.
    img->ss = (uint16_t)ss;
    img->sectors = (uint32_t)(size / ss);
    static uint8_t work[64 * 1024];
    fat_result_t res = f_mkfs(fs, &opt, work, sizeof work);
    if (res != FAT_OK) {
        return fail("mkfs", res);
    }
    // A label that is refused makes the command fail but does not undo the formatting.
    if (i + 2 < argc) {
        res = f_setlabel(fs, argv[i + 2]);
        if (res != FAT_OK) {
            return fail("label", res);
        }
    }
    return 0;
}

int cmd_ls(fat_fs_t *fs, const char *path) {
    fat_dir_t dir;
    fat_result_t res = f_opendir(fs, &dir, path);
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
        // An empty name marks the end of the directory; it is not an error.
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

// The host file is opened before the target, because FAT_CREATE_ALWAYS empties an existing file
// and a mistyped host name must not cost the old contents.
int cmd_put(fat_fs_t *fs, const char *host, const char *path) {
    int in = strcmp(host, "-") == 0 ? 0 : open(host, O_RDONLY);
    if (in < 0) {
        fprintf(stderr, "korvane-disk: %s: %s\n", host, strerror(errno));
        return 1;
    }
    fat_file_t file;
    fat_result_t res = f_open(fs, &file, path, FAT_WRITE | FAT_CREATE_ALWAYS);
    if (res != FAT_OK) {
        // Standard input was not opened here, so it is left open.
        if (in != 0) {
            close(in);
        }
        return fail(path, res);
    }
    static uint8_t buf[64 * 1024];
    int status = 0;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            fprintf(stderr, "korvane-disk: %s: %s\n", host, strerror(errno));
            status = 1;
            break;
        }
        // Only a count of 0 ends the input. A short read, common with pipes, is written as it is
        // and the loop goes on.
        if (n == 0) {
            break;
        }
        uint32_t done;
        res = f_write(&file, buf, (uint32_t)n, &done);
        if (res != FAT_OK) {
            status = fail(path, res);
            break;
        }
        // A full volume shows up as a short count together with FAT_OK, so the result code alone
        // would miss it.
        if (done < (uint32_t)n) {
            fprintf(stderr, "korvane-disk: %s: volume full\n", path);
            status = 1;
            break;
        }
    }
    if (in != 0) {
        close(in);
    }
    // Closing flushes what is still buffered and can fail itself. It also runs after an earlier
    // error, whose status is then kept and not reported twice. The part already copied stays in
    // the image.
    res = f_close(&file);
    if (res != FAT_OK && status == 0) {
        status = fail(path, res);
    }
    return status;
}

// The source is opened first, so a wrong image path neither creates nor truncates the host file.
int cmd_get(fat_fs_t *fs, const char *path, const char *host) {
    fat_file_t file;
    fat_result_t res = f_open(fs, &file, path, FAT_READ);
    if (res != FAT_OK) {
        return fail(path, res);
    }
    int out = strcmp(host, "-") == 0 ? 1 : open(host, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        fprintf(stderr, "korvane-disk: %s: %s\n", host, strerror(errno));
        f_close(&file);
        return 1;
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
        // A count of 0 with FAT_OK means the end of the file.
        if (n == 0) {
            break;
        }
        if (write(out, buf, n) != (ssize_t)n) {
            fprintf(stderr, "korvane-disk: %s: %s\n", host, strerror(errno));
            status = 1;
            break;
        }
    }
    if (out != 1) {
        close(out);
    }
    f_close(&file);
    return status;
}

int cmd_df(fat_fs_t *fs) {
    uint32_t free_clusters;
    fat_result_t res = f_getfree(fs, &free_clusters);
    if (res != FAT_OK) {
        return fail("df", res);
    }
    // Indexed by fs_type, so the order must match the library's type numbers.
    static const char *const types[] = {"none", "FAT12", "FAT16", "FAT32", "exFAT"};
    // Widened to 64 bits here so that the byte totals below do not wrap; 8 sectors of 512 bytes
    // make a 4096-byte cluster.
    uint64_t cb = (uint64_t)fs->csize * fs->ssize;
    // The first two FAT entries are reserved and stand for no cluster, so 4087 entries mean 4085
    // clusters.
    uint64_t total = (uint64_t)(fs->n_fatent - 2);
    printf("type %s, sector %u bytes, cluster %llu bytes\n", types[fs->fs_type], fs->ssize, (unsigned long long)cb);
    printf("clusters %llu, free %u\n", (unsigned long long)total, free_clusters);
    printf("bytes %llu, free %llu\n", (unsigned long long)(total * cb), (unsigned long long)(free_clusters * cb));
    return 0;
}

// One argument sets the label, even an empty one; none shows it. main admits no more than one, and
// opens the image read-only for the showing form.
int cmd_label(fat_fs_t *fs, int argc, char **argv) {
    if (argc == 1) {
        fat_result_t res = f_setlabel(fs, argv[0]);
        return res == FAT_OK ? 0 : fail("label", res);
    }
    char label[FAT_LABEL_BUF];
    uint32_t vsn;
    fat_result_t res = f_getlabel(fs, label, &vsn);
    if (res != FAT_OK) {
        return fail("label", res);
    }
    printf("%s\n", label);
    // The serial number is split into 16-bit halves: 0x1234ABCD prints as 1234-ABCD.
    printf("serial %04X-%04X\n", vsn >> 16, vsn & 0xFFFF);
    return 0;
}

image_t *image_of(void *drive) {
    return (image_t *)drive;
}

}  // namespace

fat_disk_result_t disk_read(void *drive, uint8_t *buf, uint32_t sector, uint32_t count) {
    image_t *img = image_of(drive);
    // The sum is taken in 64 bits, since sector 0xFFFFFFFF plus a count of 1 would wrap to 0 in 32
    // and pass the check.
    if ((uint64_t)sector + count > img->sectors) {
        return FAT_DISK_PARERR;
    }
    size_t n = (size_t)count * img->ss;
    // pread takes an absolute offset, so no file position is shared between calls. A short
    // transfer counts as a device error.
    ssize_t got = pread(img->fd, buf, n, (off_t)sector * img->ss);
    return got == (ssize_t)n ? FAT_DISK_OK : FAT_DISK_ERROR;
}

fat_disk_result_t disk_write(void *drive, const uint8_t *buf, uint32_t sector, uint32_t count) {
    image_t *img = image_of(drive);
    // Refuses before touching the descriptor, which was opened without write access whenever this
    // flag is set.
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

// Answers the library's questions about the drive from the image_t. The width behind buf depends
// on the command: 32 bits for the sector count and erase block, 16 for the sector size, 8 for the
// status.
fat_disk_result_t disk_ioctl(void *drive, uint8_t cmd, void *buf) {
    image_t *img = image_of(drive);
    switch (cmd) {
    case FAT_IOCTL_SYNC:
        return fsync(img->fd) == 0 ? FAT_DISK_OK : FAT_DISK_ERROR;
    case FAT_IOCTL_SECTOR_COUNT:
        *(uint32_t *)buf = img->sectors;
        return FAT_DISK_OK;
    case FAT_IOCTL_SECTOR_SIZE:
        *(uint16_t *)buf = img->ss;
        return FAT_DISK_OK;
    // A plain file has no erase blocks to align to, so the smallest unit is reported.
    case FAT_IOCTL_ERASE_BLOCK:
        *(uint32_t *)buf = 1;
        return FAT_DISK_OK;
    // The image is already open by now, so starting the drive and asking its state give the same
    // answer.
    case FAT_IOCTL_INIT:
    case FAT_IOCTL_STATUS:
        *(uint8_t *)buf = img->read_only ? FAT_STATUS_PROTECT : 0;
        return FAT_DISK_OK;
    default:
        return FAT_DISK_PARERR;
    }
}

// Packs the local time into the layout that print_time takes apart, date in the upper half:
// 2024-09-01 13:30:11 gives 0x59216BC5, the odd second being lost.
uint32_t get_fattime(void) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // FAT dates cannot go below 1980, so an earlier clock is reported as 1 January 1980.
    if (tm.tm_year < 80) {
        return (1u << 21) | (1u << 16);
    }
    return (uint32_t)(tm.tm_year - 80) << 25 | (uint32_t)(tm.tm_mon + 1) << 21 | (uint32_t)tm.tm_mday << 16 |
           (uint32_t)tm.tm_hour << 11 | (uint32_t)tm.tm_min << 5 | (uint32_t)tm.tm_sec / 2;
}

// The tool runs one thread, so the volume lock has nothing to guard.
bool fat_lock_create(void *drive, fat_lock_t *lock) {
    *lock = drive;
    return true;
}

// Succeeds at once and ignores the handle.
bool fat_lock_take(fat_lock_t lock) {
    return true;
}

void fat_lock_give(fat_lock_t lock) {
}

void fat_lock_delete(fat_lock_t lock) {
}

// Opens the image, settles its sector size, mounts the volume and runs one command. mkfs goes
// without the mount, as there may be no volume yet. The exit status is 0 for success, 1 for a
// failed operation and 2 for bad arguments.
int main(int argc, char **argv) {
    int a = 1;
    uint8_t part = 0;
    // Recognised only in front of IMAGE. Partitions count from 1, because 0 selects the volume at
    // the start of the image; text that is not a number becomes 0 and is refused.
    if (a + 1 < argc && strcmp(argv[a], "--part") == 0) {
        int p = atoi(argv[a + 1]);
        if (p < 1 || p > 4) {
            return usage();
        }
        part = (uint8_t)p;
        a += 2;
    }
    if (argc - a < 2) {
        return usage();
    }
    const char *path = argv[a];
    const char *cmd = argv[a + 1];
    char **args = argv + a + 2;
    int nargs = argc - a - 2;
    // Lists the commands that only read, so anything else, an unknown name included, opens the
    // image for writing. A new read-only command must be added here, or it will fail on an image
    // without write permission.
    bool writes = strcmp(cmd, "ls") != 0 && strcmp(cmd, "get") != 0 && strcmp(cmd, "df") != 0 &&
                  !(strcmp(cmd, "label") == 0 && nargs == 0);
    bool making = strcmp(cmd, "mkfs") == 0;
    // Only mkfs may create the image; for other commands a mistyped name is an error.
    int fd = open(path, writes ? (O_RDWR | (making ? O_CREAT : 0)) : O_RDONLY, 0644);
    if (fd < 0) {
        fprintf(stderr, "korvane-disk: %s: %s\n", path, strerror(errno));
        return 1;
    }
    static image_t img;
    img.fd = fd;
    img.ss = 512;
    img.read_only = !writes;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fprintf(stderr, "korvane-disk: %s: %s\n", path, strerror(errno));
        return 1;
    }
    // The count is capped instead of wrapping: a 3 TiB file holds 6442450944 sectors of 512 bytes,
    // more than 32 bits can hold.
    img.sectors = (uint32_t)((uint64_t)st.st_size / 512 > 0xFFFFFFFFull ? 0xFFFFFFFFull : st.st_size / 512);
    static fat_fs_t fs;
    fs.drive = &img;
    fs.part = part;
    int status;
    if (making) {
        status = cmd_mkfs(&fs, &img, path, nargs, args);
    } else {
        // Volumes with larger sectors say so in their boot sector.
        uint8_t boot[512];
        // With --part the first sector holds the partition table, so it says nothing about the
        // volume's sector size. A file shorter than 512 bytes also keeps the default.
        if (pread(fd, boot, sizeof boot, 0) == (ssize_t)sizeof boot && part == 0) {
            // FAT stores the bytes per sector at offset 11, low byte first: 0x00 0x10 means 4096.
            uint16_t bps = (uint16_t)(boot[11] | boot[12] << 8);
            // exFAT keeps that field zero and stores the size as a power of two at offset 108, so
            // 9 means 512 and 12 means 4096.
            if (memcmp(boot + 3, "EXFAT   ", 8) == 0 && boot[108] >= 9 && boot[108] <= 12) {
                bps = (uint16_t)(1u << boot[108]);
            }
            // Anything else is not a usable sector size, so the 512-byte geometry stays and
            // f_mount decides whether there is a volume.
            if (bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0) {
                img.ss = bps;
                img.sectors = (uint32_t)((uint64_t)st.st_size / bps);
            }
        }
        // Comes after the geometry is settled, because mounting already reads sectors through
        // disk_read.
        fat_result_t res = f_mount(&fs);
        if (res != FAT_OK) {
            close(fd);
            return fail(path, res);
        }
        // Each branch tests the argument count along with the name, so a known command with the
        // wrong number of arguments also ends in the usage text.
        if (strcmp(cmd, "ls") == 0 && nargs <= 1) {
            status = cmd_ls(&fs, nargs == 1 ? args[0] : "/");
        } else if (strcmp(cmd, "put") == 0 && nargs == 2) {
            status = cmd_put(&fs, args[0], args[1]);
        } else if (strcmp(cmd, "get") == 0 && nargs == 2) {
            status = cmd_get(&fs, args[0], args[1]);
        } else if (strcmp(cmd, "rm") == 0 && nargs == 1) {
            fat_result_t r = f_unlink(&fs, args[0]);
            status = r == FAT_OK ? 0 : fail(args[0], r);
        } else if (strcmp(cmd, "mkdir") == 0 && nargs == 1) {
            fat_result_t r = f_mkdir(&fs, args[0]);
            status = r == FAT_OK ? 0 : fail(args[0], r);
        } else if (strcmp(cmd, "mv") == 0 && nargs == 2) {
            fat_result_t r = f_rename(&fs, args[0], args[1]);
            status = r == FAT_OK ? 0 : fail(args[0], r);
        } else if (strcmp(cmd, "label") == 0 && nargs <= 1) {
            status = cmd_label(&fs, nargs, args);
        } else if (strcmp(cmd, "df") == 0 && nargs == 0) {
            status = cmd_df(&fs);
        } else {
            close(fd);
            return usage();
        }
    }
    // Unmounted while the descriptor is still open, since the library reaches the image through
    // it.
    f_unmount(&fs);
    // A failed close can mean lost data, so it turns success into failure, but it does not replace
    // an earlier error.
    if (close(fd) != 0 && status == 0) {
        fprintf(stderr, "korvane-disk: %s: %s\n", path, strerror(errno));
        status = 1;
    }
    return status;
}
