// The board's RAM as the port's allocator sees it.  On the host the
// stand-in maps each region at the address it has on the board when the
// host leaves that address free, and anywhere else when it does not (the
// address sanitizer, for one, keeps its shadow memory over the on-chip RAM
// addresses).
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
// after the image's data, then the three banks of on-chip RAM.  All null
// until sim_memory_map_init has run.
extern void *ram_bounds[BOARD_RAM_REGION_COUNT][2];

// Maps the regions and fills ram_bounds; later calls do nothing.  Returns
// false when the host cannot map some region at all, which leaves that
// region empty.
bool sim_memory_map_init(void);

// Whether region i is mapped at its address on the board.
bool sim_memory_map_is_fixed(int region);
