// The storage module: mounting volumes into the virtual file system and the
// rules that share the drive between Python code and the USB host.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/qnerrno.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"

static fs_user_mount_t *fat_volume(qn_obj_t obj) {
    return qn_obj_is_type(obj, &qn_fat_vfs_type) ? (fs_user_mount_t *)obj : nullptr;
}

// The stat result of path, or None when it cannot be had.
static qn_obj_t stat_or_none(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_t st = qn_vfs_stat(qn_obj_new_str(path, strlen(path)));
        nlr_pop();
        return st;
    }
    return qn_const_none;
}

static qn_obj_t storage_mount(size_t n_args, const qn_obj_t *pos, qn_map_t *kw_args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_filesystem, QN_ARG_OBJ | QN_ARG_REQUIRED, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_mount_path, QN_ARG_OBJ | QN_ARG_REQUIRED, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_readonly, QN_ARG_BOOL | QN_ARG_KW_ONLY, {.u_bool = false}},
    };
    qn_arg_val_t args[3];
    qn_arg_parse_all(n_args, pos, kw_args, 3, allowed, args);
    fs_user_mount_t *vfs = fat_volume(args[0].u_obj);
    if (vfs == nullptr) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q"), QN_QSTR_filesystem, QN_QSTR_VfsFat);
    }
    if (!qn_obj_is_str(args[1].u_obj)) {
        qn_raise_TypeError(QN_ERROR_TEXT("path must be a str"));
    }
    char *path = qn_vfs_abspath(qn_obj_str_get_str(args[1].u_obj));
    bool is_root = strcmp(path, "/") == 0;
    if (!is_root) {
        qn_obj_t st = stat_or_none(path);
        qn_obj_t *items;
        size_t n = 0;
        if (st != qn_const_none) {
            qn_obj_get_array(st, &n, &items);
        }
        if (n == 0 || !(qn_obj_get_int(items[0]) & 0x4000)) {
            qn_raise_RuntimeError(QN_ERROR_TEXT("Mount point directory missing"));
        }
    }
    for (qn_vfs_mount_t *m = qn_vfs_mount_table(); m != nullptr; m = m->next) {
        if (is_root || strcmp(m->str, path) == 0) {
            qn_raise_OSError(QN_EPERM);
        }
    }
    qn_obj_t mount_args[2] = {qn_obj_new_bool(args[2].u_bool), qn_const_false};
    qn_obj_t call[4];
    qn_load_method(args[0].u_obj, QN_QSTR_mount, call);
    call[2] = mount_args[0];
    call[3] = mount_args[1];
    qn_call_method_n_kw(2, 0, call);
    filesystem_set_writable_by_usb(vfs, args[2].u_bool);
    filesystem_set_concurrent_write_protection(vfs, true);
    qn_vfs_mount_t *entry = m_new_obj(qn_vfs_mount_t);
    entry->str = path;
    entry->len = strlen(path);
    entry->obj = args[0].u_obj;
    qn_vfs_add_mount(entry);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 2, storage_mount);

static qn_obj_t storage_umount(qn_obj_t target) {
    qn_vfs_mount_t *found = nullptr;
    if (qn_obj_is_str(target)) {
        found = qn_vfs_find_mount(qn_obj_str_get_str(target));
    } else {
        for (qn_vfs_mount_t *m = qn_vfs_mount_table(); m != nullptr; m = m->next) {
            if (m->obj == target) {
                found = m;
                break;
            }
        }
    }
    if (found == nullptr) {
        qn_raise_OSError(QN_EINVAL);
    }
    qn_vfs_remove_mount(found);
    qn_obj_t call[2];
    qn_load_method(found->obj, QN_QSTR_umount, call);
    qn_call_method_n_kw(0, 0, call);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

static qn_vfs_mount_t *mount_at(qn_obj_t path) {
    if (!qn_obj_is_str(path)) {
        qn_raise_TypeError(QN_ERROR_TEXT("path must be a str"));
    }
    qn_vfs_mount_t *m = qn_vfs_find_mount(qn_obj_str_get_str(path));
    if (m == nullptr) {
        qn_raise_OSError(QN_EINVAL);
    }
    return m;
}

static qn_obj_t storage_remount(size_t n_args, const qn_obj_t *pos, qn_map_t *kw_args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_mount_path, QN_ARG_OBJ | QN_ARG_REQUIRED, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_readonly, QN_ARG_BOOL, {.u_bool = false}},
        {QN_QSTR_disable_concurrent_write_protection, QN_ARG_BOOL | QN_ARG_KW_ONLY, {.u_bool = false}},
    };
    qn_arg_val_t args[3];
    qn_arg_parse_all(n_args, pos, kw_args, 3, allowed, args);
    fs_user_mount_t *vfs = fat_volume(mount_at(args[0].u_obj)->obj);
    if (vfs == nullptr) {
        return qn_const_none;
    }
    // While the host has claimed the drive for writing, changing who may
    // write would let both sides write at once and corrupt the volume.
    if ((vfs->blockdev.flags & BLOCKDEV_LOCKED) && filesystem_is_writable_by_usb(vfs)) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("Cannot remount path when visible via USB."));
    }
    filesystem_set_writable_by_usb(vfs, args[1].u_bool);
    filesystem_set_concurrent_write_protection(vfs, !args[2].u_bool);
    blockdev_unlock(vfs);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 1, storage_remount);

static qn_obj_t storage_getmount(qn_obj_t path) {
    return mount_at(path)->obj;
}
static QN_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

static qn_obj_t storage_erase_filesystem(size_t n_args, const qn_obj_t *pos, qn_map_t *kw_args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_extended, QN_ARG_OBJ | QN_ARG_KW_ONLY, {.u_obj = qn_const_none}},
    };
    qn_arg_val_t args[1];
    qn_arg_parse_all(n_args, pos, kw_args, 1, allowed, args);
    if (args[0].u_obj != qn_const_none && qn_obj_is_true(args[0].u_obj)) {
        qn_raise_NotImplementedError_varg(QN_ERROR_TEXT("%q=%q"), QN_QSTR_extended, QN_QSTR_True);
    }
    filesystem_erase_and_reset();
}
static QN_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

static qn_obj_t storage_usb_drive_fixed(void) {
    qn_raise_RuntimeError(QN_ERROR_TEXT("Cannot change USB devices now"));
}
static QN_DEFINE_CONST_FUN_OBJ_0(storage_usb_drive_fixed_obj, storage_usb_drive_fixed);

static const qn_map_elem_t storage_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_storage)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_mount), &storage_mount_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_umount), &storage_umount_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_remount), &storage_remount_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_getmount), &storage_getmount_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_erase_filesystem), &storage_erase_filesystem_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_disable_usb_drive), &storage_usb_drive_fixed_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_enable_usb_drive), &storage_usb_drive_fixed_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_unsafe_disable_usb_drive), &storage_usb_drive_fixed_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_VfsFat), &qn_fat_vfs_type),
};
static QN_DEFINE_CONST_DICT(storage_globals, storage_globals_table);

QN_DEFINE_CONST_MODULE(qn_module_storage, storage_globals);
QN_REGISTER_MODULE(QN_QSTR_storage, qn_module_storage);
