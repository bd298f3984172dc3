// A value-change dump of simulated bus lines, readable by waveform viewers
// and protocol decoders.  Times are in nanoseconds; the trace keeps its own
// time, which only moves forward.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

class VcdTrace {
public:
    ~VcdTrace();
    bool open(const std::string &path);
    // Declares a one-bit wire before the first change; returns its handle.
    int wire(const std::string &scope, const std::string &name, int initial);
    void set(int wire, int value);
    // Moves the trace's time forward by ns.
    void advance(uint64_t ns) { now_ += ns; }
    uint64_t now() const { return now_; }
    void close();

private:
    struct Wire {
        std::string scope, name, id;
        int value;
    };
    void begin();
    FILE *file_ = nullptr;
    std::vector<Wire> wires_;
    bool started_ = false;
    uint64_t now_ = 0;
    uint64_t written_time_ = UINT64_MAX;
};

// Draws SPI bytes on a bus's clock, MOSI and MISO wires and on one wire per
// chip select.
class VcdSpi {
public:
    VcdSpi(VcdTrace *trace, const std::string &scope);
    // A chip-select wire, inactive (high) at first.
    int chip_select(const std::string &name);
    void select(int cs_wire, bool asserted);
    // The clock's idle level, set when the controller takes a mode.
    void clock_idle(int polarity);
    // One byte each way in the given mode (polarity, phase) at frequency Hz.
    void byte(uint8_t mosi, uint8_t miso, int polarity, int phase, uint32_t frequency);

private:
    VcdTrace *trace_;
    std::string scope_;
    int sck_, mosi_, miso_;
};

// Draws I2C conditions and bytes on SCL and SDA.
class VcdI2c {
public:
    VcdI2c(VcdTrace *trace, int scl, int sda, uint64_t bit_ns) : trace_(trace), scl_(scl), sda_(sda), bit_ns_(bit_ns) {}
    void start();
    void stop();
    // Eight bits from the sender, then the acknowledge bit (0 = ack).
    void byte(uint8_t value, bool ack);

private:
    void bit(int value);
    VcdTrace *trace_;
    int scl_, sda_;
    uint64_t bit_ns_;
};

}  // namespace sim
