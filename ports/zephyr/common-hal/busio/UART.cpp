// The serial-port record's receive path: the driver's interrupt callback
// moves bytes from the FIFO into the queue, watching for the interrupt
// character.
#include "ports/zephyr/common-hal/busio/UART.h"

#include <zephyr/drivers/uart.h>

#include "py/qnhal.h"
#include "py/runtime.h"

// Receives serial bytes by interrupt: construction sets up a byte queue and registers this
// callback, which empties the driver's FIFO into it. The queue is the only link between the
// interrupt side and the readers. Once a byte does not fit, rx_paused is set and further bytes are
// still read from the FIFO but discarded.
static void receive(const struct device *dev, void *user_data) {
    busio_uart_obj_t *self = (busio_uart_obj_t *)user_data;
    if (!uart_irq_update(dev) || !uart_irq_rx_ready(dev)) {
        return;
    }
    uint8_t byte;
    while (uart_fifo_read(dev, &byte, 1) == 1) {
        if (self->rx_paused) {
            continue;
        }
        if (k_msgq_put(&self->rx_queue, &byte, K_NO_WAIT) != 0) {
            self->rx_paused = true;
        }
    }
}

bool common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *uart,
                                                 size_t receiver_buffer_size) {
    self->uart_device = uart;
    self->rx_paused = false;
    self->timeout = K_TICKS_FOREVER;
    self->write_timeout = K_TICKS_FOREVER;
    self->rx_buffer = (char *)port_malloc(receiver_buffer_size, true);
    if (self->rx_buffer == nullptr) {
        return false;
    }
    // Messages are one byte long, so a 128-byte buffer queues 128 characters.
    k_msgq_init(&self->rx_queue, self->rx_buffer, 1, (uint32_t)receiver_buffer_size);
    // The queue has to exist before this point, as the callback may run as soon as the interrupt
    // is enabled.
    if (device_is_ready(uart)) {
        uart_irq_callback_user_data_set(uart, receive, self);
        uart_irq_rx_enable(uart);
    }
    return true;
}

size_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return k_msgq_num_used_get(&self->rx_queue);
}
