// The GPIO controllers over the pin world: 15 controllers of 32 pins.
#include "sim/board/gpio_world.h"

#include "sim/board/encoder.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "sim/board/bus_world.h"
#include "sim/zephyr/sim_kernel.h"

static const char *const controller_names[SIM_GPIO_CONTROLLERS] = {
    "PGPIO1", "PGPIO2", "PGPIO3", "PGPIO4", "PGPIO5", "PGPIO6", "PGPIO7", "PGPIO8",
    "PGPIO9", "PGPIO10", "PGPIO11", "PGPIO12", "PGPIO13", "PFGPIO2", "PFGPIO3",
};

struct pin_state_t {
    gpio_flags_t flags;
    bool latch;
    uint8_t external;
    uint8_t level;
    gpio_flags_t interrupt;
};

struct controller_t {
    pin_state_t pins[32];
    struct gpio_callback *callbacks;
    // Pins the board wires active-low (the world's "invert" part): their
    // bit stays in the inversion mask whatever the configuration says.
    gpio_port_pins_t wired_inverted;
};

static struct gpio_driver_data driver_data[SIM_GPIO_CONTROLLERS];
static controller_t controllers[SIM_GPIO_CONTROLLERS];
static std::mutex world_lock;
static std::string pin_log;
static std::string led_trace;
// The board's user LED (USER_LED_D6, a green LED that lights when driven
// high) is the status LED whose trace the control socket reads.
static const int LED_CONTROLLER = 8;
static const int LED_PIN = 3;

struct alias_t {
    std::string name;
    int controller;
    int pin;
};
static std::vector<alias_t> aliases;

static void (*level_listener)(int controller, int pin, int level);

#define GPIO_DEVICE(label, index) \
    DEVICE_DT_DECLARE(label); \
    const struct device __device_##label = {#label, nullptr, &driver_data[index], &controllers[index]};
GPIO_DEVICE(gpio1, 0)
GPIO_DEVICE(gpio2, 1)
GPIO_DEVICE(gpio3, 2)
GPIO_DEVICE(gpio4, 3)
GPIO_DEVICE(gpio5, 4)
GPIO_DEVICE(gpio6, 5)
GPIO_DEVICE(gpio7, 6)
GPIO_DEVICE(gpio8, 7)
GPIO_DEVICE(gpio9, 8)
GPIO_DEVICE(gpio10, 9)
GPIO_DEVICE(gpio11, 10)
GPIO_DEVICE(gpio12, 11)
GPIO_DEVICE(gpio13, 12)
GPIO_DEVICE(fgpio2, 13)
GPIO_DEVICE(fgpio3, 14)

static const struct device *const devices[SIM_GPIO_CONTROLLERS] = {
    &__device_gpio1, &__device_gpio2, &__device_gpio3, &__device_gpio4, &__device_gpio5,
    &__device_gpio6, &__device_gpio7, &__device_gpio8, &__device_gpio9, &__device_gpio10,
    &__device_gpio11, &__device_gpio12, &__device_gpio13, &__device_fgpio2, &__device_fgpio3,
};

const char *sim_gpio_controller_name(int controller) { return controller_names[controller]; }

const struct device *sim_gpio_device(int controller) { return devices[controller]; }

int sim_gpio_controller_of(const struct device *dev) {
    for (int i = 0; i < SIM_GPIO_CONTROLLERS; i++) {
        if (devices[i] == dev) {
            return i;
        }
    }
    return -1;
}

static thread_local std::vector<std::pair<int, int>> inline_edges;

// Callbacks are read under the world lock and run without it, so a handler
// may read the pins.
static void run_handlers(int c, int pin) {
    std::vector<std::pair<struct gpio_callback *, gpio_callback_handler_t>> due;
    {
        std::lock_guard<std::mutex> guard(world_lock);
        for (struct gpio_callback *cb = controllers[c].callbacks; cb != nullptr; cb = cb->next) {
            if (cb->pin_mask & BIT(pin)) {
                due.push_back({cb, cb->handler});
            }
        }
    }
    for (auto &[cb, handler] : due) {
        handler(devices[c], cb, BIT(pin));
    }
}

// The level on the wire from what the pin drives and what the world does:
// a push-pull output wins; an open-drain output pulls low or lets go; a
// released line follows the outside drive, else its pull, else reads 0.
static uint8_t resolve(const pin_state_t &p) {
    bool output = p.flags & GPIO_OUTPUT;
    bool open_drain = (p.flags & GPIO_OPEN_DRAIN) == GPIO_OPEN_DRAIN;
    if (output && !open_drain) {
        return p.latch;
    }
    if (output && open_drain && !p.latch) {
        return 0;
    }
    if (p.external != SIM_GPIO_FLOATING) {
        // Wired-AND: anything outside pulling low wins over a released line.
        return p.external;
    }
    if (p.flags & GPIO_PULL_UP) {
        return 1;
    }
    return 0;
}

// Called with the world lock held after anything that may change a level.
static void update(int c, int pin) {
    pin_state_t &p = controllers[c].pins[pin];
    uint8_t level = resolve(p);
    if (level == p.level) {
        return;
    }
    p.level = level;
    if (level_listener != nullptr) {
        level_listener(c, pin, level);
    }
    int64_t now;
    {
        std::lock_guard<std::mutex> guard(sim_kernel_mutex());
        now = sim_now_locked();
    }
    char line[64];
    snprintf(line, sizeof line, "%lld %s_%02d %d\n", (long long)now, controller_names[c], pin, level);
    pin_log += line;
    if (c == LED_CONTROLLER && pin == LED_PIN) {
        snprintf(line, sizeof line, "%lld %s\n", (long long)now, level ? "#00ff00" : "#000000");
        led_trace += line;
    }
    bool rising = level == 1;
    gpio_flags_t want = rising ? GPIO_INT_HIGH_1 : GPIO_INT_LOW_0;
    if ((p.interrupt & GPIO_INT_ENABLE) && (p.interrupt & GPIO_INT_EDGE) && (p.interrupt & want)) {
        if (k_is_in_isr()) {
            // A change made at interrupt level (the world's generators) is
            // handled as soon as the lock is let go, before anything else
            // changes the pins, so no edge is read late.
            inline_edges.push_back({c, pin});
        } else {
            sim_isr_post([c, pin] { run_handlers(c, pin); });
        }
    }
}

// Runs the edges queued at interrupt level; called without the world lock.
static void run_inline_edges(void) {
    while (!inline_edges.empty()) {
        std::pair<int, int> edge = inline_edges.front();
        inline_edges.erase(inline_edges.begin());
        run_handlers(edge.first, edge.second);
    }
}

static bool valid(const struct device *port, gpio_pin_t pin) {
    return sim_gpio_controller_of(port) >= 0 && pin < 32;
}

void sim_gpio_set_listener(void (*listener)(int controller, int pin, int level)) { level_listener = listener; }

bool sim_gpio_find(const char *name, int *controller, int *pin) {
    for (const alias_t &a : aliases) {
        if (a.name == name) {
            *controller = a.controller;
            *pin = a.pin;
            return true;
        }
    }
    for (int c = 0; c < SIM_GPIO_CONTROLLERS; c++) {
        size_t n = strlen(controller_names[c]);
        if (strncmp(name, controller_names[c], n) == 0 && name[n] == '_' && strlen(name + n + 1) == 2) {
            char *end;
            long p = strtol(name + n + 1, &end, 10);
            if (*end == '\0' && p >= 0 && p < 32) {
                *controller = c;
                *pin = (int)p;
                return true;
            }
        }
    }
    return false;
}

int sim_gpio_level(int controller, int pin) {
    std::lock_guard<std::mutex> guard(world_lock);
    return controllers[controller].pins[pin].level;
}

void sim_gpio_drive(int controller, int pin, int level) {
    {
        std::lock_guard<std::mutex> guard(world_lock);
        controllers[controller].pins[pin].external = (uint8_t)level;
        update(controller, pin);
    }
    run_inline_edges();
}

std::string sim_gpio_take_log(void) {
    std::lock_guard<std::mutex> guard(world_lock);
    return std::move(pin_log);
}

std::string sim_led_trace(void) {
    std::lock_guard<std::mutex> guard(world_lock);
    return led_trace;
}

struct world_init_t {
    world_init_t() {
        for (controller_t &c : controllers) {
            for (pin_state_t &p : c.pins) {
                p.external = SIM_GPIO_FLOATING;
            }
        }
    }
} world_init;

// The world file: one part per line, "#" starts a comment.
//   name CHIP_PIN            a name for the pin in control commands
//   button CHIP_PIN [name]   a push button to ground (needs a pull-up)
//   drive CHIP_PIN 0|1|z     a fixed level from outside
//   invert CHIP_PIN [name]   the board wires the pin active-low
//   encoder CHIP_PIN CHIP_PIN name   a quadrature encoder on pins A and B
// The buses' parts are listed in sim/board/bus_world.h.
std::string sim_world_load(const char *path) {
    std::ifstream in(path);
    if (!in) {
        return "cannot be read";
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string part, pin_name, extra;
        if (!(words >> part)) {
            continue;
        }
        std::string bus_problem;
        if (sim_bus_world_part(part, words, &bus_problem)) {
            if (!bus_problem.empty()) {
                return "line " + std::to_string(number) + ": " + bus_problem;
            }
            continue;
        }
        int c, p;
        if (!(words >> pin_name) || !sim_gpio_find(pin_name.c_str(), &c, &p)) {
            return "line " + std::to_string(number) + ": a part needs a pin such as PGPIO9_03";
        }
        words >> extra;
        if (part == "encoder") {
            int c_b, p_b;
            std::string name;
            if (!sim_gpio_find(extra.c_str(), &c_b, &p_b) || !(words >> name)) {
                return "line " + std::to_string(number) + ": an encoder needs pins A and B and a name";
            }
            aliases.push_back({name + ".A", c, p});
            aliases.push_back({name + ".B", c_b, p_b});
            sim_encoder_add(name, c, p, c_b, p_b);
        } else if (part == "name" || part == "button" || part == "invert") {
            if (!extra.empty()) {
                aliases.push_back({extra, c, p});
            }
            if (part == "invert") {
                std::lock_guard<std::mutex> guard(world_lock);
                controllers[c].wired_inverted |= BIT(p);
                driver_data[c].invert |= BIT(p);
            }
        } else if (part == "drive" && (extra == "0" || extra == "1" || extra == "z")) {
            sim_gpio_drive(c, p, extra == "z" ? SIM_GPIO_FLOATING : extra[0] - '0');
        } else {
            return "line " + std::to_string(number) + ": unknown part '" + part + "'";
        }
    }
    return "";
}

// The driver.

int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (!valid(port, pin)) {
        return -Z_EINVAL;
    }
    if ((flags & GPIO_PULL_UP) && (flags & GPIO_PULL_DOWN)) {
        return -Z_ENOTSUP;
    }
    int c = sim_gpio_controller_of(port);
    std::lock_guard<std::mutex> guard(world_lock);
    pin_state_t &p = controllers[c].pins[pin];
    p.flags = flags;
    if ((flags & GPIO_ACTIVE_LOW) || (controllers[c].wired_inverted & BIT(pin))) {
        driver_data[c].invert |= BIT(pin);
    } else {
        driver_data[c].invert &= ~BIT(pin);
    }
    update(c, pin);
    return 0;
}

int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value) {
    int c = sim_gpio_controller_of(port);
    if (c < 0) {
        return -Z_EINVAL;
    }
    std::lock_guard<std::mutex> guard(world_lock);
    gpio_port_value_t v = 0;
    for (int pin = 0; pin < 32; pin++) {
        v |= (gpio_port_value_t)controllers[c].pins[pin].level << pin;
    }
    *value = v;
    return 0;
}

static int set_latches(const struct device *port, gpio_port_pins_t pins, bool high) {
    int c = sim_gpio_controller_of(port);
    if (c < 0) {
        return -Z_EINVAL;
    }
    std::lock_guard<std::mutex> guard(world_lock);
    for (int pin = 0; pin < 32; pin++) {
        if (pins & BIT(pin)) {
            controllers[c].pins[pin].latch = high;
            update(c, pin);
        }
    }
    return 0;
}

int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins) { return set_latches(port, pins, true); }

int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins) {
    return set_latches(port, pins, false);
}

int gpio_pin_get(const struct device *port, gpio_pin_t pin) {
    gpio_port_value_t value;
    if (!valid(port, pin) || gpio_port_get_raw(port, &value) != 0) {
        return -Z_EINVAL;
    }
    value ^= ((const struct gpio_driver_data *)port->data)->invert;
    return (value >> pin) & 1;
}

int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value) {
    if (!valid(port, pin)) {
        return -Z_EINVAL;
    }
    bool inverted = ((const struct gpio_driver_data *)port->data)->invert & BIT(pin);
    return set_latches(port, BIT(pin), (value != 0) != inverted);
}

int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (!valid(port, pin)) {
        return -Z_EINVAL;
    }
    std::lock_guard<std::mutex> guard(world_lock);
    controllers[sim_gpio_controller_of(port)].pins[pin].interrupt = (flags & GPIO_INT_DISABLE) ? 0 : flags;
    return 0;
}

int gpio_add_callback(const struct device *port, struct gpio_callback *callback) {
    int c = sim_gpio_controller_of(port);
    if (c < 0) {
        return -Z_EINVAL;
    }
    std::lock_guard<std::mutex> guard(world_lock);
    for (struct gpio_callback *cb = controllers[c].callbacks; cb != nullptr; cb = cb->next) {
        if (cb == callback) {
            return 0;
        }
    }
    callback->next = controllers[c].callbacks;
    controllers[c].callbacks = callback;
    return 0;
}

int gpio_remove_callback(const struct device *port, struct gpio_callback *callback) {
    int c = sim_gpio_controller_of(port);
    if (c < 0) {
        return -Z_EINVAL;
    }
    std::lock_guard<std::mutex> guard(world_lock);
    for (struct gpio_callback **p = &controllers[c].callbacks; *p != nullptr; p = &(*p)->next) {
        if (*p == callback) {
            *p = callback->next;
            return 0;
        }
    }
    return -Z_EINVAL;
}
