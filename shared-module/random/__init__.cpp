// The generator: a few words of state mixed with additions, rotations and
// exclusive-ors.  It is small and fast, not cryptographic.  Whether it has
// been seeded is a flag of its own, so that every seed value, the initial
// state's included, starts a reproducible sequence.
#include "shared-bindings/random/__init__.h"

#include <cstring>

struct generator_t {
    uint32_t pad;
    uint32_t n;
    uint32_t d;
    uint8_t dat;
    bool seeded;
};

static generator_t generator = {0xEDA4BABA, 69, 233, 0, false};

static uint32_t rotl(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

bool common_hal_random_is_seeded(void) {
    return generator.seeded;
}

void common_hal_random_seed(uint32_t seed) {
    generator = {seed, 69, 233, 0, true};
}

uint32_t common_hal_random_step(void) {
    generator_t *g = &generator;
    g->seeded = true;
    g->pad += g->dat + g->d * g->n;
    g->d ^= rotl(g->pad, 2);
    g->pad = rotl(g->pad, 3);
    g->n = g->pad | 2;
    g->dat = (uint8_t)(g->dat ^ (g->d >> 8) ^ g->pad ^ 1);
    return g->pad ^ (g->pad >> 18) ^ (g->d << 5) ^ ((uint32_t)g->dat << 1);
}

uint32_t common_hal_random_below(uint32_t n) {
    uint32_t mask = 0;
    while (mask < n) {
        mask = (mask << 1) | 1;
    }
    for (;;) {
        uint32_t value = common_hal_random_step() & mask;
        if (value < n) {
            return value;
        }
    }
}

qn_float_t common_hal_random_random(void) {
    uint32_t bits = 0x3F800000u | (common_hal_random_step() & 0x7FFFFF);
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f - 1.0f;
}
