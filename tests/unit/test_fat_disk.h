// A RAM disk behind the FAT library's lower edge, for the FAT tests: any
// sector size, write protection, a power cut after a number of sector
// writes, failing reads, a bound on reads that catches endless walks, and
// the image saved to a file for the independent checkers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/fat/fat.h"

struct test_disk_t {
    std::vector<uint8_t> data;
    uint32_t ss = 512;
    uint32_t sectors = 0;
    uint32_t reported_ss = 0;     // what the device claims, 0 for ss
    uint32_t erase_block = 1;
    bool protect = false;
    bool noinit = false;
    // Sector writes still accepted; negative means no limit.  At 0 the
    // device stops accepting writes, as when power is cut.
    int64_t write_budget = -1;
    int64_t read_fail_at = -1;    // the read that fails, counting from 0
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t read_limit = 0;      // 0: none; beyond it every read fails
    bool read_limit_hit = false;
    // Sector 0 holds a partition table that writes must not change (the
    // firmware's virtual disk drops them).
    bool mbr_read_only = false;

    test_disk_t(uint32_t sector_size, uint64_t bytes)
        : data((size_t)bytes), ss(sector_size), sectors((uint32_t)(bytes / sector_size)) {}
};

// The RAM disk's functions, with a fixed clock and timed mutexes.
extern const fat_disk_t test_disk_ops;
// The fixed clock: 2016-09-01 16:43:34.
uint32_t test_fattime(void *drive);

// Makes a volume record over disk.
void test_fs_init(fat_fs_t *fs, test_disk_t *disk, uint8_t part = 0);

// Writes the image to a temporary file and returns its name.
std::string test_disk_save(const test_disk_t &disk, const std::string &tag);
test_disk_t test_disk_load(const std::string &path, uint32_t ss);

// Runs a command, returning its exit status; its output goes to *out.
int test_run(const std::string &cmd, std::string *out);
bool test_have_tool(const char *name);

// Writes a whole file (create always); returns the first failing result.
fat_result_t test_put(fat_fs_t *fs, const char *path, const std::vector<uint8_t> &content);
// Reads a whole file.
fat_result_t test_get(fat_fs_t *fs, const char *path, std::vector<uint8_t> *content);

// Bytes that differ from seed to seed.
std::vector<uint8_t> test_pattern(size_t n, uint32_t seed);

// A partition table with one FAT partition at first_lba.
void test_write_mbr(test_disk_t *disk, uint32_t first_lba, uint32_t count);

// How long the test lock waits before reporting a timeout.
extern int test_lock_timeout_ms;
// Locks made and not yet deleted.
extern int test_locks_alive;
