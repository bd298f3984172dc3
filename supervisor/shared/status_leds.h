// The status LED: one colour at a time, lit when the colour is not black.
#pragma once

#include <cstdint>

void status_led_init(void);
void status_led_deinit(void);
void new_status_color(uint32_t rgb);
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness(void);

#define ALL_OFF 0x000000
#define EXCEPTION_COLOR 0x300000
#define SAFE_MODE_COLOR 0x303000
#define ALL_DONE_COLOR 0x003000
#define REPL_RUNNING_COLOR 0x303030
