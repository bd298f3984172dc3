// What the supervisor asks of the port layer, by the names the port gives
// them: time, sleeping until something happens, stack bounds, the saved
// word, reset hooks and the nestable interrupt mask.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/safe_mode.h"

safe_mode_t port_init(void);
void reset_port_early(void);
void reset_port(void);
void reset_board(void);
void board_init(void);
void port_boot_info(void);
void reset_all_pins(void);

// 1/1024-second ticks since start-up; subticks (1/32768 s within the tick)
// when asked for.
uint64_t port_get_raw_ticks(uint8_t *subticks);
void port_enable_tick(void);
void port_disable_tick(void);
void port_interrupt_after_ticks(uint32_t ticks);
void port_idle_until_interrupt(void);
void port_wake_main_task(void);

uint32_t *port_stack_get_limit(void);
uint32_t *port_stack_get_top(void);

uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t value);
bool port_boot_button_pressed(void);

void port_background_task(void);
void port_start_background_tick(void);
void port_background_tick(void);
void port_finish_background_tick(void);
void port_gc_collect(void);

void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);

// The processor's unique identifier.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[]);
#define COMMON_HAL_MCU_PROCESSOR_UID_LENGTH 32

// The USB device, built once at start-up.
void usb_init(void);
void usb_set_defaults(void);
bool usb_connected(void);
