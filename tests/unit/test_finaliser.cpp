// Objects allocated with a finaliser have __del__ called when the collector
// finds them dead; an exception from __del__ is printed and the sweep goes on.
#include "tests/unit/vm_fixture.h"

#include "py/objfun.h"
#include "py/runtime.h"

namespace {

int deleted_count = 0;

qn_obj_t counting_del(qn_obj_t self) {
    deleted_count += 1;
    return qn_const_none;
}
QN_DEFINE_CONST_FUN_OBJ_1(counting_del_obj, counting_del);

qn_obj_t raising_del(qn_obj_t self) {
    deleted_count += 100;
    qn_raise_ZeroDivisionError();
}
QN_DEFINE_CONST_FUN_OBJ_1(raising_del_obj, raising_del);

const qn_map_elem_t counting_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___del__), &counting_del_obj),
};
QN_DEFINE_CONST_DICT(counting_locals, counting_locals_table);
const qn_map_elem_t raising_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___del__), &raising_del_obj),
};
QN_DEFINE_CONST_DICT(raising_locals, raising_locals_table);

QN_DEFINE_CONST_OBJ_TYPE(counting_type, QN_QSTR_object, QN_TYPE_FLAG_NONE, locals_dict, &counting_locals);
QN_DEFINE_CONST_OBJ_TYPE(raising_type, QN_QSTR_object, QN_TYPE_FLAG_NONE, locals_dict, &raising_locals);

void allocate_garbage(const qn_obj_type_t *type, int n) {
    for (int i = 0; i < n; ++i) {
        qn_obj_malloc_with_finaliser(qn_obj_base_t, type);
    }
}

}  // namespace

TEST_F(VmTest, FinalisersRunForDeadObjectsAndSurviveExceptions) {
    deleted_count = 0;
    // Allocated in a helper frame so that no stack word keeps them alive.
    allocate_garbage(&raising_type, 1);
    allocate_garbage(&counting_type, 3);
    roots_[0] = (qn_obj_t)qn_obj_malloc_with_finaliser(qn_obj_base_t, &counting_type);
    gc_collect();
    // The three dead counting objects and the raising one; the rooted one lives.
    EXPECT_GE(deleted_count, 100 + 2);
    EXPECT_LE(deleted_count, 100 + 3);
    int before = deleted_count;
    roots_[0] = QN_OBJ_NULL;
    gc_collect();
    EXPECT_GE(deleted_count, before + 1);
}
