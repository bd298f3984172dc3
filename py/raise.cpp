// The raise helpers: every error the interpreter reports leaves through one
// of these, by non-local exit to the nearest handler.  The memory layer uses
// them too, so they depend on nothing but exception objects.
#include <cstdarg>
#include <cstring>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/runtime.h"

// Builds an exception object from a type and a text, format, argument or errno, then passes it to
// nlr_raise, which does not return, so nothing after such a call runs. The per-type helpers are
// thin wrappers that fix the type. qn_make_raise_obj differs: it hands an exception back and
// leaves the raising to its caller.
void qn_raise_msg(const qn_obj_type_t *exc_type, qn_rom_error_text_t msg) {
    nlr_raise(qn_obj_new_exception_msg(exc_type, msg));
}

void qn_raise_msg_varg(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    qn_obj_t exc = qn_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    // Has to come before nlr_raise, since control does not come back here afterwards.
    va_end(ap);
    nlr_raise(exc);
}

void qn_raise_msg_str(const qn_obj_type_t *exc_type, const char *msg) {
    // A null text gives an exception without arguments; strlen below is not reached, as nlr_raise
    // does not return.
    if (msg == nullptr) {
        nlr_raise(qn_obj_new_exception(exc_type));
    }
    qn_obj_t arg = QN_OBJ_NULL;
    // When gc_alloc_possible says no, no string is created: arg stays null and the exception goes
    // out without its text.
    if (gc_alloc_possible()) {
        arg = qn_obj_new_str(msg, strlen(msg));
    }
    nlr_raise(arg == QN_OBJ_NULL ? qn_obj_new_exception(exc_type) : qn_obj_new_exception_arg1(exc_type, arg));
}

void qn_raise_type_arg(const qn_obj_type_t *exc_type, qn_obj_t arg) {
    nlr_raise(qn_obj_new_exception_arg1(exc_type, arg));
}

// The name is pasted into both identifiers: ValueError gives qn_raise_ValueError and
// qn_type_ValueError.
#define RAISE_MSG_FUNCTION(name) \
    void qn_raise_##name(qn_rom_error_text_t msg) { qn_raise_msg(&qn_type_##name, msg); }
RAISE_MSG_FUNCTION(ValueError)
RAISE_MSG_FUNCTION(TypeError)
RAISE_MSG_FUNCTION(AttributeError)
RAISE_MSG_FUNCTION(RuntimeError)
RAISE_MSG_FUNCTION(IndexError)
RAISE_MSG_FUNCTION(NotImplementedError)

void qn_raise_OSError_msg(qn_rom_error_text_t msg) {
    qn_raise_msg(&qn_type_OSError, msg);
}

// A variadic function cannot hand its own "..." on to qn_raise_msg_varg, so the va_list steps are
// repeated here.
#define RAISE_VARG_FUNCTION(name) \
    void qn_raise_##name##_varg(qn_rom_error_text_t fmt, ...) { \
        va_list ap; \
        va_start(ap, fmt); \
        qn_obj_t exc = qn_obj_new_exception_msg_vlist(&qn_type_##name, fmt, ap); \
        va_end(ap); \
        nlr_raise(exc); \
    }
RAISE_VARG_FUNCTION(ValueError)
RAISE_VARG_FUNCTION(TypeError)
RAISE_VARG_FUNCTION(RuntimeError)
RAISE_VARG_FUNCTION(IndexError)
RAISE_VARG_FUNCTION(NotImplementedError)
RAISE_VARG_FUNCTION(OverflowError)

void qn_raise_OSError(int errno_value) {
    qn_raise_type_arg(&qn_type_OSError, qn_obj_new_small_int(errno_value));
}

void qn_raise_OSError_errno_str(int errno_value, qn_obj_t str) {
    qn_obj_t args[2] = {qn_obj_new_small_int(errno_value), str};
    nlr_raise(qn_obj_new_exception_args(&qn_type_OSError, 2, args));
}

void qn_raise_StopIteration(qn_obj_t arg) {
    // Null means there is no value, so the exception gets no arguments rather than a null one.
    if (arg == QN_OBJ_NULL) {
        nlr_raise(qn_obj_new_exception(&qn_type_StopIteration));
    }
    qn_raise_type_arg(&qn_type_StopIteration, arg);
}

void qn_raise_ZeroDivisionError() {
    qn_raise_msg(&qn_type_ZeroDivisionError, QN_ERROR_TEXT("division by zero"));
}

void qn_raise_recursion_depth() {
    qn_raise_msg(&qn_type_RuntimeError, QN_ERROR_TEXT("maximum recursion depth exceeded"));
}

qn_obj_t qn_make_raise_obj(qn_obj_t o) {
    if (qn_obj_is_exception_type(o)) {
        // A class's __new__ may return anything; only an exception may be
        // raised (the unwinding takes small integers for its own markers).
        o = qn_call_function_n_kw(o, 0, 0, nullptr);
    }
    // Checks an instance passed in as well as the result of calling a class. For anything else,
    // such as raise 5, a TypeError instance is returned in its place, not raised here.
    if (qn_obj_is_exception_instance(o)) {
        return o;
    }
    return qn_obj_new_exception_msg(&qn_type_TypeError, QN_ERROR_TEXT("exceptions must derive from BaseException"));
}
