/*
 * Keeps the flash as one array of bytes, either a shared mapping of a file or heap memory, and
 * applies reads, programs and page erases to it under a single mutex. An access with nothing
 * opened creates erased heap memory first. A program or erase passes its range and rule checks,
 * then asks whether an armed fault strikes it, and only then changes bytes and counters. Broken
 * rules and power cuts go to a replaceable handler, or end the process when none is set. The mutex
 * is released before either, so a handler may call back into the model.
 */
#include "sim/board/nor_flash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <mutex>
#include <vector>

// Null until a file is opened or first use allocates it; flash_is_mapped tells drop_flash how to
// release it.
static uint8_t *flash;
static bool flash_is_mapped;
static sim_flash_counters_t counters;
static std::vector<uint32_t> page_erases(SIM_FLASH_PAGE_COUNT);
static sim_flash_fault_t armed_fault;
// Operations left, counting the one to be struck; it has a meaning only while armed_fault is set.
static uint64_t fault_countdown;
static void (*violation_handler)(const char *message);
static void (*power_cut_handler)(void);
// Programs and erases come from the main thread and the USB stack's thread.
static std::mutex lock;

// The caller holds the lock. The pointer must go back to null, because ensure_flash allocates only
// then.
static void drop_flash(void) {
    if (flash == nullptr) {
        return;
    }
    if (flash_is_mapped) {
        munmap(flash, SIM_FLASH_SIZE);
    } else {
        free(flash);
    }
    flash = nullptr;
}

// Returns only when a handler is set, so callers must still refuse the operation themselves
// afterwards.
static void violation(const char *what, uint32_t offset) {
    char message[160];
    snprintf(message, sizeof message, "flash: %s at 0x%06x", what, (unsigned)offset);
    if (violation_handler != nullptr) {
        violation_handler(message);
        return;
    }
    fprintf(stderr, "korvane: %s\n", message);
    fflush(stderr);
    _exit(SIM_FLASH_VIOLATION_STATUS);
}

static void power_cut(void) {
    if (power_cut_handler != nullptr) {
        power_cut_handler();
        return;
    }
    // The flash file holds what reached the flash; the console has shown
    // what the board sent before the cut.
    fflush(nullptr);
    // The number includes the interrupted operation, because callers raise their counter before
    // they come here.
    fprintf(stderr, "korvane: flash: power cut during operation %llu\n",
            (unsigned long long)(counters.programs + counters.erases));
    fflush(stderr);
    _exit(SIM_FLASH_POWER_CUT_STATUS);
}

// A board started without a flash file gets an erased flash in memory.
static void ensure_flash(void) {
    if (flash == nullptr) {
        flash = (uint8_t *)malloc(SIM_FLASH_SIZE);
        flash_is_mapped = false;
        memset(flash, 0xFF, SIM_FLASH_SIZE);
    }
}

// Comparing len with the room left avoids a sum that could wrap. At offset 0xFFF000 the room is
// 0x1000, so 0x1000 bytes pass and 0x1001 do not; an offset at the very end passes only with
// length 0.
static bool in_range(uint32_t offset, size_t len) { return offset <= SIM_FLASH_SIZE && len <= SIM_FLASH_SIZE - offset; }

// Counts an erase or program and says which fault, if any, strikes it.
static sim_flash_fault_t next_operation(void) {
    // The countdown moves only while a fault is armed. Armed with 3, two operations go through and
    // the third is struck; disarming below makes the fault strike once.
    if (armed_fault == SIM_FLASH_FAULT_NONE || --fault_countdown != 0) {
        return SIM_FLASH_FAULT_NONE;
    }
    sim_flash_fault_t fault = armed_fault;
    armed_fault = SIM_FLASH_FAULT_NONE;
    return fault;
}

bool sim_flash_open(const char *path, std::string *error) {
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        error->assign("can't open '").append(path).append("': ").append(strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    // An empty file, such as one just created by open, counts as new; there is no O_TRUNC, so
    // existing contents survive.
    bool fresh = info.st_size == 0;
    if (!fresh && info.st_size != (off_t)SIM_FLASH_SIZE) {
        *error = std::string("'") + path + "' is not a flash image of " + std::to_string(SIM_FLASH_SIZE) + " bytes";
        close(fd);
        return false;
    }
    if (fresh && ftruncate(fd, SIM_FLASH_SIZE) != 0) {
        *error = std::string("can't size '") + path + "': " + strerror(errno);
        close(fd);
        return false;
    }
    // The mapping is shared so that stores reach the file even when the process ends through
    // _exit, and it outlives the descriptor closed next.
    void *p = mmap(nullptr, SIM_FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        *error = std::string("can't map '") + path + "': " + strerror(errno);
        return false;
    }
    // The old flash is dropped only here, so a failure above leaves it in use.
    std::lock_guard<std::mutex> guard(lock);
    drop_flash();
    flash = (uint8_t *)p;
    flash_is_mapped = true;
    if (fresh) {
        // ftruncate fills a file with zeros, which would read as fully programmed flash.
        memset(flash, 0xFF, SIM_FLASH_SIZE);
    }
    return true;
}

void sim_flash_open_memory(void) {
    std::lock_guard<std::mutex> guard(lock);
    drop_flash();
    ensure_flash();
}

int sim_flash_read(uint32_t offset, void *dst, size_t len) {
    std::lock_guard<std::mutex> guard(lock);
    ensure_flash();
    if (!in_range(offset, len)) {
        return -EINVAL;
    }
    counters.reads++;
    memcpy(dst, flash + offset, len);
    return 0;
}

int sim_flash_program(uint32_t offset, const void *src, size_t len) {
    std::unique_lock<std::mutex> guard(lock);
    ensure_flash();
    if (!in_range(offset, len)) {
        return -EINVAL;
    }
    const uint8_t *bytes = (const uint8_t *)src;
    // The whole range is checked before any byte changes, so a refused program leaves the flash,
    // the counters and the fault countdown as they were.
    for (size_t i = 0; i < len; i++) {
        if (flash[offset + i] != 0xFF) {
            guard.unlock();
            // Over an old 0xF0, writing 0x0F gives 0x0F & 0x0F, which is not zero, so it would set
            // bits; writing 0x30 gives 0 and is reported as a second programming.
            violation(bytes[i] & ~flash[offset + i] ? "program would set bits" : "byte programmed twice without an erase",
                      (uint32_t)(offset + i));
            return -EIO;
        }
    }
    sim_flash_fault_t fault = next_operation();
    // A failed operation changes no byte and is not counted, though it did use up the countdown.
    if (fault == SIM_FLASH_FAULT_FAIL) {
        return -EIO;
    }
    counters.programs++;
    // The half rounds down: a cut program of 5 bytes stores the first 2.
    size_t done = fault == SIM_FLASH_FAULT_POWER_CUT ? len / 2 : len;
    memcpy(flash + offset, bytes, done);
    counters.bytes_programmed += done;
    if (fault == SIM_FLASH_FAULT_POWER_CUT) {
        guard.unlock();
        power_cut();
    }
    return 0;
}

int sim_flash_erase(uint32_t offset, size_t len) {
    std::unique_lock<std::mutex> guard(lock);
    ensure_flash();
    if (!in_range(offset, len)) {
        return -EINVAL;
    }
    if (offset % SIM_FLASH_PAGE_SIZE != 0 || len % SIM_FLASH_PAGE_SIZE != 0) {
        guard.unlock();
        violation("erase of a part of a page", offset);
        return -EINVAL;
    }
    // Each page is an operation of its own for faults and counters. With a failure armed at 2, an
    // erase of three pages clears the first, fails on the second and leaves the third alone.
    for (uint32_t page = offset; page < offset + len; page += SIM_FLASH_PAGE_SIZE) {
        sim_flash_fault_t fault = next_operation();
        if (fault == SIM_FLASH_FAULT_FAIL) {
            return -EIO;
        }
        counters.erases++;
        page_erases[page / SIM_FLASH_PAGE_SIZE]++;
        if (fault == SIM_FLASH_FAULT_POWER_CUT) {
            memset(flash + page, 0xFF, SIM_FLASH_PAGE_SIZE / 2);
            guard.unlock();
            power_cut();
            return -EIO;
        }
        memset(flash + page, 0xFF, SIM_FLASH_PAGE_SIZE);
    }
    return 0;
}

sim_flash_counters_t sim_flash_counters(void) {
    std::lock_guard<std::mutex> guard(lock);
    return counters;
}

uint32_t sim_flash_page_erases(uint32_t page) {
    std::lock_guard<std::mutex> guard(lock);
    return page < SIM_FLASH_PAGE_COUNT ? page_erases[page] : 0;
}

// An armed fault and its countdown stay as they are.
void sim_flash_reset_counters(void) {
    std::lock_guard<std::mutex> guard(lock);
    counters = {};
    std::fill(page_erases.begin(), page_erases.end(), 0);
}

// Replaces any fault armed earlier; n of 0 disarms.
void sim_flash_inject(sim_flash_fault_t kind, uint64_t n) {
    std::lock_guard<std::mutex> guard(lock);
    armed_fault = n == 0 ? SIM_FLASH_FAULT_NONE : kind;
    fault_countdown = n;
}

bool sim_flash_inject_text(const char *text) {
    sim_flash_fault_t kind;
    if (strncmp(text, "fail:", 5) == 0) {
        kind = SIM_FLASH_FAULT_FAIL;
    } else if (strncmp(text, "cut:", 4) == 0) {
        kind = SIM_FLASH_FAULT_POWER_CUT;
    } else {
        return false;
    }
    const char *digits = strchr(text, ':') + 1;
    char *end;
    errno = 0;
    unsigned long long n = strtoull(digits, &end, 10);
    // The digit test refuses the blanks and signs that strtoull would accept, as in "fail:-1";
    // errno catches a number too large for the type.
    if (*digits < '0' || *digits > '9' || *end != '\0' || errno != 0 || n == 0) {
        return false;
    }
    sim_flash_inject(kind, n);
    return true;
}

void sim_flash_set_violation_handler(void (*handler)(const char *message)) { violation_handler = handler; }

void sim_flash_set_power_cut_handler(void (*handler)(void)) { power_cut_handler = handler; }
