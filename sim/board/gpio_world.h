// The world around the board's pins: levels driven from outside (0, 1 or
// floating), pulls, open drain as wired-AND, edge interrupts delivered on
// the interrupt thread, a timestamped pin log, and the status LED's trace.
#pragma once

#include <cstdint>
#include <string>

#include <zephyr/drivers/gpio.h>

#define SIM_GPIO_CONTROLLERS 15
#define SIM_GPIO_FLOATING 2

// The controller's name on the chip ("PGPIO9") and its device.
const char *sim_gpio_controller_name(int controller);
const struct device *sim_gpio_device(int controller);
int sim_gpio_controller_of(const struct device *dev);

// "PGPIO9_03" (or a board name from the world file, "LED") to its place.
bool sim_gpio_find(const char *name, int *controller, int *pin);
// The level on the wire: 0 or 1.
int sim_gpio_level(int controller, int pin);
// Drives the pin from outside: 0, 1 or SIM_GPIO_FLOATING.
void sim_gpio_drive(int controller, int pin, int level);
// The pin log since the last take: "TICKS NAME LEVEL" lines.
std::string sim_gpio_take_log(void);
// The status LED's changes: "TICKS COLOUR" lines (#RRGGBB).
std::string sim_led_trace(void);

// Called with every new level on a pin (with the pin world locked: the
// listener must not call back into it); one listener, the SPI chip-select
// router's.
void sim_gpio_set_listener(void (*listener)(int controller, int pin, int level));

// Reads the world file (lines "part pin [settings]", see the file's
// comment); returns an empty string or the problem found.
std::string sim_world_load(const char *path);
