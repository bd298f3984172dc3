// UART ports on host file descriptors: the two USB CDC-ACM ports and the
// hardware UART.  Received bytes wait in a FIFO; the interrupt callback runs
// on the interrupt thread while receiving is enabled and bytes wait, or
// while the transmit interrupt is enabled.
#include <zephyr/drivers/uart.h>

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>

#include "sim/zephyr/sim_console.h"
#include "sim/zephyr/sim_kernel.h"
#include "sim/zephyr/sim_usb.h"

// State of one port, shared under uart_lock by the firmware's calls, the reader thread and the
// interrupt thread. A negative descriptor means that the port has no host end in that direction.
struct uart_state_t {
    int in_fd = -1;
    int out_fd = -1;
    // True from the start of the reader thread until it ends, so that a port has at most one
    // reader.
    bool reading = false;
    std::deque<uint8_t> fifo;
    bool rx_enabled = false;
    bool tx_enabled = false;
    // True while a call of serve is posted and has not started, which keeps a port from queueing
    // several.
    bool interrupt_pending = false;
    uart_irq_callback_user_data_t callback = nullptr;
    void *user_data = nullptr;
    // Stored and reported back only; it does not slow the bytes down.
    uint32_t baud_rate = 115200;
    uint32_t rts = 0;
    uint32_t dtr = 0;
    bool usb = false;
};

static std::mutex uart_lock;
// The indexes are those given in the UART_DEVICE lines below.
static uart_state_t states[3];

// The last field ties the device to its state, and state_of turns it back into a uart_state_t.
#define UART_DEVICE(label, index) \
    DEVICE_DT_DECLARE(label); \
    const struct device __device_##label = {#label, nullptr, nullptr, &states[index]};
UART_DEVICE(cdc_acm_uart0, 0)
UART_DEVICE(cdc_acm_uart1, 1)
UART_DEVICE(lpuart1, 2)

static uart_state_t *state_of(const struct device *dev) {
    // Devices of other drivers keep other types behind sim, so the address is checked before the
    // cast.
    if (dev != &__device_cdc_acm_uart0 && dev != &__device_cdc_acm_uart1 && dev != &__device_lpuart1) {
        return nullptr;
    }
    return (uart_state_t *)dev->sim;
}

// Receiving needs a waiting byte, but an enabled transmit interrupt is cause enough by itself: the
// transmitter counts as ready at all times.
static bool wants_interrupt_locked(const uart_state_t *s) {
    return s->callback != nullptr && ((s->rx_enabled && !s->fifo.empty()) || s->tx_enabled);
}

static void raise_interrupt_locked(const struct device *dev, uart_state_t *s, int64_t delay);

// Runs the firmware's callback without uart_lock, because the callback calls functions such as
// uart_fifo_read that take this non-recursive lock themselves.
static void serve(const struct device *dev) {
    uart_state_t *s = state_of(dev);
    uart_irq_callback_user_data_t callback;
    void *user_data;
    {
        std::lock_guard<std::mutex> guard(uart_lock);
        // Cleared before the callback, so that bytes arriving while it runs can post the next
        // interrupt.
        s->interrupt_pending = false;
        callback = s->callback;
        user_data = s->user_data;
        // The cause may have gone since the post, for example when the firmware disabled receiving
        // or emptied the FIFO.
        if (!wants_interrupt_locked(s)) {
            return;
        }
    }
    callback(dev, user_data);
    std::lock_guard<std::mutex> guard(uart_lock);
    // A level interrupt: it comes again while its cause stays, one tick
    // later so the rest of the board runs meanwhile.
    if (wants_interrupt_locked(s)) {
        raise_interrupt_locked(dev, s, 1);
    }
}

// Called with uart_lock held, and takes the kernel lock inside it. Code that holds the kernel lock
// must therefore not take uart_lock, or the two threads could block each other.
static void raise_interrupt_locked(const struct device *dev, uart_state_t *s, int64_t delay) {
    if (s->interrupt_pending || !wants_interrupt_locked(s)) {
        return;
    }
    s->interrupt_pending = true;
    int64_t now;
    {
        std::lock_guard<std::mutex> guard(sim_kernel_mutex());
        now = sim_now_locked();
    }
    sim_isr_post_at(now + delay, [dev] { serve(dev); });
}

static void reader(const struct device *dev, int fd) {
    uart_state_t *s = state_of(dev);
    uint8_t buffer[256];
    for (;;) {
        // Blocks with no lock held, so the port stays usable while the host sends nothing.
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is the end of the input and a negative count a failure; both end the thread.
        if (n <= 0) {
            break;
        }
        // Only the first CDC-ACM port is watched for the quit key. The bytes still go into the
        // FIFO afterwards.
        if (dev == &__device_cdc_acm_uart0) {
            sim_console_check_quit(buffer, (size_t)n);
        }
        std::lock_guard<std::mutex> guard(uart_lock);
        s->fifo.insert(s->fifo.end(), buffer, buffer + n);
        // Posts nothing while receiving is disabled; the bytes wait, and uart_irq_rx_enable raises
        // the interrupt for them later.
        raise_interrupt_locked(dev, s, 0);
    }
    std::lock_guard<std::mutex> guard(uart_lock);
    s->reading = false;
}

// The host end is read only once the firmware listens, so a port sharing
// the console's input takes nothing from it before then.
static void start_reader_locked(const struct device *dev, uart_state_t *s) {
    if (s->reading || s->in_fd < 0) {
        return;
    }
    s->reading = true;
    std::thread(reader, dev, s->in_fd).detach();
}

void sim_uart_set_host(const struct device *dev, int in_fd, int out_fd) {
    uart_state_t *s = state_of(dev);
    std::lock_guard<std::mutex> guard(uart_lock);
    s->in_fd = in_fd;
    s->out_fd = out_fd;
    s->usb = dev != &__device_lpuart1;
    // The firmware may have enabled receiving before the port had a host end; the reader then
    // starts here.
    if (s->rx_enabled) {
        start_reader_locked(dev, s);
    }
}

int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr) {
        return -Z_ENOSYS;
    }
    // Both values change under the lock, so serve cannot pair a new callback with old user data.
    std::lock_guard<std::mutex> guard(uart_lock);
    s->callback = cb;
    s->user_data = user_data;
    return 0;
}

int uart_irq_callback_set(const struct device *dev, uart_irq_callback_user_data_t cb) {
    return uart_irq_callback_user_data_set(dev, cb, nullptr);
}

int uart_irq_update(const struct device *dev) { return state_of(dev) != nullptr ? 1 : 0; }

int uart_irq_rx_ready(const struct device *dev) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(uart_lock);
    return s->fifo.empty() ? 0 : 1;
}

int uart_irq_tx_ready(const struct device *dev) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(uart_lock);
    return s->tx_enabled ? 1 : 0;
}

int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr || size < 0) {
        return -Z_EINVAL;
    }
    std::lock_guard<std::mutex> guard(uart_lock);
    int n = 0;
    // Takes what is there and does not wait: with 3 bytes queued and a size of 8 it returns 3, and
    // with an empty FIFO 0.
    while (n < size && !s->fifo.empty()) {
        rx_data[n++] = s->fifo.front();
        s->fifo.pop_front();
    }
    return n;
}

int uart_fifo_fill(const struct device *dev, const uint8_t *tx_data, int size) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr || size < 0) {
        return -Z_EINVAL;
    }
    int fd;
    {
        std::lock_guard<std::mutex> guard(uart_lock);
        // Only the descriptor is read under the lock; a slow host end then holds up this caller
        // and not the other users of the ports.
        fd = s->out_fd;
    }
    // Without a host end the bytes go nowhere, as when no host listens.
    if (fd >= 0) {
        sim_write_all(fd, tx_data, (size_t)size);
    }
    // The full size counts as taken whatever became of the bytes, so callers see no partial fill.
    return size;
}

void uart_irq_rx_enable(const struct device *dev) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(uart_lock);
    s->rx_enabled = true;
    start_reader_locked(dev, s);
    // Bytes left in the FIFO from earlier need an interrupt now, without waiting for the next
    // read.
    raise_interrupt_locked(dev, s, 0);
}

void uart_irq_rx_disable(const struct device *dev) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(uart_lock);
    // Stops the interrupts, not the reader thread, which goes on filling the FIFO.
    s->rx_enabled = false;
}

void uart_irq_tx_enable(const struct device *dev) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(uart_lock);
    s->tx_enabled = true;
    // The callback comes again a tick after each run while this stays enabled, so it has to call
    // uart_irq_tx_disable when it has nothing more to send.
    raise_interrupt_locked(dev, s, 0);
}

void uart_irq_tx_disable(const struct device *dev) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(uart_lock);
    // An interrupt already posted is not withdrawn; serve checks the cause again and returns if
    // none is left.
    s->tx_enabled = false;
}

void uart_poll_out(const struct device *dev, unsigned char out_char) { uart_fifo_fill(dev, &out_char, 1); }

int uart_poll_in(const struct device *dev, unsigned char *p_char) {
    // Draws on the same FIFO as the interrupt path. The -1 stands for an empty FIFO and for an
    // unknown device alike.
    return uart_fifo_read(dev, p_char, 1) == 1 ? 0 : -1;
}

int uart_line_ctrl_set(const struct device *dev, uint32_t ctrl, uint32_t val) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr) {
        return -Z_ENOSYS;
    }
    std::lock_guard<std::mutex> guard(uart_lock);
    switch (ctrl) {
        case UART_LINE_CTRL_BAUD_RATE:
            s->baud_rate = val;
            return 0;
        case UART_LINE_CTRL_RTS:
            s->rts = val;
            return 0;
        case UART_LINE_CTRL_DTR:
            s->dtr = val;
            return 0;
        default:
            return -Z_ENOTSUP;
    }
}

// A CDC-ACM port's host holds DTR while it has the port open and the device
// is attached; the hardware UART has no such line.
int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val) {
    uart_state_t *s = state_of(dev);
    if (s == nullptr) {
        return -Z_ENOSYS;
    }
    bool attached = sim_usb_attached();
    std::lock_guard<std::mutex> guard(uart_lock);
    switch (ctrl) {
        case UART_LINE_CTRL_BAUD_RATE:
            *val = s->baud_rate;
            return 0;
        // The three lines share one answer. On a port marked as USB it comes from the cable and
        // the host's input descriptor, and a DTR value stored by uart_line_ctrl_set is ignored;
        // otherwise the stored value is returned.
        case UART_LINE_CTRL_DTR:
        case UART_LINE_CTRL_DSR:
        case UART_LINE_CTRL_DCD:
            *val = s->usb ? (attached && s->in_fd >= 0) : s->dtr;
            return 0;
        case UART_LINE_CTRL_RTS:
            *val = s->rts;
            return 0;
        default:
            return -Z_ENOTSUP;
    }
}
