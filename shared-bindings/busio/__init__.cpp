// The busio module: I2C, SPI and UART.
#include "shared-bindings/busio/__init__.h"

#include "py/binary.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"
#include "shared-module/busio/slice.h"

// Turns a Python buffer and an element range into the byte pointer and byte length that bus
// transfers use, and publishes the three bus classes as the busio module. The range is worked out
// in whole elements of the buffer's typecode, then returned in bytes. The pointer aliases the
// caller's buffer, with no copy made.
busio_buffer_slice_t busio_get_buffer_slice(qn_obj_t buffer, qn_uint_t flags, qn_int_t start, qn_int_t end) {
    qn_buffer_info_t info;
    qn_get_buffer_raise(buffer, &info, flags);
    size_t size = qn_binary_get_size('@', (char)info.typecode, nullptr);
    // A zero size would make the division below undefined, so such a buffer is counted in single
    // bytes.
    if (size == 0) {
        size = 1;
    }
    // A 10-byte buffer of 2-byte elements is passed as 5 elements.
    busio_slice_t slice = busio_buffer_slice(info.len / size, size, start, end);
    return {(uint8_t *)info.buf + slice.offset, slice.length};
}

// The board's UART has no Python methods here, and none can be made from
// pins.
static qn_obj_t busio_uart_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw, const qn_obj_t *args) {
    (void)type;
    (void)n_args;
    (void)n_kw;
    (void)args;
    nlr_raise(qn_obj_new_exception(&qn_type_NotImplementedError));
}

QN_DEFINE_CONST_OBJ_TYPE(busio_uart_type, QN_QSTR_UART, QN_TYPE_FLAG_NONE,
    make_new, busio_uart_make_new);

static const qn_map_elem_t busio_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_busio)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_I2C), &busio_i2c_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_SPI), &busio_spi_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_UART), &busio_uart_type),
};
static QN_DEFINE_CONST_DICT(busio_globals, busio_globals_table);
QN_DEFINE_CONST_MODULE(busio_module, busio_globals);
QN_REGISTER_MODULE(QN_QSTR_busio, busio_module);
