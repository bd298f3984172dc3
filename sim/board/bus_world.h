// The simulated buses' parts in the world file and their control commands.
//
// World rows (the bus is "lpi2c5" or "lpspi1", the board's controllers):
//   i2c-sensor BUS ADDRESS              the temperature/humidity sensor
//   i2c-regs BUS ADDRESS                a plain register file
//   spi-sd BUS CS_PIN IMAGE [v1|v2|hc]  an SD card over an image file
//   spi-display BUS CS_PIN [NAME]       a device that records what it gets
//   bus-trace FILE                      a VCD trace of every bus
// Control commands:
//   sensor ADDRESS set CELSIUS HUMIDITY | sensor ADDRESS read
//   i2c-fault ADDRESS none|nack-address|nack-data N|stretch|busy
//   sd-fault CS_PIN none|reject-data|missing-token|never-ready|long-busy|miso-stuck-high
//   sd-trace CS_PIN                     the card's command trace since the last take
//   sd-power-cycle CS_PIN               the card loses power and every state
//   display CS_PIN                      the bytes a display received since the last take, in hex
#pragma once

#include <sstream>
#include <string>

// A world row of the buses: false when the part is not theirs; otherwise
// true with *problem empty or saying what is wrong.
bool sim_bus_world_part(const std::string &part, std::istringstream &words, std::string *problem);
// A control command of the buses: false when it is not theirs.
bool sim_bus_control(const std::string &line, std::string *reply);
