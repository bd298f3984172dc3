// The bytecode emitter.
//
// Every operation adjusts the tracked stack depth by the effect the opcode
// list gives, whether or not the instruction is written: after an
// unconditional jump, return or raise, instructions that refer to a label
// are dropped until the next label is assigned, but their effect on the
// depth still counts, so that the depth at the next label is right.
//
// Labels are offsets from the start of the bytecode, so that a change in
// the size of the prelude moves none of them.
#include "py/emitbc.h"

#include <cstring>

#include "py/bcverify.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/scope.h"

// Builds the bytecode of one scope at a time by running the same sequence of emit calls through
// several passes: scope, stack size, code size, then emit, repeated until nothing moves. Each pass
// goes from start_pass, which lays out the prelude, through the emit calls, which count bytes and
// write them only once a block exists, to end_pass, which keeps the measured sizes for the next
// pass or hands the block to the raw code. Label offsets and jump forms carry over between passes.
// The common record gathers names, constants and the first error; fill_context turns the first two
// into module tables once emission is over.
void qn_emit_common_init(qn_emit_common_t *common, qstr source_file) {
    memset(common, 0, sizeof(*common));
    qn_map_init(&common->qstr_map, 8);
    common->const_list = qn_obj_new_list(0, nullptr);
    qn_emit_common_use_qstr(common, source_file);
}

// Gives the name's index in the module's name table, adding it on first use. An index never
// changes once given, so an operand has the same length in each later pass. A name that cannot be
// stored records an error and yields index 0, which lets the caller carry on.
size_t qn_emit_common_use_qstr(qn_emit_common_t *common, qstr qst) {
    // The qstr table stores 16-bit entries.
    if (qst > 0xffff) {
        if (common->error == nullptr) {
            common->error = QN_ERROR_TEXT("too many interned names for bytecode");
        }
        return 0;
    }
    qn_map_elem_t *elem = qn_map_lookup(&common->qstr_map, qn_obj_new_qstr(qst), QN_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry the lookup has just added. That entry is already counted in
    // used, hence the minus one: the third distinct name sees used at 3 and gets index 2. The
    // indices are thus dense from 0, as fill_context needs.
    if (elem->value == QN_OBJ_NULL) {
        elem->value = qn_obj_new_small_int((qn_int_t)common->qstr_map.used - 1);
    }
    return (size_t)qn_obj_small_int_value(elem->value);
}

// Compares bit patterns because == would merge 0.0 with -0.0 and would find a NaN unequal even to
// itself.
static bool float_bits_equal(qn_float_t a, qn_float_t b) {
    return qn_float_bits(a) == qn_float_bits(b);
}

// Equal as constants: interchangeable in the constant table.  Folded
// tuples can nest as deep as the source does.
static bool strictly_equal(qn_obj_t a, qn_obj_t b) {
    qn_cstack_check();
    if (a == b) {
        return true;
    }
    // Small integers, interned strings, immediates and floats are equal
    // only as the same word; a float's word keeps the sign of zero.
    if (!qn_obj_is_obj(a) || !qn_obj_is_obj(b) || a == QN_OBJ_NULL || b == QN_OBJ_NULL) {
        return false;
    }
    const qn_obj_type_t *type = qn_obj_get_type(a);
    // Values of different types can still compare equal, but sharing one table entry between them
    // would change the type of one constant.
    if (type != qn_obj_get_type(b)) {
        return false;
    }
    if (type == &qn_type_tuple) {
        const qn_obj_tuple_t *ta = (const qn_obj_tuple_t *)a;
        const qn_obj_tuple_t *tb = (const qn_obj_tuple_t *)b;
        if (ta->len != tb->len) {
            return false;
        }
        // Elements go through the strict comparison again, so (1,) and (1.0,), or (0.0,) and
        // (-0.0,), keep separate entries although the tuples compare equal.
        for (size_t i = 0; i < ta->len; ++i) {
            if (!strictly_equal(ta->items[i], tb->items[i])) {
                return false;
            }
        }
        return true;
    }
    if (type == &qn_type_complex) {
        qn_float_t ar, ai, br, bi;
        qn_obj_get_complex(a, &ar, &ai);
        qn_obj_get_complex(b, &br, &bi);
        return float_bits_equal(ar, br) && float_bits_equal(ai, bi);
    }
    // The types are known to match by now, so ordinary equality is enough for the remaining kinds
    // of object.
    return qn_obj_equal(a, b);
}

// Returns the index of an interchangeable constant, or appends the object. The search is linear
// over the constants so far. Entries are only appended, so a later pass that asks for the same
// constant finds the same index and the instruction keeps its length.
size_t qn_emit_common_use_const_obj(qn_emit_common_t *common, qn_obj_t obj) {
    qn_obj_list_t *list = (qn_obj_list_t *)common->const_list;
    for (size_t i = 0; i < list->len; ++i) {
        if (strictly_equal(list->items[i], obj)) {
            return i;
        }
    }
    qn_obj_list_append(common->const_list, obj);
    return list->len - 1;
}

// Copies the collected names and constants into the tables the bytecode's indices refer to. It has
// to run after the last scope is emitted, since anything added later would not reach these copies.
void qn_emit_common_fill_context(qn_emit_common_t *common, qn_module_context_t *context) {
    size_t n_qstr = common->qstr_map.used;
    uint16_t *qstr_table = (uint16_t *)m_malloc_without_collect(n_qstr * sizeof(uint16_t));
    // The map is ordered by hash slot, not by index, so each filled slot is visited and its key
    // put at the position its value names.
    for (size_t i = 0; i < common->qstr_map.alloc; ++i) {
        if (qn_map_slot_is_filled(&common->qstr_map, i)) {
            const qn_map_elem_t *elem = &common->qstr_map.table[i];
            qstr_table[qn_obj_small_int_value(elem->value)] = (uint16_t)qn_obj_qstr_value(elem->key);
        }
    }
    context->constants.qstr_table = qstr_table;
    qn_obj_list_t *list = (qn_obj_list_t *)common->const_list;
    context->constants.obj_table = nullptr;
    if (list->len > 0) {
        qn_obj_t *obj_table = (qn_obj_t *)m_malloc(list->len * sizeof(qn_obj_t));
        // List position is the constant's index, so a plain copy keeps every operand valid. With
        // no constants the table stays null.
        memcpy(obj_table, list->items, list->len * sizeof(qn_obj_t));
        context->constants.obj_table = obj_table;
    }
}

// Only common is set here. Other fields are read before their first write, such as label_offsets
// when the label table is first sized and code_base in end_pass, so this counts on the allocation
// being zero-filled.
qn_emit_t *qn_emit_bc_new(qn_emit_common_t *common) {
    qn_emit_t *emit = (qn_emit_t *)m_malloc(sizeof(qn_emit_t));
    emit->common = common;
    return emit;
}

// Frees the emitter's working tables. The common record is not the emitter's to free, and a
// finished code block has already passed to its raw code.
void qn_emit_bc_free(qn_emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit->jump_short);
    m_free(emit);
}

// Replaces the label table without keeping the old offsets. Call it before a scope's stack-size
// pass and not between its later passes, which read offsets stored by the pass before. Valid
// labels run from 0 to max_num_labels - 1.
void qn_emit_bc_set_max_num_labels(qn_emit_t *emit, size_t max_num_labels) {
    m_free(emit->label_offsets);
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = (size_t *)m_malloc_without_collect((max_num_labels + 1) * sizeof(size_t));
}

// Keeps the first error and lets emission go on, so callers cut an oversized operand down to
// something that can be encoded instead of stopping.
static void set_error(qn_emit_t *emit, qn_rom_error_text_t msg) {
    if (emit->common->error == nullptr) {
        emit->common->error = msg;
    }
}

// Writable room for n more bytes of code info, or null when this pass
// writes nothing there (only the emit pass writes, and only inside the
// block laid out by the previous pass).
static uint8_t *code_info_reserve(qn_emit_t *emit, size_t n) {
    size_t offset = emit->code_info_offset;
    // The count advances even when null is returned; that is how the passes that write nothing
    // find the size of the block.
    emit->code_info_offset += n;
    if (emit->pass == QN_PASS_EMIT && offset + n <= emit->code_info_size) {
        return emit->code_base + offset;
    }
    return nullptr;
}

// Counts n bytes of bytecode and returns where they go, or null when this pass does not write
// them. Bytecode follows the code info, whose size comes from the previous pass: with 10 bytes of
// code info, bytecode offset 5 is byte 15 of the block. The bound is the allocated size, which can
// exceed the current total once jumps have shrunk.
static uint8_t *bytecode_reserve(qn_emit_t *emit, size_t n) {
    size_t offset = emit->bytecode_offset;
    emit->bytecode_offset += n;
    if (emit->pass == QN_PASS_EMIT && emit->code_info_size + offset + n <= emit->code_alloc) {
        return emit->code_base + emit->code_info_size + offset;
    }
    return nullptr;
}

// Tracks the depth in each pass except the scope pass, but raises the scope's recorded maximum
// only in the stack-size pass. The later passes rely on that maximum when they write the prelude.
static void stack_adjust(qn_emit_t *emit, int delta) {
    if (emit->pass == QN_PASS_SCOPE) {
        return;
    }
    QN_ASSERT(emit->stack_size + delta >= 0);
    emit->stack_size += delta;
    if (emit->pass == QN_PASS_STACK_SIZE && emit->stack_size > (int)emit->scope->stack_size) {
        // The state size is locals plus stack; both count in 16 bits.
        if (emit->stack_size > 0xfff0) {
            set_error(emit, QN_ERROR_TEXT("expression too large"));
            return;
        }
        emit->scope->stack_size = (uint16_t)emit->stack_size;
    }
}

// Raises the recorded maximum as if n more slots were pushed, for space an
// instruction uses above the top while it runs.
static void stack_reserve(qn_emit_t *emit, int n) {
    // Going up first is what records the peak: at depth 3 with n of 2 the maximum becomes at least
    // 5, and the depth returns to 3.
    stack_adjust(emit, n);
    stack_adjust(emit, -n);
}

// The emit helpers share this shape: apply the stack effect, reserve the bytes so they are
// counted, and write only if there is room. A helper that returned before reserving in just one
// pass would shift the labels after it.
static void emit_op(qn_emit_t *emit, uint8_t op) {
    stack_adjust(emit, qn_bc_stack_effect(op, 0));
    uint8_t *p = bytecode_reserve(emit, 1);
    if (p != nullptr) {
        p[0] = op;
    }
}

static void emit_op_uint(qn_emit_t *emit, uint8_t op, size_t arg) {
    // The argument goes to the effect lookup as well, because instructions such as BUILD_TUPLE
    // take as many values off the stack as it says.
    stack_adjust(emit, qn_bc_stack_effect(op, arg));
    // With a null destination the encoder only measures, so the length is known in passes that
    // have no block yet.
    size_t len = qn_encode_uint(nullptr, arg);
    uint8_t *p = bytecode_reserve(emit, 1 + len);
    if (p != nullptr) {
        p[0] = op;
        qn_encode_uint(p + 1, arg);
    }
}

static void emit_op_qstr(qn_emit_t *emit, uint8_t op, qstr qst) {
    stack_adjust(emit, qn_bc_stack_effect(op, 0));
    // The operand is the index in the module's name table, not the qstr itself. This runs in the
    // scope pass too, so names may enter the table before any code is sized.
    size_t index = qn_emit_common_use_qstr(emit->common, qst);
    size_t len = qn_encode_uint(nullptr, index);
    uint8_t *p = bytecode_reserve(emit, 1 + len);
    if (p != nullptr) {
        p[0] = op;
        qn_encode_uint(p + 1, index);
    }
}

// A child-table instruction, with the raw cell-count byte when cells >= 0.
static void emit_op_child(qn_emit_t *emit, uint8_t op, scope_t *child, int cells) {
    stack_adjust(emit, qn_bc_stack_effect(op, cells < 0 ? 0 : (size_t)cells));
    qn_emit_common_t *common = emit->common;
    // A child's index is its place in the order of emission. start_pass resets the counter, so
    // children must be emitted in the same order in every pass to keep their indices.
    size_t index = common->ct_cur_child++;
    // The table is allocated at the end of the stack-size pass, from the number of children
    // counted there, so the pointers can be stored only from the next pass on. The child's raw
    // code must exist by then.
    if (emit->pass >= QN_PASS_CODE_SIZE && index < common->children_alloc) {
        common->children[index] = child->raw_code;
    }
    size_t len = qn_encode_uint(nullptr, index);
    uint8_t *p = bytecode_reserve(emit, 1 + len + (cells >= 0 ? 1 : 0));
    if (p != nullptr) {
        p[0] = op;
        qn_encode_uint(p + 1, index);
        if (cells >= 0) {
            p[1 + len] = (uint8_t)cells;
        }
    }
}

// A jump to label, with a raw byte after the offset when extra >= 0.
static void emit_op_label(qn_emit_t *emit, uint8_t op, size_t label, int extra) {
    stack_adjust(emit, qn_bc_stack_effect(op, 0));
    if (emit->suppress || emit->pass == QN_PASS_SCOPE) {
        return;
    }
    const qn_bc_opcode_info_t *info = qn_bc_lookup(op);
    bool is_signed = info->arg_kind != QN_BC_ARG_JUMP_FWD;
    // Jumps are numbered after the unreachable ones are dropped, so a number stands for the same
    // jump in each pass as long as the calls repeat in the same order.
    size_t jump = emit->jump_count++;
    bool long_form = true;
    intptr_t offset = 0;
    // Until the code-size pass no label offsets exist, so every jump is counted in its long form.
    // That makes the first offsets upper bounds, which later passes can only shrink.
    if (emit->pass >= QN_PASS_CODE_SIZE && label < emit->max_num_labels) {
        // Offsets count from the end of the offset field: 2 bytes after the
        // opcode in the short form, 3 in the long one.
        intptr_t to_label = (intptr_t)emit->label_offsets[label] - (intptr_t)emit->bytecode_offset;
        // bytecode_offset is still that of the opcode here. A jump at 10 to a label at 20 has a
        // distance of 10, giving 8 in the short form and 7 in the long one.
        intptr_t short_offset = to_label - 2;
        intptr_t long_offset = to_label - 3;
        bool was_short = jump < emit->jump_alloc * 8 && (emit->jump_short[jump / 8] & (1 << (jump % 8)));
        // A forward label still holds its offset from the previous pass,
        // which is never less than its offset in this one, and which counted
        // this jump in its long form when it was not yet short: one byte
        // more than the short form it may take now.  A jump found short
        // therefore stays short in every later pass.
        if (to_label > 0 && !was_short) {
            // Take a forward-only jump at 0 whose label was at 130 with the jump counted long: 128
            // less 1 is 127, which just fits, and the label then moves to 129, 127 past the
            // two-byte jump. With the label at 131 the result is 128 and the jump stays long.
            short_offset -= 1;
        }
        bool fits_short = is_signed ? (short_offset >= -64 && short_offset <= 63)
                                    : (short_offset >= 0 && short_offset <= 127);
        if (fits_short && !was_short && jump < emit->jump_alloc * 8) {
            // One bit per jump: jump 10 is bit 2 of byte 1. Bits are set and never cleared within
            // a scope's passes, so code does not grow back and the repeated emit passes come to an
            // end.
            emit->jump_short[jump / 8] |= (uint8_t)(1 << (jump % 8));
            was_short = true;
        }
        long_form = !was_short;
        offset = long_form ? long_offset : short_offset;
        if (long_form) {
            bool fits_long = is_signed ? (offset >= -QN_BC_JUMP_LONG_EXCESS && offset < QN_BC_JUMP_LONG_EXCESS)
                                       : (offset >= 0 && offset < QN_BC_JUMP_LONG_LIMIT);
            if (!fits_long) {
                // Only noted here, because the offset may rest on label positions that are still
                // moving. start_pass clears the flag and end_pass looks at it only once the layout
                // has settled.
                emit->overflow = true;
            }
        }
    }
    size_t len = 1 + (long_form ? 2 : 1) + (extra >= 0 ? 1 : 0);
    uint8_t *p = bytecode_reserve(emit, len);
    if (p != nullptr) {
        p[0] = op;
        qn_bc_encode_jump(p + 1, is_signed, offset, long_form);
        if (extra >= 0) {
            // The extra byte lies after the offset field and is not part of the distance, which
            // counts from the end of that field.
            p[len - 1] = (uint8_t)extra;
        }
    }
}

// Writes the start of the code info: the signature, the sizes of the two parts that follow, then
// the function's name and one name per parameter slot. Line steps are added while the body is
// emitted, and end_pass appends the cell list.
static void write_prelude(qn_emit_t *emit) {
    scope_t *scope = emit->scope;
    qn_bc_prelude_sig_t sig;
    sig.n_state = (size_t)scope->num_locals + scope->stack_size;
    if (sig.n_state == 0) {
        sig.n_state = 1;
    }
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags & QN_BC_SCOPE_FLAG_ALL_SIG;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    uint8_t *p = code_info_reserve(emit, qn_bc_encode_prelude_sig(nullptr, &sig));
    if (p != nullptr) {
        qn_bc_encode_prelude_sig(p, &sig);
    }
    // The sizes of the info and cell parts are known only from the end of an earlier pass, so the
    // stack-size pass leaves this field out. If they differ at the end of an emit pass, end_pass
    // asks for another.
    if (emit->pass >= QN_PASS_CODE_SIZE) {
        p = code_info_reserve(emit, qn_bc_encode_prelude_size(nullptr, emit->n_info, emit->n_cell));
        if (p != nullptr) {
            qn_bc_encode_prelude_size(p, emit->n_info, emit->n_cell);
        }
    }
    // Marks where the info part begins, so that its size excludes the signature and the size
    // field.
    emit->info_start = emit->code_info_offset;
    size_t n_params = (size_t)scope->num_pos_args + scope->num_kwonly_args;
    // Entry 0 is the function's own name and entry i belongs to local slot i - 1, so three
    // parameters give four entries. Parameters are found by slot number because id_info need not
    // be in slot order.
    for (size_t i = 0; i <= n_params; ++i) {
        qstr qst;
        if (i == 0) {
            qst = scope->simple_name;
        } else {
            // A slot without a parameter holds a passed-in cell.
            qst = QN_QSTR__star_;
            for (size_t j = 0; j < scope->id_info_len; ++j) {
                const id_info_t *id = &scope->id_info[j];
                if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i - 1) {
                    qst = id->qst;
                    break;
                }
            }
        }
        size_t index = qn_emit_common_use_qstr(emit->common, qst);
        p = code_info_reserve(emit, qn_encode_uint(nullptr, index));
        if (p != nullptr) {
            qn_encode_uint(p, index);
        }
    }
}

// Resets what belongs to a single pass. Label offsets, jump forms and the sizes from the last
// end_pass are left alone on purpose, since the new pass is laid out from them. The scope pass has
// no prelude and returns early.
void qn_emit_bc_start_pass(qn_emit_t *emit, int pass, scope_t *scope) {
    emit->pass = (uint8_t)pass;
    emit->common->pass = (uint8_t)pass;
    emit->scope = scope;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->labels_changed = false;
    emit->overflow = false;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->last_source_line = 1;
    emit->last_source_line_offset = 0;
    emit->jump_count = 0;
    emit->common->ct_cur_child = 0;
    if (pass == QN_PASS_SCOPE) {
        return;
    }
    if (pass == QN_PASS_STACK_SIZE) {
        // The maximum is measured afresh in this pass, and the info and cell sizes may still be
        // those of the scope emitted before.
        scope->stack_size = 0;
        emit->n_info = 0;
        emit->n_cell = 0;
    }
    write_prelude(emit);
}

bool qn_emit_bc_is_unreachable(qn_emit_t *emit) {
    return emit->suppress;
}

#if QUARN_DEBUG
// Debug builds hold everything the compiler emits to the checks a loaded
// file must pass, against the tables as far as they are filled.
static void verify_emitted(qn_emit_common_t *common, const qn_raw_code_t *rc) {
    size_t n_qstr = common->qstr_map.used;
    uint16_t *names = (uint16_t *)m_malloc(n_qstr * sizeof(uint16_t));
    for (size_t i = 0; i < common->qstr_map.alloc; ++i) {
        if (qn_map_slot_is_filled(&common->qstr_map, i)) {
            const qn_map_elem_t *elem = &common->qstr_map.table[i];
            names[qn_obj_small_int_value(elem->value)] = (uint16_t)qn_obj_qstr_value(elem->key);
        }
    }
    const qn_obj_list_t *consts = (const qn_obj_list_t *)common->const_list;
    qn_bc_verify_tables_t tables = {names, n_qstr, consts->items, consts->len};
    qn_bc_verify_raw_code(rc, &tables);
    m_free(names);
}
#endif

// Finishes a pass and tells the caller what to do next. DONE means go on to the next pass, or that
// the raw code is complete after an emit pass; REPEAT means run the emit pass again; OVERFLOW
// means a jump cannot reach its label even in the long form.
qn_emit_pass_result_t qn_emit_bc_end_pass(qn_emit_t *emit) {
    if (emit->pass == QN_PASS_SCOPE) {
        return QN_EMIT_PASS_DONE;
    }
    scope_t *scope = emit->scope;
    qn_emit_common_t *common = emit->common;
    size_t n_info = emit->code_info_offset - emit->info_start;
    size_t n_cell = 0;
    // The cell list is written last because it must follow the line steps, which are complete only
    // when the body has been emitted.
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind != ID_INFO_KIND_CELL) {
            continue;
        }
        // The cell list holds each cell's slot number in one byte.
        if (id->local_num > 0xff) {
            set_error(emit, QN_ERROR_TEXT("too many local variables for a closure"));
        }
        uint8_t *p = code_info_reserve(emit, 1);
        if (p != nullptr) {
            *p = (uint8_t)id->local_num;
        }
        ++n_cell;
    }
    size_t code_info_size = emit->code_info_offset;
    size_t bytecode_size = emit->bytecode_offset;

    if (emit->pass == QN_PASS_STACK_SIZE) {
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        // The child table and the jump-form bits for the next passes.
        m_free(common->children);
        common->children_alloc = common->ct_cur_child;
        common->children = (qn_raw_code_t **)m_malloc(common->children_alloc * sizeof(qn_raw_code_t *));
        m_free(emit->jump_short);
        // Rounded up to whole bytes: 9 jumps need 2.
        emit->jump_alloc = (emit->jump_count + 7) / 8;
        emit->jump_short = (uint8_t *)m_malloc_without_collect(emit->jump_alloc);
        return QN_EMIT_PASS_DONE;
    }

    // The code-size pass counts as changed because it has written nothing. In an emit pass, any
    // difference means the bytes were placed or the jumps computed from outdated sizes or offsets,
    // so the result cannot be used.
    bool changed = emit->pass == QN_PASS_CODE_SIZE || emit->labels_changed || n_info != emit->n_info
        || n_cell != emit->n_cell || code_info_size != emit->code_info_size || bytecode_size != emit->bytecode_size;
    if (changed) {
        emit->n_info = n_info;
        emit->n_cell = n_cell;
        emit->code_info_size = code_info_size;
        emit->bytecode_size = bytecode_size;
        size_t total = code_info_size + bytecode_size;
        // A block that is still large enough is reused. Nothing is copied into a new one, since
        // the next pass writes all of it again.
        if (emit->code_base == nullptr || total > emit->code_alloc) {
            emit->code_base = (uint8_t *)m_malloc_without_collect(total);
            emit->code_alloc = total;
        }
        return emit->pass == QN_PASS_CODE_SIZE ? QN_EMIT_PASS_DONE : QN_EMIT_PASS_REPEAT;
    }
    // Tested after the change check, so that a jump too long for an unsettled layout is not
    // reported while shrinking code may still bring its label within reach.
    if (emit->overflow) {
        return QN_EMIT_PASS_OVERFLOW;
    }
    qn_raw_code_set_bytecode(scope->raw_code, emit->code_base, code_info_size + bytecode_size, common->children,
        common->children_alloc, scope->scope_flags);
#if QUARN_DEBUG
    // Scopes without a parse node are hand-driven emitter tests, not
    // programs.
    if (scope->pn != 0) {
        verify_emitted(common, scope->raw_code);
    }
#endif
    // The block and child table now belong to the raw code.
    emit->code_base = nullptr;
    emit->code_alloc = 0;
    common->children = nullptr;
    common->children_alloc = 0;
    return QN_EMIT_PASS_DONE;
}

void qn_emit_bc_set_source_line(qn_emit_t *emit, size_t line) {
    if (emit->pass == QN_PASS_SCOPE || line <= emit->last_source_line) {
        return;
    }
    size_t bytes = emit->bytecode_offset - emit->last_source_line_offset;
    size_t lines = line - emit->last_source_line;
    uint8_t *p = code_info_reserve(emit, qn_bc_encode_line_step(nullptr, bytes, lines));
    if (p != nullptr) {
        qn_bc_encode_line_step(p, bytes, lines);
    }
    emit->last_source_line = line;
    emit->last_source_line_offset = emit->bytecode_offset;
}

void qn_emit_bc_label_assign(qn_emit_t *emit, size_t label) {
    // Code after a label can be reached by a jump, so emission resumes here in every pass, the
    // scope pass included.
    emit->suppress = false;
    if (emit->pass == QN_PASS_SCOPE) {
        return;
    }
    // The code generator allocates the same labels in every pass; a label
    // beyond the table would be its fault, and must not write past it.
    if (label >= emit->max_num_labels) {
        set_error(emit, QN_ERROR_TEXT("too many labels"));
        return;
    }
    // Forward jumps to this label have already been written with its old offset, so a move makes
    // this pass's output wrong and end_pass must repeat it.
    if (emit->pass == QN_PASS_EMIT && emit->label_offsets[label] != emit->bytecode_offset) {
        emit->labels_changed = true;
    }
    // Because offsets are overwritten as the pass goes, a backward jump sees this pass's offset
    // and a forward jump the previous pass's, the difference emit_op_label allows for.
    emit->label_offsets[label] = emit->bytecode_offset;
}

void qn_emit_bc_adjust_stack_size(qn_emit_t *emit, int delta) {
    stack_adjust(emit, delta);
}

void qn_emit_bc_load_const_tok(qn_emit_t *emit, qn_emit_const_t value) {
    switch (value) {
        case QN_EMIT_CONST_FALSE:
            emit_op(emit, QN_BC_LOAD_CONST_FALSE);
            break;
        case QN_EMIT_CONST_NONE:
            emit_op(emit, QN_BC_LOAD_CONST_NONE);
            break;
        case QN_EMIT_CONST_TRUE:
            emit_op(emit, QN_BC_LOAD_CONST_TRUE);
            break;
        case QN_EMIT_CONST_ELLIPSIS:
            // Ellipsis has no opcode of its own here and is loaded from the constant table.
            qn_emit_bc_load_const_obj(emit, qn_const_ellipsis);
            break;
    }
}

void qn_emit_bc_load_const_small_int(qn_emit_t *emit, qn_int_t value) {
    // Values in this range are folded into the opcode and take a single byte.
    if (value >= QN_BC_SMALL_INT_MULTI_MIN && value <= QN_BC_SMALL_INT_MULTI_MAX) {
        emit_op(emit, (uint8_t)(QN_BC_SMALL_INT_MULTI_EXCESS + value));
        return;
    }
    // The operand is signed and does not fit the unsigned helpers, so the push is counted by hand.
    stack_adjust(emit, 1);
    size_t len = qn_encode_sint(nullptr, value);
    uint8_t *p = bytecode_reserve(emit, 1 + len);
    if (p != nullptr) {
        p[0] = QN_BC_LOAD_CONST_SMALL_INT;
        qn_encode_sint(p + 1, value);
    }
}

void qn_emit_bc_load_const_str(qn_emit_t *emit, qstr qst) {
    emit_op_qstr(emit, QN_BC_LOAD_CONST_STRING, qst);
}

void qn_emit_bc_load_const_obj(qn_emit_t *emit, qn_obj_t obj) {
    // The scope pass keeps no code, so a placeholder index will do and the constant is not added
    // to the table yet.
    size_t index = emit->pass == QN_PASS_SCOPE ? 0 : qn_emit_common_use_const_obj(emit->common, obj);
    emit_op_uint(emit, QN_BC_LOAD_CONST_OBJ, index);
}

void qn_emit_bc_load_null(qn_emit_t *emit) {
    emit_op(emit, QN_BC_LOAD_NULL);
}

// Low slots are folded into the opcode: slot 2 becomes LOAD_FAST_MULTI + 2, one byte. Cell
// variables use the form with an argument whatever their slot. The name is not encoded, as the
// slot identifies the variable; storing works the same way.
void qn_emit_bc_load_local(qn_emit_t *emit, qstr qst, size_t local_num, qn_emit_local_kind_t kind) {
    if (kind == QN_EMIT_IDOP_LOCAL_DEREF) {
        emit_op_uint(emit, QN_BC_LOAD_DEREF, local_num);
    } else if (local_num < QN_BC_FAST_MULTI_COUNT) {
        emit_op(emit, (uint8_t)(QN_BC_LOAD_FAST_MULTI + local_num));
    } else {
        emit_op_uint(emit, QN_BC_LOAD_FAST_N, local_num);
    }
}

void qn_emit_bc_store_local(qn_emit_t *emit, qstr qst, size_t local_num, qn_emit_local_kind_t kind) {
    if (kind == QN_EMIT_IDOP_LOCAL_DEREF) {
        emit_op_uint(emit, QN_BC_STORE_DEREF, local_num);
    } else if (local_num < QN_BC_FAST_MULTI_COUNT) {
        emit_op(emit, (uint8_t)(QN_BC_STORE_FAST_MULTI + local_num));
    } else {
        emit_op_uint(emit, QN_BC_STORE_FAST_N, local_num);
    }
}

void qn_emit_bc_delete_local(qn_emit_t *emit, qstr qst, size_t local_num, qn_emit_local_kind_t kind) {
    emit_op_uint(emit, kind == QN_EMIT_IDOP_LOCAL_DEREF ? QN_BC_DELETE_DEREF : QN_BC_DELETE_FAST, local_num);
}

void qn_emit_bc_load_global(qn_emit_t *emit, qstr qst, qn_emit_global_kind_t kind) {
    emit_op_qstr(emit, kind == QN_EMIT_IDOP_GLOBAL_NAME ? QN_BC_LOAD_NAME : QN_BC_LOAD_GLOBAL, qst);
}

void qn_emit_bc_store_global(qn_emit_t *emit, qstr qst, qn_emit_global_kind_t kind) {
    emit_op_qstr(emit, kind == QN_EMIT_IDOP_GLOBAL_NAME ? QN_BC_STORE_NAME : QN_BC_STORE_GLOBAL, qst);
}

void qn_emit_bc_delete_global(qn_emit_t *emit, qstr qst, qn_emit_global_kind_t kind) {
    emit_op_qstr(emit, kind == QN_EMIT_IDOP_GLOBAL_NAME ? QN_BC_DELETE_NAME : QN_BC_DELETE_GLOBAL, qst);
}

void qn_emit_bc_load_method(qn_emit_t *emit, qstr qst, bool is_super) {
    emit_op_qstr(emit, is_super ? QN_BC_LOAD_SUPER_METHOD : QN_BC_LOAD_METHOD, qst);
}

void qn_emit_bc_load_build_class(qn_emit_t *emit) {
    emit_op(emit, QN_BC_LOAD_BUILD_CLASS);
}

void qn_emit_bc_attr(qn_emit_t *emit, qstr qst, qn_emit_access_t kind) {
    if (kind == QN_EMIT_ATTR_LOAD) {
        emit_op_qstr(emit, QN_BC_LOAD_ATTR, qst);
        return;
    }
    if (kind == QN_EMIT_ATTR_DELETE) {
        // Storing null deletes.
        emit_op(emit, QN_BC_LOAD_NULL);
        // STORE_ATTR expects the value beneath the object, so the null just pushed is swapped
        // below it.
        emit_op(emit, QN_BC_ROT_TWO);
    }
    emit_op_qstr(emit, QN_BC_STORE_ATTR, qst);
}

void qn_emit_bc_subscr(qn_emit_t *emit, qn_emit_access_t kind) {
    if (kind == QN_EMIT_ATTR_LOAD) {
        emit_op(emit, QN_BC_LOAD_SUBSCR);
        return;
    }
    if (kind == QN_EMIT_ATTR_DELETE) {
        emit_op(emit, QN_BC_LOAD_NULL);
        // Moves the null beneath both the container and the index, where STORE_SUBSCR expects the
        // value.
        emit_op(emit, QN_BC_ROT_THREE);
    }
    emit_op(emit, QN_BC_STORE_SUBSCR);
}

void qn_emit_bc_dup_top(qn_emit_t *emit) {
    emit_op(emit, QN_BC_DUP_TOP);
}

void qn_emit_bc_dup_top_two(qn_emit_t *emit) {
    emit_op(emit, QN_BC_DUP_TOP_TWO);
}

void qn_emit_bc_pop_top(qn_emit_t *emit) {
    emit_op(emit, QN_BC_POP_TOP);
}

void qn_emit_bc_rot_two(qn_emit_t *emit) {
    emit_op(emit, QN_BC_ROT_TWO);
}

void qn_emit_bc_rot_three(qn_emit_t *emit) {
    emit_op(emit, QN_BC_ROT_THREE);
}

void qn_emit_bc_jump(qn_emit_t *emit, size_t label) {
    emit_op_label(emit, QN_BC_JUMP, label, -1);
    // Set after the jump is emitted, since emit_op_label would otherwise drop this jump too.
    emit->suppress = true;
}

void qn_emit_bc_pop_jump_if(qn_emit_t *emit, bool cond, size_t label) {
    emit_op_label(emit, cond ? QN_BC_POP_JUMP_IF_TRUE : QN_BC_POP_JUMP_IF_FALSE, label, -1);
}

void qn_emit_bc_jump_if_or_pop(qn_emit_t *emit, bool cond, size_t label) {
    emit_op_label(emit, cond ? QN_BC_JUMP_IF_TRUE_OR_POP : QN_BC_JUMP_IF_FALSE_OR_POP, label, -1);
}

// Leaves a loop by break or continue. With no blocks to unwind a plain jump is enough; otherwise
// UNWIND_JUMP carries the number of blocks to leave.
void qn_emit_bc_unwind_jump(qn_emit_t *emit, size_t label, size_t except_depth) {
    bool from_for = (label & QN_EMIT_BREAK_FROM_FOR) != 0;
    // The flag travels inside the label number and must be removed before the label is used as a
    // table index.
    label &= ~(size_t)QN_EMIT_BREAK_FROM_FOR;
    if (except_depth == 0) {
        if (from_for) {
            // The loop's iterator buffer is dropped on the way out; these
            // pops leave the tracked depth alone because control leaves.
            for (int i = 0; i < 4; ++i) {
                uint8_t *p = bytecode_reserve(emit, 1);
                if (p != nullptr) {
                    *p = QN_BC_POP_TOP;
                }
            }
        }
        qn_emit_bc_jump(emit, label);
        return;
    }
    if (except_depth > QN_BC_UNWIND_MAX_BLOCKS) {
        set_error(emit, QN_ERROR_TEXT("too many nested blocks to leave"));
        except_depth = QN_BC_UNWIND_MAX_BLOCKS;
    }
    // The unwind pushes its destination and count above the current top.
    stack_reserve(emit, 2);
    // The extra byte holds the block count together with the flag for a for loop's iterator, which
    // is why the count is limited above.
    emit_op_label(emit, QN_BC_UNWIND_JUMP, label, (int)(except_depth | (from_for ? QN_BC_UNWIND_FOR_ITER : 0)));
    emit->suppress = true;
}

void qn_emit_bc_setup_block(qn_emit_t *emit, size_t label, qn_emit_setup_block_t kind) {
    // Indexed by kind, so the order must match the enumeration.
    static const uint8_t ops[] = {QN_BC_SETUP_WITH, QN_BC_SETUP_EXCEPT, QN_BC_SETUP_FINALLY};
    emit_op_label(emit, ops[kind], label, -1);
}

void qn_emit_bc_with_cleanup(qn_emit_t *emit, size_t label) {
    qn_emit_bc_label_assign(emit, label);
    // A return or unwind arrives here with two words above the __exit__
    // slots, and the call of __exit__ takes its arguments on the stack.
    stack_reserve(emit, 2);
    emit_op(emit, QN_BC_WITH_CLEANUP);
}

void qn_emit_bc_end_finally(qn_emit_t *emit) {
    emit_op(emit, QN_BC_END_FINALLY);
}

void qn_emit_bc_get_iter(qn_emit_t *emit, bool use_stack) {
    emit_op(emit, use_stack ? QN_BC_GET_ITER_STACK : QN_BC_GET_ITER);
}

void qn_emit_bc_for_iter(qn_emit_t *emit, size_t label) {
    emit_op_label(emit, QN_BC_FOR_ITER, label, -1);
}

void qn_emit_bc_for_iter_end(qn_emit_t *emit) {
    // At the loop exit FOR_ITER has dropped the four iterator slots.
    stack_adjust(emit, -4);
}

void qn_emit_bc_pop_except_jump(qn_emit_t *emit, size_t label) {
    emit_op_label(emit, QN_BC_POP_EXCEPT_JUMP, label, -1);
    emit->suppress = true;
}

void qn_emit_bc_unary_op(qn_emit_t *emit, qn_unary_op_t op) {
    QN_ASSERT(op <= QN_UNARY_OP_NOT);
    emit_op(emit, (uint8_t)(QN_BC_UNARY_OP_MULTI + (int)op));
}

// The negated tests have no opcode: "a not in b" becomes IN followed by NOT, and "is not"
// likewise, two bytes with the same final depth.
void qn_emit_bc_binary_op(qn_emit_t *emit, qn_binary_op_t op) {
    bool invert = false;
    if (op == QN_BINARY_OP_NOT_IN) {
        invert = true;
        op = QN_BINARY_OP_IN;
    } else if (op == QN_BINARY_OP_IS_NOT) {
        invert = true;
        op = QN_BINARY_OP_IS;
    }
    QN_ASSERT(op <= QN_BINARY_OP_POWER);
    emit_op(emit, (uint8_t)(QN_BC_BINARY_OP_MULTI + (int)op));
    if (invert) {
        qn_emit_bc_unary_op(emit, QN_UNARY_OP_NOT);
    }
}

void qn_emit_bc_build(qn_emit_t *emit, size_t n_args, qn_emit_build_t kind) {
    // The order must follow the values of qn_emit_build_t, which index this table.
    static const uint8_t ops[] = {QN_BC_BUILD_TUPLE, QN_BC_BUILD_LIST, QN_BC_BUILD_MAP, QN_BC_BUILD_SET, QN_BC_BUILD_SLICE};
    emit_op_uint(emit, ops[kind], n_args);
}

void qn_emit_bc_store_map(qn_emit_t *emit) {
    emit_op(emit, QN_BC_STORE_MAP);
}

void qn_emit_bc_store_comp(qn_emit_t *emit, int kind, size_t collection_stack_index) {
    // The kind takes the low two bits and the stack index the rest: index 3 with kind 1 gives 13.
    // A kind above 3 would spill into the index. extend_comp packs its argument the same way.
    emit_op_uint(emit, QN_BC_STORE_COMP, (collection_stack_index << 2) | (size_t)kind);
}

void qn_emit_bc_extend_comp(qn_emit_t *emit, int kind, size_t collection_stack_index) {
    emit_op_uint(emit, QN_BC_EXTEND_COMP, (collection_stack_index << 2) | (size_t)kind);
}

void qn_emit_bc_list_to_tuple(qn_emit_t *emit) {
    emit_op(emit, QN_BC_LIST_TO_TUPLE);
}

void qn_emit_bc_unpack_sequence(qn_emit_t *emit, size_t n_args) {
    emit_op_uint(emit, QN_BC_UNPACK_SEQUENCE, n_args);
}

void qn_emit_bc_unpack_ex(qn_emit_t *emit, size_t n_left, size_t n_right) {
    // Each side is counted in one byte of the argument.
    if (n_left > 0xff || n_right > 0xff) {
        set_error(emit, QN_ERROR_TEXT("too many targets in starred assignment"));
        n_left &= 0xff;
        n_right &= 0xff;
    }
    // One target before the starred one and two after it give 1 + 2 * 256 = 513.
    emit_op_uint(emit, QN_BC_UNPACK_EX, n_left | (n_right << 8));
}

void qn_emit_bc_make_function(qn_emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    // The counts only select the opcode; they are not encoded in the instruction.
    bool defaults = n_pos_defaults != 0 || n_kw_defaults != 0;
    emit_op_child(emit, defaults ? QN_BC_MAKE_FUNCTION_DEFARGS : QN_BC_MAKE_FUNCTION, scope, -1);
}

void qn_emit_bc_make_closure(qn_emit_t *emit, scope_t *scope, size_t n_closed, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    // The cell count is one raw byte.
    if (n_closed > 0xff) {
        set_error(emit, QN_ERROR_TEXT("too many variables captured by a closure"));
        // The error is already recorded; the limit just keeps the count within its byte while the
        // pass runs on.
        n_closed = 0xff;
    }
    bool defaults = n_pos_defaults != 0 || n_kw_defaults != 0;
    emit_op_child(emit, defaults ? QN_BC_MAKE_CLOSURE_DEFARGS : QN_BC_MAKE_CLOSURE, scope, (int)n_closed);
}

static void emit_call(qn_emit_t *emit, uint8_t op, size_t n_positional, size_t n_keyword) {
    // Both counts share one argument, a byte each.
    if (n_positional > 0xff || n_keyword > 0xff) {
        set_error(emit, QN_ERROR_TEXT("too many arguments in call"));
        n_positional &= 0xff;
        n_keyword &= 0xff;
    }
    // Two positional and one keyword argument give 2 + 256 = 258. The stack effect is worked out
    // from this same packed value.
    emit_op_uint(emit, op, n_positional | (n_keyword << 8));
}

void qn_emit_bc_call_function(qn_emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags) {
    emit_call(emit, star_flags ? QN_BC_CALL_FUNCTION_VAR_KW : QN_BC_CALL_FUNCTION, n_positional, n_keyword);
}

void qn_emit_bc_call_method(qn_emit_t *emit, size_t n_positional, size_t n_keyword, unsigned star_flags) {
    emit_call(emit, star_flags ? QN_BC_CALL_METHOD_VAR_KW : QN_BC_CALL_METHOD, n_positional, n_keyword);
}

void qn_emit_bc_return_value(qn_emit_t *emit) {
    emit_op(emit, QN_BC_RETURN_VALUE);
    emit->suppress = true;
}

void qn_emit_bc_raise_varargs(qn_emit_t *emit, size_t n_args) {
    // Indexed by the number of operands, so the order runs from a bare raise to raise with a
    // cause.
    static const uint8_t ops[] = {QN_BC_RAISE_LAST, QN_BC_RAISE_OBJ, QN_BC_RAISE_FROM};
    QN_ASSERT(n_args <= 2);
    emit_op(emit, ops[n_args]);
    emit->suppress = true;
}

void qn_emit_bc_yield(qn_emit_t *emit, qn_emit_yield_t kind) {
    emit_op(emit, kind == QN_EMIT_YIELD_VALUE ? QN_BC_YIELD_VALUE : QN_BC_YIELD_FROM);
    // The flag goes into the prelude signature, which start_pass writes before any yield of that
    // pass is seen. It therefore has to be left over from an earlier pass, and nothing here clears
    // it.
    emit->scope->scope_flags |= QN_SCOPE_FLAG_GENERATOR;
}

void qn_emit_bc_start_except_handler(qn_emit_t *emit) {
    // The handler starts with the exception pushed.
    stack_adjust(emit, 1);
}

// Undoes the adjustment made by start_except_handler, so the two calls must be paired.
void qn_emit_bc_end_except_handler(qn_emit_t *emit) {
    stack_adjust(emit, -1);
}

void qn_emit_bc_reserve_stack(qn_emit_t *emit, int n) {
    stack_reserve(emit, n);
}

void qn_emit_bc_import(qn_emit_t *emit, qstr qst, qn_emit_import_t kind) {
    if (kind == QN_EMIT_IMPORT_NAME) {
        emit_op_qstr(emit, QN_BC_IMPORT_NAME, qst);
    } else if (kind == QN_EMIT_IMPORT_FROM) {
        emit_op_qstr(emit, QN_BC_IMPORT_FROM, qst);
    } else {
        // The star form carries no name, so qst is ignored.
        emit_op(emit, QN_BC_IMPORT_STAR);
    }
}
