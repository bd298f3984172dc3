// The gc module object over the collector controls.
#include "py/builtin.h"
#include "py/modgc.h"

// Makes the collector controls callable from Python. Each C++ function takes no arguments and is
// wrapped in a constant function object; the table binds these objects to their Python names, and
// the dict over the table becomes the globals of the registered gc module. A new control needs
// both a wrapper and a table row, since a wrapper alone can't be reached by name.
static QN_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, qn_modgc_collect);
static QN_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, qn_modgc_disable);
static QN_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, qn_modgc_enable);
static QN_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, qn_modgc_isenabled);
static QN_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, qn_modgc_mem_free);
static QN_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, qn_modgc_mem_alloc);

static const qn_map_elem_t gc_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_gc)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_collect), &gc_collect_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_disable), &gc_disable_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_enable), &gc_enable_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_isenabled), &gc_isenabled_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_mem_free), &gc_mem_free_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_mem_alloc), &gc_mem_alloc_obj),
};
static QN_DEFINE_CONST_DICT(gc_globals, gc_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_gc, gc_globals);
QN_REGISTER_MODULE(QN_QSTR_gc, qn_module_gc);
