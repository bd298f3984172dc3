// The microcontroller module: the processor, interrupt masking and reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/enum.h"

enum mcu_runmode_t { RUNMODE_UF2 = 0, RUNMODE_NORMAL = 1, RUNMODE_SAFE_MODE = 2, RUNMODE_BOOTLOADER = 3 };

enum mcu_reset_reason_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
};

extern const qn_obj_type_t mcu_runmode_type;
extern const qn_obj_type_t mcu_reset_reason_type;
extern const qn_obj_type_t mcu_processor_type;

// Returns at once on this board.
void common_hal_mcu_delay_us(uint32_t delay);
// Nestable; callable from interrupts too.  An enable with nothing to undo
// resets into safe mode.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
// Reboots the processor (the binding flushes the drive first).
[[noreturn]] void common_hal_mcu_reset(void);

// The processor's unique identity, 32 bytes, zero-padded.
#define COMMON_HAL_MCU_PROCESSOR_UID_LENGTH 32
void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]);
uint32_t common_hal_mcu_processor_get_frequency(void);
float common_hal_mcu_processor_get_voltage(void);
float common_hal_mcu_processor_get_temperature(void);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void);
