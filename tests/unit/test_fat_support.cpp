// The FAT tests' lower edge: a RAM disk (see test_fat_disk.h), a fixed
// clock and timed mutexes for the volume lock.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/unit/test_fat_disk.h"

int test_lock_timeout_ms = 2000;
int test_locks_alive = 0;

// The drive pointer is the disk that test_fs_init() handed over, so the cast only restores its
// type.
static test_disk_t *disk_of(void *drive) {
    return (test_disk_t *)drive;
}

static fat_disk_result_t test_read(void *drive, uint8_t *buf, uint32_t sector, uint32_t count) {
    test_disk_t *d = disk_of(drive);
    // The sum is taken in 64 bits, because in 32 bits sector 0xFFFFFFFF plus 1 would wrap to 0 and
    // pass. Rejected calls are not counted as reads.
    if (d == nullptr || (uint64_t)sector + count > d->sectors) {
        return FAT_DISK_PARERR;
    }
    // Counts calls, not sectors. The counter moves on, so only this one read fails and a retry
    // succeeds.
    if (d->read_fail_at >= 0 && d->reads == (uint64_t)d->read_fail_at) {
        d->reads++;
        return FAT_DISK_ERROR;
    }
    d->reads++;
    if (d->read_limit != 0 && d->reads > d->read_limit) {
        d->read_limit_hit = true;
        return FAT_DISK_ERROR;
    }
    memcpy(buf, d->data.data() + (size_t)sector * d->ss, (size_t)count * d->ss);
    return FAT_DISK_OK;
}

static fat_disk_result_t test_write(void *drive, const uint8_t *buf, uint32_t sector, uint32_t count) {
    test_disk_t *d = disk_of(drive);
    if (d == nullptr || (uint64_t)sector + count > d->sectors) {
        return FAT_DISK_PARERR;
    }
    if (d->protect) {
        return FAT_DISK_WRPRT;
    }
    // Goes sector by sector so that a cut can fall inside one call: with a budget of 3 and a count
    // of 5, three sectors are stored and the call fails. A single sector is stored whole or not at
    // all.
    for (uint32_t i = 0; i < count; i++) {
        if (d->write_budget == 0) {
            return FAT_DISK_ERROR;
        }
        if (d->write_budget > 0) {
            d->write_budget--;
        }
        d->writes++;
        // The dropped write still uses budget and reports success, so the caller cannot tell.
        if (sector + i == 0 && d->mbr_read_only) {
            continue;
        }
        memcpy(d->data.data() + (size_t)(sector + i) * d->ss, buf + (size_t)i * d->ss, d->ss);
    }
    return FAT_DISK_OK;
}

static fat_disk_result_t test_ioctl(void *drive, uint8_t cmd, void *buf) {
    test_disk_t *d = disk_of(drive);
    if (d == nullptr) {
        return FAT_DISK_PARERR;
    }
    switch (cmd) {
    case FAT_IOCTL_SYNC:
        // Once the budget is used up a sync fails too, even if all writes before it were accepted,
        // so nothing can be reported as flushed after the cut.
        return d->write_budget == 0 ? FAT_DISK_ERROR : FAT_DISK_OK;
    case FAT_IOCTL_SECTOR_COUNT:
        *(uint32_t *)buf = d->sectors;
        return FAT_DISK_OK;
    // The claimed size can differ from ss, which continues to set the offsets in the RAM disk. The
    // result is 16 bits wide, unlike the 32-bit sector count.
    case FAT_IOCTL_SECTOR_SIZE:
        *(uint16_t *)buf = (uint16_t)(d->reported_ss ? d->reported_ss : d->ss);
        return FAT_DISK_OK;
    case FAT_IOCTL_ERASE_BLOCK:
        *(uint32_t *)buf = d->erase_block;
        return FAT_DISK_OK;
    case FAT_IOCTL_INIT:
    case FAT_IOCTL_STATUS:
        *(uint8_t *)buf = (uint8_t)((d->noinit ? FAT_STATUS_NOINIT : 0) | (d->protect ? FAT_STATUS_PROTECT : 0));
        return FAT_DISK_OK;
    default:
        return FAT_DISK_PARERR;
    }
}

// 2016-09-01 16:43:34, the firmware's fixed time stamp.
uint32_t test_fattime(void *drive) {
    // The year counts from 1980 and the seconds in steps of two, so 2016 is stored as 36 and 34
    // seconds as 17.
    return (uint32_t)(2016 - 1980) << 25 | 9u << 21 | 1u << 16 | 16u << 11 | 43u << 5 | 34u / 2;
}

static bool test_lock_create(void *drive, fat_lock_t *lock) {
    *lock = new std::timed_mutex;
    test_locks_alive++;
    return true;
}

static bool test_lock_take(fat_lock_t lock) {
    // Gives false after the timeout instead of blocking, so a lock that is never released makes a
    // test fail rather than hang.
    return ((std::timed_mutex *)lock)->try_lock_for(std::chrono::milliseconds(test_lock_timeout_ms));
}

static void test_lock_give(fat_lock_t lock) {
    ((std::timed_mutex *)lock)->unlock();
}

static void test_lock_delete(fat_lock_t lock) {
    delete (std::timed_mutex *)lock;
    test_locks_alive--;
}

// The entries are matched by position, so their order must follow the fields of fat_disk_t.
const fat_disk_t test_disk_ops = {
    test_read, test_write, test_ioctl, test_fattime, test_lock_create, test_lock_take, test_lock_give, test_lock_delete,
};

void test_fs_init(fat_fs_t *fs, test_disk_t *disk, uint8_t part) {
    fat_fs_init(fs, &test_disk_ops, disk, part);
}

// The process id keeps test programs running side by side apart. Within one process the same tag
// overwrites the earlier file. The caller removes the file.
std::string test_disk_save(const test_disk_t &disk, const std::string &tag) {
    char name[256];
    const char *dir = getenv("TMPDIR");
    snprintf(name, sizeof name, "%s/korvane_fat_%d_%s.img", dir ? dir : "/tmp", (int)getpid(), tag.c_str());
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    f.write((const char *)disk.data.data(), (std::streamsize)disk.data.size());
    return name;
}

// Opening at the end makes tellg() give the size. A file that cannot be opened gives -1 and so a
// disk with no sectors.
test_disk_t test_disk_load(const std::string &path, uint32_t ss) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::streamsize n = f.tellg();
    f.seekg(0);
    test_disk_t d(ss, (uint64_t)(n > 0 ? n : 0));
    f.read((char *)d.data.data(), n);
    return d;
}

int test_run(const std::string &cmd, std::string *out) {
    std::string full = cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    char buf[4096];
    size_t n;
    // Reads to the end before closing, so the command can finish writing. Output is appended to
    // what the string already holds.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        if (out != nullptr) {
            out->append(buf, n);
        }
    }
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool test_have_tool(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1 || test -x /usr/sbin/" + name +
                      " || test -x /sbin/" + name;
    return std::system(cmd.c_str()) == 0;
}

fat_result_t test_put(fat_fs_t *fs, const char *path, const std::vector<uint8_t> &content) {
    fat_file_t f;
    fat_result_t res = f_open(fs, &f, path, FAT_WRITE | FAT_CREATE_ALWAYS);
    if (res != FAT_OK) {
        return res;
    }
    uint32_t done = 0;
    res = f_write(&f, content.data(), (uint32_t)content.size(), &done);
    if (res == FAT_OK && done != content.size()) {
        res = FAT_DENIED;
    }
    // Closes even after a failed write, and the earlier error is the one returned.
    fat_result_t cres = f_close(&f);
    return res != FAT_OK ? res : cres;
}

fat_result_t test_get(fat_fs_t *fs, const char *path, std::vector<uint8_t> *content) {
    fat_file_t f;
    fat_result_t res = f_open(fs, &f, path, FAT_READ);
    if (res != FAT_OK) {
        return res;
    }
    // The buffer takes its size from the open file, so a shorter read means that size and content
    // disagree. If the open fails, the caller's vector is left alone.
    content->assign((size_t)f_size(&f), 0);
    uint32_t got = 0;
    res = f_read(&f, content->data(), (uint32_t)content->size(), &got);
    if (res == FAT_OK && got != content->size()) {
        res = FAT_INT_ERR;
    }
    f_close(&f);
    return res;
}

void test_write_mbr(test_disk_t *disk, uint32_t first_lba, uint32_t count) {
    uint8_t *b = disk->data.data();
    memset(b, 0, disk->ss);
    // The first of the four entries starts at byte 446. The start and count are copied in the
    // host's byte order, which must be little-endian to match the table.
    uint8_t *e = b + 446;
    e[1] = e[2] = e[3] = 0xFF;
    e[4] = 0x06;
    e[5] = e[6] = e[7] = 0xFF;
    memcpy(e + 8, &first_lba, 4);
    memcpy(e + 12, &count, 4);
    b[510] = 0x55;
    b[511] = 0xAA;
}

std::vector<uint8_t> test_pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // The added 1 matters for seed 0: a state of 0 would stay 0 through all the shifts. Seed 0
    // starts from 1, which becomes 270369, so the first byte is 0x21.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = (uint8_t)x;
    }
    return v;
}
