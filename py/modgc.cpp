// The gc module: control over the collector from Python.
#include "py/modgc.h"

#include "py/gc.h"
#include "py/state.h"

// A collection requested from a finaliser is skipped: the heap is locked
// then, and a nested collection would sweep the outer one's marked objects.
qn_obj_t qn_modgc_collect() {
    if (!gc_is_locked()) {
        gc_collect();
    }
    return qn_const_none;
}

qn_obj_t qn_modgc_disable() {
    QN_STATE_MEM(gc_auto_collect_enabled) = 0;
    return qn_const_none;
}

qn_obj_t qn_modgc_enable() {
    QN_STATE_MEM(gc_auto_collect_enabled) = 1;
    return qn_const_none;
}

qn_obj_t qn_modgc_isenabled() {
    return qn_obj_new_bool(QN_STATE_MEM(gc_auto_collect_enabled) != 0);
}

// Free memory counts what the heap could still grow by, because an
// allocation that does not fit makes it grow.
qn_obj_t qn_modgc_mem_free() {
    gc_info_t info;
    gc_info(&info);
    return qn_obj_new_int_from_uint(info.free + info.max_new_split);
}

qn_obj_t qn_modgc_mem_alloc() {
    gc_info_t info;
    gc_info(&info);
    return qn_obj_new_int_from_uint(info.used);
}
