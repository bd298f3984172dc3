// Operations that give values their Python meaning, and the raise helpers.
#pragma once

#include "py/obj.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/compressed.h"
#include "py/state.h"
#include "py/vm.h"

void qn_init();
void qn_deinit();

QN_NORETURN void qn_raise_msg(const qn_obj_type_t *exc_type, qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_msg_varg(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_msg_str(const qn_obj_type_t *exc_type, const char *msg);
QN_NORETURN void qn_raise_type_arg(const qn_obj_type_t *exc_type, qn_obj_t arg);
QN_NORETURN void qn_raise_ValueError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_TypeError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_AttributeError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_RuntimeError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_IndexError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_NotImplementedError(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_OSError_msg(qn_rom_error_text_t msg);
QN_NORETURN void qn_raise_ValueError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_TypeError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_RuntimeError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_IndexError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_NotImplementedError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_OverflowError_varg(qn_rom_error_text_t fmt, ...);
QN_NORETURN void qn_raise_OSError(int errno_value);
QN_NORETURN void qn_raise_OSError_errno_str(int errno_value, qn_obj_t str);
QN_NORETURN void qn_raise_StopIteration(qn_obj_t arg);
QN_NORETURN void qn_raise_ZeroDivisionError();
QN_NORETURN void qn_raise_recursion_depth();

// Runs queued background work and raises a pending exception; the hook is
// installed by the supervisor.
void qn_handle_pending(bool raise_exc);

// Takes the pending exception, or null, and clears it in one step: an
// interrupt handler may set it at any moment.
inline qn_obj_t qn_take_pending_exception() {
    return __atomic_exchange_n(&QN_STATE_THREAD(qn_pending_exception), QN_OBJ_NULL, __ATOMIC_SEQ_CST);
}
extern void (*qn_background_hook)();
// Set, from any context, when background work has been queued: a polling
// point calls qn_background_hook only while it is set, clearing it first,
// so that polling costs two loads while nothing is queued.
extern volatile bool qn_background_pending;

// The traceback module's functions.
qn_obj_t traceback_print_exception(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args);
qn_obj_t traceback_format_exception(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args);

// Operators' method names, by operator number (the empty qstr when none).
qstr qn_binary_op_method_name(qn_binary_op_t op);
qstr qn_unary_op_method_name(qn_unary_op_t op);

// Calls and attributes.
qn_obj_t qn_call_function_0(qn_obj_t fun);
qn_obj_t qn_call_function_1(qn_obj_t fun, qn_obj_t arg);
qn_obj_t qn_call_function_2(qn_obj_t fun, qn_obj_t arg1, qn_obj_t arg2);
qn_obj_t qn_call_function_n_kw(qn_obj_t fun, size_t n_args, size_t n_kw, const qn_obj_t *args);
qn_obj_t qn_call_method_n_kw(size_t n_args, size_t n_kw, const qn_obj_t *args);
// For a native method looked up on its type (str.lower): the type its first
// argument must have and the method itself; false for any other object.
bool qn_checked_fun_parts(qn_obj_t fun, const qn_obj_type_t **type, qn_obj_t *inner);
void qn_load_method_maybe(qn_obj_t o, qstr attr, qn_obj_t *dest);
void qn_load_method(qn_obj_t o, qstr attr, qn_obj_t *dest);
qn_obj_t qn_load_attr(qn_obj_t o, qstr attr);
void qn_store_attr(qn_obj_t o, qstr attr, qn_obj_t value);
void qn_convert_member_lookup(qn_obj_t self, const qn_obj_type_t *type, qn_obj_t member, qn_obj_t *dest);

// Iteration.
qn_obj_t qn_getiter(qn_obj_t o, qn_obj_iter_buf_t *iter_buf);
// The next function of a native iterator type, or null for a type that is
// none (its next step is __next__ or an error).
static inline qn_fun_1_t qn_type_iternext(const qn_obj_type_t *type) {
    if (!(type->flags & QN_TYPE_FLAG_ITER_IS_STREAM)) {
        return nullptr;
    }
    return (type->flags & QN_TYPE_FLAG_ITER_IS_NEXT) && !(type->flags & QN_TYPE_FLAG_ITER_IS_PAIR)
               ? QN_OBJ_TYPE_GET_ITER_SLOT_AS(type, iternext)
               : QN_OBJ_TYPE_GET_ITER_SLOT_AS(type, iter_pair)->iternext;
}
qn_obj_t qn_iternext(qn_obj_t it);
qn_obj_t qn_iternext_allow_raise(qn_obj_t it);
// Drives yield from / await on any object: 1 when a value was yielded, 0
// when the delegate returned (ret is its value), 2 when an exception is to
// be raised (ret is the exception).
qn_vm_return_kind_t qn_resume(qn_obj_t self_in, qn_obj_t send_value, qn_obj_t throw_value, qn_obj_t *ret_val);

// Names in the current namespaces.
static inline qn_obj_dict_t *qn_locals_get() { return QN_STATE_THREAD(dict_locals); }
static inline void qn_locals_set(qn_obj_dict_t *d) { QN_STATE_THREAD(dict_locals) = d; }
static inline qn_obj_dict_t *qn_globals_get() { return QN_STATE_THREAD(dict_globals); }
static inline void qn_globals_set(qn_obj_dict_t *d) { QN_STATE_THREAD(dict_globals) = d; }
qn_obj_t qn_load_name(qstr qst);
qn_obj_t qn_load_global(qstr qst);
qn_obj_t qn_load_build_class();
void qn_store_name(qstr qst, qn_obj_t obj);
void qn_store_global(qstr qst, qn_obj_t obj);
void qn_delete_name(qstr qst);
void qn_delete_global(qstr qst);

// Attribute lookups that may fail quietly.
void qn_load_method_protected(qn_obj_t obj, qstr attr, qn_obj_t *dest, bool catch_all_exc);
qn_obj_t qn_call_function_1_protected(qn_obj_t fun, qn_obj_t arg);
// A call with * and ** arguments: args holds the function, self (when
// have_self), the positional values, the keyword pairs (a null key marks a
// ** mapping) and a small-int bitmap of the * positions.
qn_obj_t qn_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const qn_obj_t *args);

// Sequence unpacking into items in reverse order.
void qn_unpack_sequence(qn_obj_t seq, size_t num, qn_obj_t *items);
void qn_comp_extend(qn_obj_t collection, int kind, qn_obj_t items);
void qn_unpack_ex(qn_obj_t seq, size_t num, qn_obj_t *items);

// Imports.
qn_obj_t qn_import_name(qstr name, qn_obj_t fromlist, qn_obj_t level);
qn_obj_t qn_import_from(qn_obj_t module, qstr name);
void qn_import_all(qn_obj_t module);
qn_obj_t qn_builtin___import__(size_t n_args, const qn_obj_t *args);
qn_obj_t qn_builtin___import___default(size_t n_args, const qn_obj_t *args);

qn_obj_t qn_make_raise_obj(qn_obj_t o);

// Makes globals and locals current until qn_namespaces_restore, which must
// follow on the normal path; an exception passing restores them too.
struct qn_namespaces_saved_t {
    nlr_jump_callback_node_t node;
    qn_obj_dict_t *globals;
    qn_obj_dict_t *locals;
};
void qn_namespaces_switch(qn_namespaces_saved_t *saved, qn_obj_dict_t *globals, qn_obj_dict_t *locals);
void qn_namespaces_restore(qn_namespaces_saved_t *saved);

// Parses, compiles and, when globals is given, runs text with the given
// namespaces.  input_kind is a qn_parse_input_kind_t.
struct qn_lexer_t;
qn_obj_t qn_parse_compile_execute(qn_lexer_t *lex, int input_kind, qn_obj_dict_t *globals, qn_obj_dict_t *locals);
// Compiles a parse tree into the module function (its globals are the
// current globals).
struct qn_parse_tree_t;
qn_obj_t qn_compile(qn_parse_tree_t *tree, qstr source_file, bool is_repl);

// Called from interrupt level by the console when the interrupt character
// arrives: the running program raises KeyboardInterrupt at its next
// polling point.
void qn_sched_keyboard_interrupt();
