// Temporary: the port layer's time, sleep, reset hooks and USB start as the
// supervisor needs them, for as long as the board's own port layer does not
// provide them.  Every definition is weak, so that the board's takes over;
// this file goes once they have all landed.
#include <zephyr/kernel.h>

#include "ports/zephyr/common-hal/usb_cdc/Serial.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "supervisor/shared/port_services.h"

extern usb_cdc_serial_obj_t usb_cdc_console_obj;

#define WEAK __attribute__((weak))

WEAK safe_mode_t port_init(void) {
    return SAFE_MODE_NONE;
}
WEAK void reset_port_early(void) {}
WEAK void reset_port(void) {}
WEAK void reset_board(void) {}
WEAK void board_init(void) {}
WEAK void port_boot_info(void) {}
WEAK void reset_all_pins(void) {}

WEAK uint64_t port_get_raw_ticks(uint8_t *subticks) {
    int64_t x = k_uptime_ticks() * 32768 / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
    if (subticks != nullptr) {
        *subticks = (uint8_t)(x % 32);
    }
    return (uint64_t)(x / 32);
}
WEAK void port_enable_tick(void) {}
WEAK void port_disable_tick(void) {}
WEAK void port_interrupt_after_ticks(uint32_t ticks) {}
// Without the kernel's events the idle wait returns at once: the waits
// around it poll.
WEAK void port_idle_until_interrupt(void) {}
WEAK void port_wake_main_task(void) {}

WEAK uint32_t *port_stack_get_limit(void) {
    return nullptr;
}
WEAK uint32_t *port_stack_get_top(void) {
    return nullptr;
}

WEAK uint32_t port_get_saved_word(void) {
    return 0;
}
WEAK void port_set_saved_word(uint32_t value) {}
WEAK bool port_boot_button_pressed(void) {
    return false;
}

WEAK void port_background_task(void) {}
WEAK void port_start_background_tick(void) {}
WEAK void port_background_tick(void) {}
WEAK void port_finish_background_tick(void) {}
WEAK void port_gc_collect(void) {}

WEAK void common_hal_mcu_disable_interrupts(void) {}
WEAK void common_hal_mcu_enable_interrupts(void) {}

WEAK void common_hal_mcu_processor_get_uid(uint8_t raw_id[]) {
    for (int i = 0; i < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH; ++i) {
        raw_id[i] = (uint8_t)i;
    }
}

WEAK void usb_init(void) {
    if (usb_cdc_console_is_enabled) {
        common_hal_usb_cdc_serial_construct(&usb_cdc_console_obj, nullptr, true);
    }
}
WEAK void usb_set_defaults(void) {
    usb_cdc_set_defaults();
}
WEAK bool usb_connected(void) {
    return false;
}
