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
