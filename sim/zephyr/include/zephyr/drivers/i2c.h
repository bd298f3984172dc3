// I2C controllers; the devices on the bus are simulated parts.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

#define I2C_MSG_WRITE 0u
#define I2C_MSG_READ 1u
#define I2C_MSG_STOP 2u
#define I2C_MSG_RESTART 4u

struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

// 0, or a negative error number (-EIO when no device answers).
int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
int i2c_configure(const struct device *dev, uint32_t dev_config);
