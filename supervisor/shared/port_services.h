// What the supervisor asks of the port layer beyond ports/zephyr/supervisor/
// port.h: the nestable interrupt mask, the processor's identity, and the
// USB device with its serial ports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/zephyr/supervisor/port.h"

void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);

// The processor's unique identifier.
#define COMMON_HAL_MCU_PROCESSOR_UID_LENGTH 32
void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]);

// The USB device, built once at start-up; usb_set_defaults gives the
// serial ports' flags their defaults before boot.py may change them.
void usb_init(void);
void usb_set_defaults(void);
bool usb_connected(void);
