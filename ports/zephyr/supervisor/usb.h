// The USB device: a composite of the console serial port, the optional data
// serial port and the drive's mass storage, built once at start-up.
#pragma once

#include <cstdint>

struct device;

// Which serial ports the device offers.  usb_cdc.enable changes them for the
// next start; this board's defaults are the console alone.
struct usb_cdc_ports_t {
    bool console_enabled;
    bool data_enabled;
};
extern usb_cdc_ports_t usb_cdc_ports;

// What usb_init made of each serial port: the CDC-ACM UART device and the
// 128-byte receive buffer from the port allocator, both null when the port
// is disabled or its buffer could not be had.  The console/usb_cdc layer
// builds its serial objects over these.
#define USB_CDC_RX_BUFFER_SIZE 128
struct usb_cdc_port_t {
    const struct device *uart;
    uint8_t *rx_buffer;
};
extern usb_cdc_port_t usb_cdc_console_port;
extern usb_cdc_port_t usb_cdc_data_port;

// Registers the drive's disk "KORVANE" with the disk-access service for the
// mass-storage class: 0 or a negative error number.  The internal drive
// provides the disk (ports/zephyr/supervisor/usb_disk.cpp holds the hook).
int usb_msc_disk_register(void);

// Builds and starts the device.  A failure is logged and leaves USB
// partly set up and off; the firmware goes on without it.
void usb_init(void);
// Always false on this board.
bool usb_connected(void);
void usb_disconnect(void);
void usb_setup_with_vm(void);
// Console on, data off.
void usb_set_defaults(void);
