// The bus records of the port: the strict bus lock, the two configuration
// slots, and records copied out of the heap taking fresh kernel objects.
#include <cstring>

#include <gtest/gtest.h>

#include "ports/zephyr/common-hal/busio/I2C.h"
#include "ports/zephyr/common-hal/busio/SPI.h"

DEVICE_DT_DECLARE(lpi2c5);
DEVICE_DT_DECLARE(lpspi1);

namespace {

TEST(BusioPort, TryLockFailsWhileTheBusIsLockedEvenBySameThread) {
    busio_i2c_obj_t i2c = {};
    common_hal_busio_i2c_construct_from_device(&i2c, DEVICE_DT_GET(DT_NODELABEL(lpi2c5)));
    EXPECT_TRUE(common_hal_busio_i2c_try_lock(&i2c));
    EXPECT_FALSE(common_hal_busio_i2c_try_lock(&i2c));
    common_hal_busio_i2c_unlock(&i2c);
    EXPECT_FALSE(common_hal_busio_i2c_has_lock(&i2c));
    // One unlock frees the bus for good: another user gets it.
    EXPECT_EQ(k_mutex_lock(&i2c.mutex, K_NO_WAIT), 0);
    k_mutex_unlock(&i2c.mutex);
}

TEST(BusioPort, ConfigureSwitchesSlotsOnlyForNewValues) {
    busio_spi_obj_t spi = {};
    common_hal_busio_spi_construct_from_device(&spi, DEVICE_DT_GET(DT_NODELABEL(lpspi1)));
    common_hal_busio_spi_configure(&spi, 100000, 0, 0, 8);
    EXPECT_EQ(common_hal_busio_spi_active_config(&spi), 0);
    common_hal_busio_spi_configure(&spi, 2000000, 0, 0, 8);
    EXPECT_EQ(common_hal_busio_spi_active_config(&spi), 1);
    EXPECT_EQ(common_hal_busio_spi_get_frequency(&spi), 2000000u);
    common_hal_busio_spi_configure(&spi, 2000000, 0, 0, 8);
    EXPECT_EQ(common_hal_busio_spi_active_config(&spi), 1);
    common_hal_busio_spi_configure(&spi, 2000000, 1, 1, 8);
    EXPECT_EQ(common_hal_busio_spi_active_config(&spi), 0);
    EXPECT_EQ(spi.config[0].operation & (SPI_MODE_CPOL | SPI_MODE_CPHA), SPI_MODE_CPOL | SPI_MODE_CPHA);
    EXPECT_EQ(spi.config[1].frequency, 2000000u);
}

// A record copied while its lock was held (and with a raised signal) starts
// afresh at its new place: its lock is free and a transfer signals the copy.
TEST(BusioPort, MovedRecordTakesFreshKernelObjects) {
    busio_spi_obj_t *old_place = new busio_spi_obj_t();
    common_hal_busio_spi_construct_from_device(old_place, DEVICE_DT_GET(DT_NODELABEL(lpspi1)));
    ASSERT_TRUE(common_hal_busio_spi_try_lock(old_place));
    k_poll_signal_raise(&old_place->signal, 0);
    busio_spi_obj_t *new_place = new busio_spi_obj_t();
    memcpy(new_place, old_place, sizeof *new_place);
    common_hal_busio_spi_moved(new_place);
    EXPECT_FALSE(common_hal_busio_spi_has_lock(new_place));
    EXPECT_EQ(new_place->signal.signaled, 0u);
    ASSERT_TRUE(common_hal_busio_spi_try_lock(new_place));
    uint8_t in[4] = {};
    const uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_TRUE(common_hal_busio_spi_transfer(new_place, out, in, sizeof in));
    // Nothing is selected on the bus: MISO reads high.
    EXPECT_EQ(in[0], 0xFF);
    common_hal_busio_spi_unlock(new_place);
    // Its one unlock left it free: nothing of the copied count remains.
    EXPECT_EQ(new_place->mutex.lock_count, 0u);
    delete old_place;
    delete new_place;
}

}  // namespace
