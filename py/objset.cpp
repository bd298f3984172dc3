// Sets and frozensets.
#include "py/objcontainer.h"
#include "py/runtime.h"

struct qn_obj_set_t {
    qn_obj_base_t base;
    qn_set_t set;
};

QN_DEFINE_CONST_OBJ_TYPE(qn_type_set, QN_QSTR_set, QN_TYPE_FLAG_NONE);
QN_DEFINE_CONST_OBJ_TYPE(qn_type_frozenset, QN_QSTR_frozenset, QN_TYPE_FLAG_NONE);

qn_obj_t qn_obj_new_set(size_t n_args, const qn_obj_t *items) {
    qn_obj_set_t *o = qn_obj_malloc(qn_obj_set_t, &qn_type_set);
    qn_set_init(&o->set, n_args);
    for (size_t i = 0; i < n_args; ++i) {
        qn_set_lookup(&o->set, items[i], QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return (qn_obj_t)o;
}

void qn_obj_set_store(qn_obj_t self, qn_obj_t item) {
    qn_set_lookup(&((qn_obj_set_t *)self)->set, item, QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
