// The drive's disk with Zephyr's disk-access service, and the logical unit
// of the mass-storage class that serves it.
#include <zephyr/kernel.h>
#include <zephyr/logging/log.h>
#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>

#include "ports/zephyr/supervisor/usb.h"
#include "ports/zephyr/supervisor/usb_disk.h"

LOG_MODULE_REGISTER(usb_disk);

const char port_usb_disk_name[] = "KORVANE";

USBD_DEFINE_MSC_LUN(KORVANE, port_usb_disk_name, "NXP", "MIMXRT1170-EVK", "1.00");

// Null until the supervisor gives them: the host then sees no medium.
static const port_disk_functions_t *volatile functions;

static int disk_init(struct disk_info *) { return functions != nullptr ? functions->init() : 0; }
static int disk_status(struct disk_info *) {
    return functions != nullptr ? functions->status() : PORT_DISK_STATUS_NOMEDIA;
}
static int disk_read(struct disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    return functions != nullptr ? functions->read(buf, start, count) : -PORT_EIO;
}
static int disk_write(struct disk_info *, const uint8_t *buf, uint32_t start, uint32_t count) {
    return functions != nullptr ? functions->write(buf, start, count) : -PORT_EIO;
}
static int disk_ioctl(struct disk_info *, uint8_t cmd, void *buf) {
    return functions != nullptr ? functions->ioctl(cmd, buf) : -PORT_EIO;
}

static const struct disk_operations operations = {disk_init, disk_status, disk_read, disk_write, disk_ioctl};
static struct disk_info disk = {nullptr, port_usb_disk_name, &operations, nullptr};
static bool registered;

// Volumes shared with the host: the drive, and room for one more.
struct usb_volume_lock_t {
    struct k_mutex mutex;
    bool used;
};
static usb_volume_lock_t volume_locks[2];

static_assert(PORT_DISK_STATUS_NOMEDIA == DISK_STATUS_NOMEDIA && PORT_DISK_STATUS_WR_PROTECT == DISK_STATUS_WR_PROTECT);
static_assert(PORT_DISK_IOCTL_GET_SECTOR_COUNT == DISK_IOCTL_GET_SECTOR_COUNT &&
              PORT_DISK_IOCTL_GET_SECTOR_SIZE == DISK_IOCTL_GET_SECTOR_SIZE &&
              PORT_DISK_IOCTL_CTRL_SYNC == DISK_IOCTL_CTRL_SYNC);

void port_usb_disk_set_functions(const port_disk_functions_t *disk_functions) {
    functions = disk_functions;
}

int usb_msc_disk_register(void) {
    if (registered) {
        return 0;
    }
    int err = disk_access_register(&disk);
    registered = err == 0;
    return err;
}

void port_disk_log(const char *fmt, int value) {
    LOG_INF(fmt, value);
}

bool port_volume_lock_create(void *drive, fat_lock_t *lock) {
    (void)drive;
    unsigned key = irq_lock();
    for (usb_volume_lock_t &slot : volume_locks) {
        if (!slot.used) {
            slot.used = true;
            irq_unlock(key);
            k_mutex_init(&slot.mutex);
            *lock = &slot;
            return true;
        }
    }
    irq_unlock(key);
    return false;
}

bool port_volume_lock_take(fat_lock_t lock) {
    return k_mutex_lock(&((usb_volume_lock_t *)lock)->mutex, K_MSEC(FAT_LOCK_TIMEOUT_MS)) == 0;
}

void port_volume_lock_give(fat_lock_t lock) { k_mutex_unlock(&((usb_volume_lock_t *)lock)->mutex); }

void port_volume_lock_delete(fat_lock_t lock) { ((usb_volume_lock_t *)lock)->used = false; }
