// The board's RAM regions outside the firmware image, which the linker
// script leaves to the application.  On the board the linker fills
// ram_bounds; on the host the simulated board does at power-on.
#pragma once

#include <cstddef>
#include <cstdint>

#define BOARD_RAM_REGION_COUNT 4

#define BOARD_SDRAM_BASE 0x80000000u
#define BOARD_SDRAM_SIZE 0x4000000u
// The start of SDRAM holds the firmware image's data and zero-initialised
// memory; the port's first region begins after it.
#define BOARD_IMAGE_DATA_SIZE 0x10000u

// Bottom and top of each region, in the order the port uses them: SDRAM
// after the image's data, then the three banks of on-chip RAM.
extern void *ram_bounds[BOARD_RAM_REGION_COUNT][2];
