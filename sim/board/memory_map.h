// The simulated board's RAM.  The stand-in maps each region at the address
// it has on the board when the host leaves that address free, and anywhere
// else when it does not (the address sanitizer, for one, keeps its shadow
// memory over the on-chip RAM addresses).
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/linker/board_ram.h>

// Maps the regions and fills ram_bounds; later calls do nothing.  Returns
// false when the host cannot map some region at all, which leaves that
// region empty.
bool sim_memory_map_init(void);

// Whether region i is mapped at its address on the board.
bool sim_memory_map_is_fixed(int region);
