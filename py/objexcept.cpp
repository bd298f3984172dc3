// Exception objects, their types, tracebacks and the printing of uncaught
// errors.
//
// Creating an exception never fails for lack of memory: the record, its
// arguments, its message and its traceback each fall back to less (the VM's
// emergency objects, no arguments, a truncated message, fewer frames).
#include "py/objexcept.h"
#include "py/objfun.h"

#include <cstring>

#include "py/gc.h"
#include "py/map.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

// Room for the emergency traceback's frames, outside the heap so that it
// can record a few frames even when the heap is exhausted.
#define EMERGENCY_TRACEBACK_WORDS (3 * 8)
// Three words make one frame (file, line, block), so the 24 words hold eight frames. There is one
// such buffer for the whole program, and its address doubles as the mark by which
// qn_obj_exception_add_traceback knows it must not reallocate it.
static size_t emergency_traceback_data[EMERGENCY_TRACEBACK_WORDS];

static void traceback_print(const qn_print_t *print, qn_obj_t self_in, qn_print_kind_t kind) {
    qn_printf(print, "<%q object at %p>", (qstr)QN_QSTR_traceback, (void *)self_in);
}

QN_DEFINE_CONST_OBJ_TYPE(qn_type_traceback, QN_QSTR_traceback, QN_TYPE_FLAG_NONE,
    print, traceback_print);

// Stands for "no frames yet" and is shared by every exception that has recorded none. It is const,
// so code that wants to record a frame must first put another traceback in its place; readers
// recognise it by its address.
const qn_obj_traceback_t qn_const_empty_traceback_obj = {{&qn_type_traceback}, 0, 0, nullptr};

// Exception.__init__(self, *args), as a subclass's __init__ calls it through
// the class: it sets the arguments of self's native exception.  A static
// method, so that it takes instances of subclasses as self.
static qn_obj_t exception_init(size_t n_args, const qn_obj_t *args) {
    // args[0] is self, and the function object requires at least one argument, so this read is
    // valid. The check has to come before the native record is fetched, because the cast made
    // there is unchecked.
    if (!qn_obj_is_exception_instance(args[0])) {
        qn_raise_TypeError(QN_ERROR_TEXT("exceptions must derive from BaseException"));
    }
    qn_obj_exception_t *native = qn_obj_exception_get_native(args[0]);
    // The tuple leaves out self: a call with three arguments stores the last two. The pointer is
    // replaced rather than the old tuple edited, since the old one may be the shared constant
    // empty tuple. Unlike qn_obj_exception_make_new, this path has no fallback to fewer arguments.
    native->args = (qn_obj_tuple_t *)qn_obj_new_tuple(n_args - 1, args + 1);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR(exception_init_fun_obj, 1, exception_init);
static const qn_obj_static_class_method_t exception_init_obj = {{&qn_type_staticmethod}, (qn_obj_t)&exception_init_fun_obj};

static const qn_map_elem_t exception_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___init__), &exception_init_obj),
};
static QN_DEFINE_CONST_DICT(exception_locals_dict, exception_locals_table);

// The hierarchy: every type shares the constructor, printer and attributes.
#define EXCEPTION_TYPE_ROOT(name, name_qstr) \
    QN_DEFINE_CONST_OBJ_TYPE(qn_type_##name, name_qstr, QN_TYPE_FLAG_NONE, \
        make_new, qn_obj_exception_make_new, \
        print, qn_obj_exception_print, \
        attr, qn_obj_exception_attr, \
        locals_dict, &exception_locals_dict);
// As the root macro, plus a parent slot, which is what the subclass tests follow. The shared
// make_new is more than a constructor: qn_obj_is_exception_type and
// qn_obj_is_native_exception_instance recognise native exceptions by comparing that slot, so a
// type given another constructor would no longer count as native.
#define EXCEPTION_TYPE(name, name_qstr, base_name) \
    QN_DEFINE_CONST_OBJ_TYPE(qn_type_##name, name_qstr, QN_TYPE_FLAG_NONE, \
        make_new, qn_obj_exception_make_new, \
        print, qn_obj_exception_print, \
        attr, qn_obj_exception_attr, \
        parent, &qn_type_##base_name, \
        locals_dict, &exception_locals_dict);

EXCEPTION_TYPE_ROOT(BaseException, QN_QSTR_BaseException)
EXCEPTION_TYPE(SystemExit, QN_QSTR_SystemExit, BaseException)
EXCEPTION_TYPE(KeyboardInterrupt, QN_QSTR_KeyboardInterrupt, BaseException)
EXCEPTION_TYPE(GeneratorExit, QN_QSTR_GeneratorExit, BaseException)
EXCEPTION_TYPE(ReloadException, QN_QSTR_ReloadException, BaseException)
EXCEPTION_TYPE(Exception, QN_QSTR_Exception, BaseException)
EXCEPTION_TYPE(ArithmeticError, QN_QSTR_ArithmeticError, Exception)
EXCEPTION_TYPE(AssertionError, QN_QSTR_AssertionError, Exception)
EXCEPTION_TYPE(AttributeError, QN_QSTR_AttributeError, Exception)
EXCEPTION_TYPE(EOFError, QN_QSTR_EOFError, Exception)
EXCEPTION_TYPE(ImportError, QN_QSTR_ImportError, Exception)
EXCEPTION_TYPE(LookupError, QN_QSTR_LookupError, Exception)
EXCEPTION_TYPE(MemoryError, QN_QSTR_MemoryError, Exception)
EXCEPTION_TYPE(NameError, QN_QSTR_NameError, Exception)
EXCEPTION_TYPE(OSError, QN_QSTR_OSError, Exception)
EXCEPTION_TYPE(RuntimeError, QN_QSTR_RuntimeError, Exception)
EXCEPTION_TYPE(StopAsyncIteration, QN_QSTR_StopAsyncIteration, Exception)
EXCEPTION_TYPE(StopIteration, QN_QSTR_StopIteration, Exception)
EXCEPTION_TYPE(SyntaxError, QN_QSTR_SyntaxError, Exception)
EXCEPTION_TYPE(TypeError, QN_QSTR_TypeError, Exception)
EXCEPTION_TYPE(ValueError, QN_QSTR_ValueError, Exception)
EXCEPTION_TYPE(Warning, QN_QSTR_Warning, Exception)
EXCEPTION_TYPE(OverflowError, QN_QSTR_OverflowError, ArithmeticError)
EXCEPTION_TYPE(ZeroDivisionError, QN_QSTR_ZeroDivisionError, ArithmeticError)
EXCEPTION_TYPE(IndexError, QN_QSTR_IndexError, LookupError)
EXCEPTION_TYPE(KeyError, QN_QSTR_KeyError, LookupError)
EXCEPTION_TYPE(ConnectionError, QN_QSTR_ConnectionError, OSError)
EXCEPTION_TYPE(TimeoutError, QN_QSTR_TimeoutError, OSError)
EXCEPTION_TYPE(BrokenPipeError, QN_QSTR_BrokenPipeError, ConnectionError)
EXCEPTION_TYPE(NotImplementedError, QN_QSTR_NotImplementedError, RuntimeError)
EXCEPTION_TYPE(IndentationError, QN_QSTR_IndentationError, SyntaxError)
EXCEPTION_TYPE(UnicodeError, QN_QSTR_UnicodeError, ValueError)
EXCEPTION_TYPE(FutureWarning, QN_QSTR_FutureWarning, Warning)

void qn_obj_exception_initialize0(qn_obj_exception_t *o_exc, const qn_obj_type_t *type) {
    // Every field is set because the memory may hold old contents, above all in the emergency
    // record, which is used again and again. args and traceback point at shared constants with the
    // const cast away, so they may be replaced but not written through. A new field needs its
    // starting value here.
    o_exc->base.type = type;
    o_exc->args = (qn_obj_tuple_t *)&qn_const_empty_tuple_obj;
    o_exc->traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
    o_exc->cause = QN_OBJ_NULL;
    o_exc->context = QN_OBJ_NULL;
    o_exc->suppress_context = false;
    o_exc->marked = false;
}

// A record on the heap, or the emergency one when the heap cannot supply it
// (or there is no heap at all).
static qn_obj_exception_t *exception_record(const qn_obj_type_t *type) {
    qn_obj_exception_t *o_exc = nullptr;
    // Asked first so that no allocation is attempted when the heap cannot serve one.
    if (gc_alloc_possible()) {
        o_exc = (qn_obj_exception_t *)m_malloc_maybe(sizeof(qn_obj_exception_t));
    }
    if (o_exc == nullptr) {
        // The VM state has a single emergency record. Taking it again resets it, so an exception
        // still held from an earlier shortage turns into the new one.
        o_exc = &QN_STATE_VM(qn_emergency_exception_obj);
    }
    qn_obj_exception_initialize0(o_exc, type);
    return o_exc;
}

qn_obj_t qn_obj_exception_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    if (n_kw != 0) {
        // Raising from inside the constructor does not loop, provided the TypeError is built
        // without keywords, as the helpers below do.
        qn_raise_TypeError(QN_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    qn_obj_exception_t *o_exc = exception_record(type);
    // The record already holds the empty tuple, so when the arguments cannot be stored it is still
    // complete and can be raised, with its type intact. The maybe form of the tuple constructor is
    // used because a raise from here would need another exception while memory is short.
    if (n_args > 0 && gc_alloc_possible()) {
        qn_obj_t args_tuple = qn_obj_new_tuple_maybe(n_args, args);
        if (args_tuple != QN_OBJ_NULL) {
            o_exc->args = (qn_obj_tuple_t *)args_tuple;
        }
    }
    return (qn_obj_t)o_exc;
}

qn_obj_t qn_obj_new_exception(const qn_obj_type_t *exc_type) {
    return qn_obj_exception_make_new(exc_type, 0, 0, nullptr);
}

qn_obj_t qn_obj_new_exception_args(const qn_obj_type_t *exc_type, size_t n_args, const qn_obj_t *args) {
    return qn_obj_exception_make_new(exc_type, n_args, 0, args);
}

qn_obj_t qn_obj_new_exception_arg1(const qn_obj_type_t *exc_type, qn_obj_t arg) {
    return qn_obj_exception_make_new(exc_type, 1, 0, &arg);
}

// A null msg gives an exception with no arguments. Otherwise msg is handed on as a format with
// nothing to fill it, so a percent sign in it is read as the start of a directive, not as plain
// text.
qn_obj_t qn_obj_new_exception_msg(const qn_obj_type_t *exc_type, qn_rom_error_text_t msg) {
    if (msg == nullptr) {
        return qn_obj_new_exception(exc_type);
    }
    return qn_obj_new_exception_msg_varg(exc_type, msg);
}

qn_obj_t qn_obj_new_exception_msg_varg(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    qn_obj_t exc = qn_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return exc;
}

// A printer into a heap buffer that never raises: when the buffer cannot
// grow, the text is cut at what fits.
struct message_buffer_t {
    char *buf;
    size_t len;
    size_t alloc;
    bool truncated;
};

static void message_print_strn(void *data, const char *str, size_t len) {
    message_buffer_t *mb = (message_buffer_t *)data;
    if (mb->truncated) {
        return;
    }
    // The extra 1 is the closing zero. With alloc 20 and len 15, a piece of 10 needs 26, so the
    // buffer grows to 42; the 16 spare bytes save a reallocation for each short piece that
    // follows.
    if (mb->len + len + 1 > mb->alloc) {
        size_t new_alloc = mb->len + len + 1 + 16;
        char *grown = (char *)m_realloc_maybe(mb->buf, new_alloc, true);
        if (grown == nullptr) {
            mb->truncated = true;
            // A failed reallocation leaves the old block in use, and the piece is cut to the room
            // left. In the same case of alloc 20 and len 15, 20 - 1 - 15 lets 4 bytes in, which
            // brings len to 19 and leaves the last byte for the zero.
            len = mb->alloc - 1 - mb->len;
        } else {
            mb->buf = grown;
            mb->alloc = new_alloc;
        }
    }
    memcpy(mb->buf + mb->len, str, len);
    mb->len += len;
}

// Formats the message into a string object built by hand, as the usual string constructors could
// raise. Without a heap, or without room for the string object, the exception keeps its type
// alone. args is consumed here, while va_end stays with the caller.
qn_obj_t qn_obj_new_exception_msg_vlist(const qn_obj_type_t *exc_type, qn_rom_error_text_t fmt, va_list args) {
    if (!gc_alloc_possible()) {
        return qn_obj_new_exception(exc_type);
    }
    qn_obj_str_t *o_str = (qn_obj_str_t *)m_malloc_maybe(sizeof(qn_obj_str_t));
    // The length of the format text is just a first guess at the size. Arguments that expand to
    // more are handled by message_print_strn, which grows the buffer.
    size_t alloc = decompress_length(fmt);
    char *buf = (char *)m_malloc_maybe_without_collect(alloc);
    if (o_str == nullptr) {
        m_free(buf);
        return qn_obj_new_exception(exc_type);
    }
    o_str->base.type = &qn_type_str;
    // The string object was obtained but its buffer was not: the exception then carries one
    // argument of length 0 instead of no argument.
    if (buf == nullptr) {
        o_str->data = (const uint8_t *)"";
        o_str->len = 0;
    } else {
        message_buffer_t mb = {buf, 0, alloc, false};
        qn_print_t print = {&mb, message_print_strn};
        qn_vcprintf(&print, fmt, args);
        mb.buf[mb.len] = '\0';
        // Taken from mb.buf and not from buf, because growing may have moved the block and left
        // buf pointing at the old one.
        o_str->data = (const uint8_t *)mb.buf;
        o_str->len = mb.len;
    }
    // The hash covers the final bytes, so it has to be computed after formatting and any
    // truncation.
    o_str->hash = qn_str_full_hash(o_str->data, o_str->len);
    qn_obj_t arg = (qn_obj_t)o_str;
    return qn_obj_exception_make_new(exc_type, 1, 0, &arg);
}

// Native types are settled by their constructor slot without a walk up the hierarchy. Classes
// written by users have another constructor and are found through their descent from
// BaseException.
bool qn_obj_is_exception_type(qn_obj_t o) {
    if (!qn_obj_is_type(o, &qn_type_type)) {
        return false;
    }
    const qn_obj_type_t *type = (const qn_obj_type_t *)o;
    if (QN_OBJ_TYPE_HAS_SLOT(type, make_new) && QN_OBJ_TYPE_GET_SLOT(type, make_new) == qn_obj_exception_make_new) {
        return true;
    }
    return qn_obj_is_subclass_fast(type, &qn_type_BaseException);
}

bool qn_obj_is_exception_instance(qn_obj_t o) {
    // The order matters: small integers and other values that are not pointers are turned away
    // before the type is read. An exception class itself is not an instance, since its own type is
    // the type of types.
    return qn_obj_is_obj(o) && o != QN_OBJ_NULL && qn_obj_is_exception_type((qn_obj_t)qn_obj_get_type(o));
}

// True for records laid out as qn_obj_exception_t. An instance of a user class derived from an
// exception fails this test though it passes qn_obj_is_exception_instance; its record has to be
// reached through qn_obj_exception_get_native.
bool qn_obj_is_native_exception_instance(qn_obj_t o) {
    if (!qn_obj_is_obj(o) || o == QN_OBJ_NULL) {
        return false;
    }
    const qn_obj_type_t *type = qn_obj_get_type(o);
    return QN_OBJ_TYPE_HAS_SLOT(type, make_new) && QN_OBJ_TYPE_GET_SLOT(type, make_new) == qn_obj_exception_make_new;
}

bool qn_obj_exception_match(qn_obj_t exc, const qn_obj_type_t *exc_type) {
    // exc may be a class or an instance; an instance is replaced by its type, so both are matched
    // by the same subclass test.
    const qn_obj_type_t *type = qn_obj_is_exception_type(exc) ? (const qn_obj_type_t *)exc : qn_obj_get_type(exc);
    return qn_obj_is_subclass_fast(type, exc_type);
}

// Instances of user classes derived from an exception type keep their
// native record as their first native sub-object.
extern qn_obj_t (*qn_obj_instance_native_hook)(qn_obj_t self_in);
qn_obj_t (*qn_obj_instance_native_hook)(qn_obj_t self_in) = qn_obj_instance_native_exception;

// Gives the record that holds args, traceback and chain, whether self_in is that record or a user
// instance wrapping it. The functions here that take an exception go through this before touching
// its fields. The caller must pass an exception instance, as the last cast checks nothing.
qn_obj_exception_t *qn_obj_exception_get_native(qn_obj_t self_in) {
    if (!qn_obj_is_native_exception_instance(self_in) && qn_obj_instance_native_hook != nullptr) {
        qn_obj_t native = qn_obj_instance_native_hook(self_in);
        if (native != QN_OBJ_NULL) {
            return (qn_obj_exception_t *)native;
        }
    }
    return (qn_obj_exception_t *)self_in;
}

// The first argument, or None when there are none. It also serves as the value attribute of
// StopIteration, where it is the result a generator returned.
qn_obj_t qn_obj_exception_get_value(qn_obj_t self_in) {
    qn_obj_exception_t *self = qn_obj_exception_get_native(self_in);
    return self->args->len == 0 ? qn_const_none : self->args->items[0];
}

// The description of OSError's first argument, when it is a known number.
static const char *oserror_description(const qn_obj_exception_t *self) {
    if (self->args->len == 0 || !qn_obj_is_small_int(self->args->items[0])) {
        return nullptr;
    }
    return qn_errno_to_str_maybe(qn_obj_small_int_value(self->args->items[0]));
}

// Unlike the accessors, this casts o_in directly, so it must be handed the native record.
// PRINT_EXC_SUBCLASS leaves out the type name: for a user class the record's type is the native
// base, and its name would be the wrong one.
void qn_obj_exception_print(const qn_print_t *print, qn_obj_t o_in, qn_print_kind_t kind) {
    qn_obj_exception_t *self = (qn_obj_exception_t *)o_in;
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    // The flag is stripped so that the kind can be compared for equality below.
    qn_print_kind_t base_kind = (qn_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    if (base_kind == PRINT_REPR) {
        if (!is_subclass) {
            qn_printf(print, "%q", (qstr)self->base.type->name);
        }
        qn_obj_print_helper(print, (qn_obj_t)self->args, PRINT_REPR);
        return;
    }
    if (base_kind == PRINT_EXC) {
        if (!is_subclass) {
            qn_printf(print, "%q", (qstr)self->base.type->name);
        }
        qn_print_str(print, ": ");
    }
    size_t n_args = self->args->len;
    if (n_args == 0) {
        return;
    }
    // The type is compared exactly, so TimeoutError and the other subtypes fall through to the
    // general forms. With a known number 2 and a second argument "x", the output is "[Errno 2]",
    // the description, then ": x". An unknown number, or three or more arguments, also falls
    // through.
    if (self->base.type == &qn_type_OSError && n_args <= 2) {
        const char *description = oserror_description(self);
        if (description != nullptr) {
            qn_printf(print, "[Errno %d] %s", (int)qn_obj_small_int_value(self->args->items[0]), description);
            if (n_args == 2) {
                qn_print_str(print, ": ");
                qn_obj_print_helper(print, self->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    if (n_args == 1) {
        qn_obj_print_helper(print, self->args->items[0], PRINT_STR);
        return;
    }
    // Several arguments are shown as the whole tuple, while a single one is printed bare by the
    // branch above.
    qn_obj_print_helper(print, (qn_obj_t)self->args, PRINT_REPR);
}

static qn_obj_t exception_or_none(qn_obj_t e) {
    return e == QN_OBJ_NULL ? qn_const_none : e;
}

QN_NORETURN static void raise_attribute_type_error(qstr attr, qstr expected, qn_obj_t value) {
    qn_raise_TypeError_varg(QN_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, expected, (qstr)QN_QSTR_None,
                            (qstr)qn_obj_get_type(value)->name);
}

// On entry a null dest[0] means a load, and the result is left in dest[0]; an attribute not known
// here leaves it null. For a store, dest[0] comes in set and is cleared as the sign that the value
// was accepted; a delete or an unknown name leaves it set.
void qn_obj_exception_attr(qn_obj_t self_in, qstr attr, qn_obj_t *dest) {
    qn_obj_exception_t *self = qn_obj_exception_get_native(self_in);
    if (dest[0] != QN_OBJ_NULL) {
        // Store (dest[1] is the value) or delete (dest[1] null).
        qn_obj_t value = dest[1];
        if (value == QN_OBJ_NULL) {
            return;
        }
        if (attr == QN_QSTR___cause__ || attr == QN_QSTR___context__) {
            if (value != qn_const_none && !qn_obj_is_exception_instance(value)) {
                raise_attribute_type_error(attr, QN_QSTR_BaseException, value);
            }
            qn_obj_t target = value == qn_const_none ? QN_OBJ_NULL : value;
            if (attr == QN_QSTR___cause__) {
                self->cause = target;
                // Setting a cause hides the context, even when the cause is None. That is how
                // "raise X from None" silences the chain: chained_exception skips the context and
                // then finds a null cause.
                self->suppress_context = true;
            } else {
                self->context = target;
            }
            dest[0] = QN_OBJ_NULL;
        } else if (attr == QN_QSTR___suppress_context__) {
            self->suppress_context = qn_obj_is_true(value);
            dest[0] = QN_OBJ_NULL;
        } else if (attr == QN_QSTR___traceback__) {
            if (value == qn_const_none) {
                // None is stored as the shared empty traceback, and the load below turns that back
                // into None, so the placeholder object stays hidden from Python code.
                self->traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
            } else if (qn_obj_is_type(value, &qn_type_traceback)) {
                self->traceback = (qn_obj_traceback_t *)value;
            } else {
                raise_attribute_type_error(attr, QN_QSTR_traceback, value);
            }
            dest[0] = QN_OBJ_NULL;
        }
        return;
    }
    size_t n_args = self->args->len;
    switch (attr) {
        case QN_QSTR_args:
            dest[0] = (qn_obj_t)self->args;
            return;
        case QN_QSTR___cause__:
            dest[0] = exception_or_none(self->cause);
            return;
        case QN_QSTR___context__:
            dest[0] = exception_or_none(self->context);
            return;
        case QN_QSTR___traceback__:
            dest[0] = (self->traceback == nullptr || self->traceback == &qn_const_empty_traceback_obj)
                          ? qn_const_none : (qn_obj_t)self->traceback;
            return;
        case QN_QSTR___suppress_context__:
            dest[0] = qn_obj_new_bool(self->suppress_context);
            return;
        default:
            break;
    }
    if (attr == QN_QSTR_value && qn_obj_is_subclass_fast(self->base.type, &qn_type_StopIteration)) {
        // self is already the native record here, so the lookup in qn_obj_exception_get_value
        // returns it unchanged.
        dest[0] = qn_obj_exception_get_value((qn_obj_t)self);
        return;
    }
    if (!qn_obj_is_subclass_fast(self->base.type, &qn_type_OSError)) {
        return;
    }
    // The positions follow Python's OSError(errno, strerror, filename, winerror, filename2), which
    // is why filename2 is item 4 and item 3 is passed over. With a single argument, strerror is
    // looked up from the number instead of being read from the tuple.
    if (attr == QN_QSTR_errno) {
        dest[0] = n_args > 0 ? self->args->items[0] : qn_const_none;
    } else if (attr == QN_QSTR_strerror) {
        if (n_args >= 2) {
            dest[0] = self->args->items[1];
        } else if (n_args == 1) {
            const char *description = oserror_description(self);
            dest[0] = description == nullptr ? qn_const_none : qn_obj_new_str(description, strlen(description));
        } else {
            dest[0] = qn_const_none;
        }
    } else if (attr == QN_QSTR_filename) {
        dest[0] = n_args >= 3 ? self->args->items[2] : qn_const_none;
    } else if (attr == QN_QSTR_filename2) {
        dest[0] = n_args >= 5 ? self->args->items[4] : qn_const_none;
    }
}

// n counts words, not frames: two frames give 6. values points into the traceback itself, so it is
// not the caller's to free, and it may go stale once another frame is added, because the array can
// move.
void qn_obj_exception_get_traceback(qn_obj_t self_in, size_t *n, size_t **values) {
    qn_obj_exception_t *self = qn_obj_exception_get_native(self_in);
    if (self->traceback == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = self->traceback->len;
    *values = self->traceback->data;
}

void qn_obj_exception_clear_traceback(qn_obj_t self_in) {
    qn_obj_exception_t *self = qn_obj_exception_get_native(self_in);
    self->traceback = (qn_obj_traceback_t *)&qn_const_empty_traceback_obj;
}

// Appends one frame, called as the exception passes outward, so the innermost frame comes first in
// the array. It reports no failure: when there is no room the frame is dropped and those already
// recorded stay.
void qn_obj_exception_add_traceback(qn_obj_t self_in, qstr file, size_t line, qstr block) {
    qn_obj_exception_t *self = qn_obj_exception_get_native(self_in);
    // Also true after the traceback was cleared or set to None, so recording starts afresh instead
    // of writing to the shared constant.
    if (self->traceback == nullptr || self->traceback == &qn_const_empty_traceback_obj) {
        qn_obj_traceback_t *tb = nullptr;
        if (gc_alloc_possible()) {
            tb = (qn_obj_traceback_t *)m_malloc_maybe(sizeof(qn_obj_traceback_t));
        }
        if (tb == nullptr) {
            // The emergency traceback starts empty every time it is taken.
            tb = &QN_STATE_VM(qn_emergency_traceback_obj);
            tb->data = emergency_traceback_data;
            tb->alloc = EMERGENCY_TRACEBACK_WORDS;
            tb->len = 0;
        } else {
            tb->alloc = 0;
            tb->len = 0;
            tb->data = nullptr;
        }
        tb->base.type = &qn_type_traceback;
        self->traceback = tb;
    }
    qn_obj_traceback_t *tb = self->traceback;
    // The word count is 16 bits: stop at the last whole triple that fits.
    if ((size_t)tb->len + 3 > QUARN_TRACEBACK_MAX_WORDS) {
        return;
    }
    // Reached for a heap traceback that has no array yet. If this allocation fails, data stays
    // null and len 0, and the next frame tries again.
    if (tb->data == nullptr) {
        tb->data = (size_t *)m_malloc_maybe(3 * sizeof(size_t));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
    } else if ((size_t)tb->len + 3 > tb->alloc) {
        // The emergency array lies outside the heap and must not reach the reallocator. It is full
        // after eight frames: for the ninth, 24 + 3 exceeds 24 and the frame is dropped.
        if (tb->data == emergency_traceback_data) {
            return;
        }
        size_t *grown = (size_t *)m_realloc_maybe(tb->data, ((size_t)tb->alloc + 3) * sizeof(size_t), true);
        if (grown == nullptr) {
            return;
        }
        // The pointer and the size are changed together, and not before the reallocation has
        // succeeded, so a failure leaves the old array and its size in agreement.
        tb->data = grown;
        tb->alloc += 3;
    }
    size_t *entry = &tb->data[tb->len];
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len += 3;
}

// The exception printed before this one in a chain, and whether it is the
// cause (otherwise the context).
static qn_obj_t chained_exception(qn_obj_t exc, bool *is_cause) {
    const qn_obj_exception_t *self = qn_obj_exception_get_native(exc);
    if (!self->suppress_context && self->context != QN_OBJ_NULL) {
        *is_cause = false;
        return self->context;
    }
    *is_cause = true;
    return self->cause;
}

// The last line of a traceback while it is formed; a line too long for the
// buffer is passed on as it comes.
struct held_line_t {
    const qn_print_t *out;
    size_t len;
    bool passed_on;
    char buf[160];
};

static void hold_line_bytes(void *data, const char *str, size_t len) {
    held_line_t *line = (held_line_t *)data;
    // With 150 bytes held, a piece of 20 would pass 160: the 150 go out first, then the 20, which
    // keeps the order. From then on every piece goes straight through, even one that would fit,
    // and len stays 0.
    if (!line->passed_on && line->len + len <= sizeof(line->buf)) {
        memcpy(line->buf + line->len, str, len);
        line->len += len;
        return;
    }
    if (!line->passed_on) {
        line->out->print_strn(line->out->data, line->buf, line->len);
        line->passed_on = true;
        line->len = 0;
    }
    line->out->print_strn(line->out->data, str, len);
}

static void print_traceback_and_line(const qn_print_t *print, qn_obj_t exc, qn_int_t limit) {
    size_t n, *values;
    qn_obj_exception_get_traceback(exc, &n, &values);
    if (n > 0) {
        size_t triples = n / 3;
        size_t first = 0, count = triples;
        bool innermost_first = false;
        // With 5 frames and a limit of 2, first is 3 and the loop visits entries 4 and 3, the two
        // outermost. A limit of 0, or a positive one not below the number of frames, keeps them
        // all.
        if (limit > 0 && (size_t)limit < triples) {
            // The outermost frames are the last recorded.
            first = triples - (size_t)limit;
            count = (size_t)limit;
        } else if (limit < 0) {
            count = (size_t)-limit < triples ? (size_t)-limit : triples;
            innermost_first = true;
        }
        qn_print_str(print, "Traceback (most recent call last):\n");
        for (size_t k = 0; k < count; ++k) {
            size_t index = innermost_first ? k : first + count - 1 - k;
            size_t *entry = &values[index * 3];
            qn_printf(print, "  File \"%q\", line %d", (qstr)entry[0], (int)entry[1]);
            // A block of 0 means that no name was recorded, so the "in" part is left out.
            if (entry[2] != 0) {
                qn_printf(print, ", in %q\n", (qstr)entry[2]);
            } else {
                qn_print_str(print, "\n");
            }
        }
    }
    // The line is held back while it is formed: a __str__ that fails must
    // not leave half a line, nor end the traceback with its own exception.
    // The buffer is on the stack, since a finaliser's exception is printed
    // while the heap is locked.
    held_line_t line;
    line.out = print;
    line.len = 0;
    line.passed_on = false;
    qn_print_t line_print = {&line, hold_line_bytes};
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up, and returns a second time with another value
    // if the printing raises. The handler is popped in the first branch alone, because a raise has
    // already removed it.
    if (nlr_push(&nlr) == 0) {
        qn_obj_print_helper(&line_print, exc, PRINT_EXC);
        nlr_pop();
        // Writes nothing if the line outgrew the buffer, since len was then reset to 0.
        print->print_strn(print->data, line.buf, line.len);
    } else if (line.passed_on) {
        // The start of the line is already out and cannot be taken back, so the note is added to
        // it. In the other failure case the held bytes are discarded and the line is formed anew
        // from the type name, as in "ValueError: <exception str() failed>".
        qn_print_str(print, "<exception str() failed>");
    } else {
        qn_printf(print, "%q: <exception str() failed>", (qstr)qn_obj_get_type(exc)->name);
    }
    qn_print_str(print, "\n");
}

void qn_obj_print_exception_with_limit(const qn_print_t *print, qn_obj_t exc, qn_int_t limit) {
    if (!qn_obj_is_exception_instance(exc)) {
        qn_obj_print_helper(print, exc, PRINT_EXC);
        qn_print_str(print, "\n");
        return;
    }
    // The chain is printed oldest first.  It is walked without recursion, so
    // a long chain cannot exhaust the machine stack; each exception is
    // marked while in the chain so that a cycle ends it.
    size_t length = 0;
    // length counts the older exceptions, not exc itself. The walk stops at the first one already
    // marked, so for A whose context is B, whose context is A again, length is 1 and both are
    // printed once.
    qn_obj_exception_get_native(exc)->marked = true;
    for (qn_obj_t e = exc;;) {
        bool is_cause;
        qn_obj_t older = chained_exception(e, &is_cause);
        if (older == QN_OBJ_NULL || !qn_obj_is_exception_instance(older)
            || qn_obj_exception_get_native(older)->marked) {
            break;
        }
        qn_obj_exception_get_native(older)->marked = true;
        ++length;
        e = older;
    }
    // The links lead from newer to older, so to print oldest first each round walks again from
    // exc. For C with context B with context A, length is 2 and depth runs 2, 1, 0, giving A, B,
    // C. The repeated walk costs time on long chains but needs no memory, which may be exhausted
    // at this point.
    for (size_t depth = length + 1; depth-- > 0;) {
        qn_obj_t e = exc;
        bool is_cause = false;
        for (size_t k = 0; k < depth; ++k) {
            e = chained_exception(e, &is_cause);
        }
        print_traceback_and_line(print, e, limit);
        // The sentence between two exceptions depends on the link held by the newer one, so the
        // walk stops one step short, at depth - 1, and asks that exception for is_cause. After exc
        // itself, at depth 0, nothing follows.
        if (depth > 0) {
            qn_obj_t newer = exc;
            for (size_t k = 0; k + 1 < depth; ++k) {
                newer = chained_exception(newer, &is_cause);
            }
            chained_exception(newer, &is_cause);
            qn_print_str(print, "\n");
            qn_print_str(print, is_cause ? "The above exception was the direct cause of the following exception:"
                                         : "During handling of the above exception, another exception occurred:");
            qn_print_str(print, "\n\n");
        }
    }
    qn_obj_t e = exc;
    // Visits the same length + 1 exceptions that were marked. A mark left behind would make a
    // later print take that exception for the end of a cycle and cut its chain short.
    for (size_t k = 0; k <= length; ++k) {
        qn_obj_exception_get_native(e)->marked = false;
        bool is_cause;
        e = chained_exception(e, &is_cause);
    }
}

void qn_obj_print_exception(const qn_print_t *print, qn_obj_t exc) {
    qn_obj_print_exception_with_limit(print, exc, 0);
}
