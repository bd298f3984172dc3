// The processor, interrupt masking and reset on Zephyr.
#include "shared-bindings/microcontroller/__init__.h"

#include <cmath>
#include <cstring>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/kernel.h>

#include "ports/zephyr/supervisor/port.h"

// Interrupt masking may nest; the outermost pair takes and restores the
// mask.  Only the main thread and interrupts use it, and an interrupt
// cannot run while the mask is held, so the count needs no lock.
static int nesting_count;
static unsigned int _irq_key;

void common_hal_mcu_delay_us(uint32_t delay) { (void)delay; }

void common_hal_mcu_disable_interrupts(void) {
    if (nesting_count == 0) {
        if (!k_is_in_isr()) {
            k_sched_lock();
        }
        _irq_key = irq_lock();
    }
    nesting_count++;
}

void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count == 0) {
        // An enable without its disable is a fault in the firmware or the
        // program: the board restarts in safe mode (once; the reason kept
        // across the reset stops the program from running again).
        reset_into_safe_mode(QN_SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count--;
    if (nesting_count == 0) {
        irq_unlock(_irq_key);
        if (!k_is_in_isr()) {
            k_sched_unlock();
        }
    }
}

void common_hal_mcu_reset(void) { reset_cpu(); }

void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]) {
    memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    ssize_t length = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (length < 0) {
        printk("UID retrieval failed: %d\n", (int)length);
        memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    } else if (length < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", (int)length, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    }
}

uint32_t common_hal_mcu_processor_get_frequency(void) { return 996000000; }

float common_hal_mcu_processor_get_voltage(void) { return 3.3f; }

float common_hal_mcu_processor_get_temperature(void) { return 0.0f; }

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason(void) { return RESET_REASON_UNKNOWN; }
