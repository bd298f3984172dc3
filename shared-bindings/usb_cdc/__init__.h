// usb_cdc: the USB serial ports, console and data.
#pragma once

#include "shared-bindings/usb_cdc/Serial.h"

// Makes the serial port objects once: over the USB device's CDC-ACM ports
// when over_usb, else the console over the board's console service (a
// program run from the host, the unit tests).
void usb_cdc_start(bool over_usb);
bool common_hal_usb_cdc_enable(bool console, bool data);
bool common_hal_usb_cdc_disable(void);

// The ports made at USB start, or null when disabled.
usb_cdc_serial_obj_t *usb_cdc_console(void);
usb_cdc_serial_obj_t *usb_cdc_data(void);
