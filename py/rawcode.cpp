// Raw code objects.
#include "py/rawcode.h"

#include "py/bc.h"
#include "py/gc.h"

// Makes raw code in two steps: qn_raw_code_new allocates a record marked as reserved, and
// qn_raw_code_set_bytecode fills it in later. The data and child pointers are stored as given, so
// both must outlive the record's use.
qn_raw_code_t *qn_raw_code_new() {
    qn_raw_code_t *rc = (qn_raw_code_t *)m_malloc(sizeof(qn_raw_code_t));
    rc->kind = QN_CODE_RESERVED;
    return rc;
}

void qn_raw_code_set_bytecode(qn_raw_code_t *rc, const uint8_t *fun_data, size_t fun_data_len,
                              qn_raw_code_t **children, size_t n_children, unsigned scope_flags) {
    rc->kind = QN_CODE_BYTECODE;
    rc->is_generator = (scope_flags & QN_BC_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & QN_BC_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = fun_data;
    rc->fun_data_len = fun_data_len;
    rc->children = children;
    rc->n_children = n_children;
}
