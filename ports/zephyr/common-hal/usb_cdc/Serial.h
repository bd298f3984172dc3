// The USB serial port object over a Zephyr UART device (a CDC-ACM port).
#pragma once

#include <cstdint>

#include "py/obj.h"

struct device;

// Received bytes wait in a ring of USB_CDC_RX_BUFFER_SIZE bytes
// (ports/zephyr/supervisor/usb.h); a byte that finds it full is dropped, and
// so is every later one until a read makes room.
#include "ports/zephyr/supervisor/usb.h"

struct usb_cdc_serial_obj_t {
    qn_obj_base_t base;
    const struct device *uart;
    // Port memory, so that the ports survive interpreter restarts.
    uint8_t *rx_buffer;
    // The receive callback only advances rx_head, readers only rx_tail.
    volatile uint32_t rx_head;
    volatile uint32_t rx_tail;
    volatile bool rx_paused;
    // Only the console port turns the interrupt character into a keyboard
    // interrupt; the data port carries every byte as it comes.
    bool is_console;
    // In 10 kHz kernel ticks; negative waits for ever.
    int64_t timeout;
    int64_t write_timeout;
};

// Makes a port over uart (null: the console service) with the receive
// buffer given, or one of its own when rx_buffer is null; false when that
// cannot be had.
bool common_hal_usb_cdc_serial_construct(usb_cdc_serial_obj_t *self, const struct device *uart, uint8_t *rx_buffer,
                                         bool is_console);
// One received byte, from the driver's receive callback; it wakes the main
// thread.
void usb_cdc_serial_rx_byte(usb_cdc_serial_obj_t *self, uint8_t c);
// The same without the wake, for callers that must not take the kernel's
// lock; true when the byte made a keyboard interrupt pending.
bool usb_cdc_serial_rx_byte_quietly(usb_cdc_serial_obj_t *self, uint8_t c);
// Takes the next queued byte; -1 when none.
int usb_cdc_serial_take_byte(usb_cdc_serial_obj_t *self);
