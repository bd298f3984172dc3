// The serial-port record over a Zephyr UART: the board's hardware UART
// (board.UART()), and the same record serves a USB CDC-ACM port.
#pragma once

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#include "shared-bindings/busio/UART.h"

struct busio_uart_obj_t {
    qn_obj_base_t base;
    const struct device *uart_device;
    // Received bytes, one per message, over a buffer in port memory.
    struct k_msgq rx_queue;
    char *rx_buffer;
    // The queue overflowed: bytes are dropped until a read makes room.
    volatile bool rx_paused;
    // In kernel ticks; K_TICKS_FOREVER waits without limit.
    k_ticks_t timeout;
    k_ticks_t write_timeout;
};
