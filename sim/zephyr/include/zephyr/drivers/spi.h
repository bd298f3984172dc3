// SPI controllers with asynchronous transfers.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/kernel.h>

// A transfer is described by a spi_config and two separate buffer lists, one to send and one to
// fill. spi_transceive returns the result itself, while spi_transceive_signal delivers it through
// a k_poll_signal, so its buffers must stay valid until that signal is raised.
#define SPI_OP_MODE_MASTER 0u
#define SPI_MODE_CPOL 2u
#define SPI_MODE_CPHA 4u
// The word size starts at bit 5, above the mode and bit-order flags: 8 bits gives 0x100.
#define SPI_WORD_SET(n) ((uint32_t)(n) << 5)
#define SPI_TRANSFER_MSB 0u
#define SPI_TRANSFER_LSB 16u

struct spi_config {
    uint32_t frequency;
    uint32_t operation;
    uint16_t slave;
};
struct spi_buf {
    void *buf;
    size_t len;
};
struct spi_buf_set {
    const struct spi_buf *buffers;
    size_t count;
};

int spi_transceive(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                   const struct spi_buf_set *rx_bufs);
// Starts the transfer and raises the signal with its result when done.
int spi_transceive_signal(const struct device *dev, const struct spi_config *config,
                          const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs,
                          struct k_poll_signal *sig);
int spi_release(const struct device *dev, const struct spi_config *config);
