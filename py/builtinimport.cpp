// Import: dotted names to modules, from the built-in tables or from source
// files on the search path.
#include <cstring>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/objcontainer.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/qnhal.h"
#include "py/runtime.h"

// Candidate paths are built in a buffer of this many bytes, terminator
// included.
#define IMPORT_PATH_MAX (96)

struct import_path_t {
    char *buf;
    size_t len;
};

static void path_truncate(import_path_t *path, size_t len) {
    path->len = len;
    path->buf[len] = '\0';
}

static void path_append(import_path_t *path, const char *text, size_t len) {
    if (len >= IMPORT_PATH_MAX - path->len) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("import path too long"));
    }
    memcpy(path->buf + path->len, text, len);
    path_truncate(path, path->len + len);
}

static void path_append_str(import_path_t *path, const char *text) {
    path_append(path, text, strlen(text));
}

// Tries path.py, then path.qnb; the buffer keeps the extension found, or
// is restored when neither exists.
static qn_import_stat_t stat_file_py_or_qnb(import_path_t *path) {
    size_t base = path->len;
    path_append_str(path, ".py");
    if (qn_vfs_import_stat(path->buf) == QN_IMPORT_STAT_FILE) {
        return QN_IMPORT_STAT_FILE;
    }
    path_truncate(path, base);
    path_append_str(path, ".qnb");
    if (qn_vfs_import_stat(path->buf) == QN_IMPORT_STAT_FILE) {
        return QN_IMPORT_STAT_FILE;
    }
    path_truncate(path, base);
    return QN_IMPORT_STAT_NO_EXIST;
}

static bool package_has_init(import_path_t *path) {
    size_t base = path->len;
    path_append_str(path, "/__init__");
    bool found = stat_file_py_or_qnb(path) == QN_IMPORT_STAT_FILE;
    path_truncate(path, base);
    return found;
}

// A directory is a package, unless it has no initialisation code and a
// module file of the same name exists beside it.  On FILE the buffer holds
// the file's name, on DIR the directory's.
static qn_import_stat_t stat_module(import_path_t *path) {
    if (qn_vfs_import_stat(path->buf) == QN_IMPORT_STAT_DIR) {
        if (package_has_init(path) || stat_file_py_or_qnb(path) != QN_IMPORT_STAT_FILE) {
            return QN_IMPORT_STAT_DIR;
        }
        return QN_IMPORT_STAT_FILE;
    }
    return stat_file_py_or_qnb(path);
}

static bool path_is_precompiled(const import_path_t *path) {
    return path->len >= 4 && memcmp(path->buf + path->len - 4, ".qnb", 4) == 0;
}

static void do_load(qn_obj_module_t *module, const import_path_t *path) {
    qstr file = qstr_from_strn(path->buf, path->len);
    if (path_is_precompiled(path)) {
        // The module runs with its own dict as globals and locals, as
        // source does.
        qn_module_context_t *context = m_new_obj(qn_module_context_t);
        context->module.base.type = &qn_type_module;
        context->module.globals = module->globals;
        qn_compiled_module_t cm = {context, nullptr};
        qn_raw_code_load_file(file, &cm);
        qn_obj_dict_store((qn_obj_t)module->globals, QN_OBJ_NEW_QSTR(QN_QSTR___file__), QN_OBJ_NEW_QSTR(file));
        qn_namespaces_saved_t saved;
        qn_namespaces_switch(&saved, module->globals, module->globals);
        qn_call_function_0(qn_make_function_from_raw_code(cm.rc, context, nullptr));
        qn_namespaces_restore(&saved);
        return;
    }
    qn_lexer_t *lex = qn_lexer_new_from_file(file);
    qn_obj_dict_store((qn_obj_t)module->globals, QN_OBJ_NEW_QSTR(QN_QSTR___file__), QN_OBJ_NEW_QSTR(file));
    qn_parse_compile_execute(lex, QN_PARSE_FILE_INPUT, module->globals, module->globals);
}

// The globals of a module object, or null for anything else (a program may
// put any object into sys.modules).
static qn_obj_dict_t *module_globals(qn_obj_t o) {
    return qn_obj_is_type(o, &qn_type_module) ? ((qn_obj_module_t *)o)->globals : nullptr;
}

static qn_obj_t dict_lookup(qn_obj_dict_t *dict, qstr name) {
    if (dict == nullptr) {
        return QN_OBJ_NULL;
    }
    qn_map_elem_t *elem = qn_map_lookup(&dict->map, QN_OBJ_NEW_QSTR(name), QN_MAP_LOOKUP);
    return elem == nullptr ? QN_OBJ_NULL : elem->value;
}

static qn_map_t *loaded_modules() {
    return &QN_STATE_VM(qn_loaded_modules_dict).map;
}

// Unregisters a module whose loading is abandoned by an exception.
struct import_unwind_t {
    nlr_jump_callback_node_t node;
    qstr name;
};

static void import_unwind(nlr_jump_callback_node_t *node) {
    import_unwind_t *unwind = (import_unwind_t *)node;
    qn_map_lookup(loaded_modules(), QN_OBJ_NEW_QSTR(unwind->name), QN_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// Sets the buffer to the candidate for a component under a search-path
// entry or a package directory.
static void path_set_candidate(import_path_t *path, const char *dir, size_t dir_len, qstr component) {
    path_truncate(path, 0);
    if (dir_len > 0) {
        path_append(path, dir, dir_len);
        // A root entry ("/") already ends in the separator.
        if (dir[dir_len - 1] != '/') {
            path_append_str(path, "/");
        }
    }
    path_append(path, qstr_str(component), qstr_len(component));
}

static qn_obj_t sys_path() {
    return QN_STATE_VM(sys_mutable)[QN_SYS_MUTABLE_PATH];
}

// One step of the dotted-name walk: full_name is the prefix so far,
// component its last part and outer the module of the previous step (null
// for the first).
static qn_obj_t import_component(qstr full_name, qstr component, qn_obj_t outer, import_path_t *path) {
    // "a..b" or ".a" would otherwise take a search-path entry itself, or a
    // package's own directory, for the module.
    if (qstr_len(component) == 0) {
        qn_raise_msg_varg(&qn_type_ImportError, QN_ERROR_TEXT("no module named '%q'"), full_name);
    }
    size_t n_path = 0;
    qn_obj_t *path_items = nullptr;
    qn_obj_t search = sys_path();
    if (search != QN_OBJ_NULL) {
        qn_obj_get_array(search, &n_path, &path_items);
    }
    if (n_path > 0) {
        qn_map_elem_t *elem = qn_map_lookup(loaded_modules(), QN_OBJ_NEW_QSTR(full_name), QN_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }

    qn_import_stat_t stat = QN_IMPORT_STAT_NO_EXIST;
    qn_obj_dict_t *outer_globals = module_globals(outer);
    if (outer == QN_OBJ_NULL) {
        qn_obj_t builtin = qn_module_get_builtin(component, false);
        if (builtin != QN_OBJ_NULL) {
            return builtin;
        }
        for (size_t i = 0; i < n_path && stat == QN_IMPORT_STAT_NO_EXIST; ++i) {
            size_t dir_len;
            const char *dir = qn_obj_str_get_data(path_items[i], &dir_len);
            path_set_candidate(path, dir, dir_len, component);
            stat = stat_module(path);
        }
        if (stat == QN_IMPORT_STAT_NO_EXIST) {
            builtin = qn_module_get_builtin(component, true);
            if (builtin == QN_OBJ_NULL && component == QN_QSTR_usys) {
                builtin = qn_module_get_builtin(QN_QSTR_sys, false);
            }
            if (builtin != QN_OBJ_NULL) {
                return builtin;
            }
        }
    } else if (outer_globals != nullptr) {
        // Built-in packages hold their submodules in their tables.
        qn_obj_t sub = dict_lookup(outer_globals, component);
        if (outer_globals->map.is_fixed && qn_obj_is_type(sub, &qn_type_module)) {
            return sub;
        }
        qn_obj_t dir_path = dict_lookup(outer_globals, QN_QSTR___path__);
        if (dir_path != QN_OBJ_NULL) {
            size_t dir_len;
            const char *dir = qn_obj_str_get_data(dir_path, &dir_len);
            path_set_candidate(path, dir, dir_len, component);
            stat = stat_module(path);
        }
    }
    if (stat == QN_IMPORT_STAT_NO_EXIST) {
        qn_raise_msg_varg(&qn_type_ImportError, QN_ERROR_TEXT("no module named '%q'"), full_name);
    }

    qn_obj_t module_obj = qn_obj_new_module(full_name);
    qn_obj_module_t *module = (qn_obj_module_t *)module_obj;
    import_unwind_t unwind;
    unwind.name = full_name;
    nlr_push_jump_callback(&unwind.node, import_unwind);
    if (stat == QN_IMPORT_STAT_DIR) {
        qn_obj_dict_store((qn_obj_t)module->globals, QN_OBJ_NEW_QSTR(QN_QSTR___path__),
                          qn_obj_new_str(path->buf, path->len));
        size_t base = path->len;
        path_append_str(path, "/__init__");
        if (stat_file_py_or_qnb(path) == QN_IMPORT_STAT_FILE) {
            do_load(module, path);
        }
        path_truncate(path, base);
    } else {
        do_load(module, path);
    }
    gc_collect();
    if (outer_globals != nullptr && !outer_globals->map.is_fixed) {
        qn_obj_dict_store((qn_obj_t)outer_globals, QN_OBJ_NEW_QSTR(component), module_obj);
    }
    nlr_pop_jump_callback(false);
    return module_obj;
}

// The absolute name of a relative import made from the module whose
// globals are given.
static qstr resolve_relative(const char *name, size_t name_len, qn_int_t level, qn_obj_dict_t *globals) {
    qn_obj_t this_name = dict_lookup(globals, QN_QSTR___name__);
    if (this_name == QN_OBJ_NULL || !qn_obj_is_str(this_name)) {
        qn_raise_msg(&qn_type_ImportError, QN_ERROR_TEXT("can't perform relative import"));
    }
    if (dict_lookup(globals, QN_QSTR___path__) != QN_OBJ_NULL) {
        --level;
    }
    size_t keep;
    const char *this_text = qn_obj_str_get_data(this_name, &keep);
    while (level > 0 && keep > 0) {
        --keep;
        if (this_text[keep] == '.') {
            --level;
        }
    }
    if (keep == 0) {
        qn_raise_msg(&qn_type_ImportError, QN_ERROR_TEXT("can't perform relative import"));
    }
    size_t len = keep + (name_len > 0 ? 1 + name_len : 0);
    char *buf = (char *)qn_pystack_alloc(len);
    memcpy(buf, this_text, keep);
    if (name_len > 0) {
        buf[keep] = '.';
        memcpy(buf + keep + 1, name, name_len);
    }
    qstr absolute = qstr_from_strn(buf, len);
    qn_pystack_free(buf);
    return absolute;
}

// The attribute lookup of `from m import name`: an AttributeError (from a
// module's __getattr__, say) counts as absent.
static void load_attr_maybe(qn_obj_t o, qstr name, qn_obj_t *dest) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qn_load_method_maybe(o, name, dest);
        nlr_pop();
    } else {
        if (!qn_obj_exception_match((qn_obj_t)nlr.ret_val, &qn_type_AttributeError)) {
            nlr_jump(nlr.ret_val);
        }
        dest[0] = QN_OBJ_NULL;
        dest[1] = QN_OBJ_NULL;
    }
}

qn_obj_t qn_builtin___import___default(size_t n_args, const qn_obj_t *args) {
    size_t name_len;
    const char *name = qn_obj_str_get_data(args[0], &name_len);
    qn_obj_t globals_in = n_args > 1 ? args[1] : qn_const_none;
    qn_obj_t fromlist = n_args > 3 ? args[3] : qn_const_none;
    qn_int_t level = n_args > 4 ? qn_obj_get_int(args[4]) : 0;
    if (level < 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("negative import level"));
    }
    if (globals_in != qn_const_none && !qn_obj_is_type(globals_in, &qn_type_dict)) {
        qn_raise_TypeError(QN_ERROR_TEXT("globals must be a dict"));
    }

    qstr full;
    if (level > 0) {
        qn_obj_dict_t *globals = globals_in == qn_const_none ? qn_globals_get() : (qn_obj_dict_t *)globals_in;
        full = resolve_relative(name, name_len, level, globals);
    } else {
        full = qstr_from_strn(name, name_len);
    }
    size_t full_len = qstr_len(full);
    if (full_len == 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("empty module name"));
    }
    // A path stops at a zero byte, so "a\0b" would find the file of "a".
    if (memchr(qstr_str(full), '\0', full_len) != nullptr) {
        qn_raise_msg_varg(&qn_type_ImportError, QN_ERROR_TEXT("no module named '%q'"), full);
    }

    char *path_buf = (char *)qn_pystack_alloc(IMPORT_PATH_MAX);
    import_path_t path = {path_buf, 0};
    path_truncate(&path, 0);

    // full_name and component are interned before a module runs, so their
    // text stays put while other code interns more.
    const char *text = qstr_str(full);
    qn_obj_t top = QN_OBJ_NULL;
    qn_obj_t outer = QN_OBJ_NULL;
    size_t start = 0;
    for (size_t i = 0; i <= full_len; ++i) {
        if (i < full_len && text[i] != '.') {
            continue;
        }
        qstr prefix = qstr_from_strn(text, i);
        qstr component = qstr_from_strn(text + start, i - start);
        outer = import_component(prefix, component, outer, &path);
        if (top == QN_OBJ_NULL) {
            top = outer;
        }
        start = i + 1;
    }
    qn_pystack_free(path_buf);

    if (fromlist == qn_const_none || !qn_obj_is_true(fromlist)) {
        return top;
    }
    return outer;
}

// __import__ as the built-ins offer it, with its arguments also by keyword.
static qn_obj_t builtin___import__(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    static const qn_arg_t allowed[] = {
        {QN_QSTR_name, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_globals, QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_locals, QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_fromlist, QN_ARG_OBJ, {.u_obj = qn_const_none}},
        {QN_QSTR_level, QN_ARG_OBJ, {.u_obj = QN_OBJ_NEW_SMALL_INT(0)}},
    };
    qn_arg_val_t vals[QN_ARRAY_SIZE(allowed)];
    qn_arg_parse_all(n_args, args, kw_args, QN_ARRAY_SIZE(allowed), allowed, vals);
    qn_obj_t call_args[QN_ARRAY_SIZE(allowed)];
    for (size_t i = 0; i < QN_ARRAY_SIZE(allowed); ++i) {
        call_args[i] = vals[i].u_obj;
    }
    return qn_builtin___import___default(QN_ARRAY_SIZE(allowed), call_args);
}
QN_DEFINE_CONST_FUN_OBJ_KW(qn_builtin___import___obj, 1, builtin___import__);

qn_obj_t qn_builtin___import__(size_t n_args, const qn_obj_t *args) {
    qn_obj_t custom = dict_lookup(QN_STATE_VM(qn_module_builtins_override_dict), QN_QSTR___import__);
    if (custom != QN_OBJ_NULL) {
        return qn_call_function_n_kw(custom, n_args, 0, args);
    }
    return qn_builtin___import___default(n_args, args);
}

qn_obj_t qn_import_name(qstr name, qn_obj_t fromlist, qn_obj_t level) {
    qn_obj_dict_t *globals = qn_globals_get();
    qn_obj_t args[5] = {
        QN_OBJ_NEW_QSTR(name),
        globals == nullptr ? qn_const_none : (qn_obj_t)globals,
        qn_const_none,
        fromlist,
        level,
    };
    return qn_builtin___import__(5, args);
}

qn_obj_t qn_import_from(qn_obj_t module, qstr name) {
    qn_obj_t dest[2];
    load_attr_maybe(module, name, dest);
    if (dest[1] != QN_OBJ_NULL) {
        return qn_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != QN_OBJ_NULL) {
        return dest[0];
    }

    // A package's submodule not imported yet.
    load_attr_maybe(module, QN_QSTR___path__, dest);
    if (dest[0] != QN_OBJ_NULL) {
        load_attr_maybe(module, QN_QSTR___name__, dest);
    }
    if (dest[0] == QN_OBJ_NULL || !qn_obj_is_str(dest[0])) {
        qn_raise_msg_varg(&qn_type_ImportError, QN_ERROR_TEXT("can't import name %q"), name);
    }
    size_t pkg_len;
    const char *pkg = qn_obj_str_get_data(dest[0], &pkg_len);
    size_t name_len = qstr_len(name);
    size_t len = pkg_len + 1 + name_len;
    char *buf = (char *)qn_pystack_alloc(len);
    memcpy(buf, pkg, pkg_len);
    buf[pkg_len] = '.';
    memcpy(buf + pkg_len + 1, qstr_str(name), name_len);
    qstr dotted = qstr_from_strn(buf, len);
    qn_pystack_free(buf);
    return qn_import_name(dotted, qn_const_true, QN_OBJ_NEW_SMALL_INT(0));
}

void qn_import_all(qn_obj_t module) {
    qn_obj_dict_t *globals = module_globals(module);
    if (globals == nullptr) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("can't import * from '%s' object"), qn_obj_get_type_str(module));
    }
    qn_map_t *map = &globals->map;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (!qn_map_slot_is_filled(map, i)) {
            continue;
        }
        qn_obj_t key = map->table[i].key;
        if (!qn_obj_is_str(key)) {
            continue;
        }
        qstr name = qn_obj_str_get_qstr(key);
        if (qstr_str(name)[0] != '_') {
            qn_store_name(name, map->table[i].value);
        }
    }
}
