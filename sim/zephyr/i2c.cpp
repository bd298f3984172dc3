// The board's I2C controller (LPI2C5) over the simulated bus and its
// devices.  A driver call plays the messages at once on the caller's thread,
// as a polled controller driver would.
#include <zephyr/drivers/i2c.h>

#include <vector>

#include "sim/board/i2c_devices.h"
#include "sim/zephyr/sim_buses.h"
#include "sim/zephyr/sim_device.h"
#include "sim/zephyr/sim_kernel.h"

struct i2c_controller_t {
    sim::I2cBus bus;
    uint32_t dev_config;
};

static i2c_controller_t lpi2c5;

struct i2c_api_t {
    int (*transfer)(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
};

static int controller_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    i2c_controller_t *c = (i2c_controller_t *)dev->sim;
    if (addr > 0x7F) {
        // Ten-bit addressing is not wired on this board.
        return -Z_ENOTSUP;
    }
    std::vector<sim::I2cMessage> plan(num_msgs);
    for (uint8_t i = 0; i < num_msgs; i++) {
        plan[i] = {msgs[i].buf, msgs[i].len, (msgs[i].flags & I2C_MSG_READ) != 0,
                   (msgs[i].flags & I2C_MSG_RESTART) != 0, (msgs[i].flags & I2C_MSG_STOP) != 0};
    }
    return c->bus.transfer((uint8_t)addr, plan.data(), plan.size());
}

static const i2c_api_t controller_api = {controller_transfer};

DEVICE_DT_DECLARE(lpi2c5);
const struct device __device_lpi2c5 = {"lpi2c5", &controller_api, nullptr, &lpi2c5};

int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    if (dev == nullptr || dev->api == nullptr || !sim_device_ready(dev)) {
        return -Z_ENODEV;
    }
    if (num_msgs == 0) {
        return 0;
    }
    return ((const i2c_api_t *)dev->api)->transfer(dev, msgs, num_msgs, addr);
}

int i2c_configure(const struct device *dev, uint32_t dev_config) {
    if (dev != &__device_lpi2c5) {
        return -Z_EINVAL;
    }
    lpi2c5.dev_config = dev_config;
    return 0;
}

sim::I2cBus *sim_i2c_bus(const std::string &name) {
    return name == "lpi2c5" ? &lpi2c5.bus : nullptr;
}
