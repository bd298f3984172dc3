// The bytecode emitter.
//
// The code generator drives the emitter through four passes per scope: the
// scope pass (nothing is emitted), the stack-size pass (instructions are
// counted, jumps assumed long, the deepest stack recorded), the code-size
// pass (the prelude and code are measured with jump forms chosen from the
// previous pass's labels) and the emit pass, which writes the block and is
// repeated until neither the sizes nor any label moved.
#pragma once

#include "py/bc.h"
#include "py/compressed.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/rawcode.h"

struct scope_t;

// Passes of the code generator.
#define QN_PASS_SCOPE (1)
#define QN_PASS_STACK_SIZE (2)
#define QN_PASS_CODE_SIZE (3)
#define QN_PASS_EMIT (4)

// State shared by all scopes of a module.
struct qn_emit_common_t {
    uint8_t pass;
    uint16_t ct_cur_child;
    // The current scope's child table and its capacity.
    qn_raw_code_t **children;
    size_t children_alloc;
    // Interned name (as object word) to its index in the qstr table.
    qn_map_t qstr_map;
    // The constant objects in table order (a list object).
    qn_obj_t const_list;
    // The first packed field that did not fit, or null.
    qn_rom_error_text_t error;
};

void qn_emit_common_init(qn_emit_common_t *common, qstr source_file);
// The qstr-table index of qst, entered on first use.
size_t qn_emit_common_use_qstr(qn_emit_common_t *common, qstr qst);
// The constant-table index of obj, reusing an entry that is strictly equal
// to it (same type and value; tuples item by item; 0.0 is not -0.0).
size_t qn_emit_common_use_const_obj(qn_emit_common_t *common, qn_obj_t obj);
// Fills a context's tables from the common state.
void qn_emit_common_fill_context(qn_emit_common_t *common, qn_module_context_t *context);

// Bit of a label number that marks the break label of a for loop.
#define QN_EMIT_BREAK_FROM_FOR (0x8000)
// Label numbers stay below the for-loop bit.
#define QN_EMIT_MAX_LABELS (0x7fff)

struct qn_emit_t {
    qn_emit_common_t *common;
    uint8_t pass;
    bool suppress;
    bool labels_changed;
    bool overflow;
    int stack_size;
    size_t bytecode_offset;
    size_t code_info_offset;
    scope_t *scope;
    size_t last_source_line;
    size_t last_source_line_offset;
    size_t info_start;
    // Sizes measured by the last finished pass.
    size_t n_info;
    size_t n_cell;
    size_t code_info_size;
    size_t bytecode_size;
    // The block being written and its size.
    uint8_t *code_base;
    size_t code_alloc;
    // Jump forms: one bit per jump instruction of the scope, set once a
    // jump has been found to fit the short form.  Jumps only ever become
    // shorter, so the passes converge.
    uint8_t *jump_short;
    size_t jump_alloc;
    size_t jump_count;
    size_t max_num_labels;
    size_t *label_offsets;
};

qn_emit_t *qn_emit_bc_new(qn_emit_common_t *common);
void qn_emit_bc_free(qn_emit_t *emit);
void qn_emit_bc_set_max_num_labels(qn_emit_t *emit, size_t max_num_labels);

// Results of qn_emit_bc_end_pass.
typedef enum {
    QN_EMIT_PASS_DONE = 0,
    QN_EMIT_PASS_REPEAT = 1,   // run the emit pass again
    QN_EMIT_PASS_OVERFLOW = 2, // a jump needs more than 15 bits
} qn_emit_pass_result_t;

void qn_emit_bc_start_pass(qn_emit_t *emit, int pass, scope_t *scope);
qn_emit_pass_result_t qn_emit_bc_end_pass(qn_emit_t *emit);
// True after a jump, return or raise until the next label: code emitted
// now cannot run.
bool qn_emit_bc_is_unreachable(qn_emit_t *emit);

void qn_emit_bc_set_source_line(qn_emit_t *emit, size_t line);
void qn_emit_bc_label_assign(qn_emit_t *emit, size_t label);
void qn_emit_bc_adjust_stack_size(qn_emit_t *emit, int delta);
// Raises the recorded stack maximum by n slots above the current depth, for
// words the interpreter pushes while it enters a handler.
void qn_emit_bc_reserve_stack(qn_emit_t *emit, int n);

// Constants loadable without the constant table.
typedef enum {
    QN_EMIT_CONST_FALSE,
    QN_EMIT_CONST_NONE,
    QN_EMIT_CONST_TRUE,
    QN_EMIT_CONST_ELLIPSIS,
} qn_emit_const_t;

// Forms of a name operation.
typedef enum {
    QN_EMIT_IDOP_LOCAL_FAST = 0,
    QN_EMIT_IDOP_LOCAL_DEREF = 1,
} qn_emit_local_kind_t;
typedef enum {
    QN_EMIT_IDOP_GLOBAL_NAME = 0,
    QN_EMIT_IDOP_GLOBAL_GLOBAL = 1,
} qn_emit_global_kind_t;

typedef enum {
    QN_EMIT_ATTR_LOAD = 0,
    QN_EMIT_ATTR_STORE = 1,
    QN_EMIT_ATTR_DELETE = 2,
} qn_emit_access_t;

typedef enum {
    QN_EMIT_SETUP_BLOCK_WITH = 0,
    QN_EMIT_SETUP_BLOCK_EXCEPT = 1,
    QN_EMIT_SETUP_BLOCK_FINALLY = 2,
} qn_emit_setup_block_t;

typedef enum {
    QN_EMIT_BUILD_TUPLE,
    QN_EMIT_BUILD_LIST,
    QN_EMIT_BUILD_MAP,
    QN_EMIT_BUILD_SET,
    QN_EMIT_BUILD_SLICE,
} qn_emit_build_t;

typedef enum {
    QN_EMIT_IMPORT_NAME,
    QN_EMIT_IMPORT_FROM,
    QN_EMIT_IMPORT_STAR,
} qn_emit_import_t;

typedef enum {
    QN_EMIT_YIELD_VALUE,
    QN_EMIT_YIELD_FROM,
} qn_emit_yield_t;

// Star-argument flag of a call: the bitmap of * arguments and the ** pairs
// are on the stack.
#define QN_EMIT_STAR_FLAG (1)

void qn_emit_bc_load_const_tok(qn_emit_t *emit, qn_emit_const_t value);
void qn_emit_bc_load_const_small_int(qn_emit_t *emit, qn_int_t value);
void qn_emit_bc_load_const_str(qn_emit_t *emit, qstr qst);
void qn_emit_bc_load_const_obj(qn_emit_t *emit, qn_obj_t obj);
void qn_emit_bc_load_null(qn_emit_t *emit);
void qn_emit_bc_load_local(qn_emit_t *emit, qstr qst, size_t local_num, qn_emit_local_kind_t kind);
void qn_emit_bc_store_local(qn_emit_t *emit, qstr qst, size_t local_num, qn_emit_local_kind_t kind);
void qn_emit_bc_delete_local(qn_emit_t *emit, qstr qst, size_t local_num, qn_emit_local_kind_t kind);
void qn_emit_bc_load_global(qn_emit_t *emit, qstr qst, qn_emit_global_kind_t kind);
void qn_emit_bc_store_global(qn_emit_t *emit, qstr qst, qn_emit_global_kind_t kind);
void qn_emit_bc_delete_global(qn_emit_t *emit, qstr qst, qn_emit_global_kind_t kind);
void qn_emit_bc_load_method(qn_emit_t *emit, qstr qst, bool is_super);
void qn_emit_bc_load_build_class(qn_emit_t *emit);
void qn_emit_bc_attr(qn_emit_t *emit, qstr qst, qn_emit_access_t kind);
void qn_emit_bc_subscr(qn_emit_t *emit, qn_emit_access_t kind);
void qn_emit_bc_dup_top(qn_emit_t *emit);
void qn_emit_bc_dup_top_two(qn_emit_t *emit);
void qn_emit_bc_pop_top(qn_emit_t *emit);
void qn_emit_bc_rot_two(qn_emit_t *emit);
void qn_emit_bc_rot_three(qn_emit_t *emit);
void qn_emit_bc_jump(qn_emit_t *emit, size_t label);
void qn_emit_bc_pop_jump_if(qn_emit_t *emit, bool cond, size_t label);
void qn_emit_bc_jump_if_or_pop(qn_emit_t *emit, bool cond, size_t label);
// A jump that leaves except_depth exception blocks; label may carry
// QN_EMIT_BREAK_FROM_FOR.
void qn_emit_bc_unwind_jump(qn_emit_t *emit, size_t label, size_t except_depth);
void qn_emit_bc_setup_block(qn_emit_t *emit, size_t label, qn_emit_setup_block_t kind);
void qn_emit_bc_with_cleanup(qn_emit_t *emit, size_t label);
void qn_emit_bc_end_finally(qn_emit_t *emit);
void qn_emit_bc_get_iter(qn_emit_t *emit, bool use_stack);
void qn_emit_bc_for_iter(qn_emit_t *emit, size_t label);
void qn_emit_bc_for_iter_end(qn_emit_t *emit);
void qn_emit_bc_pop_except_jump(qn_emit_t *emit, size_t label);
void qn_emit_bc_unary_op(qn_emit_t *emit, qn_unary_op_t op);
void qn_emit_bc_binary_op(qn_emit_t *emit, qn_binary_op_t op);
void qn_emit_bc_build(qn_emit_t *emit, size_t n_args, qn_emit_build_t kind);
void qn_emit_bc_store_map(qn_emit_t *emit);
void qn_emit_bc_extend_comp(qn_emit_t *emit, int kind, size_t collection_stack_index);
void qn_emit_bc_list_to_tuple(qn_emit_t *emit);
void qn_emit_bc_store_comp(qn_emit_t *emit, int kind, size_t collection_stack_index);
void qn_emit_bc_unpack_sequence(qn_emit_t *emit, size_t n_args);
void qn_emit_bc_unpack_ex(qn_emit_t *emit, size_t n_left, size_t n_right);
void qn_emit_bc_make_function(qn_emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void qn_emit_bc_make_closure(qn_emit_t *emit, scope_t *scope, size_t n_closed, size_t n_pos_defaults, size_t n_kw_defaults);
void qn_emit_bc_call_function(qn_emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags);
void qn_emit_bc_call_method(qn_emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags);
void qn_emit_bc_return_value(qn_emit_t *emit);
void qn_emit_bc_raise_varargs(qn_emit_t *emit, size_t n_args);
void qn_emit_bc_yield(qn_emit_t *emit, qn_emit_yield_t kind);
void qn_emit_bc_start_except_handler(qn_emit_t *emit);
void qn_emit_bc_end_except_handler(qn_emit_t *emit);
void qn_emit_bc_import(qn_emit_t *emit, qstr qst, qn_emit_import_t kind);
