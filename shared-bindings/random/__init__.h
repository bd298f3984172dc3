// Pseudo-random numbers from a small generator whose state survives
// interpreter restarts.
#pragma once

#include "py/obj.h"

// Whether the generator has a seed yet: set by seed and by the first draw.
bool common_hal_random_is_seeded(void);
// Starts the sequence of seed over; the same seed gives the same sequence.
void common_hal_random_seed(uint32_t seed);
// One step of the generator: 32 bits.
uint32_t common_hal_random_step(void);
// A draw below n (n >= 1), without bias.
uint32_t common_hal_random_below(uint32_t n);
// A float in [0, 1) with 23 bits of resolution.
qn_float_t common_hal_random_random(void);
