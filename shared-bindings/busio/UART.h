// busio.UART: the board's hardware UART.  It has no Python methods on this
// board; its record is the serial-port record that the USB serial ports use
// too.
#pragma once

#include <cstddef>

#include "py/obj.h"

struct busio_uart_obj_t;
struct device;

extern const qn_obj_type_t busio_uart_type;

// Binds the record to a UART and starts receiving into a queue of
// receiver_buffer_size bytes in port memory; false when that memory cannot
// be had.
bool common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *uart,
                                                 size_t receiver_buffer_size);
size_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
