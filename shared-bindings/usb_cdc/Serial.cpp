// usb_cdc.Serial: read, readinto, readline, readlines, write, in_waiting, out_waiting,
// connected, reset_input_buffer, reset_output_buffer, timeout and
// write_timeout.
#include "shared-bindings/usb_cdc/Serial.h"

#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Presents a USB serial port to scripts as a file-like object. Methods unpack their Python
// arguments, pass a raw buffer to the common_hal_usb_cdc_serial functions and wrap the count or
// value that comes back. The reading methods all end in the same hal read, readlines by way of
// readline, so the port's one read timeout governs them all. Nothing is buffered or remembered at
// this level: port state stays behind the hal, and self_of merely casts the object handle to the
// type the hal expects.
static usb_cdc_serial_obj_t *self_of(qn_obj_t o) {
    return (usb_cdc_serial_obj_t *)o;
}

// The size is required and may be 0 but not negative, so there is no read-until-the-end form.
static qn_obj_t serial_read(qn_obj_t self_in, qn_obj_t size_in) {
    qn_int_t size = qn_arg_validate_int_min(qn_obj_get_int(size_in), 0, QN_QSTR_size);
    vstr_t vstr;
    // Room for the whole request is taken before reading, so a large size costs that much memory
    // even if little arrives.
    vstr_init_len(&vstr, (size_t)size);
    int errcode;
    // The length is cut to what was received, so that unfilled bytes are left out of the result:
    // read(64) with 10 bytes received gives a bytes object of length 10.
    vstr.len = common_hal_usb_cdc_serial_read(self_of(self_in), (uint8_t *)vstr.buf, (size_t)size, &errcode);
    return qn_obj_new_bytes((const uint8_t *)vstr.buf, vstr.len);
}
static QN_DEFINE_CONST_FUN_OBJ_2(serial_read_obj, serial_read);

static qn_obj_t serial_readinto(qn_obj_t self_in, qn_obj_t buf_in) {
    qn_buffer_info_t info;
    // Asks for write access, so a read-only object such as bytes raises before any input is
    // consumed.
    qn_get_buffer_raise(buf_in, &info, QN_BUFFER_WRITE);
    int errcode;
    // The buffer's own length is the limit. The script needs the returned count to know how much
    // of the buffer is new.
    return qn_obj_new_int_from_uint(
        common_hal_usb_cdc_serial_read(self_of(self_in), (uint8_t *)info.buf, info.len, &errcode));
}
static QN_DEFINE_CONST_FUN_OBJ_2(serial_readinto_obj, serial_readinto);

// Bytes up to and including a line feed, or fewer when the read times out
// or size (when not negative) is reached.
static qn_obj_t serial_readline(size_t n_args, const qn_obj_t *args) {
    // A missing size and None both become -1, meaning no limit. A size of 0 skips the loop and
    // gives empty bytes without touching the port.
    qn_int_t size = n_args > 1 && args[1] != qn_const_none ? qn_obj_get_int(args[1]) : -1;
    vstr_t vstr;
    // 16 is only the starting capacity; the buffer grows as bytes are added.
    vstr_init(&vstr, 16);
    int errcode;
    while (size < 0 || (qn_int_t)vstr.len < size) {
        uint8_t c;
        // Reads a single byte at a time because nothing can be pushed back: with "ab\ncd" waiting,
        // the call returns "ab\n" and leaves "cd" for the next read. A count other than 1 ends the
        // line with whatever has been gathered.
        if (common_hal_usb_cdc_serial_read(self_of(args[0]), &c, 1, &errcode) != 1) {
            break;
        }
        // Stored before the test below, so the line feed is part of the result.
        vstr_add_byte(&vstr, c);
        if (c == '\n') {
            break;
        }
    }
    return qn_obj_new_bytes((const uint8_t *)vstr.buf, vstr.len);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(serial_readline_obj, 1, 2, serial_readline);

// Lines until a read comes back empty.
static qn_obj_t serial_readlines(qn_obj_t self_in) {
    qn_obj_t lines = qn_obj_new_list(0, nullptr);
    for (;;) {
        // The address of self_in serves as a one-element argument array, so readline runs without
        // a size limit.
        qn_obj_t line = serial_readline(1, &self_in);
        // A blank line still holds its line feed and has length 1, so only a read that brought
        // nothing ends the loop. A last line cut short by the timeout is kept in the list.
        if (qn_obj_len(line) == QN_OBJ_NEW_SMALL_INT(0)) {
            return lines;
        }
        qn_obj_list_append(lines, line);
    }
}
static QN_DEFINE_CONST_FUN_OBJ_1(serial_readlines_obj, serial_readlines);

static qn_obj_t serial_write(qn_obj_t self_in, qn_obj_t data) {
    qn_buffer_info_t info;
    // Any object that exposes its bytes for reading will do, such as bytes or bytearray.
    qn_get_buffer_raise(data, &info, QN_BUFFER_READ);
    int errcode;
    size_t n = common_hal_usb_cdc_serial_write(self_of(self_in), (const uint8_t *)info.buf, info.len, &errcode);
    // Returns the hal's count and does not retry, so a script that must send everything should
    // compare it with the length of its data.
    return qn_obj_new_int_from_uint(n);
}
static QN_DEFINE_CONST_FUN_OBJ_2(serial_write_obj, serial_write);

static qn_obj_t serial_reset_input_buffer(qn_obj_t self_in) {
    common_hal_usb_cdc_serial_reset_input_buffer(self_of(self_in));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(serial_reset_input_buffer_obj, serial_reset_input_buffer);

static qn_obj_t serial_reset_output_buffer(qn_obj_t self_in) {
    // The hal function returns a number, which is dropped here; the script gets None.
    common_hal_usb_cdc_serial_reset_output_buffer(self_of(self_in));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(serial_reset_output_buffer_obj, serial_reset_output_buffer);

static qn_obj_t serial_get_in_waiting(qn_obj_t self_in) {
    return qn_obj_new_int_from_uint(common_hal_usb_cdc_serial_get_in_waiting(self_of(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(serial_get_in_waiting_obj, serial_get_in_waiting);
// With neither setter nor deleter, the count can be read but not assigned.
static QN_DEFINE_CONST_PROPERTY(serial_in_waiting_obj, &serial_get_in_waiting_obj, qn_const_none, qn_const_none);

static qn_obj_t serial_get_out_waiting(qn_obj_t self_in) {
    return qn_obj_new_int_from_uint(common_hal_usb_cdc_serial_get_out_waiting(self_of(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(serial_get_out_waiting_obj, serial_get_out_waiting);
static QN_DEFINE_CONST_PROPERTY(serial_out_waiting_obj, &serial_get_out_waiting_obj, qn_const_none, qn_const_none);

static qn_obj_t serial_get_connected(qn_obj_t self_in) {
    return qn_obj_new_bool(common_hal_usb_cdc_serial_get_connected(self_of(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(serial_get_connected_obj, serial_get_connected);
static QN_DEFINE_CONST_PROPERTY(serial_connected_obj, &serial_get_connected_obj, qn_const_none, qn_const_none);

static qn_obj_t timeout_obj(qn_float_t seconds) {
    // The hal marks waiting for ever with a negative number, which scripts see as None. Zero is
    // not negative and stays 0.0.
    return seconds < 0 ? qn_const_none : qn_obj_new_float(seconds);
}

static qn_float_t timeout_arg(qn_obj_t value) {
    // The reverse of timeout_obj: None becomes -1. A negative number is passed on unchanged and so
    // also means waiting for ever; 2 becomes 2.0 seconds.
    return value == qn_const_none ? (qn_float_t)-1 : qn_obj_get_float(value);
}

static qn_obj_t serial_get_timeout(qn_obj_t self_in) {
    return timeout_obj(common_hal_usb_cdc_serial_get_timeout(self_of(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(serial_get_timeout_obj, serial_get_timeout);
static qn_obj_t serial_set_timeout(qn_obj_t self_in, qn_obj_t value) {
    // Affects read, readinto, readline and readlines alike, since they share the hal read.
    common_hal_usb_cdc_serial_set_timeout(self_of(self_in), timeout_arg(value));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(serial_set_timeout_obj, serial_set_timeout);
static QN_DEFINE_CONST_PROPERTY(serial_timeout_obj, &serial_get_timeout_obj, &serial_set_timeout_obj, qn_const_none);

static qn_obj_t serial_get_write_timeout(qn_obj_t self_in) {
    return timeout_obj(common_hal_usb_cdc_serial_get_write_timeout(self_of(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(serial_get_write_timeout_obj, serial_get_write_timeout);
static qn_obj_t serial_set_write_timeout(qn_obj_t self_in, qn_obj_t value) {
    // Uses the same None convention as the read timeout, but is set separately from it.
    common_hal_usb_cdc_serial_set_write_timeout(self_of(self_in), timeout_arg(value));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_2(serial_set_write_timeout_obj, serial_set_write_timeout);
static QN_DEFINE_CONST_PROPERTY(serial_write_timeout_obj, &serial_get_write_timeout_obj, &serial_set_write_timeout_obj,
                                qn_const_none);

// Methods and properties share this table; the last five entries are properties and rely on the
// special-accessors flag of the type below.
static const qn_map_elem_t serial_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_read), &serial_read_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readinto), &serial_readinto_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readline), &serial_readline_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readlines), &serial_readlines_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_write), &serial_write_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_reset_input_buffer), &serial_reset_input_buffer_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_reset_output_buffer), &serial_reset_output_buffer_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_in_waiting), &serial_in_waiting_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_out_waiting), &serial_out_waiting_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_connected), &serial_connected_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_timeout), &serial_timeout_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_write_timeout), &serial_write_timeout_obj),
};
static QN_DEFINE_CONST_DICT(serial_locals_dict, serial_locals_table);

// No constructor slot is given, so scripts cannot create a port and must be handed an existing
// object. The flag makes attribute access run the property getters and setters.
QN_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, QN_QSTR_Serial, QN_TYPE_FLAG_SPECIAL_ACCESSORS,
    locals_dict, &serial_locals_dict);
