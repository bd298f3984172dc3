// The time module: monotonic, monotonic_ns, sleep, time, localtime, mktime
// and struct_time.  The board has no real-time clock: calendar conversion
// works on explicit timestamps only.
#include "shared-bindings/time/__init__.h"

#include <cstring>

#include "py/binary.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"
#include "supervisor/shared/tick.h"

// Gives scripts an uptime clock, a delay and conversion between timestamps and calendar fields.
// Clock readings come from the supervisor's tick counters, and the calendar arithmetic is left to
// the timeutils functions; this code checks ranges and converts objects. localtime, mktime and the
// module's __getattr__ share one struct_time type, which struct_time_type builds on first use and
// keeps in static storage. Code needing that type must go through struct_time_type and not read
// the storage directly, as it is blank until then. Requests for the current date raise
// RuntimeError.
#define STRUCT_TIME_FIELDS (9)

static const qstr struct_time_fields[STRUCT_TIME_FIELDS] = {
    QN_QSTR_tm_year, QN_QSTR_tm_mon, QN_QSTR_tm_mday, QN_QSTR_tm_hour, QN_QSTR_tm_min,
    QN_QSTR_tm_sec, QN_QSTR_tm_wday, QN_QSTR_tm_yday, QN_QSTR_tm_isdst,
};

// The struct_time type lives outside the heap, so that it outlives every
// interpreter run: a copy of a named tuple type (whose slots and field names
// are all constant) with a constructor that takes one sequence.
union struct_time_storage_t {
    qn_obj_namedtuple_type_t type;
    // Sizes the union for the type plus its nine field names, which are stored directly after the
    // struct and are not counted by its sizeof.
    uint8_t bytes[sizeof(qn_obj_namedtuple_type_t) + STRUCT_TIME_FIELDS * sizeof(qstr)];
};
struct_time_storage_t struct_time_storage;
// Set once the storage is filled and not cleared again, so later interpreter runs reuse the same
// type.
static bool struct_time_ready = false;

static qn_obj_t struct_time_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args);

static const qn_obj_namedtuple_type_t *struct_time_type() {
    if (!struct_time_ready) {
        // This first object is only a template on the interpreter's heap; nothing refers to it
        // after the copy.
        qn_obj_namedtuple_type_t *made = qn_obj_new_namedtuple_type(QN_QSTR_struct_time, STRUCT_TIME_FIELDS,
                                                                     struct_time_fields);
        memcpy(struct_time_storage.bytes, made, sizeof(struct_time_storage.bytes));
        qn_obj_type_t *type = (qn_obj_type_t *)&struct_time_storage.type;
        // Slot indices count from 1, with 0 for an absent slot, hence the - 1. The patch goes into
        // the copy, replacing the constructor that takes nine separate arguments.
        type->slots[type->slot_index_make_new - 1].make_new = struct_time_make_new;
        struct_time_ready = true;
    }
    return &struct_time_storage.type;
}

static qn_obj_t struct_time_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    // Exactly one positional argument and no keywords: struct_time((2024, 1, 2, 3, 4, 5, 1, 2,
    // -1)) is the accepted form.
    qn_arg_check_num(n_args, n_kw, 1, 1, false);
    size_t len;
    qn_obj_t *items;
    qn_obj_get_array(args[0], &len, &items);
    // Must precede the construction below, which takes len items to fill nine fields.
    qn_arg_validate_length(len, STRUCT_TIME_FIELDS, QN_QSTR_value);
    return qn_obj_new_namedtuple(struct_time_type(), len, items);
}

static qn_obj_t new_struct_time(const timeutils_struct_time_t *tm) {
    // The order must match struct_time_fields. The last item, tm_isdst, is -1, the usual mark for
    // daylight saving being unknown.
    qn_obj_t items[STRUCT_TIME_FIELDS] = {
        qn_obj_new_small_int(tm->tm_year), qn_obj_new_small_int(tm->tm_mon), qn_obj_new_small_int(tm->tm_mday),
        qn_obj_new_small_int(tm->tm_hour), qn_obj_new_small_int(tm->tm_min), qn_obj_new_small_int(tm->tm_sec),
        qn_obj_new_small_int(tm->tm_wday), qn_obj_new_small_int(tm->tm_yday), qn_obj_new_small_int(-1),
    };
    return qn_obj_new_namedtuple(struct_time_type(), STRUCT_TIME_FIELDS, items);
}

// Moments from 2000 to the end of 9999, beyond which the year field would
// not hold.
#define LOCALTIME_MIN (946684800LL)
#define LOCALTIME_MAX (253402300799LL)

// The seconds of a timestamp (an int of any size, or a float truncated),
// compared as objects first so that no size of value wraps.
static int64_t timestamp_arg(qn_obj_t value) {
    // Comparing objects lets an int too big for 64 bits be refused before it is narrowed. Both
    // limits are themselves accepted: 946684800 passes and 946684799 raises.
    if (qn_obj_is_true(qn_binary_op(QN_BINARY_OP_LESS, value, qn_obj_new_int_from_ll(LOCALTIME_MIN)))
        || qn_obj_is_true(qn_binary_op(QN_BINARY_OP_MORE, value, qn_obj_new_int_from_ll(LOCALTIME_MAX)))) {
        qn_raise_OverflowError_varg(QN_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    if (qn_obj_is_float(value)) {
        return (int64_t)qn_obj_get_float(value);
    }
    uint8_t buf[8];
    uint8_t *p = buf;
    // Stores the int as eight little-endian bytes and reads them back as signed, which gives 64
    // bits even where the native int is narrower. The range check above guarantees that the value
    // fits.
    qn_binary_set_val('<', 'q', value, buf, &p);
    return qn_binary_get_int(8, true, false, buf);
}

QN_NORETURN static void raise_no_rtc() {
    qn_raise_RuntimeError(QN_ERROR_TEXT("RTC is not supported on this board"));
}

static qn_obj_t time_monotonic() {
    // A float has a fixed number of significant digits, so its steps grow coarser with uptime;
    // monotonic_ns stays in integers.
    return qn_obj_new_float((qn_float_t)supervisor_ticks_ms64() / 1000.0f);
}
static QN_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

static qn_obj_t time_monotonic_ns() {
    uint8_t subticks = 0;
    uint64_t ticks = supervisor_raw_ticks(&subticks);
    // A tick is 976562.5 ns and a subtick about 30518 ns.
    return qn_obj_new_int_from_ull(ticks * 1953125 / 2 + (uint64_t)subticks * 30518);
}
static QN_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

static qn_obj_t time_sleep(qn_obj_t seconds_in) {
    // Adding 0.5 makes the later truncation round to the nearest millisecond: 0.0014 s becomes 1.9
    // and waits 1 ms, 0.0016 s becomes 2.1 and waits 2 ms.
    qn_float_t ms = qn_obj_get_float(seconds_in) * 1000.0f + 0.5f;
    // Written as a negated test so that NaN, which fails every comparison, is caught along with
    // negative times. The fixed -1 is there only to make the validator raise its usual error.
    if (!(ms >= 0.0f)) {
        qn_arg_validate_int_min(-1, 0, QN_QSTR_seconds);
    }
    if (ms >= 4294967295.0f) {
        ms = 4294967295.0f;
    }
    qn_hal_delay_ms((uint32_t)ms);
    // Runs work that became due during the delay and lets a pending exception, such as a keyboard
    // interrupt, surface here.
    qn_handle_pending(true);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

static qn_obj_t time_time() {
    raise_no_rtc();
}
static QN_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

static qn_obj_t time_localtime(size_t n_args, const qn_obj_t *args) {
    // No argument and None both ask for the current time, which needs the missing clock.
    if (n_args == 0 || args[0] == qn_const_none) {
        raise_no_rtc();
    }
    int64_t seconds = timestamp_arg(args[0]);
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(seconds, &tm);
    return new_struct_time(&tm);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

static qn_obj_t time_mktime(qn_obj_t t) {
    // Only a plain tuple or this module's struct_time gets through; a list is refused, though
    // struct_time itself can be built from one.
    if (!qn_obj_is_type(t, &qn_type_tuple) && qn_obj_get_type(t) != (const qn_obj_type_t *)struct_time_type()) {
        qn_arg_validate_type(t, &qn_type_tuple, QN_QSTR_value);
    }
    size_t len;
    qn_obj_t *items;
    qn_obj_get_array(t, &len, &items);
    // The length has to be settled before items is indexed. The weekday, year day and
    // daylight-saving items must be present but are not used.
    if (len != STRUCT_TIME_FIELDS) {
        qn_raise_TypeError_varg(QN_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                STRUCT_TIME_FIELDS, (int)len);
    }
    qn_int_t year = qn_obj_get_int(items[0]);
    // Matches the lower limit of localtime. The other fields are passed on unchecked, and
    // timeutils_mktime_1970 carries their excess over.
    if (year < 2000) {
        qn_raise_OverflowError_varg(QN_ERROR_TEXT("%q out of range"), (qstr)QN_QSTR_tm_year);
    }
    int64_t seconds = timeutils_mktime_1970(year, qn_obj_get_int(items[1]), qn_obj_get_int(items[2]),
                                            qn_obj_get_int(items[3]), qn_obj_get_int(items[4]),
                                            qn_obj_get_int(items[5]));
    return qn_obj_new_int_from_ll(seconds);
}
static QN_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

// struct_time is made on first use, so the module's constant table reaches
// it through __getattr__.
static qn_obj_t time_getattr(qn_obj_t attr) {
    // The module calls this for names its table lacks, so anything but struct_time must end in
    // AttributeError, as for an ordinary missing attribute.
    if (qn_obj_qstr_value(attr) != QN_QSTR_struct_time) {
        qn_raise_msg_varg(&qn_type_AttributeError, QN_ERROR_TEXT("'%q' object has no attribute '%q'"),
                          (qstr)QN_QSTR_module, qn_obj_qstr_value(attr));
    }
    return (qn_obj_t)struct_time_type();
}
static QN_DEFINE_CONST_FUN_OBJ_1(time_getattr_obj, time_getattr);

static const qn_map_elem_t time_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_time)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___getattr__), &time_getattr_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_localtime), &time_localtime_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_mktime), &time_mktime_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_monotonic), &time_monotonic_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_monotonic_ns), &time_monotonic_ns_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_sleep), &time_sleep_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_time), &time_time_obj),
};
static QN_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

QN_DEFINE_CONST_MODULE(qn_module_time, time_module_globals);
QN_REGISTER_MODULE(QN_QSTR_time, qn_module_time);
