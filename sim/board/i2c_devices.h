// Simulated I2C devices and the bus that routes transfers to them.
//
// A transfer is a list of messages to one 7-bit address, as a controller
// driver gives them; the bus plays them byte by byte on its devices, which
// acknowledge (or not) the address and each written byte.  An address with
// no device is not acknowledged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace sim {

class VcdTrace;

struct I2cMessage {
    uint8_t *buf;
    size_t len;
    bool read;
    // A repeated start comes before this message.
    bool restart;
    // A stop condition comes after it.
    bool stop;
};

// Results of a transfer, as negative errno values.
enum {
    I2C_OK = 0,
    I2C_EIO = -5,        // address or data not acknowledged
    I2C_EBUSY = -16,     // the bus is held by another controller
    I2C_ETIMEDOUT = -116 // a device stretched the clock too long
};

// What a device does on the bus.  The default injects no fault.
struct I2cFaults {
    // The address is not acknowledged.
    bool nack_address = false;
    // The n-th written byte of a transfer (from 1) is not acknowledged.
    int nack_data_at = 0;
    // The device holds the clock low.
    bool stretch_forever = false;
    // Another controller holds the bus.
    bool bus_busy = false;
};

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // A start (or repeated start) addressed to this device; false: no ack.
    virtual bool start(bool read) = 0;
    // A byte from the controller; false: no ack.
    virtual bool write(uint8_t byte) = 0;
    virtual uint8_t read() = 0;
    virtual void stop() {}
    I2cFaults faults;
};

// 256 eight-bit registers behind a register pointer: the first byte written
// after the address sets the pointer, later bytes store at it, reads come
// from it, and the pointer advances after every byte.  Registers marked
// read-only ignore writes.
class I2cRegisterFile : public I2cDevice {
public:
    I2cRegisterFile();
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;

    uint8_t regs[256];
    bool read_only[256];
    uint8_t pointer = 0;

protected:
    // Hooks for devices with behaviour behind their registers.
    virtual void on_pointer_set() {}
    virtual void on_write(uint8_t reg) {}
    virtual void on_read(uint8_t reg) {}

private:
    bool expect_pointer_ = false;
};

// A temperature and relative-humidity sensor at address 0x40 by default.
//
// Register map (big-endian pairs, pointer auto-increment):
//   0x00-0x01 TEMPERATURE  signed, hundredths of a degree Celsius  (read-only)
//   0x02-0x03 HUMIDITY     unsigned, hundredths of a percent RH    (read-only)
//   0x04      STATUS       bit 0: a new measurement is ready (cleared when
//                          0x00 is read); bit 1: heater on         (read-only)
//   0x05      CONFIG       bit 0: heater enable; bit 7: reset (reads as 0)
//   0x0E      MANUFACTURER 0x4B                                    (read-only)
//   0x0F      DEVICE_ID    0x31                                    (read-only)
// Setting the pointer to 0x00 latches a measurement, so that one read of
// four bytes gives a temperature and humidity taken together.
class I2cSensor : public I2cRegisterFile {
public:
    I2cSensor();
    // New conditions; the next latch reports them, and STATUS says ready.
    void set(double celsius, double humidity);
    double celsius() const { return centi_celsius_ / 100.0; }
    double humidity() const { return centi_rh_ / 100.0; }

protected:
    void on_pointer_set() override;
    void on_write(uint8_t reg) override;
    void on_read(uint8_t reg) override;

private:
    void latch();
    int centi_celsius_ = 2150;
    int centi_rh_ = 4500;
};

class I2cBus {
public:
    // The device at a 7-bit address; the bus does not own it.
    void attach(uint8_t address, I2cDevice *device);
    I2cDevice *device(uint8_t address);
    // Plays the messages; the last one ends with a stop whatever its flag.
    int transfer(uint8_t address, I2cMessage *msgs, size_t count);
    // Draws every transfer on a trace at the given bus clock.
    void trace_to(VcdTrace *trace, const std::string &scope, uint32_t frequency);
    // Held while the devices are touched from outside (a control command).
    std::mutex &devices_lock() { return lock_; }

private:
    std::map<uint8_t, I2cDevice *> devices_;
    std::mutex lock_;
    VcdTrace *trace_ = nullptr;
    int scl_ = -1, sda_ = -1;
    uint64_t bit_ns_ = 10000;
};

}  // namespace sim
