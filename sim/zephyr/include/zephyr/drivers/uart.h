// UART ports: the hardware UART and each USB CDC-ACM port, with the
// interrupt-driven interface (a callback run at interrupt level that reads
// and fills the FIFOs) and polled bytes.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

typedef void (*uart_irq_callback_user_data_t)(const struct device *dev, void *user_data);

int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data);
int uart_irq_callback_set(const struct device *dev, uart_irq_callback_user_data_t cb);
// 1 while the interrupt state must be served; call before the checks below.
int uart_irq_update(const struct device *dev);
int uart_irq_rx_ready(const struct device *dev);
// 1 while the transmit interrupt is enabled and the FIFO takes bytes.
int uart_irq_tx_ready(const struct device *dev);
// Bytes read (up to size); 0 when the FIFO is empty.
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size);
// Bytes taken (up to size).
int uart_fifo_fill(const struct device *dev, const uint8_t *tx_data, int size);
void uart_irq_rx_enable(const struct device *dev);
void uart_irq_rx_disable(const struct device *dev);
// While enabled, the callback runs whenever the FIFO takes bytes.
void uart_irq_tx_enable(const struct device *dev);
void uart_irq_tx_disable(const struct device *dev);
// Blocks until the byte is sent.
void uart_poll_out(const struct device *dev, unsigned char out_char);
// 0 with a byte, -1 when none is waiting.
int uart_poll_in(const struct device *dev, unsigned char *p_char);

// Line control: the host's DTR and RTS, and the baud rate it set.
enum uart_line_ctrl {
    UART_LINE_CTRL_BAUD_RATE = 1 << 0,
    UART_LINE_CTRL_RTS = 1 << 1,
    UART_LINE_CTRL_DTR = 1 << 2,
    UART_LINE_CTRL_DCD = 1 << 3,
    UART_LINE_CTRL_DSR = 1 << 4,
};
int uart_line_ctrl_set(const struct device *dev, uint32_t ctrl, uint32_t val);
int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val);
