// The board's devices, the hardware identity, random numbers and the
// retained memory.
#include <zephyr/device.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/drivers/retained_mem.h>
#include <zephyr/random/random.h>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "sim/board/board_state.h"
#include "sim/zephyr/sim_device.h"
#include "sim/zephyr/sim_kernel.h"

// The board's identity: a fixed pattern unless --uid gives one.
sim_board_config_t sim_board_config = {
    {0x4B, 0x52, 0x56, 0x4E, 0x11, 0x70, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
    16,
    nullptr,
};

// The null test must come first: a null pointer marks a free slot in not_ready, so
// sim_device_ready would take a null device for one listed as not ready.
bool device_is_ready(const struct device *dev) {
    return dev != nullptr && sim_device_ready(dev);
}

// Retained memory: a small block, mirrored to its file on every write.
static constexpr size_t RETAINED_SIZE = 64;
// The working copy that reads and writes go to; retained_lock guards it together with
// retained_loaded.
static uint8_t retained[RETAINED_SIZE];
// True once the file has had its one chance to be loaded, whether or not that succeeded.
static bool retained_loaded;
static std::mutex retained_lock;

// Call with retained_lock held. The flag is set before the file is tried, so a missing path or
// file leaves the block zeroed and is not tried again.
static void load_retained(void) {
    if (retained_loaded) {
        return;
    }
    retained_loaded = true;
    if (sim_board_config.retained_path == nullptr) {
        return;
    }
    int fd = open(sim_board_config.retained_path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, retained, RETAINED_SIZE);
        if (n != (ssize_t)RETAINED_SIZE) {
            // A short or damaged file holds nothing worth keeping.
            memset(retained, 0, RETAINED_SIZE);
        }
        close(fd);
    }
}

// Call with retained_lock held. The whole block is written each time, since load_retained accepts
// only a full 64 bytes.
static void store_retained(void) {
    if (sim_board_config.retained_path == nullptr) {
        return;
    }
    int fd = open(sim_board_config.retained_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t n = write(fd, retained, RETAINED_SIZE);
        (void)n;
        fsync(fd);
        close(fd);
    }
}

DEVICE_DT_DECLARE(retainedmem0);
const struct device __device_retainedmem0 = {"retainedmem0", nullptr, nullptr, nullptr};

void sim_retained_clear(void) {
    std::lock_guard<std::mutex> guard(retained_lock);
    // Counts as loaded, so a later read does not bring the old file contents back over the zeros.
    retained_loaded = true;
    memset(retained, 0, RETAINED_SIZE);
    store_retained();
}

ssize_t retained_mem_size(const struct device *dev) { return dev == &__device_retainedmem0 ? RETAINED_SIZE : -Z_ENODEV; }

int retained_mem_read(const struct device *dev, off_t offset, uint8_t *buffer, size_t size) {
    if (dev != &__device_retainedmem0) {
        return -Z_ENODEV;
    }
    // Subtracting from the size instead of adding offset and size avoids overflow. Offset 60 with
    // size 4 passes, size 5 fails, and offset 64 passes only with size 0.
    if (offset < 0 || (size_t)offset > RETAINED_SIZE || size > RETAINED_SIZE - (size_t)offset) {
        return -Z_EINVAL;
    }
    std::lock_guard<std::mutex> guard(retained_lock);
    load_retained();
    memcpy(buffer, retained + offset, size);
    return 0;
}

int retained_mem_write(const struct device *dev, off_t offset, const uint8_t *buffer, size_t size) {
    if (dev != &__device_retainedmem0) {
        return -Z_ENODEV;
    }
    if (offset < 0 || (size_t)offset > RETAINED_SIZE || size > RETAINED_SIZE - (size_t)offset) {
        return -Z_EINVAL;
    }
    std::lock_guard<std::mutex> guard(retained_lock);
    // Load before copying, or a partial write would store zeros over the bytes the file still
    // holds around it.
    load_retained();
    memcpy(retained + offset, buffer, size);
    store_retained();
    return 0;
}

ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    // Copies the shorter of the two lengths and returns it: a 16-byte identity read into 8 bytes
    // gives its first 8.
    size_t n = sim_board_config.uid_length < length ? sim_board_config.uid_length : length;
    memcpy(buffer, sim_board_config.uid, n);
    return (ssize_t)n;
}

static bool csrand_seeded;
static uint64_t csrand_state;

void sim_csrand_seed(uint64_t seed) {
    csrand_seeded = true;
    csrand_state = seed;
}

// Unseeded, the bytes come from the host; once sim_csrand_seed has run, they depend only on the
// seed and on how many bytes were drawn before.
int sys_csrand_get(void *dst, size_t len) {
    uint8_t *out = (uint8_t *)dst;
    if (!csrand_seeded) {
        size_t done = 0;
        // getrandom may deliver fewer bytes than asked, so the loop continues from where it
        // stopped.
        while (done < len) {
            ssize_t n = getrandom(out + done, len - done, 0);
            if (n <= 0) {
                return -Z_EIO;
            }
            done += (size_t)n;
        }
        return 0;
    }
    // A seeded run repeats its bytes, for tests.
    for (size_t i = 0; i < len; i++) {
        // A linear congruential step, modulo 2^64 through unsigned wraparound. The top byte is
        // used because the low bits of such a generator repeat after short periods.
        csrand_state = csrand_state * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = (uint8_t)(csrand_state >> 56);
    }
    return 0;
}

namespace {
// The devices made not ready; a null slot is free, and a device not listed here counts as ready.
const struct device *not_ready[8];
}

bool sim_device_ready(const struct device *dev) {
    for (const struct device *d : not_ready) {
        if (d == dev) {
            return false;
        }
    }
    return true;
}

void sim_device_set_ready(const struct device *dev, bool ready) {
    // Iterates by reference so that the assignment clears the slot itself, not a copy.
    for (const struct device *&d : not_ready) {
        if (ready && d == dev) {
            d = nullptr;
        }
    }
    // Asking sim_device_ready first keeps a device from taking a second slot when it is made not
    // ready twice.
    if (!ready && sim_device_ready(dev)) {
        for (const struct device *&d : not_ready) {
            if (d == nullptr) {
                d = dev;
                return;
            }
        }
    }
}
