// The simulated buses behind the I2C and SPI controllers, for the world
// file and the control socket (not a Zephyr interface).
#pragma once

#include <string>

#include "sim/board/i2c_devices.h"
#include "sim/board/spi_router.h"

// The bus of a controller by its name ("lpi2c5", "lpspi1"), or null.
sim::I2cBus *sim_i2c_bus(const std::string &name);
sim::SpiRouter *sim_spi_router(const std::string &name);
// Every chip-select pin of a router is numbered controller * 32 + pin.
int sim_spi_cs_number(int controller, int pin);
