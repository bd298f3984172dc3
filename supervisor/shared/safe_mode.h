// Safe mode: the reasons the supervisor stops running user code.
#pragma once

#include <cstdint>

#include "py/qnconfig.h"
#include "py/qnhal.h"

enum safe_mode_t : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_KORVANE = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
};

static_assert(SAFE_MODE_GC_ALLOC_OUTSIDE_VM == QN_SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
static_assert(SAFE_MODE_INTERRUPT_ERROR == QN_SAFE_MODE_INTERRUPT_ERROR);

extern safe_mode_t _safe_mode;

safe_mode_t get_safe_mode(void);
void set_safe_mode(safe_mode_t reason);
// The window after power-up in which a user may ask for safe mode.
safe_mode_t wait_for_safe_mode_reset(void);
void safe_mode_on_next_reset(safe_mode_t reason);
void print_safe_mode_message(safe_mode_t reason);
// reset_into_safe_mode(reason): py/qnhal.h.

// The longest safe-mode wait the settings may ask for, in milliseconds.
#define SAFE_MODE_DELAY_MAX_MS (60u * 1000u)
// The saved word's format: marker bytes around the reason.
#define SAFE_MODE_DATA_GUARD 0xad0000af
#define SAFE_MODE_DATA_GUARD_MASK 0xff0000ff
