// USB serial ports over Zephyr's UART interface.  The receive callback runs
// at interrupt level; it only fills the ring, sets rx_paused, makes the
// keyboard interrupt pending and wakes the main thread.
//
// A port without a UART device is the console over the board's console
// service instead: the host's standard streams when it runs one program.
// That service can only wait for a byte, so it is read only when the
// firmware waits for input.
#include "ports/zephyr/common-hal/usb_cdc/Serial.h"

#include <cmath>

#include <zephyr/kernel.h>

#include "ports/zephyr/supervisor/port.h"
#include "py/runtime.h"
#include "shared-bindings/usb_cdc/Serial.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/tick.h"

#include <zephyr/console/console.h>
#include <zephyr/drivers/uart.h>

constexpr int64_t KERNEL_TICKS_PER_SECOND = 10000;

static uint32_t queued(const usb_cdc_serial_obj_t *self) {
    return self->rx_head - self->rx_tail;
}

static void rx_callback(const struct device *dev, void *user_data) {
    usb_cdc_serial_obj_t *self = (usb_cdc_serial_obj_t *)user_data;
    uart_irq_update(dev);
    if (!uart_irq_rx_ready(dev)) {
        return;
    }
    uint8_t c;
    while (uart_fifo_read(dev, &c, 1) == 1) {
        usb_cdc_serial_rx_byte(self, c);
    }
}

// The console service reads the host's standard input.  Its interrupt
// callback stands for a received Ctrl-C: it comes from the terminal's
// interrupt signal, or from the service itself just before it returns the
// Ctrl-C byte it read, which then is not queued a second time.
static usb_cdc_serial_obj_t *standin_console;
static volatile bool standin_interrupted;

// The signal handler may run while a thread holds the kernel's lock, so it
// only marks the interrupt; a timer wakes the main thread for it, which
// ends a sleep early.
static volatile bool standin_wake_due;
struct k_timer standin_wake_timer;

static void standin_interrupt() {
    if (standin_console != nullptr) {
        standin_interrupted = true;
        standin_wake_due = true;
        usb_cdc_serial_rx_byte_quietly(standin_console, 3);
    }
}

static void standin_wake(struct k_timer *timer) {
    if (standin_wake_due) {
        standin_wake_due = false;
        port_wake_main_task();
    }
}

static bool standin_ended;

// End of input reads as Ctrl-D, which soft-reboots or ends a paste; after
// it, a read with a time-out times out at once instead of taking Ctrl-D
// for ever.
static void standin_wait_for_byte(usb_cdc_serial_obj_t *self) {
    if (queued(self) != 0) {
        return;
    }
    if (standin_ended && self->timeout >= 0) {
        return;
    }
    standin_interrupted = false;
    int c = console_getchar();
    if (c == 3 && standin_interrupted) {
        return;
    }
    standin_ended = c < 0;
    usb_cdc_serial_rx_byte(self, c < 0 ? 4 : (uint8_t)c);
}

static void write_bytes(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len) {
    if (self->uart == nullptr) {
        console_write(nullptr, data, len);
        return;
    }
    for (size_t i = 0; i < len; ++i) {
        uart_poll_out(self->uart, data[i]);
    }
}

bool common_hal_usb_cdc_serial_construct(usb_cdc_serial_obj_t *self, const struct device *uart, uint8_t *rx_buffer,
                                         bool is_console) {
    if (rx_buffer == nullptr) {
        rx_buffer = (uint8_t *)port_malloc(USB_CDC_RX_BUFFER_SIZE, true);
        if (rx_buffer == nullptr) {
            return false;
        }
    }
    self->base.type = &usb_cdc_serial_type;
    self->uart = uart;
    self->rx_buffer = rx_buffer;
    self->rx_head = 0;
    self->rx_tail = 0;
    self->rx_paused = false;
    self->is_console = is_console;
    self->timeout = -1;
    self->write_timeout = -1;
    if (uart != nullptr) {
        uart_irq_callback_user_data_set(uart, rx_callback, self);
        uart_irq_rx_enable(uart);
    } else if (is_console) {
        standin_console = self;
        console_init();
        console_set_interrupt_callback(standin_interrupt);
        k_timer_init(&standin_wake_timer, standin_wake, nullptr);
        k_timer_start(&standin_wake_timer, K_MSEC(10), K_MSEC(10));
    }
    return true;
}

void usb_cdc_serial_rx_byte(usb_cdc_serial_obj_t *self, uint8_t c) {
    usb_cdc_serial_rx_byte_quietly(self, c);
    port_wake_main_task();
}

bool usb_cdc_serial_rx_byte_quietly(usb_cdc_serial_obj_t *self, uint8_t c) {
    if (self->is_console && (int)c == qn_interrupt_char) {
        // Input typed ahead of the interrupt goes with it.
        self->rx_tail = self->rx_head;
        qn_sched_keyboard_interrupt();
        return true;
    }
    if (self->rx_paused) {
        return false;
    }
    if (queued(self) >= USB_CDC_RX_BUFFER_SIZE) {
        self->rx_paused = true;
        return false;
    }
    self->rx_buffer[self->rx_head % USB_CDC_RX_BUFFER_SIZE] = c;
    __atomic_store_n(&self->rx_head, self->rx_head + 1, __ATOMIC_RELEASE);
    return false;
}

int usb_cdc_serial_take_byte(usb_cdc_serial_obj_t *self) {
    if (queued(self) == 0) {
        return -1;
    }
    uint8_t c = self->rx_buffer[self->rx_tail % USB_CDC_RX_BUFFER_SIZE];
    __atomic_store_n(&self->rx_tail, self->rx_tail + 1, __ATOMIC_RELEASE);
    self->rx_paused = false;
    return c;
}

size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len, int *errcode) {
    size_t n = 0;
    while (n < len) {
        int64_t start = k_uptime_ticks();
        int c;
        for (;;) {
            if (self->uart == nullptr && self->timeout != 0) {
                standin_wait_for_byte(self);
            }
            c = usb_cdc_serial_take_byte(self);
            if (c >= 0 || self->timeout == 0) {
                break;
            }
            int64_t left = self->timeout - (k_uptime_ticks() - start);
            if (self->timeout > 0 && left <= 0) {
                break;
            }
            background_callback_run_all();
            if (qn_hal_is_interrupted()) {
                break;
            }
            // A received byte or the time-out wakes the main thread.
            if (self->uart != nullptr && queued(self) == 0) {
                if (self->timeout > 0) {
                    port_interrupt_after_ticks((uint32_t)((left * 1024 + KERNEL_TICKS_PER_SECOND - 1) /
                                                          KERNEL_TICKS_PER_SECOND));
                }
                port_idle_until_interrupt();
            }
        }
        if (c < 0) {
            break;
        }
        data[n++] = (uint8_t)c;
    }
    *errcode = 0;
    return n;
}

size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len, int *errcode) {
    write_bytes(self, data, len);
    *errcode = 0;
    return len;
}

uint32_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self) {
    if (self->uart == nullptr) {
        // The console service can only wait for a byte, so asking waits.
        standin_wait_for_byte(self);
    }
    return queued(self);
}

uint32_t common_hal_usb_cdc_serial_get_out_waiting(usb_cdc_serial_obj_t *self) {
    return 0;
}

void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self) {
    self->rx_tail = self->rx_head;
    self->rx_paused = false;
}

uint32_t common_hal_usb_cdc_serial_reset_output_buffer(usb_cdc_serial_obj_t *self) {
    return 0;
}

bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self) {
    return self->uart == nullptr || device_is_ready(self->uart);
}

static qn_float_t ticks_to_seconds(int64_t ticks) {
    return ticks < 0 ? (qn_float_t)-1 : (qn_float_t)ticks / KERNEL_TICKS_PER_SECOND;
}

// Seconds rounded up to whole kernel ticks, computed in 64 bits.
static int64_t seconds_to_ticks(qn_float_t seconds) {
    if (seconds < 0) {
        return -1;
    }
    double us = std::ceil((double)seconds * 1000000.0);
    if (us > 9.0e15) {
        us = 9.0e15;
    }
    return ((int64_t)us + 99) / 100;
}

qn_float_t common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self) {
    return ticks_to_seconds(self->timeout);
}

void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, qn_float_t timeout) {
    self->timeout = seconds_to_ticks(timeout);
}

qn_float_t common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self) {
    return ticks_to_seconds(self->write_timeout);
}

void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, qn_float_t timeout) {
    self->write_timeout = seconds_to_ticks(timeout);
}
