// The USB serial ports and the flags the next USB start uses.
#include "shared-bindings/usb_cdc/__init__.h"

#include "ports/zephyr/common-hal/usb_cdc/Serial.h"
#include "ports/zephyr/supervisor/usb.h"

// Made once, at USB start, in static memory: they outlive every
// interpreter.
usb_cdc_serial_obj_t usb_cdc_console_obj;
usb_cdc_serial_obj_t usb_cdc_data_obj;

usb_cdc_serial_obj_t *usb_cdc_console(void) {
    return usb_cdc_console_obj.base.type != nullptr ? &usb_cdc_console_obj : nullptr;
}

usb_cdc_serial_obj_t *usb_cdc_data(void) {
    return usb_cdc_data_obj.base.type != nullptr ? &usb_cdc_data_obj : nullptr;
}

// The flags take effect at the next USB start, that is after a reset.
bool common_hal_usb_cdc_enable(bool console, bool data) {
    usb_cdc_ports.console_enabled = console;
    usb_cdc_ports.data_enabled = data;
    return true;
}

bool common_hal_usb_cdc_disable(void) {
    return common_hal_usb_cdc_enable(false, false);
}

void usb_cdc_start(bool over_usb) {
    if (usb_cdc_console() != nullptr) {
        return;
    }
    if (!over_usb) {
        common_hal_usb_cdc_serial_construct(&usb_cdc_console_obj, nullptr, nullptr, true);
        return;
    }
    if (usb_cdc_console_port.uart != nullptr) {
        common_hal_usb_cdc_serial_construct(&usb_cdc_console_obj, usb_cdc_console_port.uart,
                                            usb_cdc_console_port.rx_buffer, true);
    }
    if (usb_cdc_data_port.uart != nullptr) {
        common_hal_usb_cdc_serial_construct(&usb_cdc_data_obj, usb_cdc_data_port.uart, usb_cdc_data_port.rx_buffer,
                                            false);
    }
}
