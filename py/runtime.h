// Operations that give values their Python meaning, and the raise helpers.
#pragma once

#include "py/obj.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/compressed.h"
#include "py/state.h"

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
extern void (*qn_background_hook)();

// The traceback module's functions.
qn_obj_t traceback_print_exception(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args);
qn_obj_t traceback_format_exception(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args);

// Operators' method names, by operator number (the empty qstr when none).
qstr qn_binary_op_method_name(qn_binary_op_t op);

// Calls and attributes.
qn_obj_t qn_call_function_0(qn_obj_t fun);
qn_obj_t qn_call_function_1(qn_obj_t fun, qn_obj_t arg);
qn_obj_t qn_call_function_2(qn_obj_t fun, qn_obj_t arg1, qn_obj_t arg2);
qn_obj_t qn_call_function_n_kw(qn_obj_t fun, size_t n_args, size_t n_kw, const qn_obj_t *args);
qn_obj_t qn_call_method_n_kw(size_t n_args, size_t n_kw, const qn_obj_t *args);
void qn_load_method_maybe(qn_obj_t o, qstr attr, qn_obj_t *dest);
void qn_load_method(qn_obj_t o, qstr attr, qn_obj_t *dest);
qn_obj_t qn_load_attr(qn_obj_t o, qstr attr);
void qn_store_attr(qn_obj_t o, qstr attr, qn_obj_t value);
void qn_convert_member_lookup(qn_obj_t self, const qn_obj_type_t *type, qn_obj_t member, qn_obj_t *dest);

// Iteration.
qn_obj_t qn_getiter(qn_obj_t o, qn_obj_iter_buf_t *iter_buf);
qn_obj_t qn_iternext(qn_obj_t it);
