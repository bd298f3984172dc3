// The interpreter state: one static record in three parts.
//
// The thread-state words from dict_locals to the end and the VM-state words
// from last_pool to vfs_cur are the core's collection roots, in that order,
// 54 words in all; the supervisor's gc_collect scans its own roots, the
// supervisor_roots record, once more.  The static_asserts below keep the
// layout that depends on.
#pragma once

#include "py/obj.h"
#include "py/map.h"
#include "py/objexcept.h"

struct nlr_buf_t;
struct nlr_jump_callback_node_t;

typedef enum {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
} warnings_action_t;

struct qn_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;

    // Collection roots from here to the end.
    qn_obj_dict_t *dict_locals;
    qn_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile qn_obj_t qn_pending_exception;
    qn_obj_t stop_iteration_arg;
    warnings_action_t warnings_action;
};

#define QUARN_READLINE_HIST_SIZE (8)

// The words the supervisor's gc_collect scans as extra roots, so that the
// mounted volumes and the interned-string chunk being filled stay alive
// whatever the program holds.  The two sizes are scanned with them.
struct qn_state_supervisor_roots_t {
    void *vfs_mount_table;
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
};
static_assert(sizeof(qn_state_supervisor_roots_t) == 4 * sizeof(void *));

struct qn_state_vm_t {
    // Collection roots from here to vfs_cur.
    const qstr_pool_t *last_pool;
    void *m_tracked_head;
    qn_obj_traceback_t qn_emergency_traceback_obj;
    qn_obj_exception_t qn_emergency_exception_obj;
    qn_obj_exception_t qn_kbd_exception;
    qn_obj_exception_t qn_reload_exception;
    qn_obj_dict_t qn_loaded_modules_dict;
    qn_obj_dict_t dict_main;
    qn_obj_dict_t *qn_module_builtins_override_dict;
    char *cwd_path;
    const char *readline_hist[QUARN_READLINE_HIST_SIZE];
    qn_obj_list_t qn_sys_argv_obj;
    qn_obj_t sys_mutable[1];
    void *vfs_cur;

    qn_state_supervisor_roots_t supervisor_roots;

    qn_uint_t qn_optimise_value;
};

struct qn_state_mem_area_t {
    qn_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
    // Where searches for runs of two or more blocks start: past the last
    // such allocation, lowered by frees like the one-block index.  Without
    // it every larger allocation would scan the holes that one-block
    // allocations leave, again and again.
    size_t gc_last_free_run_atb_index;
};
static_assert(sizeof(qn_state_mem_area_t) == 40, "an added area's record takes the first 40 bytes of its region");

struct qn_state_mem_t {
    qn_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[QUARN_GC_MARK_STACK_DEPTH];
    qn_state_mem_area_t *gc_area_stack[QUARN_GC_MARK_STACK_DEPTH];
    uint16_t gc_auto_collect_enabled;
    qn_state_mem_area_t *gc_last_free_area;
};

struct qn_state_ctx_t {
    qn_state_thread_t thread;
    qn_state_vm_t vm;
    qn_state_mem_t mem;
};

extern qn_state_ctx_t qn_state_ctx;

#define QN_STATE_VM(x) (qn_state_ctx.vm.x)
#define QN_STATE_MEM(x) (qn_state_ctx.mem.x)
#define QN_STATE_THREAD(x) (qn_state_ctx.thread.x)

#define QN_STATE_THREAD_ROOT_WORDS \
    ((sizeof(qn_state_thread_t) - offsetof(qn_state_thread_t, dict_locals)) / sizeof(void *))
#define QN_STATE_VM_ROOT_WORDS \
    ((offsetof(qn_state_vm_t, vfs_cur) + sizeof(void *) - offsetof(qn_state_vm_t, last_pool)) / sizeof(void *))
#define QN_STATE_SUPERVISOR_ROOT_WORDS (sizeof(qn_state_supervisor_roots_t) / sizeof(void *))
static_assert(QN_STATE_THREAD_ROOT_WORDS == 7);
static_assert(QN_STATE_THREAD_ROOT_WORDS + QN_STATE_VM_ROOT_WORDS == 54);
static_assert(offsetof(qn_state_vm_t, supervisor_roots) == offsetof(qn_state_vm_t, vfs_cur) + sizeof(void *));
