// Temporary: the interrupt mask and the processor's identity, until the
// microcontroller module (on its way from the board work) defines them.
// Both are weak, so that its definitions take over without a clash; this
// file goes when they land.
#include <cstring>

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/kernel.h>

#include "supervisor/shared/port_services.h"

namespace {

int nesting_count;
unsigned int irq_key;

}  // namespace

__attribute__((weak)) void common_hal_mcu_disable_interrupts(void) {
    if (nesting_count++ == 0) {
        irq_key = irq_lock();
    }
}

__attribute__((weak)) void common_hal_mcu_enable_interrupts(void) {
    if (nesting_count > 0 && --nesting_count == 0) {
        irq_unlock(irq_key);
    }
}

__attribute__((weak)) void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]) {
    memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) < 0) {
        memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    }
}
