// The SPI bus record over a Zephyr SPI controller.
#pragma once

#include <zephyr/device.h>
#include <zephyr/drivers/spi.h>
#include <zephyr/kernel.h>

#include "shared-bindings/busio/SPI.h"

struct busio_spi_obj_t {
    qn_obj_base_t base;
    // Null once deinitialised.
    const struct device *spi_device;
    struct k_mutex mutex;
    bool has_lock;
    // Two configurations, so that switching between two devices' settings
    // hands the driver a configuration it has not seen in its last transfer.
    struct spi_config config[2];
    uint8_t active_config;
    // Raised by the driver when an asynchronous transfer ends.
    struct k_poll_signal signal;
};
