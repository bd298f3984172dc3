// The os module: the file operations of the virtual file system, the
// settings file, random bytes and the board's identity.
#include <cstring>

#include "extmod/vfs.h"
#include "py/builtin.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/settings.h"

qn_obj_t common_hal_os_path_abspath(qn_obj_t path) {
    // The path comes back as a terminated C string, so its length has to be measured for the new
    // str.
    char *abs = qn_vfs_abspath(qn_obj_str_get_str(path));
    return qn_obj_new_str(abs, strlen(abs));
}

static qn_obj_t str_path(qn_obj_t path) {
    // Returns its argument unchanged when it is a str, so the functions below can wrap it around a
    // path inside the call. Anything else raises before the file system is touched.
    if (!qn_obj_is_str(path)) {
        qn_raise_TypeError(QN_ERROR_TEXT("path must be a str"));
    }
    return path;
}

static qn_obj_t os_chdir(qn_obj_t path) {
    qn_vfs_chdir(str_path(path));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

static qn_obj_t os_getcwd(void) {
    return qn_vfs_getcwd();
}
static QN_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

static qn_obj_t os_getenv(size_t n_args, const qn_obj_t *args) {
    const char *key = qn_obj_str_get_str(str_path(args[0]));
    vstr_t vstr;
    // 64 is only the starting capacity; a vstr grows when a longer value is written to it.
    vstr_init(&vstr, 64);
    settings_err_t result = settings_get_raw_vstr(key, &vstr);
    // Every result but SETTINGS_OK is treated alike, so a caller cannot tell a missing key from
    // another failure. The second argument is returned as given, of whatever type, and None stands
    // in when it is absent.
    if (result != SETTINGS_OK) {
        vstr_clear(&vstr);
        return n_args > 1 ? args[1] : qn_const_none;
    }
    // The str is made while the buffer still exists; clearing the vstr first would leave nothing
    // to read from.
    qn_obj_t value = qn_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return value;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_getenv_obj, 1, 2, os_getenv);

static qn_obj_t os_listdir(size_t n_args, const qn_obj_t *args) {
    // Null stands for a missing argument, which is not the same as passing None. The path skips
    // str_path here and goes to the file system layer as it is.
    return qn_vfs_listdir(n_args > 0 ? args[0] : QN_OBJ_NULL);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

static qn_obj_t os_ilistdir(size_t n_args, const qn_obj_t *args) {
    return qn_vfs_ilistdir(n_args > 0 ? args[0] : QN_OBJ_NULL);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_ilistdir_obj, 0, 1, os_ilistdir);

static qn_obj_t os_mkdir(qn_obj_t path) {
    qn_vfs_mkdir(str_path(path));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

static qn_obj_t os_remove(qn_obj_t path) {
    qn_vfs_remove(str_path(path));
    return qn_const_none;
}
// Entered twice in the module table, as remove and as unlink, so both names run the same code.
static QN_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

static qn_obj_t os_rmdir(qn_obj_t path) {
    qn_vfs_rmdir(str_path(path));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

static qn_obj_t os_rename(qn_obj_t old_path, qn_obj_t new_path) {
    // Both paths are checked before the rename is called, so a wrong type in either one changes
    // nothing.
    qn_vfs_rename(str_path(old_path), str_path(new_path));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

static qn_obj_t os_stat(qn_obj_t path) {
    return qn_vfs_stat(str_path(path));
}
static QN_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

static qn_obj_t os_statvfs(qn_obj_t path) {
    return qn_vfs_statvfs(str_path(path));
}
static QN_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

static qn_obj_t os_utime(qn_obj_t path, qn_obj_t times) {
    // Only the path is checked here; times is handed on as it came.
    qn_vfs_utime(str_path(path), times);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

static qn_obj_t os_sync(void) {
    qn_vfs_sync();
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

static qn_obj_t os_urandom(qn_obj_t n_in) {
    // Zero is allowed and gives an empty bytes object; a negative size raises.
    qn_int_t n = qn_arg_validate_int_min(qn_obj_get_int(n_in), 0, QN_QSTR_size);
    vstr_t vstr;
    // The buffer gets its full length at once, because the random source writes straight into it
    // and does not append.
    vstr_init_len(&vstr, (size_t)n);
    if (!common_hal_os_urandom((uint8_t *)vstr.buf, (size_t)n)) {
        // Freed before raising, since the raise does not come back to this function.
        vstr_clear(&vstr);
        qn_raise_NotImplementedError(QN_ERROR_TEXT("No hardware random available"));
    }
    qn_obj_t bytes = qn_obj_new_bytes((const uint8_t *)vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return bytes;
}
static QN_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

static qn_obj_t os_uname(void) {
    // The names match the items below by position, so a change in one list needs the same change
    // in the other.
    static const qstr fields[5] = {QN_QSTR_sysname, QN_QSTR_nodename, QN_QSTR_release, QN_QSTR_version,
                                   QN_QSTR_machine};
    // A new result type is made on every call, so results of two calls are of different types,
    // though they have the same fields.
    qn_obj_namedtuple_type_t *type = qn_obj_new_namedtuple_type(QN_QSTR_uname_result, 5, fields);
    // Joined by the compiler from string literals. The date is the day this source file was
    // compiled, so it does not move when only other files are rebuilt.
    static const char version[] = KORVANE_VERSION_STRING " on " __DATE__;
    static const char machine[] = "MIMXRT1170-EVK with mimxrt1176";
    // The explicit lengths leave out the terminating zero: 10 counts the characters of mimxrt1176,
    // and sizeof of a literal or array is one more than its text.
    qn_obj_t items[5] = {
        qn_obj_new_str("mimxrt1176", 10),
        qn_obj_new_str("mimxrt1176", 10),
        qn_obj_new_str(KORVANE_VERSION_STRING, sizeof(KORVANE_VERSION_STRING) - 1),
        qn_obj_new_str(version, sizeof(version) - 1),
        qn_obj_new_str(machine, sizeof(machine) - 1),
    };
    return qn_obj_new_namedtuple(type, 5, items);
}
static QN_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

// The names scripts see. Entries hold the function objects defined above, except __name__ and sep,
// which are plain strings.
static const qn_map_elem_t os_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_os)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_chdir), &os_chdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_getcwd), &os_getcwd_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_getenv), &os_getenv_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_listdir), &os_listdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ilistdir), &os_ilistdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_mkdir), &os_mkdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_remove), &os_remove_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_unlink), &os_remove_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rename), &os_rename_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_rmdir), &os_rmdir_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_stat), &os_stat_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_statvfs), &os_statvfs_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_utime), &os_utime_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_sync), &os_sync_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_urandom), &os_urandom_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_uname), &os_uname_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_sep), QN_OBJ_NEW_QSTR(QN_QSTR__slash_)),
};
static QN_DEFINE_CONST_DICT(os_globals, os_globals_table);

QN_DEFINE_CONST_MODULE(qn_module_os, os_globals);
QN_REGISTER_MODULE(QN_QSTR_os, qn_module_os);
