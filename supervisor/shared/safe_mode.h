// Safe mode: the reasons the supervisor stops running user code.
#pragma once

#include <cstdint>

#include "py/qnconfig.h"
#include "py/qnhal.h"

// Explicit numbers keep each reason's value fixed when entries are added.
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

// Starts as SAFE_MODE_NONE; reset_into_safe_mode stores its reason here before resetting.
extern safe_mode_t _safe_mode;

// reset_into_safe_mode(reason): py/qnhal.h.  The reason is kept in the
// port's saved word across the reset.

// Requests safe mode with the reason for the next start.
void safe_mode_on_next_reset(safe_mode_t reason);
// At start-up: the reason a reset into safe mode left in the saved word, or
// none.  The request is used up, so the start after this one is normal.
safe_mode_t wait_for_safe_mode_reset(void);

static_assert(SAFE_MODE_GC_ALLOC_OUTSIDE_VM == QN_SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
static_assert(SAFE_MODE_INTERRUPT_ERROR == QN_SAFE_MODE_INTERRUPT_ERROR);
