// The buses' parts of the world file and their control commands: see
// sim/board/bus_world.h.
#include "sim/board/bus_world.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "sim/board/board_state.h"
#include "sim/board/gpio_world.h"
#include "sim/board/sdcard_spi.h"
#include "sim/board/vcd.h"
#include "sim/zephyr/sim_buses.h"

// One SD card together with its SPI side and the reading position of its trace. spi is handed the
// address of the card in the same object, so these are made with new and kept by pointer, which
// keeps that address fixed.
struct sd_part_t {
    sim::SdCard card;
    sim::SdCardSpi spi{&card};
    // How many entries of card.trace earlier sd-trace commands have already reported.
    size_t trace_taken = 0;
};

// The parts live as long as the board: the buses keep pointers to them.
static std::map<uint8_t, sim::I2cDevice *> i2c_parts;
// Keyed by the number parse_cs yields, the same one the router attaches under. spi_part looks in
// both this map and displays, so a chip select belongs to one of them at most.
static std::map<int, sd_part_t *> sd_parts;
static std::map<int, sim::SpiRecorder *> displays;
static sim::VcdTrace *trace;
// Guards the maps and the trace pointer. sim_bus_control takes it before a bus's devices lock;
// taking the two in the opposite order elsewhere could deadlock.
static std::mutex parts_lock;

// Base 0 accepts hex and decimal, so "0x44" and "68" name the same address, while a leading zero
// means octal: "010" is 8. Trailing characters are refused. The range leaves out the addresses I2C
// reserves at both ends of its 7-bit space.
static bool parse_address(const std::string &word, uint8_t *address) {
    char *end;
    long value = strtol(word.c_str(), &end, 0);
    if (word.empty() || *end != '\0' || value < 0x08 || value > 0x77) {
        return false;
    }
    *address = (uint8_t)value;
    return true;
}

static bool parse_cs(const std::string &word, int *number) {
    int controller, pin;
    if (!sim_gpio_find(word.c_str(), &controller, &pin)) {
        return false;
    }
    *number = sim_spi_cs_number(controller, pin);
    return true;
}

static void close_trace(void) {
    if (trace != nullptr) {
        trace->close();
    }
}

// Returns an empty string once the device is attached, otherwise the reason. All checks come
// before the device is created, so a refusal leaves nothing to undo.
static std::string i2c_part(const std::string &part, std::istringstream &words) {
    std::string bus_name, address_word;
    words >> bus_name >> address_word;
    sim::I2cBus *bus = sim_i2c_bus(bus_name);
    uint8_t address;
    if (bus == nullptr) {
        return part + " needs an I2C bus (lpi2c5)";
    }
    if (!parse_address(address_word, &address)) {
        return part + " needs an address from 0x08 to 0x77";
    }
    if (bus->device(address) != nullptr) {
        return "two devices at address " + address_word;
    }
    // The casts give both branches the common base type, which the conditional operator needs.
    sim::I2cDevice *device = part == "i2c-sensor" ? (sim::I2cDevice *)new sim::I2cSensor()
                                                  : (sim::I2cDevice *)new sim::I2cRegisterFile();
    // The map and the bus share one pointer, so a fault or reading set by a control command acts
    // on the very device the bus uses.
    i2c_parts[address] = device;
    bus->attach(address, device);
    return "";
}

static std::string spi_part(const std::string &part, std::istringstream &words) {
    std::string bus_name, cs_word, extra, kind_word;
    // Missing words stay empty and are judged later. The third word is the display's label or the
    // card's image path: "lpspi1 PGPIO9_28 card.img v2" opens card.img as a V2Standard card.
    words >> bus_name >> cs_word >> extra >> kind_word;
    sim::SpiRouter *router = sim_spi_router(bus_name);
    int cs;
    if (router == nullptr) {
        return part + " needs an SPI bus (lpspi1)";
    }
    if (!parse_cs(cs_word, &cs)) {
        return part + " needs a chip-select pin such as PGPIO9_28";
    }
    if (sd_parts.count(cs) || displays.count(cs)) {
        return "two devices on chip select " + cs_word;
    }
    if (part == "spi-display") {
        sim::SpiRecorder *display = new sim::SpiRecorder();
        displays[cs] = display;
        router->attach(cs, display, extra.empty() ? "display" : extra);
        return "";
    }
    // Stays in force when the kind word is absent or "hc".
    sim::SdKind kind = sim::SdKind::HighCapacity;
    if (kind_word == "v1") {
        kind = sim::SdKind::V1;
    } else if (kind_word == "v2") {
        kind = sim::SdKind::V2Standard;
    } else if (!kind_word.empty() && kind_word != "hc") {
        return "an SD card is v1, v2 or hc";
    }
    sd_part_t *sd = new sd_part_t();
    std::string error;
    // The card is opened before it enters the map or the router, so deleting it after a failure
    // leaves no pointer to it behind.
    if (extra.empty() || !sd->card.open(extra, kind, &error)) {
        delete sd;
        return "SD card image " + extra + ": " + (extra.empty() ? "missing" : error);
    }
    sd_parts[cs] = sd;
    router->attach(cs, &sd->spi, "sd");
    return "";
}

// Faults add up: "reject-data" followed by "long-busy" leaves both set, and only "none" clears
// them, by assigning a fresh SdFaults.
static std::string sd_fault(sim::SdFaults &f, const std::string &kind) {
    if (kind == "none") {
        f = sim::SdFaults();
    } else if (kind == "reject-data") {
        f.reject_data = true;
    } else if (kind == "missing-token") {
        f.missing_token = true;
    } else if (kind == "never-ready") {
        f.never_ready = true;
    } else if (kind == "long-busy") {
        f.long_busy = true;
    } else if (kind == "miso-stuck-high") {
        f.miso_stuck_high = true;
    } else {
        return "error unknown fault " + kind + "\n";
    }
    return "ok\n";
}

static std::string i2c_fault(sim::I2cFaults &f, std::istringstream &words) {
    std::string kind;
    words >> kind;
    if (kind == "none") {
        f = sim::I2cFaults();
    } else if (kind == "nack-address") {
        // The condition itself stores the number, so "nack-data 3" needs nothing in the branch.
        f.nack_address = true;
    } else if (kind == "nack-data" && (words >> f.nack_data_at) && f.nack_data_at > 0) {
    } else if (kind == "stretch") {
        f.stretch_forever = true;
    } else if (kind == "busy") {
        f.bus_busy = true;
    } else {
        return "error i2c-fault ADDRESS none|nack-address|nack-data N|stretch|busy\n";
    }
    return "ok\n";
}

static std::string hex(const std::vector<uint8_t> &bytes) {
    std::string out;
    // Two hex digits and the terminating zero; 0x0a becomes "0a".
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// True means the word named a bus part, even one that failed, with the reason in problem. False
// leaves the word to other handlers. A bus trace that starts well does not write to problem, so
// the caller's value stands.
bool sim_bus_world_part(const std::string &part, std::istringstream &words, std::string *problem) {
    std::lock_guard<std::mutex> hold(parts_lock);
    if (part == "i2c-sensor" || part == "i2c-regs") {
        *problem = i2c_part(part, words);
    } else if (part == "spi-sd" || part == "spi-display") {
        *problem = spi_part(part, words);
    } else if (part == "bus-trace") {
        std::string path;
        words >> path;
        if (trace != nullptr) {
            *problem = "one bus trace only";
            return true;
        }
        trace = new sim::VcdTrace();
        if (path.empty() || !trace->open(path)) {
            *problem = "bus trace " + path + " cannot be written";
            return true;
        }
        // Both buses record into the same trace, which close_trace closes when the simulation
        // stops.
        sim_i2c_bus("lpi2c5")->trace_to(trace, "lpi2c5", 100000);
        sim_spi_router("lpspi1")->trace_to(trace, "lpspi1");
        sim_at_stop(close_trace);
    } else {
        return false;
    }
    return true;
}

bool sim_bus_control(const std::string &line, std::string *reply) {
    std::istringstream words(line);
    std::string cmd, target;
    words >> cmd >> target;
    if (cmd != "sensor" && cmd != "i2c-fault" && cmd != "sd-fault" && cmd != "sd-trace" && cmd != "sd-power-cycle" &&
        cmd != "display") {
        return false;
    }
    std::lock_guard<std::mutex> hold(parts_lock);
    if (cmd == "sensor" || cmd == "i2c-fault") {
        // Held to the end of this branch, so faults and readings do not change under other holders
        // of the bus's lock.
        std::lock_guard<std::mutex> bus(sim_i2c_bus("lpi2c5")->devices_lock());
        uint8_t address;
        // A malformed address and an unused one both end up at end() and get the same answer.
        auto it = parse_address(target, &address) ? i2c_parts.find(address) : i2c_parts.end();
        if (it == i2c_parts.end()) {
            *reply = "error no I2C device at " + target + "\n";
            return true;
        }
        if (cmd == "i2c-fault") {
            *reply = i2c_fault(it->second->faults, words);
            return true;
        }
        // Gives null for a register file, which takes faults but has no readings; that is why
        // i2c-fault is handled before this cast.
        sim::I2cSensor *sensor = dynamic_cast<sim::I2cSensor *>(it->second);
        std::string action;
        words >> action;
        double celsius, humidity;
        if (sensor == nullptr) {
            *reply = "error the device at " + target + " is not a sensor\n";
        } else if (action == "set" && (words >> celsius >> humidity) && celsius >= -40 && celsius <= 125 &&
                   humidity >= 0 && humidity <= 100) {
            sensor->set(celsius, humidity);
            *reply = "ok\n";
        } else if (action == "read") {
            char text[64];
            snprintf(text, sizeof text, "ok %.2f %.2f\n", sensor->celsius(), sensor->humidity());
            *reply = text;
        } else {
            *reply = "error sensor ADDRESS set CELSIUS(-40..125) HUMIDITY(0..100) | sensor ADDRESS read\n";
        }
        return true;
    }
    int cs;
    if (!parse_cs(target, &cs)) {
        *reply = "error unknown pin " + target + "\n";
        return true;
    }
    // Covers the display and all the SD commands below, which touch data that SPI transfers work
    // on.
    std::lock_guard<std::recursive_mutex> bus(sim_spi_router("lpspi1")->devices_lock());
    if (cmd == "display") {
        auto it = displays.find(cs);
        if (it == displays.end()) {
            *reply = "error no display on " + target + "\n";
            return true;
        }
        *reply = "ok " + hex(it->second->received) + "\n";
        // Clearing makes each display command report only the bytes received since the previous
        // one.
        it->second->received.clear();
        return true;
    }
    auto it = sd_parts.find(cs);
    if (it == sd_parts.end()) {
        *reply = "error no SD card on " + target + "\n";
        return true;
    }
    if (cmd == "sd-fault") {
        std::string kind;
        words >> kind;
        *reply = sd_fault(it->second->card.faults, kind);
        return true;
    }
    if (cmd == "sd-power-cycle") {
        it->second->card.power_cycle();
        *reply = "ok\n";
        return true;
    }
    // Only sd-trace is left here. With 5 entries in the trace and 3 already taken, it sends the
    // entries at index 3 and 4, then sets trace_taken to 5, so a repeat without new traffic sends
    // none.
    std::string lines;
    std::vector<std::string> &t = it->second->card.trace;
    for (size_t i = it->second->trace_taken; i < t.size(); i++) {
        lines += t[i] + " ";
    }
    it->second->trace_taken = t.size();
    *reply = "ok " + lines + "\n";
    return true;
}
