// Device readiness, which tests can withdraw to see how the firmware copes.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

bool sim_device_ready(const struct device *dev);
void sim_device_set_ready(const struct device *dev, bool ready);
void sim_csrand_seed(uint64_t seed);
