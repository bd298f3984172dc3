// The program drive and the protection rules.
#include <cstring>

#include "extmod/vfs.h"
#include "ports/zephyr/supervisor/host_folder.h"
#include "ports/zephyr/supervisor/port.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"

// Milliseconds from the first write after a flush to the next flush.
static constexpr uint32_t FLUSH_INTERVAL_MS = 1000;

static fs_user_mount_t _korvane_usermount;
// The tick counts down and asks; the background work flushes.
static volatile uint32_t filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
static volatile bool filesystem_flush_requested;
static qn_vfs_mount_t _korvane_vfs;
// The drive is either the FAT volume above or the host folder's volume.
static bool drive_is_fat = false;

static void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        vfs->blockdev.flags &= (uint16_t)~flag;
    }
}

static void make_root_mount(qn_obj_t volume) {
    _korvane_vfs.str = "/";
    _korvane_vfs.len = 1;
    _korvane_vfs.obj = volume;
    _korvane_vfs.next = nullptr;
}

// An empty file, or one with the given text; write errors are ignored, as a
// missing default file does not stop the board.
static void make_file(fat_fs_t *fs, const char *path, const char *text) {
    fat_file_t fp;
    if (f_open(fs, &fp, path, FAT_WRITE | FAT_CREATE_ALWAYS) != FAT_OK) {
        return;
    }
    uint32_t written;
    if (text != nullptr) {
        f_write(&fp, text, (uint32_t)strlen(text), &written);
    }
    f_close(&fp);
}

// Formats the drive and gives it its label and default files.
static bool format_drive(fat_fs_t *fs) {
    uint8_t work[FLASH_BLOCK_SIZE];
    fat_mkfs_parm_t options = {FAT_FORMAT_ANY, 0, 0, 0, 0};
    if (f_mkfs(fs, &options, work, sizeof work) != FAT_OK) {
        return false;
    }
    supervisor_flash_flush();
    if (f_setlabel(fs, "KORVANE") != FAT_OK || f_mkdir(fs, "/.fseventsd") != FAT_OK) {
        return false;
    }
    // Hosts that would otherwise index the drive or keep their trash and
    // file-system event logs on it find these and leave it alone.
    make_file(fs, "/.fseventsd/no_log", nullptr);
    make_file(fs, "/.metadata_never_index", nullptr);
    make_file(fs, "/.Trashes", nullptr);
    make_file(fs, "/.Trash-1000", nullptr);
    f_mkdir(fs, "/sd");
    make_file(fs, "/sd/placeholder.txt", "SD cards mounted at /sd will hide this file from Python.\n");
    make_file(fs, "/settings.toml", nullptr);
    make_file(fs, "/code.py", "print(\"Hello World!\")\n");
    if (f_mkdir(fs, "/lib") != FAT_OK) {
        return false;
    }
    supervisor_flash_flush();
    return true;
}

// A power cut lands between the steps of an update that was not yet synced
// (a chain allocated before its entry records it, the second FAT copy behind
// the first, a renamed entry before the old one is gone); mending that at
// every mount leaves the host a volume its own checker finds clean.  What
// was synced is never touched.  The check's memory (a sector and two bits
// per cluster, under 2 KiB for this drive) is borrowed from the port.
static void repair_drive(fat_fs_t *fs) {
    fat_check_report_t report;
    fat_result_t res = f_check(fs, true, nullptr, 0, &report);
    void *work = res == FAT_NOT_ENOUGH_CORE ? port_malloc(report.work_needed, false) : nullptr;
    if (work != nullptr) {
        res = f_check(fs, true, work, report.work_needed, &report);
        port_free(work);
    }
    if (res != FAT_OK) {
        port_log("Drive check failed: %d\n", (int)res);
    } else if (report.problems != 0) {
        port_log("Drive repaired: %u FAT sectors, %u lost clusters, %u cross-links, %u chains, %u sizes, "
                 "%u entries, %u names\n",
                 (unsigned)report.fat_copies_differ, (unsigned)report.lost_clusters, (unsigned)report.cross_links,
                 (unsigned)report.bad_chains, (unsigned)report.size_mismatches, (unsigned)report.bad_entries,
                 (unsigned)report.orphan_names);
    }
    supervisor_flash_flush();
}

bool filesystem_init(bool create_allowed, bool force_create) {
    _korvane_vfs.len = 0;
    qn_obj_t host = port_host_folder_volume();
    if (host != QN_OBJ_NULL) {
        drive_is_fat = false;
        make_root_mount(host);
        return true;
    }
    drive_is_fat = true;
    fs_user_mount_t *vfs = &_korvane_usermount;
    // A mount before this one (erase_filesystem mounts again) gives its
    // volume lock back; the port has only a few.
    f_unmount(&vfs->fatfs);
    memset(vfs, 0, sizeof *vfs);
    supervisor_flash_init_vfs(vfs);
    fat_result_t res = f_mount(&vfs->fatfs);
    bool format = force_create;
    if (res == FAT_NO_FILESYSTEM) {
        format = create_allowed || force_create;
    }
    if (res != FAT_OK && !format) {
        return false;
    }
    if (format && !format_drive(&vfs->fatfs)) {
        return false;
    }
    if (!format) {
        repair_drive(&vfs->fatfs);
    }
    make_root_mount((qn_obj_t)vfs);
    return true;
}

void filesystem_start_vm(void) {
    qn_vfs_reset(_korvane_vfs.len == 1 ? &_korvane_vfs : nullptr);
}

void filesystem_flush(void) {
    // Without a flash drive these find nothing cached and do nothing.
    filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

void filesystem_tick(void) {
    uint32_t countdown = filesystem_flush_interval_ms;
    if (countdown == 0) {
        return;
    }
    if (countdown == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
    } else {
        filesystem_flush_interval_ms = countdown - 1;
    }
}

void filesystem_background(void) {
    if (filesystem_flush_requested) {
        filesystem_flush_interval_ms = FLUSH_INTERVAL_MS;
        supervisor_flash_flush();
        filesystem_flush_requested = false;
    }
}

bool filesystem_present(void) {
    return _korvane_vfs.len == 1;
}

fs_user_mount_t *filesystem_korvane(void) {
    return filesystem_present() && drive_is_fat ? &_korvane_usermount : nullptr;
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, BLOCKDEV_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, BLOCKDEV_CONCURRENT_PROTECTED, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore_write_protection) {
    set_flag(vfs, BLOCKDEV_IGNORE_PROTECTION, ignore_write_protection);
}

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    filesystem_set_writable_by_usb(&_korvane_usermount, usb_writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_korvane_usermount, concurrent_write_protection);
}

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    qn_vfs_mount_t *m = qn_vfs_lookup_path(path, path_under_mount);
    if (m == QN_VFS_NONE) {
        return nullptr;
    }
    if (m == QN_VFS_ROOT) {
        *path_under_mount = path;
        return filesystem_korvane();
    }
    if (!qn_obj_is_type(m->obj, &qn_fat_vfs_type)) {
        return nullptr;
    }
    return (fs_user_mount_t *)m->obj;
}

bool blockdev_lock(fs_user_mount_t *vfs) {
    if (vfs->blockdev.flags & BLOCKDEV_LOCKED) {
        return false;
    }
    vfs->blockdev.flags |= BLOCKDEV_LOCKED;
    return true;
}

void blockdev_unlock(fs_user_mount_t *vfs) {
    vfs->blockdev.flags &= (uint16_t)~BLOCKDEV_LOCKED;
}

bool filesystem_read_open(drive_file_t *file, const char *path) {
    file->pos = file->len = 0;
    file->handle = nullptr;
    file->is_fat = false;
    if (!filesystem_present()) {
        return false;
    }
    if (drive_is_fat) {
        file->is_fat = true;
        return f_open(&_korvane_usermount.fatfs, &file->fp, path, FAT_READ) == FAT_OK;
    }
    file->handle = port_host_folder_open_read(path);
    return file->handle != nullptr;
}

int filesystem_read_byte(drive_file_t *file) {
    if (file->pos >= file->len) {
        int n;
        if (file->is_fat) {
            uint32_t br = 0;
            n = f_read(&file->fp, file->buf, sizeof(file->buf), &br) == FAT_OK ? (int)br : -1;
        } else {
            n = port_host_folder_read(file->handle, file->buf, sizeof(file->buf));
        }
        if (n <= 0) {
            return -1;
        }
        file->len = (uint8_t)n;
        file->pos = 0;
    }
    return file->buf[file->pos++];
}

void filesystem_read_close(drive_file_t *file) {
    if (file->is_fat) {
        f_close(&file->fp);
    } else if (file->handle != nullptr) {
        port_host_folder_close(file->handle);
    }
    file->handle = nullptr;
    file->is_fat = false;
}

void filesystem_erase_and_reset(void) {
    filesystem_init(false, true);
    reset_cpu();
}
