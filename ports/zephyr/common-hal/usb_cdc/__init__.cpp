// The USB serial ports and the flags the next USB start uses.
#include "shared-bindings/usb_cdc/__init__.h"

#include "ports/zephyr/common-hal/usb_cdc/Serial.h"
#include "supervisor/shared/port_services.h"

bool usb_cdc_console_is_enabled = true;
bool usb_cdc_data_is_enabled = false;

// Made once, at USB start (usb_init), in static memory: they outlive every
// interpreter.
usb_cdc_serial_obj_t usb_cdc_console_obj;
usb_cdc_serial_obj_t usb_cdc_data_obj;

usb_cdc_serial_obj_t *usb_cdc_console(void) {
    return usb_cdc_console_obj.base.type != nullptr ? &usb_cdc_console_obj : nullptr;
}

usb_cdc_serial_obj_t *usb_cdc_data(void) {
    return usb_cdc_data_obj.base.type != nullptr ? &usb_cdc_data_obj : nullptr;
}

void usb_cdc_set_defaults(void) {
    usb_cdc_console_is_enabled = true;
    usb_cdc_data_is_enabled = false;
}

bool common_hal_usb_cdc_enable(bool console, bool data) {
    usb_cdc_console_is_enabled = console;
    usb_cdc_data_is_enabled = data;
    return true;
}

bool common_hal_usb_cdc_disable(void) {
    return common_hal_usb_cdc_enable(false, false);
}

// The USB device: its serial ports are made once, at the first start.
void usb_init(void) {
    if (usb_cdc_console_is_enabled && usb_cdc_console() == nullptr) {
        common_hal_usb_cdc_serial_construct(&usb_cdc_console_obj, nullptr, true);
    }
}

void usb_set_defaults(void) {
    usb_cdc_set_defaults();
}

bool usb_connected(void) {
    return false;
}
