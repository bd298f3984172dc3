// The simulated board's power-on: its RAM exists before the firmware's
// entry runs, as on the board.
#include "sim/board/memory_map.h"

extern "C" __attribute__((constructor)) void sim_power_on(void) {
    sim_memory_map_init();
}
