// The mass-storage disk.  Its functions run on the USB stack's thread while
// Python code may use the same volume on the main thread: block transfers
// go through the volume's native block functions, which serialise on the
// drive's mutex, and the one piece of the volume's own state touched here
// (the sector window) is changed under the volume's lock.
#include <cstring>

#include "ports/zephyr/supervisor/usb_disk.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/usb_msc.h"

#include "supervisor/shared/reload.h"

constexpr uint32_t BLOCK_SIZE = 512;

static fs_user_mount_t *served;
// The host's claim on the volume, made at its first status query.
static bool locked;
// A host write reached the file system's tables or data since the last
// sync: the program may see changed files.
static bool content_write;

// Null when the host must see no medium: no drive, or a volume whose block
// device is Python code, which cannot run on the USB thread.
static fs_user_mount_t *volume(void) {
    fs_user_mount_t *vfs = served != nullptr ? served : filesystem_korvane();
    if (vfs == nullptr || !(vfs->blockdev.flags & BLOCKDEV_NATIVE)) {
        return nullptr;
    }
    return vfs;
}

static void suspend_reload(void) {
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
}

static void resume_reload(bool trigger) {
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    if (trigger) {
        autoreload_trigger();
    }
}

static bool block_count(fs_user_mount_t *vfs, uint32_t *count) {
    return qn_vfs_fat_disk_ioctl(vfs, FAT_IOCTL_SECTOR_COUNT, count) == FAT_DISK_OK;
}

// Python's view of the volume keeps one sector in its window; when the
// host rewrote that sector, the window takes the new content so that the
// next use of it does not bring the old one back.
static bool patch_window(fs_user_mount_t *vfs, const uint8_t *buf, uint32_t start, uint32_t count) {
    fat_fs_t *fs = &vfs->fatfs;
    bool with_lock = fs->lock != nullptr && fs->disk != nullptr && fs->disk->lock_take != nullptr;
    if (with_lock && !fs->disk->lock_take(fs->lock)) {
        return false;
    }
    uint32_t sector = fs->winsect;
    if (sector != 0 && sector != 0xFFFFFFFF && sector >= start && sector - start < count && fs->ssize == BLOCK_SIZE) {
        memcpy(fs->win, buf + (size_t)(sector - start) * BLOCK_SIZE, BLOCK_SIZE);
        fs->wflag = 0;
    }
    if (with_lock) {
        fs->disk->lock_give(fs->lock);
    }
    return true;
}

static int disk_init(void) {
    port_disk_log("Initializing disk\n");
    return 0;
}

static int disk_status(void) {
    fs_user_mount_t *vfs = volume();
    if (vfs == nullptr) {
        port_disk_log("Status: No media\n");
        return PORT_DISK_STATUS_NOMEDIA;
    }
    if (!filesystem_is_writable_by_usb(vfs)) {
        port_disk_log("Status: Read-only\n");
        return PORT_DISK_STATUS_WR_PROTECT;
    }
    // storage.remount releases the claim; the host claims the drive again
    // on its next query.
    if (!locked || !(vfs->blockdev.flags & BLOCKDEV_LOCKED)) {
        if (!blockdev_lock(vfs)) {
            port_disk_log("Status: Locked\n");
            return PORT_DISK_STATUS_WR_PROTECT;
        }
        locked = true;
    }
    return PORT_DISK_STATUS_OK;
}

static int disk_read(uint8_t *buf, uint32_t start, uint32_t count) {
    fs_user_mount_t *vfs = volume();
    uint32_t blocks;
    if (vfs == nullptr || !block_count(vfs, &blocks) || (uint64_t)start + count > blocks) {
        return -PORT_EIO;
    }
    return qn_vfs_fat_disk_read(vfs, buf, start, count) == FAT_DISK_OK ? 0 : -PORT_EIO;
}

// A write the device does not carry out, or carries out only in part, is a
// failure for the host, which then knows its copy of the volume is not on
// the board.
static int disk_write(const uint8_t *buf, uint32_t start, uint32_t count) {
    fs_user_mount_t *vfs = volume();
    uint32_t blocks;
    if (vfs == nullptr || !block_count(vfs, &blocks) || (uint64_t)start + count > blocks) {
        return -PORT_EIO;
    }
    if (!filesystem_is_writable_by_usb(vfs)) {
        return -PORT_EROFS;
    }
    suspend_reload();
    fat_disk_result_t result = qn_vfs_fat_disk_write(vfs, buf, start, count);
    if (result != FAT_DISK_OK) {
        return result == FAT_DISK_WRPRT ? -PORT_EROFS : -PORT_EIO;
    }
    if (!patch_window(vfs, buf, start, count)) {
        return -PORT_EIO;
    }
    if ((uint64_t)start + count > vfs->fatfs.fatbase) {
        content_write = true;
    }
    return 0;
}

static int disk_ioctl(uint8_t cmd, void *buf) {
    fs_user_mount_t *vfs = volume();
    switch (cmd) {
        case PORT_DISK_IOCTL_GET_SECTOR_COUNT:
            return vfs != nullptr && block_count(vfs, (uint32_t *)buf) ? 0 : -PORT_EIO;
        case PORT_DISK_IOCTL_GET_SECTOR_SIZE: {
            uint16_t size;
            if (vfs == nullptr || qn_vfs_fat_disk_ioctl(vfs, FAT_IOCTL_SECTOR_SIZE, &size) != FAT_DISK_OK) {
                return -PORT_EIO;
            }
            *(uint32_t *)buf = size;
            return 0;
        }
        case PORT_DISK_IOCTL_CTRL_SYNC: {
            qn_int_t answer;
            bool synced = vfs != nullptr && qn_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_SYNC, 0, &answer);
            resume_reload(content_write);
            content_write = false;
            return synced ? 0 : -PORT_EIO;
        }
        default:
            port_disk_log("Unsupported disk ioctl %02x\n", cmd);
            return -PORT_ENOTSUP;
    }
}

static const port_disk_functions_t functions = {disk_init, disk_status, disk_read, disk_write, disk_ioctl};

const fat_disk_t usb_msc_shared_disk = {
    .read = qn_vfs_fat_disk_read,
    .write = qn_vfs_fat_disk_write,
    .ioctl = qn_vfs_fat_disk_ioctl,
    .get_fattime = qn_vfs_fat_get_fattime,
    .lock_create = port_volume_lock_create,
    .lock_take = port_volume_lock_take,
    .lock_give = port_volume_lock_give,
    .lock_delete = port_volume_lock_delete,
};

void usb_msc_init(void) {
    port_usb_disk_set_functions(&functions);
}

void usb_msc_set_volume(fs_user_mount_t *vfs) {
    served = vfs;
    locked = false;
}
