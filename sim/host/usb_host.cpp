// The computer's side of the drive.  Its FAT instance reaches the board
// only through the mass-storage interface of the stand-in's USB stack.
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <zephyr/storage/disk_access.h>

#include "lib/fat/fat.h"
#include "sim/host/usb_host.h"
#include "sim/zephyr/sim_kernel.h"
#include "sim/zephyr/sim_usb_msc.h"

// Acts as the computer that has the board's drive plugged in: file operations and raw block
// access, both through the sim_usb_msc_ calls. A file operation takes a turn, mounts the shared
// volume afresh, works through the FAT library and returns a text that says what went wrong. The
// library reaches the disk by the host_ functions in host_disk. The raw disk functions take a turn
// too but skip the FAT layer. The turn's mutex isn't recursive, so a function holding one must not
// call another that takes one.
constexpr uint32_t BLOCK = 512;

// Allocated and never freed, so neither object is destroyed at exit while a detached thread may
// still be inside an operation.
static std::mutex &turns = *new std::mutex;
static fat_fs_t &volume = *new fat_fs_t();

// One operation of the host: callers take turns, and the board's virtual
// clock stands still meanwhile.
struct usb_host_turn_t {
    // The lock comes first, so the busy mark is changed only by the thread whose turn it is.
    usb_host_turn_t() {
        turns.lock();
        sim_usb_msc_host_busy(true);
    }
    // Undone in reverse order. Unlocking first would let the next caller set the mark and this one
    // clear it again. As a destructor it also covers the early returns of the operations.
    ~usb_host_turn_t() {
        sim_usb_msc_host_busy(false);
        turns.unlock();
    }
};

// Keeps write protection and a missing device apart from other failures, so that they reach the
// user as their own messages.
static fat_disk_result_t disk_result(int err) {
    return err == 0 ? FAT_DISK_OK : err == -Z_EROFS ? FAT_DISK_WRPRT : err == -Z_ENODEV ? FAT_DISK_NOTRDY
                                                                                       : FAT_DISK_ERROR;
}

static fat_disk_result_t host_read(void *, uint8_t *buf, uint32_t sector, uint32_t count) {
    return disk_result(sim_usb_msc_read(sector, count, buf));
}

static fat_disk_result_t host_write(void *, const uint8_t *buf, uint32_t sector, uint32_t count) {
    return disk_result(sim_usb_msc_write(sector, count, buf));
}

static fat_disk_result_t host_ioctl(void *, uint8_t cmd, void *buf) {
    switch (cmd) {
        case FAT_IOCTL_SYNC:
            return disk_result(sim_usb_msc_sync());
        // Only the count is passed on. The size goes into a local that is dropped, because the
        // sector size is answered separately with BLOCK.
        case FAT_IOCTL_SECTOR_COUNT: {
            uint32_t size;
            return disk_result(sim_usb_msc_capacity((uint32_t *)buf, &size));
        }
        case FAT_IOCTL_SECTOR_SIZE:
            *(uint16_t *)buf = BLOCK;
            return FAT_DISK_OK;
        case FAT_IOCTL_ERASE_BLOCK:
            *(uint32_t *)buf = 1;
            return FAT_DISK_OK;
        case FAT_IOCTL_INIT:
        // Initialising and asking for the state do the same work. The call itself succeeds even
        // without a medium; the condition is reported in the bits written to buf. A negative
        // status counts as not initialised, and its bits are not examined for write protection.
        case FAT_IOCTL_STATUS: {
            int status = sim_usb_msc_status();
            uint8_t bits = 0;
            if (status < 0 || (status & DISK_STATUS_NOMEDIA)) {
                bits |= FAT_STATUS_NOINIT;
            }
            if (status >= 0 && (status & DISK_STATUS_WR_PROTECT)) {
                bits |= FAT_STATUS_PROTECT;
            }
            *(uint8_t *)buf = bits;
            return FAT_DISK_OK;
        }
        default:
            return FAT_DISK_PARERR;
    }
}

// A computer keeps its own clock; the stamps are the host's fixed day so
// that runs compare.
static uint32_t host_fattime(void *) { return ((uint32_t)(2024 - 1980) << 25) | (1u << 21) | (1u << 16); }

static const fat_disk_t host_disk = {host_read, host_write, host_ioctl, host_fattime, nullptr, nullptr, nullptr, nullptr};

// Indexed by fat_result_t, so the entries have to keep the order of the codes' numbers. A code
// added in the middle of that type needs its text at the same place here.
static const char *const RESULT_TEXT[] = {
    "",
    "disk error",
    "inconsistent file system",
    "drive not ready",
    "no such file",
    "no such directory",
    "invalid name",
    "access denied (not empty, full, or the wrong kind)",
    "already exists",
    "invalid object",
    "drive is write-protected",
    "invalid drive",
    "not enabled",
    "no file system",
    "format aborted",
    "timed out",
    "in use",
    "out of memory",
    "too many open files",
    "invalid parameter",
};

static std::string text(fat_result_t res) {
    // The cast makes a negative code a large number, so one comparison catches codes beyond either
    // end of the table.
    return (unsigned)res < sizeof RESULT_TEXT / sizeof RESULT_TEXT[0] ? RESULT_TEXT[res] : "error";
}

// Mounts afresh: the board may have changed the volume since.
static fat_result_t mount(void) {
    // The old mount is released before its memory is cleared. The caller must hold a turn, since
    // all operations share this one volume.
    f_unmount(&volume);
    memset(&volume, 0, sizeof volume);
    fat_fs_init(&volume, &host_disk, nullptr, 1);
    return f_mount(&volume);
}

// Runs an action on an open file, with the turn held from the mount to the close. The action is a
// plain function pointer, so the lambdas passed in can't capture and get their data through
// context.
static std::string with_file(const std::string &path, uint8_t mode, fat_result_t (*action)(fat_file_t *, void *),
                      void *context) {
    usb_host_turn_t turn;
    fat_result_t res = mount();
    if (res != FAT_OK) {
        return text(res);
    }
    fat_file_t file;
    res = f_open(&volume, &file, path.c_str(), mode);
    if (res != FAT_OK) {
        return text(res);
    }
    res = action(&file, context);
    // Closed even when the action failed. The action's error takes precedence, and one that
    // appears only on closing is still reported.
    fat_result_t closed = f_close(&file);
    return text(res != FAT_OK ? res : closed);
}

// Reads until a block comes back short. A file of 10000 bytes gives 4096, 4096 and 1808; one of
// exactly 4096 needs a second read that returns 0. A null out reads the file through without
// keeping it.
static fat_result_t read_all(fat_file_t *file, std::string *out) {
    char buf[4096];
    for (;;) {
        uint32_t got = 0;
        fat_result_t res = f_read(file, buf, sizeof buf, &got);
        if (res != FAT_OK) {
            return res;
        }
        if (out != nullptr) {
            out->append(buf, got);
        }
        if (got < sizeof buf) {
            return FAT_OK;
        }
    }
}

static fat_result_t write_all(fat_file_t *file, const std::string &data) {
    uint32_t written = 0;
    fat_result_t res = f_write(file, data.data(), (uint32_t)data.size(), &written);
    // A write that reports success but stores fewer bytes means the volume ran full, so it is
    // turned into FAT_DENIED, whose text mentions that case.
    return res != FAT_OK ? res : written != data.size() ? FAT_DENIED : FAT_OK;
}

// Adds a line "d NAME" for each directory and "f SIZE NAME" for each file. Lines are appended, so
// the caller's string isn't cleared, and after an error in the middle it holds the entries read so
// far.
std::string usb_host_ls(const std::string &path, std::string *listing) {
    usb_host_turn_t turn;
    fat_result_t res = mount();
    fat_dir_t d;
    if (res == FAT_OK) {
        res = f_opendir(&volume, &d, path.c_str());
    }
    if (res != FAT_OK) {
        return text(res);
    }
    fat_info_t info;
    // An empty name marks the end of the directory. An error ends the loop as well, and res tells
    // the two apart in the final return.
    while ((res = f_readdir(&d, &info)) == FAT_OK && info.fname[0] != '\0') {
        if (info.fattrib & FAT_ATTR_DIRECTORY) {
            *listing += std::string("d ") + info.fname + "\n";
        } else {
            *listing += "f " + std::to_string(info.fsize) + " " + info.fname + "\n";
        }
    }
    f_closedir(&d);
    return text(res);
}

std::string usb_host_get(const std::string &path, std::string *content) {
    return with_file(path, FAT_READ, [](fat_file_t *f, void *c) { return read_all(f, (std::string *)c); }, content);
}

// FAT_CREATE_ALWAYS makes the file or empties an existing one, so old content longer than the new
// leaves no tail. The cast drops const only to pass through void *, and the lambda puts it back.
std::string usb_host_put(const std::string &path, const std::string &content) {
    return with_file(path, FAT_WRITE | FAT_CREATE_ALWAYS,
                     [](fat_file_t *f, void *c) { return write_all(f, *(const std::string *)c); },
                     (void *)&content);
}

std::string usb_host_rm(const std::string &path) {
    usb_host_turn_t turn;
    fat_result_t res = mount();
    return text(res != FAT_OK ? res : f_unlink(&volume, path.c_str()));
}

std::string usb_host_mkdir(const std::string &path) {
    usb_host_turn_t turn;
    fat_result_t res = mount();
    return text(res != FAT_OK ? res : f_mkdir(&volume, path.c_str()));
}

std::string usb_host_rename(const std::string &from, const std::string &to) {
    usb_host_turn_t turn;
    fat_result_t res = mount();
    if (res == FAT_OK) {
        // A computer's rename replaces the target, as an editor's
        // write-and-rename expects.
        fat_info_t info;
        // Without the comparison of the names, renaming a file to itself would delete it. A
        // directory in the way is left alone, and f_rename decides what happens.
        if (from != to && f_stat(&volume, to.c_str(), &info) == FAT_OK && !(info.fattrib & FAT_ATTR_DIRECTORY)) {
            res = f_unlink(&volume, to.c_str());
        }
    }
    return text(res != FAT_OK ? res : f_rename(&volume, from.c_str(), to.c_str()));
}

// The flaws the check counts, named as the report gives them.
struct usb_host_flaw_t {
    // A pointer to a member, so one loop can read every counter from whichever report it is given.
    uint32_t fat_check_report_t::*count;
    const char *what;
};

static const usb_host_flaw_t FLAWS[] = {
    {&fat_check_report_t::fat_copies_differ, "FAT sectors whose copies differ"},
    {&fat_check_report_t::lost_clusters, "lost clusters"},
    {&fat_check_report_t::cross_links, "cross-linked chains"},
    {&fat_check_report_t::bad_chains, "broken chains"},
    {&fat_check_report_t::size_mismatches, "sizes that disagree with their chains"},
    {&fat_check_report_t::bad_entries, "bad entries"},
    {&fat_check_report_t::orphan_names, "long names without an entry"},
    {&fat_check_report_t::free_count_wrong, "wrong free-cluster summaries"},
};

// Returns the flaws joined by commas, such as "2 lost clusters, 1 cross-linked chains". *report
// gets its summary only when none were found.
std::string usb_host_fsck(std::string *report) {
    usb_host_turn_t turn;
    fat_result_t res = mount();
    if (res != FAT_OK) {
        return text(res);
    }
    // The board's own check, in report-only mode over the host's instance.
    fat_check_report_t rep;
    // Room for one sector and twice one bit for each FAT entry, rounded up to bytes. With 512-byte
    // sectors and 4098 entries that is 512 + 2 * 513 = 1538 bytes.
    std::vector<uint8_t> work(volume.ssize + 2 * ((volume.n_fatent + 7) / 8));
    res = f_check(&volume, false, work.data(), (uint32_t)work.size(), &rep);
    if (res != FAT_OK) {
        return text(res);
    }
    if (!rep.checked) {
        return "the check does not examine exFAT volumes";
    }
    std::string flaws;
    for (const usb_host_flaw_t &f : FLAWS) {
        // The dot binds tighter than .*, so this reads rep.*(f.count): the counter of rep that
        // this row points to.
        if (rep.*f.count != 0) {
            flaws += (flaws.empty() ? "" : ", ") + std::to_string(rep.*f.count) + " " + f.what;
        }
    }
    if (!flaws.empty()) {
        return flaws;
    }
    *report = std::to_string(rep.files) + " files, " + std::to_string(rep.dirs) + " directories, " +
              std::to_string(rep.bytes) + " bytes, " + std::to_string(rep.free_clusters) + " of " +
              std::to_string(volume.n_fatent - 2) + " clusters free";
    return "";
}

std::string usb_host_stat(const std::string &path, usb_host_entry_t *entry) {
    usb_host_turn_t turn;
    fat_result_t res = mount();
    if (res != FAT_OK) {
        return text(res);
    }
    // The root has no directory entry to look up, so it is answered here with size and time 0.
    if (path == "/") {
        *entry = {true, 0, 0};
        return "";
    }
    fat_info_t info;
    res = f_stat(&volume, path.c_str(), &info);
    if (res != FAT_OK) {
        return text(res);
    }
    struct tm stamp = {};
    // FAT packs the year since 1980 in the top seven bits of the date, then four bits of month and
    // five of day; tm_year counts from 1900. The date 22561 gives year 44, so tm_year is 124,
    // month 1 and day 1: 1 January 2024.
    stamp.tm_year = 80 + (info.fdate >> 9);
    // FAT counts months from 1 and struct tm from 0.
    stamp.tm_mon = ((info.fdate >> 5) & 15) - 1;
    stamp.tm_mday = info.fdate & 31;
    stamp.tm_hour = info.ftime >> 11;
    stamp.tm_min = (info.ftime >> 5) & 63;
    // FAT stores seconds in steps of two, so odd seconds can't be told.
    stamp.tm_sec = (info.ftime & 31) * 2;
    // timegm reads the stamp as UTC, so the result doesn't depend on the host's time zone.
    time_t seconds = timegm(&stamp);
    *entry = {(info.fattrib & FAT_ATTR_DIRECTORY) != 0, info.fsize, (uint32_t)(seconds < 0 ? 0 : seconds)};
    return "";
}

// Gives the cluster size in bytes, the number of clusters and how many are free. Eight sectors of
// 512 bytes make a 4096-byte cluster. The total is n_fatent - 2 because the first two FAT entries
// stand for no cluster.
std::string usb_host_statfs(usb_host_space_t *space) {
    usb_host_turn_t turn;
    fat_result_t res = mount();
    uint32_t free_clusters = 0;
    if (res == FAT_OK) {
        res = f_getfree(&volume, &free_clusters);
    }
    if (res != FAT_OK) {
        return text(res);
    }
    *space = {volume.csize * volume.ssize, volume.n_fatent - 2, free_clusters};
    return "";
}

// Carries the arguments of the read, write and truncate calls through with_file's void pointer. A
// read fills data, a write takes its bytes from source, and a truncation uses offset as the new
// size.
struct usb_host_part_t {
    uint64_t offset;
    uint32_t size;
    std::string *data;
    const std::string *source;
};

std::string usb_host_read(const std::string &path, uint64_t offset, uint32_t size, std::string *data) {
    usb_host_part_t part = {offset, size, data, nullptr};
    return with_file(path, FAT_READ, [](fat_file_t *f, void *c) {
        usb_host_part_t *p = (usb_host_part_t *)c;
        fat_result_t res = f_lseek(f, (int64_t)p->offset);
        if (res != FAT_OK) {
            return res;
        }
        // The string is grown to serve as the buffer and afterwards cut to the bytes that arrived,
        // so a read that meets the end of the file returns a shorter string.
        p->data->resize(p->size);
        uint32_t got = 0;
        res = f_read(f, p->data->data(), p->size, &got);
        p->data->resize(got);
        return res;
    }, &part);
}

std::string usb_host_write(const std::string &path, uint64_t offset, const std::string &data) {
    usb_host_part_t part = {offset, 0, nullptr, &data};
    // FAT_OPEN_ALWAYS keeps an existing file's content and creates a missing file, unlike the mode
    // of usb_host_put, so bytes outside the written range survive.
    return with_file(path, FAT_WRITE | FAT_OPEN_ALWAYS, [](fat_file_t *f, void *c) {
        usb_host_part_t *p = (usb_host_part_t *)c;
        fat_result_t res = f_lseek(f, (int64_t)p->offset);
        return res != FAT_OK ? res : write_all(f, *p->source);
    }, &part);
}

std::string usb_host_truncate(const std::string &path, uint64_t size) {
    usb_host_part_t part = {size, 0, nullptr, nullptr};
    // f_truncate cuts at the current position, which is why the seek to the new size comes first.
    return with_file(path, FAT_WRITE | FAT_OPEN_ALWAYS, [](fat_file_t *f, void *c) {
        fat_result_t res = f_lseek(f, (int64_t)((usb_host_part_t *)c)->offset);
        return res != FAT_OK ? res : f_truncate(f);
    }, &part);
}

uint64_t usb_host_disk_size(void) {
    uint32_t count = 0, size = 0;
    usb_host_turn_t turn;
    // The cast comes before the product, so a disk of 4 GiB or more doesn't overflow 32 bits. 0
    // stands for a drive that gives no capacity.
    return sim_usb_msc_capacity(&count, &size) == 0 ? (uint64_t)count * size : 0;
}

std::string usb_host_disk_read(uint64_t offset, uint32_t size, std::string *data) {
    usb_host_turn_t turn;
    // Widens the byte range to whole blocks, as the disk transfers nothing smaller. Offset 1000
    // and size 100 give first 1 and end 3: two blocks are read, and the result starts at byte 488
    // of them.
    uint64_t first = offset / BLOCK, end = (offset + size + BLOCK - 1) / BLOCK;
    std::string blocks((size_t)(end - first) * BLOCK, '\0');
    // An empty range on a block boundary gives end equal to first, and no transfer is made.
    if (end > first && sim_usb_msc_read((uint32_t)first, (uint32_t)(end - first), (uint8_t *)blocks.data()) != 0) {
        return "disk error";
    }
    *data = blocks.substr((size_t)(offset - first * BLOCK), size);
    return "";
}

// Writes any byte range by way of whole blocks. For 100 bytes at offset 1000, blocks 1 and 2 are
// read, bytes 488 to 587 of that pair replaced and both written back.
std::string usb_host_disk_write(uint64_t offset, const std::string &data) {
    usb_host_turn_t turn;
    uint64_t first = offset / BLOCK, end = (offset + data.size() + BLOCK - 1) / BLOCK;
    std::string blocks((size_t)(end - first) * BLOCK, '\0');
    size_t in_block = (size_t)(offset - first * BLOCK);
    // Partial blocks at either end keep the bytes around the write.
    if (in_block != 0 || data.size() % BLOCK != 0) {
        // Only the first and last blocks are read, since those between are overwritten completely.
        // With a single block the second read is skipped. A write that begins and ends on block
        // boundaries needs neither.
        if (sim_usb_msc_read((uint32_t)first, 1, (uint8_t *)blocks.data()) != 0 ||
            (end - first > 1 && sim_usb_msc_read((uint32_t)end - 1, 1, (uint8_t *)blocks.data() + blocks.size() - BLOCK) != 0)) {
            return "disk error";
        }
    }
    // Replaces as many bytes as it inserts, so the buffer keeps its whole number of blocks.
    blocks.replace(in_block, data.size(), data);
    int err = sim_usb_msc_write((uint32_t)first, (uint32_t)(end - first), (const uint8_t *)blocks.data());
    if (err == 0) {
        // Runs only after a successful write. A failing sync fails the whole call, so success
        // means that both steps worked.
        err = sim_usb_msc_sync();
    }
    return err == 0 ? "" : err == -Z_EROFS ? "drive is write-protected" : "disk error";
}
