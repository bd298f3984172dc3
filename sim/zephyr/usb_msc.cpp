// The mass-storage class: the host's commands run on the class's own
// thread, which calls the logical unit's disk through the disk-access
// service, so the firmware's disk functions see the same thread, locking
// and timing as under the USB stack.  Transfers reach the disk in pieces
// of the class's buffer, several blocks at a time.
#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "sim/zephyr/sim_kernel.h"
#include "sim/zephyr/sim_usb.h"
#include "sim/zephyr/sim_usb_msc.h"

constexpr uint32_t BUFFER_BLOCKS = 8;
constexpr uint32_t BLOCK_SIZE = 512;
constexpr int USB_THREAD_PRIORITY = 8;

enum msc_command_t { CMD_NONE, CMD_CAPACITY, CMD_STATUS, CMD_READ, CMD_WRITE, CMD_SYNC };

struct msc_request_t {
    msc_command_t command;
    uint32_t lba;
    uint32_t count;
    uint8_t *data;
    const uint8_t *source;
    uint32_t *block_count;
    uint32_t *block_size;
    int result;
    bool done;
};

// One command at a time, as one host controller sends them.
static std::mutex &host_lock = *new std::mutex;
static std::condition_variable &answered = *new std::condition_variable;
static std::mutex &answer_lock = *new std::mutex;
// Set by a static initialiser of the application: plain data, which needs
// no construction of its own.
static const char *lun_disk;
static msc_request_t *pending;
static std::once_flag thread_started;
// The host is in the middle of one operation of its own (kernel lock).
static bool host_busy;
static std::condition_variable &host_changed = *new std::condition_variable;

static int transfer(msc_request_t *r) {
    uint8_t buffer[BUFFER_BLOCKS * BLOCK_SIZE];
    const char *name = lun_disk;
    if (r->command == CMD_WRITE) {
        int status = disk_access_status(name);
        if (status & DISK_STATUS_NOMEDIA) {
            return -Z_ENODEV;
        }
        if (status & DISK_STATUS_WR_PROTECT) {
            return -Z_EROFS;
        }
    }
    for (uint32_t done = 0; done < r->count;) {
        uint32_t n = r->count - done < BUFFER_BLOCKS ? r->count - done : BUFFER_BLOCKS;
        int err;
        if (r->command == CMD_READ) {
            err = disk_access_read(name, buffer, r->lba + done, n);
            if (err == 0) {
                memcpy(r->data + (size_t)done * BLOCK_SIZE, buffer, (size_t)n * BLOCK_SIZE);
            }
        } else {
            memcpy(buffer, r->source + (size_t)done * BLOCK_SIZE, (size_t)n * BLOCK_SIZE);
            err = disk_access_write(name, buffer, r->lba + done, n);
        }
        if (err != 0) {
            return err == -Z_EROFS ? -Z_EROFS : -Z_EIO;
        }
        done += n;
    }
    return 0;
}

static int carry_out(msc_request_t *r) {
    const char *name = lun_disk;
    switch (r->command) {
        case CMD_STATUS:
            return disk_access_status(name);
        case CMD_CAPACITY: {
            uint32_t count = 0, size = 0;
            if (disk_access_status(name) & DISK_STATUS_NOMEDIA) {
                return -Z_ENODEV;
            }
            if (disk_access_ioctl(name, DISK_IOCTL_GET_SECTOR_COUNT, &count) != 0 ||
                disk_access_ioctl(name, DISK_IOCTL_GET_SECTOR_SIZE, &size) != 0) {
                return -Z_EIO;
            }
            *r->block_count = count;
            *r->block_size = size;
            return size == BLOCK_SIZE ? 0 : -Z_EIO;
        }
        case CMD_READ:
        case CMD_WRITE:
            return transfer(r);
        case CMD_SYNC:
            return disk_access_ioctl(name, DISK_IOCTL_CTRL_SYNC, nullptr) == 0 ? 0 : -Z_EIO;
        default:
            return -Z_EINVAL;
    }
}

// The class's thread: a thread of the board, idle while no command waits
// and the host is not busy.  While the host is in the middle of an
// operation the thread waits without telling the kernel, so it counts as
// running and the virtual clock stands still: a computer's commands for
// one file follow each other within microseconds.
static void class_thread(void *, void *, void *) {
    // The logical unit's disk is initialised when the class starts serving.
    disk_access_init(lun_disk);
    for (;;) {
        msc_request_t *r;
        {
            std::unique_lock<std::mutex> lock(sim_kernel_mutex());
            while (pending == nullptr) {
                if (host_busy) {
                    host_changed.wait(lock);
                } else {
                    sim_wait(lock, [] { return pending != nullptr || host_busy; }, SIM_NEVER);
                }
            }
            r = pending;
            pending = nullptr;
        }
        int result = carry_out(r);
        std::lock_guard<std::mutex> guard(answer_lock);
        r->result = result;
        r->done = true;
        answered.notify_all();
    }
}

// A thread of the board (its own identity for the firmware's mutexes),
// counted as running from its creation, so the virtual clock cannot move
// on before it takes its first command.
static void start_thread(void) {
    std::call_once(thread_started, [] {
        static struct k_thread thread;
        k_thread_create(&thread, k_thread_stack_alloc(4096, 0), 4096, class_thread, nullptr, nullptr, nullptr,
                        USB_THREAD_PRIORITY, 0, K_NO_WAIT);
    });
}

// A host reaches the logical unit while the device is attached with the
// mass-storage class in the configuration it enumerated.
static bool offered(void) {
    return lun_disk != nullptr && sim_usb_attached() &&
           sim_usb_host_view().find(" msc_0 mass-storage\n") != std::string::npos;
}

static int submit(msc_request_t *r) {
    std::lock_guard<std::mutex> one_at_a_time(host_lock);
    if (!offered()) {
        return -Z_ENODEV;
    }
    r->done = false;
    start_thread();
    {
        std::lock_guard<std::mutex> guard(sim_kernel_mutex());
        pending = r;
        sim_wake_all_locked();
        host_changed.notify_all();
    }
    std::unique_lock<std::mutex> lock(answer_lock);
    answered.wait(lock, [r] { return r->done; });
    return r->result;
}

int usbd_msc_define_lun(const char *disk_name, const char *vendor, const char *product, const char *revision) {
    (void)vendor, (void)product, (void)revision;
    lun_disk = disk_name;
    return 0;
}

void sim_usb_msc_host_busy(bool busy) {
    start_thread();
    std::lock_guard<std::mutex> guard(sim_kernel_mutex());
    host_busy = busy;
    sim_wake_all_locked();
    host_changed.notify_all();
}

int sim_usb_msc_capacity(uint32_t *block_count, uint32_t *block_size) {
    msc_request_t r = {};
    r.command = CMD_CAPACITY;
    r.block_count = block_count;
    r.block_size = block_size;
    return submit(&r);
}

int sim_usb_msc_status(void) {
    msc_request_t r = {};
    r.command = CMD_STATUS;
    return submit(&r);
}

int sim_usb_msc_read(uint32_t lba, uint32_t count, uint8_t *buf) {
    msc_request_t r = {};
    r.command = CMD_READ;
    r.lba = lba;
    r.count = count;
    r.data = buf;
    return submit(&r);
}

int sim_usb_msc_write(uint32_t lba, uint32_t count, const uint8_t *buf) {
    msc_request_t r = {};
    r.command = CMD_WRITE;
    r.lba = lba;
    r.count = count;
    r.source = buf;
    return submit(&r);
}

int sim_usb_msc_sync(void) {
    msc_request_t r = {};
    r.command = CMD_SYNC;
    return submit(&r);
}
