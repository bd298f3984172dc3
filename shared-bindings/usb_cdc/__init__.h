// usb_cdc: the USB serial ports, console and data.
#pragma once

#include "shared-bindings/usb_cdc/Serial.h"

// The flags the next USB start uses.
extern bool usb_cdc_console_is_enabled;
extern bool usb_cdc_data_is_enabled;
void usb_cdc_set_defaults(void);
bool common_hal_usb_cdc_enable(bool console, bool data);
bool common_hal_usb_cdc_disable(void);

// The ports made at USB start, or null when disabled.
usb_cdc_serial_obj_t *usb_cdc_console(void);
usb_cdc_serial_obj_t *usb_cdc_data(void);
