// The mount table, paths, and the operations of open() and os over them.
//
// Every path is made absolute against the one current directory and
// normalised ("." and empty components dropped, ".." resolved) before the
// mount lookup, so that "/./sd/f", "//sd/f" and "sd/f" from "/" all reach the
// volume at /sd, and open() and os.* resolve relative names alike.  A volume
// is then given the normalised path within it, always absolute.
#include <cstring>

#include "extmod/vfs.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/qnerrno.h"
#include "py/runtime.h"
#include "py/state.h"

// Routes path operations to the volume that holds the path. A path goes through qn_vfs_abspath and
// lookup_abs, which give a mount and the path inside it; resolve wraps this for Python arguments,
// and qn_vfs_proxy_call then calls the volume's method by name. The interpreter state holds the
// mount table, the current mount and the current directory string. Lookups may also answer
// QN_VFS_ROOT or QN_VFS_NONE, which are the pointer values 0 and 1 and must be ruled out before a
// mount is dereferenced.
void (*qn_vfs_background_hook)(void);

// The cast yields an lvalue of the right type, so the root slot can be assigned and its address
// taken, as qn_vfs_remove_mount does.
#define MOUNT_TABLE (*(qn_vfs_mount_t **)&QN_STATE_VM(supervisor_roots.vfs_mount_table))

void qn_vfs_reset(qn_vfs_mount_t *root) {
    MOUNT_TABLE = root;
    QN_STATE_VM(vfs_cur) = root;
    // Null stands for "/"; cwd() makes the translation.
    QN_STATE_VM(cwd_path) = nullptr;
}

qn_vfs_mount_t *qn_vfs_mount_table(void) {
    return MOUNT_TABLE;
}

// Lookups take the first match from the head, and a "/" entry matches whatever path reaches it.
// Volumes must therefore stand ahead of the root entry, as they do when added after qn_vfs_reset
// has installed it.
void qn_vfs_add_mount(qn_vfs_mount_t *mount) {
    mount->next = MOUNT_TABLE;
    MOUNT_TABLE = mount;
}

void qn_vfs_remove_mount(qn_vfs_mount_t *mount) {
    // Walking the links and not the entries lets the head be unlinked like any other entry. An
    // entry that is not in the table changes nothing here.
    for (qn_vfs_mount_t **link = &MOUNT_TABLE; *link != nullptr; link = &(*link)->next) {
        if (*link == mount) {
            *link = mount->next;
            break;
        }
    }
    // The current mount must not go on pointing at a removed entry. The directory string stays, so
    // getcwd still reports the old path.
    if (QN_STATE_VM(vfs_cur) == mount) {
        QN_STATE_VM(vfs_cur) = nullptr;
    }
}

static const char *cwd() {
    return QN_STATE_VM(cwd_path) != nullptr ? QN_STATE_VM(cwd_path) : "/";
}

QN_NORETURN static void path_too_long() {
    qn_raise_OSError(QN_ENAMETOOLONG);
}

// With "/sd" as the current directory, "../x/./y" is joined to "/sd/../x/./y" and comes out as
// "/x/y".
char *qn_vfs_abspath(const char *path) {
    // Join, then walk the components into the output in one pass.
    const char *base = path[0] == '/' ? "" : cwd();
    size_t base_len = strlen(base), path_len = strlen(path);
    // The 2 covers the joining slash and the terminator, so an absolute path may have 254
    // characters. The length is tested before normalising: a path that would shrink enough through
    // ".." is still refused, with ENAMETOOLONG.
    if (base_len + path_len + 2 > QN_VFS_MAX_PATH) {
        path_too_long();
    }
    char joined[QN_VFS_MAX_PATH];
    memcpy(joined, base, base_len);
    joined[base_len] = '/';
    memcpy(joined + base_len + 1, path, path_len + 1);
    // The output cannot outgrow the joined path, since a component is written with one slash and
    // had at least one before it there.
    char out[QN_VFS_MAX_PATH];
    size_t len = 0;
    const char *p = joined;
    while (*p != '\0') {
        while (*p == '/') {
            ++p;
        }
        const char *start = p;
        while (*p != '\0' && *p != '/') {
            ++p;
        }
        size_t n = (size_t)(p - start);
        // An empty component arises from a trailing slash, as in "/sd/"; repeated slashes were
        // skipped above.
        if (n == 0 || (n == 1 && start[0] == '.')) {
            continue;
        }
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            // Cuts the last component and then its slash: "/a/b" shrinks to "/a/" and then "/a".
            // With nothing written yet both steps do nothing, which keeps ".." at the root.
            while (len > 0 && out[len - 1] != '/') {
                --len;
            }
            if (len > 0) {
                --len;
            }
            continue;
        }
        out[len++] = '/';
        memcpy(out + len, start, n);
        len += n;
    }
    // No component is left, as for "/" or "/a/..", and the root still needs its slash.
    if (len == 0) {
        out[len++] = '/';
    }
    char *result = (char *)m_malloc_maybe_without_collect(len + 1);
    if (result == nullptr) {
        result = m_new(char, len + 1);
    }
    memcpy(result, out, len);
    result[len] = '\0';
    return result;
}

// Finds the mount for a normalised absolute path.
static qn_vfs_mount_t *lookup_abs(const char *abs, const char **path_out) {
    // The bare root gets the marker even when a volume is mounted at "/", so that callers can
    // decide what "/" means to them. The argument must be normalised already.
    if (abs[1] == '\0') {
        *path_out = "/";
        return QN_VFS_ROOT;
    }
    const char *rest = abs + 1;
    size_t rest_len = strlen(rest);
    for (qn_vfs_mount_t *m = MOUNT_TABLE; m != nullptr; m = m->next) {
        if (m->len == 1) {
            *path_out = abs;
            return m;
        }
        // Compared without the leading slash. For "/sd" mlen is 2: "sd/f" matches and leaves "/f",
        // "sd" leaves "/", and "sdcard/f" fails because the character after the prefix is neither
        // a slash nor the end.
        size_t mlen = m->len - 1;
        if (rest_len >= mlen && strncmp(rest, m->str + 1, mlen) == 0 && (rest[mlen] == '/' || rest[mlen] == '\0')) {
            *path_out = rest[mlen] == '\0' ? "/" : rest + mlen;
            return m;
        }
    }
    return QN_VFS_NONE;
}

static const char *str_arg(qn_obj_t path) {
    if (!qn_obj_is_str(path)) {
        qn_raise_TypeError(QN_ERROR_TEXT("path must be a str"));
    }
    return qn_obj_str_get_str(path);
}

// The root mount, for operations that treat the bare root as its root.
static qn_vfs_mount_t *root_mount() {
    for (qn_vfs_mount_t *m = MOUNT_TABLE; m != nullptr; m = m->next) {
        if (m->len == 1) {
            return m;
        }
    }
    return nullptr;
}

// A path argument resolved to its mount; the bare root becomes the "/" mount
// when there is one.
static qn_vfs_mount_t *resolve(qn_obj_t path, qn_obj_t *inner, bool root_is_mount) {
    const char *p;
    qn_vfs_mount_t *m = qn_vfs_lookup_path(str_arg(path), &p);
    // With root_is_mount false the marker is passed on, and the caller gives its own answer for
    // "/". With it true and no "/" volume, the result is QN_VFS_NONE, so the volume call raises
    // ENODEV.
    if (m == QN_VFS_ROOT && root_is_mount) {
        m = root_mount();
        if (m == nullptr) {
            m = QN_VFS_NONE;
        }
    }
    *inner = qn_obj_new_str(p, strlen(p));
    return m;
}

qn_vfs_mount_t *qn_vfs_lookup_path(const char *path, const char **path_out) {
    char *abs = qn_vfs_abspath(path);
    qn_vfs_mount_t *m = lookup_abs(abs, path_out);
    // The path within the mount moves to the start of its block: the
    // collector keeps a block alive only through a pointer to its start.
    if (*path_out > abs && *path_out < abs + strlen(abs)) {
        // Source and target can overlap, hence memmove: "/sd/lib" becomes "/lib" three places
        // further left.
        memmove(abs, *path_out, strlen(*path_out) + 1);
        *path_out = abs;
    }
    return m;
}

qn_vfs_mount_t *qn_vfs_lookup_dir(const char *path, const char **path_out) {
    // Normalised paths carry no trailing slash.
    return qn_vfs_lookup_path(path, path_out);
}

qn_vfs_mount_t *qn_vfs_find_mount(const char *path) {
    char *abs = qn_vfs_abspath(path);
    for (qn_vfs_mount_t *m = MOUNT_TABLE; m != nullptr; m = m->next) {
        // The whole path must match, so a path below a mount point finds nothing, while "/" finds
        // the root volume's own entry and not the marker.
        if (strcmp(m->str, abs) == 0) {
            return m;
        }
    }
    return nullptr;
}

qn_obj_t qn_vfs_proxy_call(qn_vfs_mount_t *mount, qstr method, size_t n_args, const qn_obj_t *args) {
    // Both markers are handled before mount->obj is read, so callers may pass a lookup result
    // straight on.
    if (mount == QN_VFS_NONE) {
        qn_raise_OSError(QN_ENODEV);
    }
    if (mount == QN_VFS_ROOT) {
        qn_raise_OSError(QN_EPERM);
    }
    // Two slots for the method and its self, and three for arguments; n_args must not exceed 3.
    qn_obj_t call[2 + 3];
    qn_load_method(mount->obj, method, call);
    for (size_t i = 0; i < n_args; ++i) {
        call[2 + i] = args[i];
    }
    return qn_call_method_n_kw(n_args, 0, call);
}

qn_obj_t qn_vfs_open(size_t n_args, const qn_obj_t *pos, qn_map_t *kw_args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_file, QN_ARG_OBJ | QN_ARG_REQUIRED, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_mode, QN_ARG_OBJ, {.u_obj = QN_OBJ_NEW_QSTR(QN_QSTR_r)}},
        {QN_QSTR_buffering, QN_ARG_INT, {.u_int = -1}},
        {QN_QSTR_encoding, QN_ARG_OBJ, {.u_obj = qn_const_none}},
    };
    qn_arg_val_t args[4];
    qn_arg_parse_all(n_args, pos, kw_args, 4, allowed, args);
    if (!qn_obj_is_str(args[1].u_obj)) {
        qn_raise_TypeError(QN_ERROR_TEXT("mode must be a str"));
    }
    qn_obj_t inner;
    // Passing false keeps the marker, so opening "/" raises EISDIR whether or not a root volume
    // exists.
    qn_vfs_mount_t *m = resolve(args[0].u_obj, &inner, false);
    if (m == QN_VFS_ROOT) {
        qn_raise_OSError(QN_EISDIR);
    }
    // The path within the volume and the mode are what the volume's open receives.
    qn_obj_t call[2] = {inner, args[1].u_obj};
    return qn_vfs_proxy_call(m, QN_QSTR_open, 2, call);
}

qn_import_stat_t qn_vfs_import_stat(const char *path) {
    const char *inner;
    qn_vfs_mount_t *m = qn_vfs_lookup_path(path, &inner);
    if (m == QN_VFS_NONE) {
        return QN_IMPORT_STAT_NO_EXIST;
    }
    if (m == QN_VFS_ROOT) {
        return QN_IMPORT_STAT_DIR;
    }
    const qn_obj_type_t *type = qn_obj_get_type(m->obj);
    const qn_vfs_proto_t *proto = (const qn_vfs_proto_t *)QN_OBJ_TYPE_GET_SLOT_OR_NULL(type, protocol);
    // The slot can hold some other protocol, so its name is checked before import_stat is called.
    if (proto != nullptr && proto->name == QN_QSTR_protocol_vfs) {
        return proto->import_stat(m->obj, inner);
    }
    // Without the native protocol the volume's stat method is asked, and an exception from it
    // counts as a path that does not exist. 0x4000 is the directory bit of the mode: 0x41ED is a
    // directory, 0x81A4 a file.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_obj_t arg = qn_obj_new_str(inner, strlen(inner));
        qn_obj_t st = qn_vfs_proxy_call(m, QN_QSTR_stat, 1, &arg);
        nlr_pop();
        qn_obj_t *items;
        qn_obj_get_array_fixed_n(st, 10, &items);
        return (qn_obj_get_int(items[0]) & 0x4000) ? QN_IMPORT_STAT_DIR : QN_IMPORT_STAT_FILE;
    }
    return QN_IMPORT_STAT_NO_EXIST;
}

void qn_vfs_chdir(qn_obj_t path) {
    char *abs = qn_vfs_abspath(str_arg(path));
    // The new directory is recorded first and kept even when the volume
    // refuses it, so that getcwd reports what was asked for.
    QN_STATE_VM(cwd_path) = abs;
    // inner may point into abs, which cwd_path now holds, so the string must stay as it is; the
    // volume gets a copy.
    const char *inner;
    qn_vfs_mount_t *m = lookup_abs(abs, &inner);
    if (m == QN_VFS_ROOT) {
        m = root_mount();
        // "/" is a valid current directory even with no volume there, so this returns quietly,
        // while a path that no mount holds raises ENOENT below.
        if (m == nullptr) {
            QN_STATE_VM(vfs_cur) = nullptr;
            return;
        }
    }
    if (m == QN_VFS_NONE) {
        QN_STATE_VM(vfs_cur) = nullptr;
        qn_raise_OSError(QN_ENOENT);
    }
    QN_STATE_VM(vfs_cur) = m;
    qn_obj_t arg = qn_obj_new_str(inner, strlen(inner));
    qn_vfs_proxy_call(m, QN_QSTR_chdir, 1, &arg);
}

qn_obj_t qn_vfs_getcwd(void) {
    const char *c = cwd();
    return qn_obj_new_str(c, strlen(c));
}

qn_obj_t qn_vfs_ilistdir(qn_obj_t path) {
    qn_obj_t inner;
    // Passing true lets "/" list the root volume. Other mount points are not added to the listing
    // here.
    qn_vfs_mount_t *m = resolve(path == QN_OBJ_NULL ? qn_vfs_getcwd() : path, &inner, true);
    if (path != QN_OBJ_NULL && qn_obj_is_type(path, &qn_type_bytes)) {
        size_t len;
        const char *s = qn_obj_str_get_data(inner, &len);
        inner = qn_obj_new_bytes((const uint8_t *)s, len);
    }
    return qn_vfs_proxy_call(m, QN_QSTR_ilistdir, 1, &inner);
}

qn_obj_t qn_vfs_listdir(qn_obj_t path) {
    qn_obj_t iter = qn_getiter(qn_vfs_ilistdir(path), nullptr);
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    for (qn_obj_t entry; (entry = qn_iternext(iter)) != QN_OBJ_NULL;) {
        qn_obj_t *items;
        size_t n;
        qn_obj_get_array(entry, &n, &items);
        // The name comes first in an entry; the rest of it is dropped.
        qn_obj_list_append(list, items[0]);
        if (qn_vfs_background_hook != nullptr) {
            qn_vfs_background_hook();
        }
    }
    return list;
}

void qn_vfs_mkdir(qn_obj_t path) {
    qn_obj_t inner;
    qn_vfs_mount_t *m = resolve(path, &inner, false);
    size_t len;
    const char *s = qn_obj_str_get_data(inner, &len);
    // A mount point already exists as a directory: "/sd" resolves to the path "/" inside its
    // volume and raises EEXIST. QN_VFS_NONE is excluded before m->len is read and gets its ENODEV
    // from the proxy call.
    if (m == QN_VFS_ROOT || (m != QN_VFS_NONE && m->len > 1 && len == 1 && s[0] == '/')) {
        qn_raise_OSError(QN_EEXIST);
    }
    qn_vfs_proxy_call(m, QN_QSTR_mkdir, 1, &inner);
}

void qn_vfs_remove(qn_obj_t path) {
    qn_obj_t inner;
    qn_vfs_mount_t *m = resolve(path, &inner, false);
    qn_vfs_proxy_call(m, QN_QSTR_remove, 1, &inner);
}

void qn_vfs_rmdir(qn_obj_t path) {
    qn_obj_t inner;
    qn_vfs_mount_t *m = resolve(path, &inner, false);
    qn_vfs_proxy_call(m, QN_QSTR_rmdir, 1, &inner);
}

void qn_vfs_rename(qn_obj_t old_path, qn_obj_t new_path) {
    qn_obj_t args[2];
    qn_vfs_mount_t *m_old = resolve(old_path, &args[0], false);
    qn_vfs_mount_t *m_new = resolve(new_path, &args[1], false);
    // A rename is carried out by one volume, so paths on different mounts are refused. Two equal
    // markers pass this test and are rejected by the proxy call.
    if (m_old != m_new) {
        qn_raise_OSError(QN_EPERM);
    }
    qn_vfs_proxy_call(m_old, QN_QSTR_rename, 2, args);
}

qn_obj_t qn_vfs_stat(qn_obj_t path) {
    qn_obj_t inner;
    qn_vfs_mount_t *m = resolve(path, &inner, false);
    // "/" is answered here as a directory with its other fields zero, even when a root volume is
    // mounted.
    if (m == QN_VFS_ROOT) {
        qn_obj_t items[10];
        items[0] = QN_OBJ_NEW_SMALL_INT(0x4000);
        for (int i = 1; i < 10; ++i) {
            items[i] = QN_OBJ_NEW_SMALL_INT(0);
        }
        return qn_obj_new_tuple(10, items);
    }
    return qn_vfs_proxy_call(m, QN_QSTR_stat, 1, &inner);
}

qn_obj_t qn_vfs_statvfs(qn_obj_t path) {
    qn_obj_t inner;
    qn_vfs_mount_t *m = resolve(path, &inner, false);
    if (m == QN_VFS_ROOT) {
        // Unlike stat, this asks the root volume when there is one; inner is already "/".
        m = root_mount();
        if (m == nullptr) {
            qn_obj_t items[10];
            for (int i = 0; i < 9; ++i) {
                items[i] = QN_OBJ_NEW_SMALL_INT(0);
            }
            // The last field is the longest file name: 256 / 2 - 32 = 96.
            items[9] = QN_OBJ_NEW_SMALL_INT(QN_VFS_MAX_PATH / 2 - 32);
            return qn_obj_new_tuple(10, items);
        }
    }
    return qn_vfs_proxy_call(m, QN_QSTR_statvfs, 1, &inner);
}

void qn_vfs_utime(qn_obj_t path, qn_obj_t times) {
    qn_obj_t args[2];
    qn_vfs_mount_t *m = resolve(path, &args[0], false);
    args[1] = times;
    qn_vfs_proxy_call(m, QN_QSTR_utime, 2, args);
}

// What the call raised, or null.
static qn_obj_t call_method_catching(qn_obj_t *call) {
    nlr_buf_t nlr;
    // nlr_push gives 0 on the direct pass; a raise inside the call comes back here with a non-zero
    // value and the exception in ret_val.
    if (nlr_push(&nlr) == 0) {
        qn_call_method_n_kw(0, 0, call);
        nlr_pop();
        return QN_OBJ_NULL;
    }
    return (qn_obj_t)nlr.ret_val;
}

void qn_vfs_sync(void) {
    // Each volume's sync writes its cached sectors and its open files'
    // buffers; the first failure is raised once every volume was asked.
    qn_obj_t first_error = QN_OBJ_NULL;
    for (qn_vfs_mount_t *m = MOUNT_TABLE; m != nullptr; m = m->next) {
        qn_obj_t call[2];
        qn_load_method_maybe(m->obj, QN_QSTR_sync, call);
        // A volume without a sync method is skipped and is not an error.
        if (call[0] == QN_OBJ_NULL) {
            continue;
        }
        qn_obj_t error = call_method_catching(call);
        // A success yields null, so the slot stays open until the first real error and later ones
        // do not replace it.
        if (first_error == QN_OBJ_NULL) {
            first_error = error;
        }
    }
    if (first_error != QN_OBJ_NULL) {
        nlr_raise(first_error);
    }
}

extern "C" {
QN_DEFINE_CONST_FUN_OBJ_KW(qn_builtin_open_obj, 1, qn_vfs_open);
}
