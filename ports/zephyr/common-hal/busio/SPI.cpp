// SPI transfers through the Zephyr SPI driver's asynchronous transceive.
#include "ports/zephyr/common-hal/busio/SPI.h"

#include <cstring>

#include "py/gc.h"
#include "py/qnhal.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/state.h"

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *controller) {
    self->spi_device = controller;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    memset(self->config, 0, sizeof self->config);
    for (struct spi_config &c : self->config) {
        c.frequency = 100000;
        c.operation = SPI_OP_MODE_MASTER | SPI_WORD_SET(8) | SPI_TRANSFER_MSB;
    }
    self->active_config = 0;
    k_poll_signal_init(&self->signal);
}

size_t common_hal_busio_spi_obj_size(void) { return sizeof(busio_spi_obj_t); }

void common_hal_busio_spi_moved(busio_spi_obj_t *self) {
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    k_poll_signal_init(&self->signal);
}

void common_hal_busio_spi_deinit(busio_spi_obj_t *self) { self->spi_device = nullptr; }

bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) { return self->spi_device == nullptr; }

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    if (self->has_lock) {
        return false;
    }
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) { return self->has_lock; }

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    if (self->has_lock) {
        self->has_lock = false;
        k_mutex_unlock(&self->mutex);
    }
}

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    uint32_t operation = SPI_OP_MODE_MASTER | SPI_WORD_SET(bits) | SPI_TRANSFER_MSB;
    if (polarity) {
        operation |= SPI_MODE_CPOL;
    }
    if (phase) {
        operation |= SPI_MODE_CPHA;
    }
    struct spi_config *active = &self->config[self->active_config];
    if (active->frequency != baudrate || active->operation != operation) {
        self->active_config ^= 1;
        self->config[self->active_config].frequency = baudrate;
        self->config[self->active_config].operation = operation;
    }
    return true;
}

uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}

uint8_t common_hal_busio_spi_active_config(busio_spi_obj_t *self) { return self->active_config; }

// Starts one transfer and waits for its signal, running background work
// meanwhile.  A pending exception ends the wait; the transfer is then
// released, which stops it before it can touch the buffers again.
static bool transceive(busio_spi_obj_t *self, const uint8_t *out_data, uint8_t *in_data, size_t len) {
    if (len == 0) {
        return true;
    }
    struct spi_buf tx = {(void *)out_data, len};
    struct spi_buf rx = {in_data, len};
    struct spi_buf_set tx_set = {&tx, 1};
    struct spi_buf_set rx_set = {&rx, 1};
    const struct spi_config *config = &self->config[self->active_config];
    k_poll_signal_reset(&self->signal);
    if (spi_transceive_signal(self->spi_device, config, out_data ? &tx_set : nullptr, in_data ? &rx_set : nullptr,
                              &self->signal) != 0) {
        return false;
    }
    struct k_poll_event event;
    k_poll_event_init(&event, K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &self->signal);
    for (int round = 0;; round++) {
        unsigned int signaled;
        int result;
        k_poll_signal_check(&self->signal, &signaled, &result);
        if (signaled) {
            return result == 0;
        }
        if (QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL) {
            spi_release(self->spi_device, config);
            return false;
        }
        if (qn_background_hook != nullptr) {
            qn_background_hook();
        }
        // A short transfer ends within a few yields; a longer one is waited
        // for idle, until the signal or the next millisecond, so that a
        // waiting program does not spin and simulated time can pass.
        if (round < 64) {
            k_yield();
        } else {
            k_poll(&event, 1, K_MSEC(1));
        }
    }
}

bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    return transceive(self, data, nullptr, len);
}

bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len, uint8_t write_value) {
    if (write_value == 0 || len == 0) {
        return transceive(self, nullptr, data, len);
    }
    // The fill bytes live as long as the transfer: on the heap while one is
    // usable, else in port memory.
    bool on_heap = gc_alloc_possible();
    uint8_t *fill = on_heap ? (uint8_t *)m_malloc(len) : (uint8_t *)port_malloc(len, true);
    if (fill == nullptr) {
        return false;
    }
    memset(fill, write_value, len);
    bool ok = transceive(self, fill, data, len);
    if (on_heap) {
        m_free(fill);
    } else {
        port_free(fill);
    }
    return ok;
}

bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *out_data, uint8_t *in_data, size_t len) {
    return transceive(self, out_data, in_data, len);
}
