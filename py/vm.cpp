// The interpreter loop: runs one activation of a compiled function until it
// returns, yields or lets an exception escape.
//
// The loop keeps these rules:
// 1. Whenever control can leave the loop, the saved ip in the code state
//    names the instruction being run: the exception handler, tracebacks,
//    the lookup caches and generator resumption read it from there.  A
//    handler opened with VM_CASE stores it on entry; the handlers that
//    normally stay in the loop (VM_CASE_FAST: constants, locals, stack
//    shuffles, the inline arithmetic and subscripts) store it with SAVE_IP
//    only on the way to a slow step.  An instruction that moves on (a jump,
//    a fused subscript) changes only the local ip.
// 2. Everything that may allocate, raise or run Python code (name and
//    attribute access, operators on anything but small integers, truth tests
//    of anything but a bool, building objects, calls, iteration, imports,
//    raises) is written as SLOW(step), which stores sp first.  The code state
//    therefore describes the frame whenever control leaves the loop; the
//    handler of an exhausted FOR_ITER or YIELD_FROM reads sp from it.
// 3. Only stack shuffles, constants, locals, jumps on a bool, block setup
//    and the small-integer, float and list-item fast paths run without SLOW; they never leave the
//    loop.
// 4. The polling point (POLL) follows every jump instruction, the end of an
//    unwind jump and CALL_METHOD; it stores sp itself before it runs
//    background work or raises the pending exception, which is then
//    attributed to the jump.  Background work also runs once on return.
// 5. An instruction ends with VM_NEXT, a return, or a raise; the few shared
//    tails (load_check, unwind_loop, return_unwind, raise_object) are
//    reached by goto.
// 6. A call of a compiled function (not a generator) runs in this same loop:
//    its frame goes on the frame stack behind a record naming the caller,
//    and a return or an escaping exception switches back to the caller as
//    the C-level call would have.  code_state, local_base, exc_stack and
//    constants always describe the innermost frame; frame_state and
//    top_frame keep the same across a raise.  VM_CASE and VM_NEXT expand to computed goto, or to a
//    switch when QUARN_VM_SWITCH_DISPATCH is set, so that the tests run both.
// 7. A generator stepped by FOR_ITER, next(), send() or YIELD_FROM runs in
//    this loop the same way: its code state (inside the generator object)
//    becomes the innermost frame behind a record that says how the caller
//    takes a yield, a return or an escaping exception, so that a
//    resumption costs no C-level re-entry.  Anything unusual (a throw, a
//    registered exception, a generator already running or finished) takes
//    the ordinary resumption, which gives the same results.
#include <cstring>

#include "py/bc.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/lookupcache.h"
#include "py/rawcode.h"
#include "py/objcontainer.h"
#include "py/objgenerator.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/smallint.h"
#include "py/vm.h"

// Each VM_CASE handler has a second label (see VM_CASE) that nothing jumps to.
#pragma GCC diagnostic ignored "-Wunused-label"

// Handler numbers in opcode-list order; the last one is the shared handler
// of unassigned opcodes.
enum {
// One enumerator for each list entry, even when the entry covers a range of opcodes. The label
// array in qn_execute_bytecode expands the same list, so a handler number is also an index into
// that array.
#define VM_HANDLER_ENUM_(name, code, count, kind, effect) HANDLER_##name,
    QN_BC_FOR_EACH_OPCODE(VM_HANDLER_ENUM_)
#undef VM_HANDLER_ENUM_
    HANDLER_UNASSIGNED,
};

// Maps an opcode byte to a handler number. Label addresses can be taken only inside the function
// that holds the labels, so the table built at compile time stores numbers instead.
struct dispatch_table_t {
    uint8_t handler[256];
};

static constexpr dispatch_table_t make_dispatch_table() {
    dispatch_table_t table{};
    for (int i = 0; i < 256; ++i) {
        table.handler[i] = HANDLER_UNASSIGNED;
    }
#define VM_HANDLER_FILL_(name, code, count, kind, effect) \
    for (int i = (code); i < (code) + (count); ++i) { \
        table.handler[i] = HANDLER_##name; \
    }
    QN_BC_FOR_EACH_OPCODE(VM_HANDLER_FILL_)
#undef VM_HANDLER_FILL_
    return table;
}

static constexpr dispatch_table_t dispatch_table = make_dispatch_table();

static inline qn_obj_t *val_sp_of(const qn_exc_stack_t *block) {
    return (qn_obj_t *)((uintptr_t)block->val_sp & ~QN_EXC_STACK_FINALLY_BIT);
}

static inline bool is_finally_block(const qn_exc_stack_t *block) {
    return ((uintptr_t)block->val_sp & QN_EXC_STACK_FINALLY_BIT) != 0;
}

// The exception being handled: the nearest block whose handler has started.
static qn_obj_t exception_being_handled(qn_exc_stack_t *exc_stack, qn_exc_stack_t *exc_sp) {
    for (; exc_sp >= exc_stack; --exc_sp) {
        if (exc_sp->prev_exc != QN_OBJ_NULL) {
            return exc_sp->prev_exc;
        }
    }
    return QN_OBJ_NULL;
}

// Chains the exception being handled to a new one raised meanwhile.
static void set_context(qn_obj_t exc, qn_obj_t context) {
    if (context == QN_OBJ_NULL || context == exc || !qn_obj_is_exception_instance(exc)) {
        return;
    }
    qn_obj_exception_t *native = qn_obj_exception_get_native(exc);
    qn_obj_exception_t *native_context = qn_obj_exception_get_native(context);
    if (native != native_context && native->context == QN_OBJ_NULL) {
        native->context = context;
    }
}

QN_NORETURN static void raise_unbound_local() {
    qn_raise_msg(&qn_type_NameError, QN_ERROR_TEXT("local variable referenced before assignment"));
}

static const uint8_t *decode_jump(const uint8_t **ip, bool is_signed) {
    intptr_t offset = qn_bc_decode_jump(ip, is_signed);
    return *ip + offset;
}

// Arithmetic and comparisons with a float and a float or small int, done
// here as the float type would do them; false leaves the operation to the
// runtime (other operators, a zero divisor).
static inline bool float_binary_op_inline(qn_binary_op_t op, qn_obj_t lhs, qn_obj_t rhs, qn_obj_t *result) {
    bool lhs_float = qn_obj_is_float(lhs), rhs_float = qn_obj_is_float(rhs);
    if (!(lhs_float ? rhs_float || qn_obj_is_small_int(rhs) : rhs_float && qn_obj_is_small_int(lhs))) {
        return false;
    }
    qn_float_t a = lhs_float ? qn_obj_float_get(lhs) : (qn_float_t)qn_obj_small_int_value(lhs);
    qn_float_t b = rhs_float ? qn_obj_float_get(rhs) : (qn_float_t)qn_obj_small_int_value(rhs);
    switch (op) {
        case QN_BINARY_OP_ADD:
        case QN_BINARY_OP_INPLACE_ADD:
            *result = qn_obj_new_float(a + b);
            return true;
        case QN_BINARY_OP_SUBTRACT:
        case QN_BINARY_OP_INPLACE_SUBTRACT:
            *result = qn_obj_new_float(a - b);
            return true;
        case QN_BINARY_OP_MULTIPLY:
        case QN_BINARY_OP_INPLACE_MULTIPLY:
            *result = qn_obj_new_float(a * b);
            return true;
        case QN_BINARY_OP_TRUE_DIVIDE:
        case QN_BINARY_OP_INPLACE_TRUE_DIVIDE:
            if (b == 0.0f) {
                return false;
            }
            *result = qn_obj_new_float(a / b);
            return true;
        case QN_BINARY_OP_LESS:
            *result = qn_obj_new_bool(a < b);
            return true;
        case QN_BINARY_OP_MORE:
            *result = qn_obj_new_bool(a > b);
            return true;
        case QN_BINARY_OP_LESS_EQUAL:
            *result = qn_obj_new_bool(a <= b);
            return true;
        case QN_BINARY_OP_MORE_EQUAL:
            *result = qn_obj_new_bool(a >= b);
            return true;
        case QN_BINARY_OP_EQUAL:
            *result = qn_obj_new_bool(a == b);
            return true;
        case QN_BINARY_OP_NOT_EQUAL:
            *result = qn_obj_new_bool(a != b);
            return true;
        default:
            return false;
    }
}

// How the caller of a frame run inside the loop takes its outcome.
enum frame_kind_t : uint8_t {
    // A call: the result replaces the function; a method call polls then.
    // The kinds of generators follow.
    FRAME_CALL,
    FRAME_CALL_POLL,
    // A generator stepped by FOR_ITER: a yield pushes the item, a return
    // ends the loop.
    FRAME_GEN_FOR_ITER,
    // next(generator) and generator.send(value) (a method call): a yield
    // is the result, a return raises StopIteration.
    FRAME_GEN_NEXT,
    FRAME_GEN_SEND,
    // A generator delegated to by YIELD_FROM: a yield is yielded on by the
    // delegating generator, a return is the value of the yield from.
    FRAME_GEN_YIELD_FROM,
};

// The record in front of the frame of a call run inside the loop, or the
// whole frame-stack use of a generator resumed there.
struct inline_frame_t {
    inline_frame_t *prev;
    qn_code_state_t *caller;
    // Where the caller goes on.
    const uint8_t *resume_ip;
    uint8_t kind;
    // One past the frame on the frame stack.
    uint8_t *end;
    // The generator resumed (a generator's kind only; it keeps the
    // generator reachable).
    qn_obj_t gen;
};

// The frame stack's bump allocation, with the frame stack's own error when
// there is no room.
static inline void *frame_alloc(size_t n_bytes) {
    size_t rounded = (n_bytes + 7) & ~(size_t)7;
    uint8_t *ptr = QN_STATE_THREAD(pystack_cur);
    if (QN_UNLIKELY(rounded > (size_t)(QN_STATE_THREAD(pystack_end) - ptr))) {
        return qn_pystack_alloc(n_bytes);
    }
    QN_STATE_THREAD(pystack_cur) = ptr + rounded;
    return ptr;
}

// Sets up the frame of fun behind a record, called with the n_closed cells
// of a closure followed by args (n_args positional, then n_kw name and value
// pairs); may raise for the frame stack or the arguments.  A call that
// passes exactly the positional parameters is bound here; any other goes
// to the general binding, which a closure's call does not take: then the
// frame is dropped again and the result is null.
__attribute__((optimize("no-tree-loop-distribute-patterns")))
static qn_code_state_t *push_frame(qn_obj_fun_bc_t *fun, size_t n_closed, const qn_obj_t *closed, size_t n_args,
                                   size_t n_kw, const qn_obj_t *args, inline_frame_t **record) {
    const uint8_t *ip = fun->bytecode;
    qn_bc_prelude_sig_t sig;
    qn_bc_decode_prelude_sig(&ip, &sig);
    size_t n_total = n_closed + n_args;
    bool plain = n_kw == 0 && n_total == sig.n_pos_args && sig.n_kwonly_args == 0 && n_total <= sig.n_state
                 && !(sig.scope_flags
                      & (QN_BC_SCOPE_FLAG_VARARGS | QN_BC_SCOPE_FLAG_VARKEYWORDS | QN_BC_SCOPE_FLAG_DEFKWARGS));
    if (!plain && n_closed != 0) {
        return nullptr;
    }
    size_t size = sizeof(inline_frame_t) + qn_code_state_size(sig.n_state, sig.n_exc_stack);
    inline_frame_t *frame = (inline_frame_t *)frame_alloc(size);
    qn_code_state_t *code_state = (qn_code_state_t *)(frame + 1);
    code_state->fun_bc = fun;
    code_state->n_state = (uint16_t)sig.n_state;
    if (plain) {
        code_state->sp = &code_state->state[0] - 1;
        code_state->exc_sp_idx = 0;
        qn_obj_t *state = code_state->state;
        size_t n_clear = sig.n_state - n_total;
        for (size_t i = 0; i < n_clear; ++i) {
            state[i] = QN_OBJ_NULL;
        }
        // Parameter i lives in slot n_state - 1 - i.
        qn_obj_t *locals = &state[sig.n_state - 1];
        for (size_t i = 0; i < n_closed; ++i) {
            locals[-(qn_int_t)i] = closed[i];
        }
        locals -= n_closed;
        for (size_t i = 0; i < n_args; ++i) {
            locals[-(qn_int_t)i] = args[i];
        }
        size_t n_info, n_cell;
        qn_bc_decode_prelude_size(&ip, &n_info, &n_cell);
        const uint8_t *cells = ip + n_info;
        code_state->ip = cells + n_cell;
        // Captured parameters become cells holding the argument.
        locals = &state[sig.n_state - 1];
        for (size_t i = 0; i < n_cell; ++i) {
            qn_obj_t *slot = &locals[-(qn_int_t)cells[i]];
            *slot = qn_obj_new_cell(*slot);
        }
    } else {
        qn_setup_code_state_decoded(code_state, &sig, ip, n_args, n_kw, args);
    }
    frame->end = QN_STATE_THREAD(pystack_cur);
    *record = frame;
    return code_state;
}

// Whether generator o can resume here with send_value (rule 7).  Its
// record takes at most the first half of the frame stack, so that a deep
// chain of generators leaves room for the calls they make; beyond that
// generators resume the ordinary way, bounded by the machine stack.
static QN_ALWAYS_INLINE bool gen_resumable_here(qn_obj_t o, qn_obj_t send_value) {
    uint8_t *start = QN_STATE_THREAD(pystack_start);
    return (size_t)(QN_STATE_THREAD(pystack_cur) - start) * 2 < (size_t)(QN_STATE_THREAD(pystack_end) - start)
           && qn_obj_gen_resumable(o, send_value) != nullptr;
}

static void poll(qn_code_state_t *code_state, qn_obj_t *sp);

// Resumes generator gen_in (accepted by gen_resumable_here) with
// send_value as the innermost frame, behind a new record that remembers the
// caller and how it takes the outcome (rule 7).  The caller's sp and ip
// (the instruction after the resuming one) are given; there is room for
// the record, which is taken before the generator is marked as running.
static void push_gen_frame(qn_obj_t gen_in, qn_obj_t send_value, uint8_t kind, qn_code_state_t *caller,
                           qn_obj_t *caller_sp, const uint8_t *resume_ip, inline_frame_t *volatile *top,
                           qn_code_state_t *volatile *innermost) {
    caller->sp = caller_sp;
    static_assert(sizeof(inline_frame_t) % 8 == 0, "frame-stack blocks are multiples of 8 bytes");
    inline_frame_t *frame = (inline_frame_t *)QN_STATE_THREAD(pystack_cur);
    QN_STATE_THREAD(pystack_cur) += sizeof(inline_frame_t);
    qn_obj_gen_instance_t *gen = (qn_obj_gen_instance_t *)gen_in;
    qn_code_state_t *code_state = &gen->code_state;
    if (code_state->sp != &code_state->state[0] - 1) {
        *code_state->sp = send_value;
    }
    gen->pend_exc = QN_OBJ_NULL;
    frame->prev = *top;
    frame->caller = caller;
    frame->resume_ip = resume_ip;
    frame->kind = kind;
    frame->end = QN_STATE_THREAD(pystack_cur);
    frame->gen = gen_in;
    code_state->old_globals = qn_globals_get();
    qn_globals_set(code_state->fun_bc->context->module.globals);
    *top = frame;
    *innermost = code_state;
}

// Steps the iterator of a FOR_ITER (at saved ip, with the iterator slots
// ending at sp, ip after the instruction) when it is no range: the next
// item, or null at the end.  QN_OBJ_SENTINEL says the innermost frame's
// state changed instead: a generator resumes in this loop, or the key and
// value of a dict's items were pushed for the UNPACK_SEQUENCE that follows,
// which is skipped.  A native iterator is stepped through its slot;
// anything else (a class with __next__) goes through the runtime.
static qn_obj_t for_iter_step(qn_obj_t it, qn_code_state_t *code_state, qn_obj_t *sp, const uint8_t *ip,
                              inline_frame_t *volatile *top, qn_code_state_t *volatile *innermost) {
    const qn_obj_type_t *type = qn_obj_is_obj(it) ? ((const qn_obj_base_t *)it)->type : nullptr;
    if (type == &qn_type_dict_it && ip[0] == QN_BC_UNPACK_SEQUENCE && ip[1] == 2) {
        // `for k, v in d.items()`: the pair unpacked at once (value below
        // key), without a tuple between.
        int got = qn_dict_it_next_item(it, &sp[2], &sp[1]);
        if (got > 0) {
            code_state->sp = sp + 2;
            code_state->ip = ip + 2;
            return QN_OBJ_SENTINEL;
        }
        return got == 0 ? QN_OBJ_NULL : qn_type_iternext(type)(it);
    }
    if (gen_resumable_here(it, qn_const_none)) {
        push_gen_frame(it, qn_const_none, FRAME_GEN_FOR_ITER, code_state, sp, ip, top, innermost);
        return QN_OBJ_SENTINEL;
    }
    qn_fun_1_t iternext = type != nullptr ? qn_type_iternext(type) : nullptr;
    return iternext != nullptr ? iternext(it) : qn_iternext(it);
}

// The innermost frame, a generator whose ip, sp and blocks are saved,
// yields the value on top of its stack.  A generator resumed in this loop
// yields to its resumer, with the value's slot set to None to take what the
// next resumption sends; one delegated to by YIELD_FROM makes the
// delegating generator yield the same value, which stays on its YIELD_FROM.
// False when the yield leaves the loop: the first frame yields.
static bool gen_yield(inline_frame_t *volatile *top, qn_code_state_t *volatile *innermost) {
    while (*top != nullptr) {
        inline_frame_t *frame = *top;
        qn_code_state_t *code_state = *innermost;
        qn_obj_t value = *code_state->sp;
        *code_state->sp = qn_const_none;
        ((qn_obj_gen_instance_t *)frame->gen)->pend_exc = qn_const_none;
        qn_globals_set(code_state->old_globals);
        *top = frame->prev;
        qn_code_state_t *caller = frame->caller;
        *innermost = caller;
        QN_STATE_THREAD(pystack_cur) = (uint8_t *)frame;
        switch (frame->kind) {
            case FRAME_GEN_FOR_ITER:
                *++caller->sp = value;
                caller->ip = frame->resume_ip;
                return true;
            case FRAME_GEN_YIELD_FROM:
                *caller->sp = value;
                break;
            case FRAME_GEN_SEND:
                // A method call: the polling point follows.
                *caller->sp = value;
                if (QN_UNLIKELY(qn_background_pending || QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL)) {
                    poll(caller, caller->sp);
                }
                caller->ip = frame->resume_ip;
                return true;
            default:
                *caller->sp = value;
                caller->ip = frame->resume_ip;
                return true;
        }
    }
    return false;
}

// The innermost frame, a generator resumed in this loop, returns value: it
// is finished, and its resumer ends its loop, takes the value of its yield
// from, or raises StopIteration (next() and send()).
static void gen_return(qn_obj_t value, inline_frame_t *volatile *top, qn_code_state_t *volatile *innermost) {
    inline_frame_t *frame = *top;
    qn_code_state_t *code_state = *innermost;
    code_state->ip = nullptr;
    ((qn_obj_gen_instance_t *)frame->gen)->pend_exc = qn_const_none;
    qn_globals_set(code_state->old_globals);
    *top = frame->prev;
    qn_code_state_t *caller = frame->caller;
    *innermost = caller;
    QN_STATE_THREAD(pystack_cur) = (uint8_t *)frame;
    qn_obj_t stop_arg = value == qn_const_none ? QN_OBJ_NULL : value;
    switch (frame->kind) {
        case FRAME_GEN_FOR_ITER: {
            // On to the exit of the loop, found from the FOR_ITER that the
            // caller's saved ip names.
            QN_STATE_THREAD(stop_iteration_arg) = stop_arg;
            const uint8_t *p = caller->ip + 1;
            caller->ip = decode_jump(&p, false);
            caller->sp -= 4;
            return;
        }
        case FRAME_GEN_YIELD_FROM:
            *--caller->sp = value;
            caller->ip = frame->resume_ip;
            return;
        default:
            qn_raise_StopIteration(stop_arg);
    }
}

// The item of a list (or, for a load, a tuple) that a small-int index in
// range names, or null: anything else goes to the runtime, which also
// raises for an index out of range.
static inline qn_obj_t *seq_item_inline(qn_obj_t seq, qn_obj_t index, bool for_store) {
    if (!qn_obj_is_small_int(index) || !qn_obj_is_obj(seq)) {
        return nullptr;
    }
    const qn_obj_type_t *type = ((const qn_obj_base_t *)seq)->type;
    qn_int_t i = qn_obj_small_int_value(index);
    if (type == &qn_type_list) {
        qn_obj_list_t *list = (qn_obj_list_t *)seq;
        size_t at = (size_t)(i < 0 ? i + (qn_int_t)list->len : i);
        return at < list->len ? &list->items[at] : nullptr;
    }
    if (!for_store && type == &qn_type_tuple) {
        qn_obj_tuple_t *tuple = (qn_obj_tuple_t *)seq;
        size_t at = (size_t)(i < 0 ? i + (qn_int_t)tuple->len : i);
        return at < tuple->len ? &tuple->items[at] : nullptr;
    }
    return nullptr;
}

static void poll(qn_code_state_t *code_state, qn_obj_t *sp) {
    code_state->sp = sp;
    qn_handle_pending(true);
}

#define WORK_PENDING() (qn_background_pending || QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL)
#define POLL() \
    do { \
        if (QN_UNLIKELY(WORK_PENDING())) { \
            poll(code_state, sp); \
        } \
    } while (0)

// The loop's own variables live inside the branch that nlr_push opens and
// are set afresh after a catch, which enters again at run_code_state: none
// is read after a non-local exit.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
qn_vm_return_kind_t qn_execute_bytecode(qn_code_state_t *code_state, qn_obj_t throw_value_in) {
    // Read again after a raise lands in the handler below.
    volatile qn_obj_t throw_value = throw_value_in;
    // The innermost frame and the record of the innermost call run in this
    // loop (null while the first frame runs), and where the first frame's
    // use of the frame stack ends.
    qn_code_state_t *volatile frame_state = code_state;
    inline_frame_t *volatile top_frame = nullptr;
    uint8_t *const base_end = QN_STATE_THREAD(pystack_cur);
#if !QUARN_VM_SWITCH_DISPATCH
    static const void *opcode_labels[256];
    static const void *const handlers[] = {
#define VM_HANDLER_LABEL_(name, code, count, kind, effect) &&op_##name,
        QN_BC_FOR_EACH_OPCODE(VM_HANDLER_LABEL_)
#undef VM_HANDLER_LABEL_
        &&op_UNASSIGNED,
    };
    // The commonest operators get labels of their own that try two small
    // ints before the general handler, saving the operator's decoding.
    static const struct {
        qn_binary_op_t op;
        const void *label;
    } small_int_binary_labels[] = {
        {QN_BINARY_OP_ADD, &&binary_add},
        {QN_BINARY_OP_INPLACE_ADD, &&binary_add},
        {QN_BINARY_OP_SUBTRACT, &&binary_subtract},
        {QN_BINARY_OP_INPLACE_SUBTRACT, &&binary_subtract},
        {QN_BINARY_OP_LESS, &&binary_less},
        {QN_BINARY_OP_MORE, &&binary_more},
        {QN_BINARY_OP_LESS_EQUAL, &&binary_less_equal},
        {QN_BINARY_OP_MORE_EQUAL, &&binary_more_equal},
        {QN_BINARY_OP_EQUAL, &&binary_equal},
        {QN_BINARY_OP_NOT_EQUAL, &&binary_not_equal},
        {QN_BINARY_OP_AND, &&binary_and},
        {QN_BINARY_OP_INPLACE_AND, &&binary_and},
    };
#endif

    // What the innermost frame's code is read with; each branch below sets
    // them up for itself, so that none has to survive a raise.
#define FRAME_VARIABLES() \
    qn_obj_t *local_base; \
    qn_exc_stack_t *exc_stack; \
    const qn_module_constants_t *constants
#define LOAD_FRAME() \
    do { \
        local_base = &code_state->state[code_state->n_state - 1]; \
        exc_stack = qn_code_state_exc_stack(code_state); \
        constants = &code_state->fun_bc->context->constants; \
    } while (0)

// Back from the innermost frame run in this loop to its caller (ip aside).
#define LEAVE_FRAME(frame) \
    do { \
        qn_globals_set(code_state->old_globals); \
        top_frame = (frame)->prev; \
        code_state = (frame)->caller; \
        frame_state = code_state; \
        QN_STATE_THREAD(pystack_cur) = (uint8_t *)(frame); \
        LOAD_FRAME(); \
        sp = code_state->sp; \
        exc_sp = exc_stack + code_state->exc_sp_idx - 1; \
    } while (0)

// The opcode has been fetched: the instruction starts one byte back.
#define SAVE_IP() (code_state->ip = ip - 1)
#if QUARN_VM_SWITCH_DISPATCH
#define VM_DISPATCH_BEGIN() \
    dispatch: \
    code_state->ip = ip; \
    switch (dispatch_table.handler[*ip++]) {
#define VM_DISPATCH_END() \
    } \
    __builtin_unreachable();
#define VM_CASE(name) case HANDLER_##name
#define VM_CASE_FAST(name) case HANDLER_##name
#define VM_NEXT() goto dispatch
#else
// One label per opcode value, filled from the handler numbers on the first
// run, so that a dispatch takes one table load instead of two.
#define VM_DISPATCH_BEGIN() \
    if (QN_UNLIKELY(opcode_labels[0] == nullptr)) { \
        for (int i = 0; i < 256; ++i) { \
            opcode_labels[i] = handlers[dispatch_table.handler[i]]; \
        } \
        for (const auto &special : small_int_binary_labels) { \
            opcode_labels[(int)QN_BC_BINARY_OP_MULTI + (int)special.op] = special.label; \
        } \
    } \
    VM_NEXT();
#define VM_DISPATCH_END()
// The second label takes the colon written after VM_CASE(name).
#define VM_CASE(name) \
    op_##name: \
    SAVE_IP(); \
    op_saved_##name
#define VM_CASE_FAST(name) op_##name
#define VM_NEXT() goto *opcode_labels[*ip++]
#endif
// Stores sp, then runs a step that may allocate, raise or run Python code.
#define SLOW(step) (code_state->sp = sp, (step))
// A bool is tested inline; anything else may run __bool__ or __len__.
#define IS_TRUE(o) ((o) == qn_const_true || ((o) != qn_const_false && SLOW(qn_obj_is_true(o))))
#define DECODE_UINT() qn_decode_uint(&ip)
#define DECODE_QSTR() ((qstr)constants->qstr_table[qn_decode_uint(&ip)])
#define SET_EXC_SP(p) \
    do { \
        exc_sp = (p); \
        code_state->exc_sp_idx = (uint16_t)(exc_sp + 1 - exc_stack); \
    } while (0)
#define PUSH(v) (*++sp = (v))
#define POP() (*sp--)
#define TOP() (*sp)
#define SET_TOP(v) (*sp = (v))

run_code_state:;
    code_state = frame_state;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        FRAME_VARIABLES();
        LOAD_FRAME();
        const uint8_t *ip = code_state->ip;
        qn_obj_t *sp = code_state->sp;
        qn_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;
        qn_obj_t obj_shared;
        const qn_obj_t *callee_args;
        size_t callee_n_args;
        size_t callee_n_kw;
        qn_obj_closure_t *callee_closure;
        bool callee_poll;

        if (throw_value != QN_OBJ_NULL && *ip != QN_BC_YIELD_FROM) {
            qn_obj_t t = throw_value;
            throw_value = QN_OBJ_NULL;
            SLOW(nlr_raise(qn_make_raise_obj(t)));
        }

        VM_DISPATCH_BEGIN()

    VM_CASE_FAST(LOAD_CONST_STRING):
        PUSH(QN_OBJ_NEW_QSTR(DECODE_QSTR()));
        VM_NEXT();
    VM_CASE(LOAD_NAME):
        obj_shared = SLOW(qn_load_name(DECODE_QSTR()));
        PUSH(obj_shared);
        VM_NEXT();
    // Name and attribute lookups go through the lookup caches, keyed by
    // the address of the instruction (the saved ip).
    // The commonest hits are taken here without a call.
    VM_CASE(LOAD_GLOBAL): {
        qstr qst = DECODE_QSTR();
        qn_map_elem_t *slot = qn_cache_global_hit(code_state->ip, &qn_globals_get()->map, qst);
        obj_shared = slot != nullptr ? slot->value : SLOW(qn_cache_load_global(code_state->ip, qst));
        PUSH(obj_shared);
        VM_NEXT();
    }
    VM_CASE(LOAD_ATTR): {
        qstr qst = DECODE_QSTR();
        qn_map_elem_t *slot = qn_cache_member_hit(qn_cache_loads, code_state->ip, TOP(), qst);
        SET_TOP(slot != nullptr ? slot->value : SLOW(qn_cache_load_attr(code_state->ip, TOP(), qst)));
        VM_NEXT();
    }
    VM_CASE(LOAD_METHOD): {
        qstr qst = DECODE_QSTR();
        obj_shared = qn_cache_class_method_hit(code_state->ip, *sp, qst);
        if (obj_shared == QN_OBJ_NULL) {
            obj_shared = qn_cache_native_method_hit(code_state->ip, *sp, qst);
        }
        if (obj_shared != QN_OBJ_NULL) {
            sp[1] = sp[0];
            sp[0] = obj_shared;
        } else {
            SLOW(qn_cache_load_method(code_state->ip, *sp, qst, sp));
        }
        sp += 1;
        VM_NEXT();
    }
    VM_CASE(LOAD_SUPER_METHOD): {
        // super, class, self become method, self.
        qstr qst = DECODE_QSTR();
        sp -= 1;
        SLOW(qn_load_super_method(qst, sp));
        sp[-1] = sp[0];
        sp[0] = sp[1];
        VM_NEXT();
    }
    VM_CASE(STORE_NAME):
        SLOW(qn_store_name(DECODE_QSTR(), POP()));
        VM_NEXT();
    VM_CASE(STORE_GLOBAL):
        SLOW(qn_store_global(DECODE_QSTR(), POP()));
        VM_NEXT();
    VM_CASE(STORE_ATTR): {
        qstr qst = DECODE_QSTR();
        qn_map_elem_t *slot = qn_cache_member_hit(qn_cache_stores, code_state->ip, sp[0], qst);
        if (slot != nullptr) {
            slot->value = sp[-1];
        } else {
            SLOW(qn_cache_store_attr(code_state->ip, sp[0], qst, sp[-1]));
        }
        sp -= 2;
        VM_NEXT();
    }
    VM_CASE(DELETE_NAME):
        SLOW(qn_delete_name(DECODE_QSTR()));
        VM_NEXT();
    VM_CASE(DELETE_GLOBAL):
        SLOW(qn_delete_global(DECODE_QSTR()));
        VM_NEXT();
    VM_CASE(IMPORT_NAME): {
        qstr qst = DECODE_QSTR();
        obj_shared = POP();
        SET_TOP(SLOW(qn_import_name(qst, obj_shared, TOP())));
        VM_NEXT();
    }
    VM_CASE(IMPORT_FROM): {
        qstr qst = DECODE_QSTR();
        obj_shared = SLOW(qn_import_from(TOP(), qst));
        PUSH(obj_shared);
        VM_NEXT();
    }
    VM_CASE(MAKE_CLOSURE): {
        size_t child = DECODE_UINT();
        size_t n_closed = *ip++;
        obj_shared = SLOW(qn_make_function_from_raw_code(code_state->fun_bc->child_table[child],
                                                         code_state->fun_bc->context, nullptr));
        sp -= (qn_int_t)n_closed - 1;
        SET_TOP(SLOW(qn_obj_new_closure(obj_shared, n_closed, sp)));
        VM_NEXT();
    }
    VM_CASE(MAKE_CLOSURE_DEFARGS): {
        size_t child = DECODE_UINT();
        size_t n_closed = *ip++;
        sp -= (qn_int_t)n_closed + 1;
        obj_shared = SLOW(qn_make_function_from_raw_code(code_state->fun_bc->child_table[child],
                                                         code_state->fun_bc->context, sp));
        SET_TOP(SLOW(qn_obj_new_closure(obj_shared, n_closed, sp + 2)));
        VM_NEXT();
    }
    VM_CASE_FAST(LOAD_CONST_SMALL_INT):
        PUSH(qn_obj_new_small_int(qn_decode_sint(&ip)));
        VM_NEXT();
    VM_CASE_FAST(LOAD_CONST_OBJ):
        PUSH(constants->obj_table[DECODE_UINT()]);
        VM_NEXT();
    VM_CASE(LOAD_FAST_N): {
        obj_shared = local_base[-(qn_int_t)DECODE_UINT()];
    load_check:
        if (QN_UNLIKELY(obj_shared == QN_OBJ_NULL)) {
            SLOW(raise_unbound_local());
        }
        PUSH(obj_shared);
        VM_NEXT();
    }
    VM_CASE(LOAD_DEREF):
        obj_shared = qn_obj_cell_get(local_base[-(qn_int_t)DECODE_UINT()]);
        goto load_check;
    VM_CASE_FAST(STORE_FAST_N):
        local_base[-(qn_int_t)DECODE_UINT()] = POP();
        VM_NEXT();
    VM_CASE(STORE_DEREF):
        qn_obj_cell_set(local_base[-(qn_int_t)DECODE_UINT()], POP());
        VM_NEXT();
    VM_CASE(DELETE_FAST): {
        qn_obj_t *slot = &local_base[-(qn_int_t)DECODE_UINT()];
        if (*slot == QN_OBJ_NULL) {
            SLOW(raise_unbound_local());
        }
        *slot = QN_OBJ_NULL;
        VM_NEXT();
    }
    VM_CASE(DELETE_DEREF): {
        qn_obj_t cell = local_base[-(qn_int_t)DECODE_UINT()];
        if (qn_obj_cell_get(cell) == QN_OBJ_NULL) {
            SLOW(raise_unbound_local());
        }
        qn_obj_cell_set(cell, QN_OBJ_NULL);
        VM_NEXT();
    }
    VM_CASE(BUILD_TUPLE): {
        size_t n = DECODE_UINT();
        sp -= (qn_int_t)n - 1;
        SET_TOP(SLOW(qn_obj_new_tuple(n, sp)));
        VM_NEXT();
    }
    VM_CASE(BUILD_LIST): {
        size_t n = DECODE_UINT();
        sp -= (qn_int_t)n - 1;
        SET_TOP(SLOW(qn_obj_new_list(n, sp)));
        VM_NEXT();
    }
    VM_CASE(BUILD_MAP):
        obj_shared = SLOW(qn_obj_new_dict(DECODE_UINT()));
        PUSH(obj_shared);
        VM_NEXT();
    VM_CASE(BUILD_SET): {
        size_t n = DECODE_UINT();
        sp -= (qn_int_t)n - 1;
        SET_TOP(SLOW(qn_obj_new_set(n, sp)));
        VM_NEXT();
    }
    VM_CASE(BUILD_SLICE): {
        size_t n = DECODE_UINT();
        qn_obj_t step = n == 3 ? POP() : qn_const_none;
        qn_obj_t stop = POP();
        qn_obj_t start = TOP();
        uint8_t next = *ip;
        if ((next == QN_BC_LOAD_SUBSCR || next == QN_BC_STORE_SUBSCR)) {
            // obj below the slice; for a store the value is below obj.
            qn_obj_t target = sp[-1];
            const qn_obj_type_t *type = qn_obj_get_type(target);
            if (type->flags & QN_TYPE_FLAG_STACK_SLICE_OK) {
                qn_obj_slice_t slice = {{&qn_type_slice}, start, stop, step};
                // The saved ip stays on BUILD_SLICE: an error belongs to
                // this instruction, not to whatever follows the subscript.
                ++ip;
                if (next == QN_BC_LOAD_SUBSCR) {
                    sp -= 1;
                    SET_TOP(SLOW(qn_obj_subscr(target, (qn_obj_t)&slice, QN_OBJ_SENTINEL)));
                } else {
                    SLOW(qn_obj_subscr(target, (qn_obj_t)&slice, sp[-2]));
                    sp -= 3;
                }
                VM_NEXT();
            }
        }
        SET_TOP(SLOW(qn_obj_new_slice(start, stop, step)));
        VM_NEXT();
    }
    VM_CASE(STORE_COMP): {
        size_t arg = DECODE_UINT();
        qn_obj_t collection = sp[-(qn_int_t)(arg >> 2)];
        switch (arg & 3) {
            case QN_BC_COMP_LIST: {
                // The comprehension's own new list: room left is filled here.
                qn_obj_list_t *list = (qn_obj_list_t *)collection;
                if (list->len < list->alloc) {
                    list->items[list->len++] = sp[0];
                } else {
                    SLOW(qn_obj_list_append(collection, sp[0]));
                }
                sp -= 1;
                break;
            }
            case QN_BC_COMP_DICT:
                SLOW(qn_obj_dict_store(collection, sp[0], sp[-1]));
                sp -= 2;
                break;
            default:
                SLOW(qn_obj_set_store(collection, sp[0]));
                sp -= 1;
                break;
        }
        VM_NEXT();
    }
    VM_CASE(UNPACK_SEQUENCE): {
        size_t n = DECODE_UINT();
        SLOW(qn_unpack_sequence(sp[0], n, sp));
        sp += n - 1;
        VM_NEXT();
    }
    VM_CASE(UNPACK_EX): {
        size_t n = DECODE_UINT();
        SLOW(qn_unpack_ex(sp[0], n, sp));
        sp += (n & 0xff) + ((n >> 8) & 0xff);
        VM_NEXT();
    }
    VM_CASE(MAKE_FUNCTION):
        obj_shared = SLOW(qn_make_function_from_raw_code(code_state->fun_bc->child_table[DECODE_UINT()],
                                                      code_state->fun_bc->context, nullptr));
        PUSH(obj_shared);
        VM_NEXT();
    VM_CASE(MAKE_FUNCTION_DEFARGS): {
        size_t child = DECODE_UINT();
        sp -= 1;
        SET_TOP(SLOW(qn_make_function_from_raw_code(code_state->fun_bc->child_table[child],
                                                    code_state->fun_bc->context, sp)));
        VM_NEXT();
    }
    VM_CASE(CALL_FUNCTION): {
        size_t n = DECODE_UINT();
        sp -= (n & 0xff) + 2 * ((n >> 8) & 0xff);
        callee_args = sp + 1;
        callee_n_args = n & 0xff;
        callee_n_kw = (n >> 8) & 0xff;
        callee_poll = false;
        if (qn_obj_is_obj(*sp) && *sp != QN_OBJ_NULL) {
            const qn_obj_type_t *type = ((qn_obj_base_t *)*sp)->type;
            if (type == &qn_type_fun_bc) {
                obj_shared = *sp;
                callee_closure = nullptr;
                goto call_inline;
            }
            // A closure of a compiled function passes its cells first.
            if (type == &qn_type_closure && callee_n_kw == 0
                && qn_obj_is_type(((qn_obj_closure_t *)*sp)->fun, &qn_type_fun_bc)) {
                callee_closure = (qn_obj_closure_t *)*sp;
                obj_shared = callee_closure->fun;
                goto call_inline;
            }
        }
        if (n == 1 && *sp == (qn_obj_t)&qn_builtin_next_obj && gen_resumable_here(sp[1], qn_const_none)) {
            push_gen_frame(sp[1], qn_const_none, FRAME_GEN_NEXT, code_state, sp, ip, &top_frame, &frame_state);
            goto reload_frame;
        }
        goto call_out;
    }
    call_out:
        // A built-in function goes straight to its C function.  A bound
        // method's object takes its place below the arguments, and its
        // function is called as a compiled or a built-in one would be.
        if (callee_n_kw == 0 && SLOW(qn_fun_builtin_call_direct(*sp, callee_n_args, callee_args, &obj_shared))) {
            SET_TOP(obj_shared);
            VM_NEXT();
        }
        if (callee_args == sp + 1 && qn_obj_is_type(*sp, &qn_type_bound_meth)) {
            qn_obj_t bound = *sp;
            obj_shared = ((qn_obj_bound_meth_t *)bound)->meth;
            *sp = ((qn_obj_bound_meth_t *)bound)->self;
            if (qn_obj_is_type(obj_shared, &qn_type_fun_bc)) {
                callee_args = sp;
                callee_n_args += 1;
                callee_closure = nullptr;
                goto call_inline;
            }
            if (callee_n_kw == 0 && SLOW(qn_fun_builtin_call_direct(obj_shared, callee_n_args + 1, sp, &obj_shared))) {
                SET_TOP(obj_shared);
                VM_NEXT();
            }
            *sp = bound;
        }
        SET_TOP(SLOW(qn_call_function_n_kw(*sp, callee_n_args, callee_n_kw, callee_args)));
        VM_NEXT();
    VM_CASE(CALL_FUNCTION_VAR_KW): {
        size_t n = DECODE_UINT();
        sp -= (n & 0xff) + 2 * ((n >> 8) & 0xff) + 1;
        SET_TOP(SLOW(qn_call_method_n_kw_var(false, n, sp)));
        VM_NEXT();
    }
    VM_CASE(CALL_METHOD): {
        size_t n = DECODE_UINT();
        sp -= (n & 0xff) + 2 * ((n >> 8) & 0xff) + 1;
        if (qn_obj_is_type(*sp, &qn_type_fun_bc)) {
            // [method, self or null, arguments]
            obj_shared = *sp;
            callee_args = sp[1] == QN_OBJ_NULL ? sp + 2 : sp + 1;
            callee_n_args = (n & 0xff) + (sp[1] == QN_OBJ_NULL ? 0 : 1);
            callee_n_kw = (n >> 8) & 0xff;
            callee_closure = nullptr;
            callee_poll = true;
            goto call_inline;
        }
        if (n == 1 && *sp == (qn_obj_t)&qn_gen_instance_send_obj && gen_resumable_here(sp[1], sp[2])) {
            push_gen_frame(sp[1], sp[2], FRAME_GEN_SEND, code_state, sp, ip, &top_frame, &frame_state);
            goto reload_frame;
        }
        if (n == 1 && sp[1] != QN_OBJ_NULL && qn_obj_is_type(*sp, &qn_type_fun_builtin_2)) {
            // The commonest method call of all: a built-in method of one
            // argument (list.append, dict.get, str.join).
            SET_TOP(SLOW(((const qn_obj_fun_builtin_fixed_t *)*sp)->fun._2(sp[1], sp[2])));
            POLL();
            VM_NEXT();
        }
        if (n <= 0xff
            && SLOW(qn_fun_builtin_call_direct(*sp, sp[1] == QN_OBJ_NULL ? n : n + 1, sp[1] == QN_OBJ_NULL ? sp + 2 : sp + 1,
                                               &obj_shared))) {
            SET_TOP(obj_shared);
            POLL();
            VM_NEXT();
        }
        SET_TOP(SLOW(qn_call_method_n_kw(n & 0xff, (n >> 8) & 0xff, sp)));
        POLL();
        VM_NEXT();
    }
    call_inline: {
        // A compiled function called with positional arguments: its frame
        // becomes the innermost one (rule 6).  The result goes where the
        // function was, sp.
        inline_frame_t *frame;
        qn_code_state_t *callee;
        if (callee_closure == nullptr) {
            callee = SLOW(push_frame((qn_obj_fun_bc_t *)obj_shared, 0, nullptr, callee_n_args, callee_n_kw,
                                     callee_args, &frame));
        } else {
            callee = SLOW(push_frame((qn_obj_fun_bc_t *)obj_shared, callee_closure->n_closed, callee_closure->closed,
                                     callee_n_args, 0, callee_args, &frame));
            if (callee == nullptr) {
                goto call_out;
            }
        }
        frame->prev = top_frame;
        frame->caller = code_state;
        frame->resume_ip = ip;
        frame->kind = callee_poll ? FRAME_CALL_POLL : FRAME_CALL;
        callee->old_globals = qn_globals_get();
        qn_globals_set(callee->fun_bc->context->module.globals);
        top_frame = frame;
        frame_state = callee;
        code_state = callee;
        LOAD_FRAME();
        ip = code_state->ip;
        sp = code_state->sp;
        exc_sp = exc_stack - 1;
        VM_NEXT();
    }
    reload_frame:
        // The innermost frame changed outside the loop's variables.
        code_state = frame_state;
        LOAD_FRAME();
        ip = code_state->ip;
        sp = code_state->sp;
        exc_sp = exc_stack + code_state->exc_sp_idx - 1;
        VM_NEXT();
    VM_CASE(CALL_METHOD_VAR_KW): {
        size_t n = DECODE_UINT();
        sp -= (n & 0xff) + 2 * ((n >> 8) & 0xff) + 2;
        if (sp[1] == QN_OBJ_NULL) {
            // A plain function: drop the empty self slot.
            sp[1] = sp[0];
            sp[0] = SLOW(qn_call_method_n_kw_var(false, n, sp + 1));
        } else {
            SET_TOP(SLOW(qn_call_method_n_kw_var(true, n, sp)));
        }
        VM_NEXT();
    }
    VM_CASE(UNWIND_JUMP): {
        // The offset counts from the count byte that follows it.
        size_t count;
        {
            const uint8_t *dest = decode_jump(&ip, true);
            count = *ip++;
            PUSH((qn_obj_t)dest);
            PUSH(qn_obj_new_small_int((qn_int_t)count));
        }
    unwind_loop:
        count = (size_t)qn_obj_small_int_value(TOP());
        while ((count & 0x7f) > 0) {
            count -= 1;
            qn_exc_stack_t *block = exc_sp;
            if (is_finally_block(block)) {
                if (block->handler >= ip) {
                    // Run the finally suite; its END_FINALLY resumes here.
                    SET_TOP(qn_obj_new_small_int((qn_int_t)count));
                    ip = block->handler;
                    VM_NEXT();
                }
                // A running finally suite is abandoned: drop what it left
                // below the destination.
                qn_obj_t saved_count = sp[0];
                qn_obj_t saved_dest = sp[-1];
                sp -= qn_obj_is_small_int(sp[-2]) ? 4 : 3;
                PUSH(saved_dest);
                PUSH(saved_count);
            }
            SET_EXC_SP(exc_sp - 1);
        }
        {
            const uint8_t *target = (const uint8_t *)sp[-1];
            sp -= 2;
            if (count & QN_BC_UNWIND_FOR_ITER) {
                sp -= 4;
            }
            ip = target;
        }
        POLL();
        VM_NEXT();
    }
    VM_CASE(JUMP):
        ip = decode_jump(&ip, true);
        POLL();
        VM_NEXT();
    VM_CASE(POP_JUMP_IF_TRUE): {
        const uint8_t *target = decode_jump(&ip, true);
        obj_shared = POP();
        if (IS_TRUE(obj_shared)) {
            ip = target;
        }
        POLL();
        VM_NEXT();
    }
    VM_CASE(POP_JUMP_IF_FALSE): {
        const uint8_t *target = decode_jump(&ip, true);
        obj_shared = POP();
        if (!IS_TRUE(obj_shared)) {
            ip = target;
        }
        POLL();
        VM_NEXT();
    }
    VM_CASE(JUMP_IF_TRUE_OR_POP): {
        const uint8_t *target = decode_jump(&ip, false);
        obj_shared = TOP();
        if (IS_TRUE(obj_shared)) {
            ip = target;
        } else {
            sp -= 1;
        }
        POLL();
        VM_NEXT();
    }
    VM_CASE(JUMP_IF_FALSE_OR_POP): {
        const uint8_t *target = decode_jump(&ip, false);
        obj_shared = TOP();
        if (!IS_TRUE(obj_shared)) {
            ip = target;
        } else {
            sp -= 1;
        }
        POLL();
        VM_NEXT();
    }
    VM_CASE(SETUP_WITH): {
        const uint8_t *handler = decode_jump(&ip, false);
        // The manager becomes __exit__ and its self, then __enter__'s
        // result; the block covers the body only, not __enter__.
        qn_obj_t manager = TOP();
        SLOW(qn_load_method(manager, QN_QSTR___exit__, sp));
        SLOW(qn_load_method(manager, QN_QSTR___enter__, sp + 2));
        sp += 2;
        obj_shared = SLOW(qn_call_method_n_kw(0, 0, sp));
        SET_TOP(obj_shared);
        SET_EXC_SP(exc_sp + 1);
        exc_sp->handler = handler;
        exc_sp->val_sp = (qn_obj_t *)((uintptr_t)(sp - 1) | QN_EXC_STACK_FINALLY_BIT);
        exc_sp->prev_exc = QN_OBJ_NULL;
        VM_NEXT();
    }
    VM_CASE_FAST(SETUP_EXCEPT):
    VM_CASE_FAST(SETUP_FINALLY): {
        bool is_finally = ip[-1] == QN_BC_SETUP_FINALLY;
        const uint8_t *handler = decode_jump(&ip, false);
        SET_EXC_SP(exc_sp + 1);
        exc_sp->handler = handler;
        exc_sp->val_sp = (qn_obj_t *)((uintptr_t)sp | (is_finally ? QN_EXC_STACK_FINALLY_BIT : 0));
        exc_sp->prev_exc = QN_OBJ_NULL;
        VM_NEXT();
    }
    VM_CASE(POP_EXCEPT_JUMP):
        ip = decode_jump(&ip, false);
        SET_EXC_SP(exc_sp - 1);
        POLL();
        VM_NEXT();
    VM_CASE(FOR_ITER): {
        const uint8_t *exit_target = decode_jump(&ip, false);
        qn_obj_t it = sp[-3] == QN_OBJ_NULL ? sp[-2] : (qn_obj_t)&sp[-3];
        qn_obj_t value;
        // A range steps here, anything else in for_iter_step.
        if (qn_obj_is_type(it, &qn_type_range_it)) {
            qn_int_t cur;
            if (!qn_range_it_step((qn_range_it_t *)it, &cur)) {
                value = QN_OBJ_NULL;
            } else if (qn_small_int_fits(cur)) {
                value = qn_obj_new_small_int(cur);
            } else {
                value = SLOW(qn_obj_new_int(cur));
            }
        } else {
            value = SLOW(for_iter_step(it, code_state, sp, ip, &top_frame, &frame_state));
            if (value == QN_OBJ_SENTINEL) {
                goto reload_frame;
            }
        }
        if (value == QN_OBJ_NULL) {
            sp -= 4;
            ip = exit_target;
        } else {
            PUSH(value);
        }
        VM_NEXT();
    }
    VM_CASE_FAST(LOAD_CONST_FALSE):
        PUSH(qn_const_false);
        VM_NEXT();
    VM_CASE_FAST(LOAD_CONST_NONE):
        PUSH(qn_const_none);
        VM_NEXT();
    VM_CASE_FAST(LOAD_CONST_TRUE):
        PUSH(qn_const_true);
        VM_NEXT();
    VM_CASE_FAST(LOAD_NULL):
        PUSH(QN_OBJ_NULL);
        VM_NEXT();
    VM_CASE(LOAD_BUILD_CLASS):
        obj_shared = SLOW(qn_load_build_class());
        PUSH(obj_shared);
        VM_NEXT();
    // A plain dict is looked up here too, as its subscript would do it.
    VM_CASE_FAST(LOAD_SUBSCR): {
        obj_shared = POP();
        qn_obj_t *item = seq_item_inline(TOP(), obj_shared, false);
        if (item != nullptr) {
            SET_TOP(*item);
            VM_NEXT();
        }
        SAVE_IP();
        if (qn_obj_is_type(TOP(), &qn_type_dict)) {
            qn_map_elem_t *elem = SLOW(qn_map_lookup(&((qn_obj_dict_t *)TOP())->map, obj_shared, QN_MAP_LOOKUP));
            if (elem == nullptr) {
                SLOW(qn_raise_type_arg(&qn_type_KeyError, obj_shared));
            }
            SET_TOP(elem->value);
            VM_NEXT();
        }
        SET_TOP(SLOW(qn_obj_subscr(TOP(), obj_shared, QN_OBJ_SENTINEL)));
        VM_NEXT();
    }
    VM_CASE_FAST(STORE_SUBSCR): {
        // value, object, index; a null value deletes the item.
        qn_obj_t *item = sp[-2] != QN_OBJ_NULL ? seq_item_inline(sp[-1], sp[0], true) : nullptr;
        if (item != nullptr) {
            *item = sp[-2];
        } else {
            SAVE_IP();
            if (sp[-2] != QN_OBJ_NULL && qn_obj_is_type(sp[-1], &qn_type_dict)
                && !((qn_obj_dict_t *)sp[-1])->map.is_fixed) {
                obj_shared = sp[-2];
                SLOW(qn_map_lookup(&((qn_obj_dict_t *)sp[-1])->map, sp[0], QN_MAP_LOOKUP_ADD_IF_NOT_FOUND))->value
                    = obj_shared;
            } else {
                SLOW(qn_obj_subscr(sp[-1], sp[0], sp[-2]));
            }
        }
        sp -= 3;
        VM_NEXT();
    }
    VM_CASE_FAST(DUP_TOP):
        obj_shared = TOP();
        PUSH(obj_shared);
        VM_NEXT();
    VM_CASE_FAST(DUP_TOP_TWO):
        sp += 2;
        sp[0] = sp[-2];
        sp[-1] = sp[-3];
        VM_NEXT();
    VM_CASE_FAST(POP_TOP):
        sp -= 1;
        VM_NEXT();
    VM_CASE_FAST(ROT_TWO):
        obj_shared = sp[0];
        sp[0] = sp[-1];
        sp[-1] = obj_shared;
        VM_NEXT();
    VM_CASE_FAST(ROT_THREE):
        obj_shared = sp[0];
        sp[0] = sp[-1];
        sp[-1] = sp[-2];
        sp[-2] = obj_shared;
        VM_NEXT();
    VM_CASE(WITH_CLEANUP): {
        // Below the reason: __exit__ and its self (two slots).
        qn_obj_t reason = TOP();
        if (reason == qn_const_none) {
            // [exit, self, None]
            sp[1] = qn_const_none;
            sp[2] = qn_const_none;
            sp -= 2;
            SLOW(qn_call_method_n_kw(3, 0, sp));
            SET_TOP(qn_const_none);
        } else if (qn_obj_is_small_int(reason)) {
            // [exit, self, value, marker]: call __exit__ and keep the pair.
            qn_obj_t value = sp[-1];
            sp[-1] = qn_const_none;
            sp[0] = qn_const_none;
            sp[1] = qn_const_none;
            SLOW(qn_call_method_n_kw(3, 0, sp - 3));
            sp -= 3;
            sp[0] = value;
            sp[1] = reason;
            sp += 1;
        } else {
            // [exit, self, exc]
            qn_obj_t exc = reason;
            sp[0] = QN_OBJ_FROM_PTR(qn_obj_get_type(exc));
            sp[1] = exc;
            sp[2] = qn_const_none;
            sp -= 2;
            qn_obj_t suppress = SLOW(qn_call_method_n_kw(3, 0, sp));
            SET_TOP(IS_TRUE(suppress) ? qn_const_none : exc);
        }
        VM_NEXT();
    }
    VM_CASE(END_FINALLY): {
        SET_EXC_SP(exc_sp - 1);
        qn_obj_t reason = TOP();
        if (reason == qn_const_none) {
            sp -= 1;
        } else if (qn_obj_is_small_int(reason)) {
            if (qn_obj_small_int_value(reason) < 0) {
                sp -= 1;
                goto return_unwind;
            }
            goto unwind_loop;
        } else {
            SLOW(nlr_raise(reason));
        }
        VM_NEXT();
    }
    VM_CASE(GET_ITER):
        SET_TOP(SLOW(qn_getiter(TOP(), nullptr)));
        VM_NEXT();
    VM_CASE(GET_ITER_STACK): {
        qn_obj_t iterable = TOP();
        qn_obj_iter_buf_t *iter_buf = (qn_obj_iter_buf_t *)sp;
        qn_obj_t it = SLOW(qn_getiter(iterable, iter_buf));
        if (it != (qn_obj_t)iter_buf) {
            sp[0] = QN_OBJ_NULL;
            sp[1] = it;
        }
        sp += 3;
        VM_NEXT();
    }
    VM_CASE(STORE_MAP):
        // dict, value, key
        SLOW(qn_obj_dict_store(sp[-2], sp[0], sp[-1]));
        sp -= 2;
        VM_NEXT();
    VM_CASE(RETURN_VALUE):
    return_unwind : {
        // The return value is on top; finally suites on the way run first.
        while (exc_sp >= exc_stack) {
            qn_exc_stack_t *block = exc_sp;
            if (is_finally_block(block) && block->handler >= ip) {
                qn_obj_t value = TOP();
                sp = val_sp_of(block);
                PUSH(value);
                PUSH(qn_obj_new_small_int(-1));
                ip = block->handler;
                VM_NEXT();
            }
            SET_EXC_SP(exc_sp - 1);
        }
        if (top_frame != nullptr) {
            // Back to the caller of a call or generator run in this loop.
            if (QN_UNLIKELY(WORK_PENDING())) {
                SLOW(qn_handle_pending(false));
            }
            inline_frame_t *frame = top_frame;
            qn_obj_t value = TOP();
            if (QN_UNLIKELY(frame->kind >= FRAME_GEN_FOR_ITER)) {
                SLOW(gen_return(value, &top_frame, &frame_state));
                goto reload_frame;
            }
            LEAVE_FRAME(frame);
            ip = frame->resume_ip;
            SET_TOP(value);
            if (frame->kind == FRAME_CALL_POLL) {
                POLL();
            }
            VM_NEXT();
        }
        nlr_pop();
        SLOW(qn_handle_pending(false));
        return QN_VM_RETURN_NORMAL;
    }
    VM_CASE(RAISE_LAST): {
        qn_obj_t exc = exception_being_handled(exc_stack, exc_sp);
        if (exc == QN_OBJ_NULL) {
            SLOW(qn_raise_RuntimeError(QN_ERROR_TEXT("no active exception to reraise")));
        }
        SLOW(nlr_raise(exc));
    }
    VM_CASE(RAISE_OBJ):
    raise_object: {
        qn_obj_t exc = SLOW(qn_make_raise_obj(TOP()));
        set_context(exc, exception_being_handled(exc_stack, exc_sp));
        SLOW(nlr_raise(exc));
    }
    VM_CASE(RAISE_FROM): {
        qn_obj_t cause = POP();
        if (cause != qn_const_none && !qn_obj_is_exception_type(cause) && !qn_obj_is_exception_instance(cause)) {
            // A cause that is no exception is the error raised.
            SET_TOP(cause);
            goto raise_object;
        }
        qn_obj_t exc = SLOW(qn_make_raise_obj(TOP()));
        set_context(exc, exception_being_handled(exc_stack, exc_sp));
        qn_obj_exception_t *native = qn_obj_exception_get_native(exc);
        if (cause == qn_const_none) {
            native->cause = QN_OBJ_NULL;
        } else {
            native->cause = SLOW(qn_make_raise_obj(cause));
        }
        native->suppress_context = true;
        SLOW(nlr_raise(exc));
    }
    VM_CASE(YIELD_VALUE):
    yield_value:
        code_state->ip = ip;
        code_state->sp = sp;
        code_state->exc_sp_idx = (uint16_t)(exc_sp + 1 - exc_stack);
        if (top_frame != nullptr) {
            inline_frame_t *frame = top_frame;
            if (frame->kind == FRAME_GEN_FOR_ITER) {
                // The commonest resumer, a for loop, takes the item here.
                qn_obj_t value = TOP();
                SET_TOP(qn_const_none);
                ((qn_obj_gen_instance_t *)frame->gen)->pend_exc = qn_const_none;
                LEAVE_FRAME(frame);
                ip = frame->resume_ip;
                PUSH(value);
                VM_NEXT();
            }
            if (gen_yield(&top_frame, &frame_state)) {
                goto reload_frame;
            }
        }
        nlr_pop();
        return QN_VM_RETURN_YIELD;
    VM_CASE(YIELD_FROM): {
        // [sub-iterator, value to send]; the handler of a StopIteration
        // finds the sub-iterator below the saved sp.
        qn_obj_t send_value = TOP();
        qn_obj_t ret_value;
        qn_obj_t t = throw_value;
        qn_vm_return_kind_t kind;
        if (t == QN_OBJ_NULL && gen_resumable_here(sp[-1], send_value)) {
            push_gen_frame(sp[-1], send_value, FRAME_GEN_YIELD_FROM, code_state, sp, ip, &top_frame, &frame_state);
            goto reload_frame;
        }
        if (t != QN_OBJ_NULL) {
            throw_value = QN_OBJ_NULL;
            kind = SLOW(qn_resume(sp[-1], QN_OBJ_NULL, t, &ret_value));
        } else {
            kind = SLOW(qn_resume(sp[-1], send_value, QN_OBJ_NULL, &ret_value));
        }
        sp -= 1;
        if (kind == QN_VM_RETURN_YIELD) {
            // Resume the delegation on the next resumption.
            ip -= 1;
            PUSH(ret_value);
            goto yield_value;
        }
        if (kind == QN_VM_RETURN_NORMAL) {
            SET_TOP(ret_value);
            if (t != QN_OBJ_NULL && qn_obj_exception_match(t, &qn_type_GeneratorExit)) {
                SLOW(nlr_raise(qn_make_raise_obj(t)));
            }
            VM_NEXT();
        }
        SLOW(nlr_raise(ret_value));
    }
    VM_CASE(IMPORT_STAR):
        SLOW(qn_import_all(POP()));
        VM_NEXT();
    VM_CASE_FAST(LOAD_CONST_SMALL_INT_MULTI):
        PUSH(qn_obj_new_small_int((qn_int_t)ip[-1] - QN_BC_SMALL_INT_MULTI_EXCESS));
        VM_NEXT();
    VM_CASE_FAST(LOAD_FAST_MULTI):
        obj_shared = local_base[-(qn_int_t)(ip[-1] - QN_BC_LOAD_FAST_MULTI)];
        if (QN_UNLIKELY(obj_shared == QN_OBJ_NULL)) {
            SAVE_IP();
        }
        goto load_check;
    VM_CASE_FAST(STORE_FAST_MULTI):
        local_base[-(qn_int_t)(ip[-1] - QN_BC_STORE_FAST_MULTI)] = POP();
        VM_NEXT();
    VM_CASE(UNARY_OP_MULTI):
        SET_TOP(SLOW(qn_unary_op((qn_unary_op_t)(ip[-1] - QN_BC_UNARY_OP_MULTI), TOP())));
        VM_NEXT();
#if !QUARN_VM_SWITCH_DISPATCH
    // Small ints are compared, and added or subtracted with an overflow
    // check, in their tagged form: 2a+1 and 2b+1 keep the order of a and b,
    // and (2a+1) + 2b is the tagged a+b.
#define SMALL_INT_PAIR() qn_obj_is_small_int(sp[0] & sp[-1])
#define SMALL_INT_COMPARE(label, cmp) \
    label: \
    if (SMALL_INT_PAIR()) { \
        sp -= 1; \
        SET_TOP(qn_obj_new_bool((qn_int_t)sp[0] cmp (qn_int_t)sp[1])); \
        VM_NEXT(); \
    } \
    goto op_BINARY_OP_MULTI;
    SMALL_INT_COMPARE(binary_less, <)
    SMALL_INT_COMPARE(binary_more, >)
    SMALL_INT_COMPARE(binary_less_equal, <=)
    SMALL_INT_COMPARE(binary_more_equal, >=)
    SMALL_INT_COMPARE(binary_equal, ==)
    SMALL_INT_COMPARE(binary_not_equal, !=)
#undef SMALL_INT_COMPARE
    binary_add: {
        qn_int_t r;
        if (SMALL_INT_PAIR() && !__builtin_add_overflow((qn_int_t)sp[-1], (qn_int_t)sp[0] - 1, &r)) {
            sp -= 1;
            SET_TOP((qn_obj_t)r);
            VM_NEXT();
        }
        goto op_BINARY_OP_MULTI;
    }
    binary_subtract: {
        qn_int_t r;
        if (SMALL_INT_PAIR() && !__builtin_sub_overflow((qn_int_t)sp[-1], (qn_int_t)sp[0] - 1, &r)) {
            sp -= 1;
            SET_TOP((qn_obj_t)r);
            VM_NEXT();
        }
        goto op_BINARY_OP_MULTI;
    }
    binary_and:
        if (SMALL_INT_PAIR()) {
            sp -= 1;
            SET_TOP(sp[0] & sp[1]);
            VM_NEXT();
        }
        goto op_BINARY_OP_MULTI;
#undef SMALL_INT_PAIR
#endif
    VM_CASE_FAST(BINARY_OP_MULTI): {
        qn_obj_t rhs = POP();
        qn_obj_t lhs = TOP();
        qn_binary_op_t op = (qn_binary_op_t)(ip[-1] - QN_BC_BINARY_OP_MULTI);
        if (qn_obj_is_small_int(lhs) && qn_obj_is_small_int(rhs)) {
            qn_int_t a = qn_obj_small_int_value(lhs), b = qn_obj_small_int_value(rhs);
            qn_int_t r;
            switch (op) {
                case QN_BINARY_OP_ADD:
                case QN_BINARY_OP_INPLACE_ADD:
                    r = a + b;
                    if (qn_small_int_fits(r)) {
                        SET_TOP(qn_obj_new_small_int(r));
                        VM_NEXT();
                    }
                    break;
                case QN_BINARY_OP_SUBTRACT:
                case QN_BINARY_OP_INPLACE_SUBTRACT:
                    r = a - b;
                    if (qn_small_int_fits(r)) {
                        SET_TOP(qn_obj_new_small_int(r));
                        VM_NEXT();
                    }
                    break;
                case QN_BINARY_OP_MULTIPLY:
                case QN_BINARY_OP_INPLACE_MULTIPLY: {
                    int64_t product = (int64_t)a * b;
                    if (product >= QN_SMALL_INT_MIN && product <= QN_SMALL_INT_MAX) {
                        SET_TOP(qn_obj_new_small_int((qn_int_t)product));
                        VM_NEXT();
                    }
                    break;
                }
                case QN_BINARY_OP_AND:
                case QN_BINARY_OP_INPLACE_AND:
                    SET_TOP(qn_obj_new_small_int(a & b));
                    VM_NEXT();
                case QN_BINARY_OP_OR:
                case QN_BINARY_OP_INPLACE_OR:
                    SET_TOP(qn_obj_new_small_int(a | b));
                    VM_NEXT();
                case QN_BINARY_OP_XOR:
                case QN_BINARY_OP_INPLACE_XOR:
                    SET_TOP(qn_obj_new_small_int(a ^ b));
                    VM_NEXT();
                case QN_BINARY_OP_LSHIFT:
                case QN_BINARY_OP_INPLACE_LSHIFT:
                    if (b >= 0 && qn_small_int_shift_left(a, b, &r)) {
                        SET_TOP(qn_obj_new_small_int(r));
                        VM_NEXT();
                    }
                    break;
                case QN_BINARY_OP_RSHIFT:
                case QN_BINARY_OP_INPLACE_RSHIFT:
                    if (b >= 0) {
                        SET_TOP(qn_obj_new_small_int(qn_small_int_shift_right(a, b)));
                        VM_NEXT();
                    }
                    break;
                case QN_BINARY_OP_FLOOR_DIVIDE:
                case QN_BINARY_OP_INPLACE_FLOOR_DIVIDE:
                    if (b != 0) {
                        r = qn_small_int_floor_divide(a, b);
                        if (qn_small_int_fits(r)) {
                            SET_TOP(qn_obj_new_small_int(r));
                            VM_NEXT();
                        }
                    }
                    break;
                case QN_BINARY_OP_MODULO:
                case QN_BINARY_OP_INPLACE_MODULO:
                    if (b != 0) {
                        SET_TOP(qn_obj_new_small_int(qn_small_int_modulo(a, b)));
                        VM_NEXT();
                    }
                    break;
                case QN_BINARY_OP_LESS:
                    SET_TOP(qn_obj_new_bool(a < b));
                    VM_NEXT();
                case QN_BINARY_OP_MORE:
                    SET_TOP(qn_obj_new_bool(a > b));
                    VM_NEXT();
                case QN_BINARY_OP_LESS_EQUAL:
                    SET_TOP(qn_obj_new_bool(a <= b));
                    VM_NEXT();
                case QN_BINARY_OP_MORE_EQUAL:
                    SET_TOP(qn_obj_new_bool(a >= b));
                    VM_NEXT();
                case QN_BINARY_OP_EQUAL:
                    SET_TOP(qn_obj_new_bool(a == b));
                    VM_NEXT();
                case QN_BINARY_OP_NOT_EQUAL:
                    SET_TOP(qn_obj_new_bool(a != b));
                    VM_NEXT();
                default:
                    break;
            }
        } else if (float_binary_op_inline(op, lhs, rhs, &obj_shared)) {
            SET_TOP(obj_shared);
            VM_NEXT();
        } else if ((op == QN_BINARY_OP_ADD || op == QN_BINARY_OP_INPLACE_ADD) && qn_obj_is_exact_str(lhs)
                   && qn_obj_is_exact_str(rhs)) {
            SAVE_IP();
            SET_TOP(SLOW(qn_obj_str_concat(lhs, rhs)));
            VM_NEXT();
        }
        SAVE_IP();
        SET_TOP(SLOW(qn_binary_op(op, lhs, rhs)));
        VM_NEXT();
    }
    VM_CASE(EXTEND_COMP): {
        size_t arg = DECODE_UINT();
        SLOW(qn_comp_extend(sp[-(qn_int_t)(arg >> 2)], (int)(arg & 3), sp[0]));
        sp -= 1;
        VM_NEXT();
    }
    VM_CASE(LIST_TO_TUPLE): {
        size_t len;
        qn_obj_t *items;
        qn_obj_get_array(TOP(), &len, &items);
        SET_TOP(SLOW(qn_obj_new_tuple(len, items)));
        VM_NEXT();
    }
    VM_CASE(UNASSIGNED): {
        // An unknown opcode ends the activation at once.
        qn_obj_t exc = SLOW(qn_obj_new_exception_msg(&qn_type_NotImplementedError, QN_ERROR_TEXT("opcode")));
        if (top_frame != nullptr) {
            SLOW(nlr_raise(exc));
        }
        nlr_pop();
        code_state->state[0] = exc;
        return QN_VM_RETURN_EXCEPTION;
    }
        VM_DISPATCH_END()
    } else {
        // An exception arrived.  The frame stack is cut back to the end of
        // the innermost frame (the raise restored it to where this handler
        // was set up, which may be another frame's).
        qn_obj_t exc = (qn_obj_t)nlr.ret_val;
        FRAME_VARIABLES();
    exception_arrived:
        code_state = frame_state;
        LOAD_FRAME();
        (void)local_base;
        QN_STATE_THREAD(pystack_cur) = top_frame != nullptr ? top_frame->end : base_end;
        const uint8_t *ip = code_state->ip;
        qn_exc_stack_t *exc_sp = exc_stack + code_state->exc_sp_idx - 1;

        if (qn_obj_is_exception_instance(exc) && qn_obj_exception_match(exc, &qn_type_StopIteration)) {
            if (*ip == QN_BC_FOR_ITER) {
                // The loop's iterator is exhausted.
                const uint8_t *p = ip + 1;
                const uint8_t *exit_target = decode_jump(&p, false);
                code_state->ip = exit_target;
                code_state->sp -= 4;
                goto run_code_state;
            }
            if (*ip == QN_BC_YIELD_FROM) {
                qn_obj_t *sp = code_state->sp - 1;
                *sp = qn_obj_exception_get_value(exc);
                code_state->sp = sp;
                code_state->ip = ip + 1;
                goto run_code_state;
            }
        }

        if (*ip != QN_BC_END_FINALLY && *ip != QN_BC_RAISE_LAST && qn_obj_is_exception_instance(exc)) {
            const uint8_t *fun_data = code_state->fun_bc->bytecode;
            qn_bc_prelude_t prelude;
            qn_bc_decode_prelude(fun_data, &prelude);
            size_t line = qn_bc_get_source_line(prelude.line_info, prelude.cells, (size_t)(ip - prelude.bytecode));
            qstr block_name = constants->qstr_table[qn_decode_uint_value(prelude.info)];
            qn_obj_exception_add_traceback(exc, constants->qstr_table[0], line, block_name);
        }

        set_context(exc, exception_being_handled(exc_stack, exc_sp));
        while (exc_sp >= exc_stack && exc_sp->handler <= ip) {
            --exc_sp;
        }
        if (exc_sp >= exc_stack) {
            exc_sp->prev_exc = exc;
            qn_obj_t *sp = val_sp_of(exc_sp);
            *++sp = exc;
            code_state->ip = exc_sp->handler;
            code_state->sp = sp;
            code_state->exc_sp_idx = (uint16_t)(exc_sp + 1 - exc_stack);
            goto run_code_state;
        }
        code_state->exc_sp_idx = 0;
        if (top_frame != nullptr) {
            // The exception leaves a call run in this loop: it goes on in
            // the caller, at its call instruction.
            inline_frame_t *frame = top_frame;
            qn_globals_set(code_state->old_globals);
            if (frame->kind >= FRAME_GEN_FOR_ITER) {
                // The generator is finished; a StopIteration escaping its
                // body must not end the resumer's loop.
                code_state->ip = nullptr;
                ((qn_obj_gen_instance_t *)frame->gen)->pend_exc = qn_const_none;
                if (qn_obj_is_exception_instance(exc) && qn_obj_exception_match(exc, &qn_type_StopIteration)) {
                    exc = qn_obj_new_exception_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("generator raised StopIteration"));
                }
            }
            top_frame = frame->prev;
            frame_state = frame->caller;
            goto exception_arrived;
        }
        code_state->state[0] = exc;
        return QN_VM_RETURN_EXCEPTION;
    }
}
#pragma GCC diagnostic pop
