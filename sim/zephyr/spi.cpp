// The board's SPI controller (LPSPI1) over the simulated chip-select router.
//
// An asynchronous transfer takes the time its bytes need on the wire: it
// starts at once (the router marks it in flight), and its bytes are
// exchanged with the selected device and its completion signal raised on
// the interrupt thread once that time has passed.  Until then the receive
// buffers belong to the controller.  Chip selects are ordinary GPIO pins:
// the router follows their levels through the pin world.
#include <zephyr/drivers/spi.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "sim/board/gpio_world.h"
#include "sim/zephyr/sim_buses.h"
#include "sim/zephyr/sim_device.h"
#include "sim/zephyr/sim_kernel.h"

struct spi_controller_t {
    sim::SpiRouter router;
    std::mutex lock;
    // The transfer in flight: its number, receive buffers and signal.
    uint64_t serial;
    bool in_flight;
    std::vector<uint8_t> out;
    std::vector<spi_buf> rx;
    struct k_poll_signal *signal;
    int polarity, phase;
    uint32_t frequency;
    // Wire time of past transfers not yet a whole kernel tick.
    uint64_t owed_ns;
};

static spi_controller_t lpspi1;

struct spi_api_t {
    int (*transceive_signal)(const struct device *dev, const struct spi_config *config,
                             const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs,
                             struct k_poll_signal *sig);
    int (*release)(const struct device *dev, const struct spi_config *config);
};

// The uptime without the cost a program's look at the clock has.
static int64_t now_ticks(void) {
    std::lock_guard<std::mutex> hold(sim_kernel_mutex());
    return sim_now_locked();
}

static size_t total_length(const struct spi_buf_set *set) {
    size_t n = 0;
    for (size_t i = 0; set != nullptr && i < set->count; i++) {
        n += set->buffers[i].len;
    }
    return n;
}

// Runs on the interrupt thread when the transfer's time is up.
static void complete(spi_controller_t *c, uint64_t serial) {
    struct k_poll_signal *signal;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        if (!c->in_flight || c->serial != serial) {
            // Released before it finished: nothing of it is touched again.
            return;
        }
        std::vector<uint8_t> in(c->out.size());
        c->router.transfer(c->out.data(), in.data(), in.size(), 0, c->polarity, c->phase, c->frequency,
                           (uint64_t)now_ticks() * (1000000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC));
        size_t at = 0;
        for (const spi_buf &b : c->rx) {
            if (b.buf != nullptr) {
                memcpy(b.buf, in.data() + at, b.len);
            }
            at += b.len;
        }
        c->router.end_transfer();
        c->in_flight = false;
        signal = c->signal;
    }
    k_poll_signal_raise(signal, 0);
}

static int controller_transceive_signal(const struct device *dev, const struct spi_config *config,
                                 const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs,
                                 struct k_poll_signal *sig) {
    spi_controller_t *c = (spi_controller_t *)dev->sim;
    if (config == nullptr || config->frequency == 0 || ((config->operation >> 5) & 0x3F) != 8 ||
        (config->operation & SPI_TRANSFER_LSB)) {
        // The controller is wired for whole bytes, most significant bit first.
        return -Z_ENOTSUP;
    }
    size_t tx_len = total_length(tx_bufs);
    size_t rx_len = total_length(rx_bufs);
    size_t len = tx_len > rx_len ? tx_len : rx_len;
    uint64_t serial;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->router.begin_transfer();
        c->serial++;
        serial = c->serial;
        c->in_flight = true;
        c->signal = sig;
        c->polarity = (config->operation & SPI_MODE_CPOL) ? 1 : 0;
        c->phase = (config->operation & SPI_MODE_CPHA) ? 1 : 0;
        c->frequency = config->frequency;
        // What goes out is taken now, as the controller's FIFO would; a
        // transmit buffer without data sends zeros.
        c->out.assign(len, 0);
        size_t at = 0;
        for (size_t i = 0; tx_bufs != nullptr && i < tx_bufs->count; i++) {
            if (tx_bufs->buffers[i].buf != nullptr) {
                memcpy(c->out.data() + at, tx_bufs->buffers[i].buf, tx_bufs->buffers[i].len);
            }
            at += tx_bufs->buffers[i].len;
        }
        c->rx.clear();
        for (size_t i = 0; rx_bufs != nullptr && i < rx_bufs->count; i++) {
            c->rx.push_back(rx_bufs->buffers[i]);
        }
        c->router.set_mode(c->polarity);
    }
    // The wire time, in whole kernel ticks; what is left of a tick is kept,
    // so that many short transfers (a card polled byte by byte) take their
    // time too.
    const uint64_t tick_ns = 1000000000ull / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
    int64_t ticks;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        c->owed_ns += (uint64_t)len * 8 * 1000000000ull / config->frequency;
        ticks = (int64_t)(c->owed_ns / tick_ns);
        c->owed_ns %= tick_ns;
    }
    if (ticks == 0) {
        sim_isr_post([c, serial] { complete(c, serial); });
    } else {
        sim_isr_post_at(now_ticks() + ticks, [c, serial] { complete(c, serial); });
    }
    return 0;
}

// Stops a transfer still in flight: once this returns, the controller
// touches neither its buffers nor its signal again.
static int controller_release(const struct device *dev, const struct spi_config *config) {
    (void)config;
    spi_controller_t *c = (spi_controller_t *)dev->sim;
    std::lock_guard<std::mutex> hold(c->lock);
    if (c->in_flight) {
        c->in_flight = false;
        c->router.end_transfer();
    }
    return 0;
}

static const spi_api_t controller_api = {controller_transceive_signal, controller_release};

static const spi_api_t *api_of(const struct device *dev) {
    if (dev == nullptr || dev->api == nullptr || !sim_device_ready(dev)) {
        return nullptr;
    }
    return (const spi_api_t *)dev->api;
}

static void pin_listener(int controller, int pin, int level) {
    lpspi1.router.pin_changed(sim_spi_cs_number(controller, pin), level);
}

DEVICE_DT_DECLARE(lpspi1);
const struct device __device_lpspi1 = {"lpspi1", &controller_api, nullptr, &lpspi1};

int spi_transceive_signal(const struct device *dev, const struct spi_config *config,
                          const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs,
                          struct k_poll_signal *sig) {
    const spi_api_t *api = api_of(dev);
    if (api == nullptr) {
        return -Z_ENODEV;
    }
    return api->transceive_signal(dev, config, tx_bufs, rx_bufs, sig);
}

int spi_transceive(const struct device *dev, const struct spi_config *config, const struct spi_buf_set *tx_bufs,
                   const struct spi_buf_set *rx_bufs) {
    struct k_poll_signal signal;
    k_poll_signal_init(&signal);
    int err = spi_transceive_signal(dev, config, tx_bufs, rx_bufs, &signal);
    if (err != 0) {
        return err;
    }
    struct k_poll_event event;
    k_poll_event_init(&event, K_POLL_TYPE_SIGNAL, K_POLL_MODE_NOTIFY_ONLY, &signal);
    k_poll(&event, 1, K_FOREVER);
    return signal.result;
}

int spi_release(const struct device *dev, const struct spi_config *config) {
    const spi_api_t *api = api_of(dev);
    if (api == nullptr) {
        return -Z_ENODEV;
    }
    return api->release(dev, config);
}

sim::SpiRouter *sim_spi_router(const std::string &name) {
    if (name != "lpspi1") {
        return nullptr;
    }
    sim_gpio_set_listener(pin_listener);
    return &lpspi1.router;
}

int sim_spi_cs_number(int controller, int pin) { return controller * 32 + pin; }
