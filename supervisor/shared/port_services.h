// What the supervisor asks of the port layer: the port itself
// (ports/zephyr/supervisor/port.h), the USB device (usb.h), and from the
// microcontroller module the nestable interrupt mask and the processor's
// identity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/zephyr/supervisor/port.h"
#include "ports/zephyr/supervisor/usb.h"

void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);

#ifndef COMMON_HAL_MCU_PROCESSOR_UID_LENGTH
#define COMMON_HAL_MCU_PROCESSOR_UID_LENGTH 32
#endif
void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]);
