// Exception objects, the built-in exception types and tracebacks.
#pragma once

#include "py/obj.h"
#include "py/compressed.h"

// A traceback is a flat array of (file qstr, line, function qstr) triples,
// innermost frame first.
struct qn_obj_traceback_t {
    qn_obj_base_t base;
    // Both counters are 16 bits wide, so neither can go above 65535, while each word in data is a
    // full size_t.
    uint16_t alloc;
    uint16_t len;
    // Entry i takes the words 3 * i (file), 3 * i + 1 (line) and 3 * i + 2 (function), so entry 2
    // starts at word 6.
    size_t *data;
};
// A 4-byte base, two 2-byte counters and a 4-byte pointer make 12 with no padding. The check
// therefore fails on a target with 64-bit pointers.
static_assert(sizeof(qn_obj_traceback_t) == 12);

// The native part of every exception.
struct qn_obj_exception_t {
    qn_obj_base_t base;
    qn_obj_tuple_t *args;
    qn_obj_traceback_t *traceback;
    // The chained exceptions as they were raised: for an instance of a
    // class derived from an exception, the instance, so that the class
    // shows when the chain is read or printed.
    qn_obj_t cause;
    qn_obj_t context;
    bool suppress_context;
    bool marked;
};
// The base and four pointers take 20 bytes and the two flags 2 more, which alignment rounds up to
// 24.
static_assert(sizeof(qn_obj_exception_t) == 24);

extern const qn_obj_type_t qn_type_traceback;
// The object is const, so nothing may be appended to it in place; an exception that gains frames
// needs a traceback struct of its own.
extern const qn_obj_traceback_t qn_const_empty_traceback_obj;

// The built-in hierarchy.
#define QN_FOR_EACH_EXCEPTION(X) \
    X(BaseException) \
    X(SystemExit) \
    X(KeyboardInterrupt) \
    X(GeneratorExit) \
    X(ReloadException) \
    X(Exception) \
    X(ArithmeticError) \
    X(AssertionError) \
    X(AttributeError) \
    X(EOFError) \
    X(ImportError) \
    X(LookupError) \
    X(MemoryError) \
    X(NameError) \
    X(OSError) \
    X(RuntimeError) \
    X(StopAsyncIteration) \
    X(StopIteration) \
    X(SyntaxError) \
    X(TypeError) \
    X(ValueError) \
    X(Warning) \
    X(OverflowError) \
    X(ZeroDivisionError) \
    X(IndexError) \
    X(KeyError) \
    X(ConnectionError) \
    X(TimeoutError) \
    X(BrokenPipeError) \
    X(NotImplementedError) \
    X(IndentationError) \
    X(UnicodeError) \
    X(FutureWarning)

#define QN_DECLARE_EXCEPTION_TYPE(name) extern const qn_obj_type_t qn_type_##name;
// Each name in the list becomes one extern declaration, for example qn_type_KeyError. A name added
// to the list is declared here at once but still needs a definition to link.
QN_FOR_EACH_EXCEPTION(QN_DECLARE_EXCEPTION_TYPE)
#undef QN_DECLARE_EXCEPTION_TYPE

qn_obj_t qn_obj_exception_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args);
void qn_obj_exception_print(const qn_print_t *print, qn_obj_t o, qn_print_kind_t kind);
void qn_obj_exception_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest);
// Works on storage the caller already has and returns nothing, unlike the qn_obj_new_exception
// functions, which hand back an object.
void qn_obj_exception_initialize0(qn_obj_exception_t *o_exc, const qn_obj_type_t *type);

qn_obj_t qn_obj_new_exception(const qn_obj_type_t *exc_type);
qn_obj_t qn_obj_new_exception_args(const qn_obj_type_t *exc_type, size_t n_args, const qn_obj_t *args);
qn_obj_t qn_obj_new_exception_arg1(const qn_obj_type_t *exc_type, qn_obj_t arg);
qn_obj_t qn_obj_new_exception_msg(const qn_obj_type_t *exc_type, qn_rom_error_text_t msg);
qn_obj_t qn_obj_new_exception_msg_varg(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, ...);
// Takes an already started va_list, so a variadic caller keeps the duty of calling va_start and
// va_end around it.
qn_obj_t qn_obj_new_exception_msg_vlist(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, va_list args);

bool qn_obj_is_exception_type(qn_obj_t o);
bool qn_obj_is_exception_instance(qn_obj_t o);
bool qn_obj_is_native_exception_instance(qn_obj_t o);
bool qn_obj_exception_match(qn_obj_t exc, const qn_obj_type_t *exc_type);
qn_obj_exception_t *qn_obj_exception_get_native(qn_obj_t self_in);
qn_obj_t qn_obj_exception_get_value(qn_obj_t self_in);
void qn_obj_exception_get_traceback(qn_obj_t self_in, size_t *n, size_t **values);
// The parameters follow the order of a stored triple: file, line, function.
void qn_obj_exception_add_traceback(qn_obj_t self_in, qstr file, size_t line, qstr block);
void qn_obj_exception_clear_traceback(qn_obj_t self_in);

void qn_obj_print_exception(const qn_print_t *print, qn_obj_t exc);
void qn_obj_print_exception_with_limit(const qn_print_t *print, qn_obj_t exc, qn_int_t limit);

// The description of a board error number, or null when it has none.
const char *qn_errno_to_str_maybe(qn_int_t errno_value);
