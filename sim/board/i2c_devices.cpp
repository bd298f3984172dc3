// Simulated I2C devices and their bus: see i2c_devices.h.
#include "sim/board/i2c_devices.h"

#include <cmath>
#include <cstring>

#include "sim/board/vcd.h"

namespace sim {

I2cRegisterFile::I2cRegisterFile() {
    memset(regs, 0, sizeof regs);
    memset(read_only, 0, sizeof read_only);
}

// Only a write start expects a register number. A read start keeps the pointer, so a driver can
// write the number, restart and read from there.
bool I2cRegisterFile::start(bool read) {
    expect_pointer_ = !read;
    return true;
}

bool I2cRegisterFile::write(uint8_t byte) {
    if (expect_pointer_) {
        expect_pointer_ = false;
        pointer = byte;
        on_pointer_set();
        return true;
    }
    // Later bytes go to successive registers. A read-only register still acknowledges and advances
    // the pointer, but drops the byte.
    uint8_t reg = pointer++;
    if (!read_only[reg]) {
        regs[reg] = byte;
        on_write(reg);
    }
    return true;
}

uint8_t I2cRegisterFile::read() {
    uint8_t reg = pointer++;
    uint8_t value = regs[reg];
    // The hook runs after the value is taken, so its side effects show only in later reads.
    on_read(reg);
    return value;
}

enum {
    SENSOR_TEMPERATURE = 0x00,
    SENSOR_HUMIDITY = 0x02,
    SENSOR_STATUS = 0x04,
    SENSOR_CONFIG = 0x05,
    SENSOR_MANUFACTURER = 0x0E,
    SENSOR_DEVICE_ID = 0x0F,
};

I2cSensor::I2cSensor() {
    for (int reg : {0, 1, 2, 3, (int)SENSOR_STATUS, (int)SENSOR_MANUFACTURER, (int)SENSOR_DEVICE_ID}) {
        read_only[reg] = true;
    }
    regs[SENSOR_MANUFACTURER] = 0x4B;
    regs[SENSOR_DEVICE_ID] = 0x31;
    regs[SENSOR_STATUS] = 0x01;
    latch();
}

// Rounds to hundredths and clamps to what the registers can hold. The new values wait here until
// latch() copies them; only the status bit changes at once.
void I2cSensor::set(double celsius, double humidity) {
    centi_celsius_ = (int)std::lround(celsius * 100);
    centi_rh_ = (int)std::lround(humidity * 100);
    if (centi_celsius_ < -32768) {
        centi_celsius_ = -32768;
    } else if (centi_celsius_ > 32767) {
        centi_celsius_ = 32767;
    }
    centi_rh_ = centi_rh_ < 0 ? 0 : (centi_rh_ > 10000 ? 10000 : centi_rh_);
    regs[SENSOR_STATUS] |= 0x01;
}

// Stores both values high byte first, temperature in two's complement: -5.25 gives -525, or FD F3,
// and 45.5 % gives 4550, or 11 C6.
void I2cSensor::latch() {
    uint16_t t = (uint16_t)(int16_t)centi_celsius_;
    regs[0] = (uint8_t)(t >> 8);
    regs[1] = (uint8_t)t;
    regs[2] = (uint8_t)(centi_rh_ >> 8);
    regs[3] = (uint8_t)centi_rh_;
}

// Latching only when the pointer is set to the temperature keeps the four bytes of one sequential
// read from the same measurement. Pointing straight at the humidity returns what was latched
// before.
void I2cSensor::on_pointer_set() {
    if (pointer == SENSOR_TEMPERATURE) {
        latch();
    }
}

void I2cSensor::on_write(uint8_t reg) {
    if (reg != SENSOR_CONFIG) {
        return;
    }
    // Bit 7 resets the configuration and so never reads back as set. Status bit 1 then follows
    // configuration bit 0: writing 0x81 leaves both clear.
    if (regs[SENSOR_CONFIG] & 0x80) {
        regs[SENSOR_CONFIG] = 0;
    }
    regs[SENSOR_STATUS] = (uint8_t)((regs[SENSOR_STATUS] & ~0x02) | ((regs[SENSOR_CONFIG] & 1) << 1));
}

void I2cSensor::on_read(uint8_t reg) {
    if (reg == SENSOR_TEMPERATURE) {
        // Reading the high temperature byte clears the status bit until the next set().
        regs[SENSOR_STATUS] &= (uint8_t)~0x01;
    }
}

// The bus keeps the bare pointer, so the device must outlive its use here. A second device at the
// same address replaces the first.
void I2cBus::attach(uint8_t address, I2cDevice *device) {
    std::lock_guard<std::mutex> hold(lock_);
    devices_[address] = device;
}

I2cDevice *I2cBus::device(uint8_t address) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = devices_.find(address);
    return it == devices_.end() ? nullptr : it->second;
}

void I2cBus::trace_to(VcdTrace *trace, const std::string &scope, uint32_t frequency) {
    std::lock_guard<std::mutex> hold(lock_);
    trace_ = trace;
    scl_ = trace->wire(scope, "scl", 1);
    sda_ = trace->wire(scope, "sda", 1);
    // Length of one bit: 400000 Hz gives 2500 ns, and 0 falls back to 100 kHz.
    bit_ns_ = 1000000000ull / (frequency ? frequency : 100000);
}

// Holds the lock for the whole transfer, so transfers cannot interleave and a device must not call
// back into the bus.
int I2cBus::transfer(uint8_t address, I2cMessage *msgs, size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = devices_.find(address & 0x7F);
    I2cDevice *dev = it == devices_.end() ? nullptr : it->second;
    if (dev != nullptr && dev->faults.bus_busy) {
        return I2C_EBUSY;
    }
    VcdI2c wave(trace_, scl_, sda_, bit_ns_);
    int result = I2C_OK;
    int written = 0;
    bool started = false;
    for (size_t m = 0; m < count && result == I2C_OK; m++) {
        I2cMessage &msg = msgs[m];
        // A message without a restart continues the previous one, with no new address byte.
        if (!started || msg.restart) {
            if (trace_) {
                wave.start();
            }
            started = true;
            bool ack = dev != nullptr && !dev->faults.nack_address && dev->start(msg.read);
            if (trace_) {
                // Address 0x48 with a read goes out as 0x91.
                wave.byte((uint8_t)((address << 1) | (msg.read ? 1 : 0)), ack);
            }
            if (!ack) {
                result = I2C_EIO;
                break;
            }
            if (dev->faults.stretch_forever) {
                result = I2C_ETIMEDOUT;
                break;
            }
        }
        for (size_t i = 0; i < msg.len; i++) {
            if (msg.read) {
                msg.buf[i] = dev->read();
                // The controller acknowledges every byte but the last.
                if (trace_) {
                    wave.byte(msg.buf[i], i + 1 < msg.len);
                }
                continue;
            }
            // Counts from 1 across all messages of the transfer, register number included, so a
            // nack_data_at of 0 never matches.
            written++;
            bool ack = dev->faults.nack_data_at != written && dev->write(msg.buf[i]);
            if (trace_) {
                wave.byte(msg.buf[i], ack);
            }
            if (!ack) {
                result = I2C_EIO;
                break;
            }
        }
        // The last message's stop is left to the code after the loop, so it is not sent twice.
        if (msg.stop && m + 1 < count && result == I2C_OK) {
            if (trace_) {
                wave.stop();
            }
            dev->stop();
            started = false;
        }
    }
    // Also reached after a failure, so a started transfer always ends with a stop. With
    // nack_address set, the device gets stop() without a start().
    if (started) {
        if (trace_) {
            wave.stop();
        }
        if (dev != nullptr) {
            dev->stop();
        }
    }
    return result;
}

}  // namespace sim
