// The disk-access service: the registry of disks by name and the calls that
// reach a disk's functions.
#include <zephyr/storage/disk_access.h>

#include <cstring>
#include <mutex>

#include "sim/zephyr/sim_kernel.h"

// Keeps registered disks in a linked list threaded through their own next fields, and forwards
// each access call to the ops of the disk with the given name. The lock covers only the list: a
// lookup releases it before the disk's function runs, so that function may use the registry
// itself. The structures stay the caller's and must outlive their registration. The mutex is
// allocated and never freed, so it is still usable while static objects are destroyed at exit.
static std::mutex &registry_lock = *new std::mutex;
static struct disk_info *disks;

// Names match exactly, case included. The pointer is returned after the lock is released, so the
// disk must not go away while a caller uses it.
static struct disk_info *find(const char *name) {
    std::lock_guard<std::mutex> guard(registry_lock);
    for (struct disk_info *disk = disks; disk != nullptr; disk = disk->next) {
        if (strcmp(disk->name, name) == 0) {
            return disk;
        }
    }
    return nullptr;
}

int disk_access_register(struct disk_info *disk) {
    if (disk == nullptr || disk->name == nullptr || disk->ops == nullptr) {
        return -Z_EINVAL;
    }
    // find takes registry_lock itself and std::mutex is not recursive, so this must come before
    // the guard below.
    if (find(disk->name) != nullptr) {
        return -Z_EALREADY;
    }
    std::lock_guard<std::mutex> guard(registry_lock);
    disk->next = disks;
    disks = disk;
    return 0;
}

int disk_access_unregister(struct disk_info *disk) {
    std::lock_guard<std::mutex> guard(registry_lock);
    // Walks the links rather than the disks, so removing the first disk updates the list head in
    // the same way as any other.
    for (struct disk_info **link = &disks; *link != nullptr; link = &(*link)->next) {
        if (*link == disk) {
            *link = disk->next;
            disk->next = nullptr;
            return 0;
        }
    }
    return -Z_EINVAL;
}

int disk_access_init(const char *pdrv) {
    struct disk_info *disk = find(pdrv);
    if (disk == nullptr) {
        return -Z_ENODEV;
    }
    // A disk without an init function needs no preparation and reports success.
    return disk->ops->init != nullptr ? disk->ops->init(disk) : 0;
}

int disk_access_status(const char *pdrv) {
    struct disk_info *disk = find(pdrv);
    // Status has no error code for an unknown name; it reads as a drive without a medium.
    if (disk == nullptr || disk->ops->status == nullptr) {
        return DISK_STATUS_NOMEDIA;
    }
    return disk->ops->status(disk);
}

int disk_access_read(const char *pdrv, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    struct disk_info *disk = find(pdrv);
    if (disk == nullptr || disk->ops->read == nullptr) {
        return -Z_ENODEV;
    }
    return disk->ops->read(disk, data_buf, start_sector, num_sector);
}

int disk_access_write(const char *pdrv, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector) {
    struct disk_info *disk = find(pdrv);
    if (disk == nullptr || disk->ops->write == nullptr) {
        return -Z_ENODEV;
    }
    return disk->ops->write(disk, data_buf, start_sector, num_sector);
}

int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buff) {
    struct disk_info *disk = find(pdrv);
    if (disk == nullptr || disk->ops->ioctl == nullptr) {
        return -Z_ENODEV;
    }
    return disk->ops->ioctl(disk, cmd, buff);
}
