// The devices on one simulated SPI bus, each behind its own chip-select
// pin, and the check that the bus is used as the hardware allows: at most
// one chip select active at a time, and no transfer starting while another
// is in flight.  A breach is reported to the violation handler, which by
// default stops the program, so that a test run that breaks the rule fails.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board/vcd.h"

namespace sim {

// A device on the bus.  It is clocked through every byte on the bus, also
// while deselected, and its answer counts only while it is selected.
class SpiDevice {
public:
    virtual ~SpiDevice() = default;
    virtual void select(bool asserted) = 0;
    virtual uint8_t exchange(uint8_t mosi, uint64_t now_us) = 0;
};

// Records every byte it is sent while selected and answers with a fixed
// byte: a display controller stands in like this.
class SpiRecorder : public SpiDevice {
public:
    void select(bool asserted) override { selected = asserted; }
    uint8_t exchange(uint8_t mosi, uint64_t now_us) override {
        if (!selected) {
            return 0xFF;
        }
        received.push_back(mosi);
        return answer;
    }
    bool selected = false;
    uint8_t answer = 0xFF;
    std::vector<uint8_t> received;
};

class SpiRouter {
public:
    // A device behind a chip-select pin (any number naming it), active low
    // unless active_high; the router does not own the device.
    void attach(int cs_pin, SpiDevice *device, const std::string &name, bool active_high = false);
    // The chip-select pin's new level.  Pins that are not chip selects here
    // are ignored.
    void pin_changed(int pin, int level);
    // A transfer of len bytes in the given mode and clock: out (or fill
    // bytes when null) go to the selected device, its answers into in
    // (unless null).  With no device selected MISO reads high.
    void transfer(const uint8_t *out, uint8_t *in, size_t len, uint8_t fill, int polarity, int phase,
                  uint32_t frequency, uint64_t now_us);
    // The controller takes a mode: the clock idles at its polarity.
    void set_mode(int polarity);
    // Asynchronous transfers: begin marks one in flight until end.
    void begin_transfer();
    void end_transfer();
    void trace_to(VcdTrace *trace, const std::string &scope);
    // Held while the devices are touched from outside (a control command),
    // so that it never meets a transfer in progress.
    std::recursive_mutex &devices_lock() { return lock_; }

    std::function<void(const std::string &)> on_violation;
    std::vector<std::string> violations;

private:
    struct Slot {
        int pin;
        SpiDevice *device;
        std::string name;
        bool active_high;
        bool active;
        int cs_wire;
    };
    void violate(const std::string &what);
    std::vector<Slot> slots_;
    std::recursive_mutex lock_;
    bool in_flight_ = false;
    VcdSpi *wave_ = nullptr;
};

}  // namespace sim
