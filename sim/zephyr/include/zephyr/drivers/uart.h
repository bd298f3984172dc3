// UART ports: the hardware UART and each USB CDC-ACM port.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

typedef void (*uart_irq_callback_user_data_t)(const struct device *dev, void *user_data);

int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data);
// 1 while the interrupt state must be served; call before the checks below.
int uart_irq_update(const struct device *dev);
int uart_irq_rx_ready(const struct device *dev);
int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size);
void uart_irq_rx_enable(const struct device *dev);
void uart_irq_rx_disable(const struct device *dev);
// Blocks until the byte is sent.
void uart_poll_out(const struct device *dev, unsigned char out_char);
// 0 with a byte, -1 when none is waiting.
int uart_poll_in(const struct device *dev, unsigned char *p_char);
