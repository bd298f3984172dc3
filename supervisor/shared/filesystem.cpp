// The program drive and the protection rules.
#include <cstring>

#include "extmod/vfs.h"
#include "ports/zephyr/supervisor/host_folder.h"
#include "ports/zephyr/supervisor/port.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

namespace {

fs_user_mount_t _korvane_usermount;
qn_vfs_mount_t _korvane_vfs;
// The drive is either the FAT volume above or the host folder's volume.
bool drive_is_fat = false;

void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    if (on) {
        vfs->blockdev.flags |= flag;
    } else {
        vfs->blockdev.flags &= (uint16_t)~flag;
    }
}

}  // namespace

bool filesystem_init(bool create_allowed, bool force_create) {
    _korvane_vfs.len = 0;
    qn_obj_t host = port_host_folder_volume();
    if (host != QN_OBJ_NULL) {
        drive_is_fat = false;
        _korvane_vfs.str = "/";
        _korvane_vfs.len = 1;
        _korvane_vfs.obj = host;
        _korvane_vfs.next = nullptr;
        return true;
    }
    return false;
}

void filesystem_start_vm(void) {
    qn_vfs_reset(_korvane_vfs.len == 1 ? &_korvane_vfs : nullptr);
}

void filesystem_flush(void) {
}

void filesystem_tick(void) {
}

void filesystem_background(void) {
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
