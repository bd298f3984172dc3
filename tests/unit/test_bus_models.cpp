// The simulated I2C devices, the SPI chip-select router and the bus traces,
// decoded by sigrok-cli where it is installed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/board/i2c_devices.h"
#include "sim/board/spi_router.h"
#include "sim/board/vcd.h"

namespace {

using namespace sim;

// The first byte sets the register pointer and the rest land in consecutive registers: {0x01,
// 0xAA, 0xBB} puts 0xAA in register 1 and 0xBB in register 2. Taking the vector by value gives a
// writable data() that lives until transfer returns.
int write_regs(I2cBus &bus, uint8_t addr, std::vector<uint8_t> bytes) {
    I2cMessage m = {bytes.data(), bytes.size(), false, false, true};
    return bus.transfer(addr, &m, 1);
}

// Pointer write, then a read with a repeated start.
int read_regs(I2cBus &bus, uint8_t addr, uint8_t reg, uint8_t *out, size_t len) {
    // reg is this function's own copy, so its address stays valid for the whole call. Both
    // messages must go in one transfer for the read to follow the pointer write without the bus
    // being released.
    I2cMessage m[2] = {{&reg, 1, false, false, false}, {out, len, true, true, true}};
    return bus.transfer(addr, m, 2);
}

TEST(I2cModels, RegisterFileAndNackElsewhere) {
    I2cBus bus;
    I2cRegisterFile regs;
    // The write below runs over register 3: its 0xCC is dropped there, yet the transfer as a whole
    // still succeeds.
    regs.read_only[3] = true;
    bus.attach(0x3C, &regs);
    ASSERT_EQ(write_regs(bus, 0x3C, {0x01, 0xAA, 0xBB, 0xCC}), I2C_OK);
    uint8_t back[4] = {};
    ASSERT_EQ(read_regs(bus, 0x3C, 0x00, back, 4), I2C_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>({0x00, 0xAA, 0xBB, 0x00}));
    // An address alone (a probe) is acknowledged only where a device is.
    I2cMessage probe = {nullptr, 0, false, false, true};
    EXPECT_EQ(bus.transfer(0x3C, &probe, 1), I2C_OK);
    EXPECT_EQ(bus.transfer(0x3D, &probe, 1), I2C_EIO);
}

TEST(I2cModels, InjectedErrors) {
    struct Case {
        void (*arm)(I2cFaults &);
        int expected;
    } cases[] = {
        {[](I2cFaults &f) { f.nack_address = true; }, I2C_EIO},
        {[](I2cFaults &f) { f.nack_data_at = 2; }, I2C_EIO},
        {[](I2cFaults &f) { f.stretch_forever = true; }, I2C_ETIMEDOUT},
        {[](I2cFaults &f) { f.bus_busy = true; }, I2C_EBUSY},
    };
    for (const Case &c : cases) {
        // A new bus and device for each case keep a fault armed for one from deciding the result
        // of the next.
        I2cBus bus;
        I2cRegisterFile regs;
        bus.attach(0x50, &regs);
        c.arm(regs.faults);
        // With the pointer at 0x10, the value 2 is bound for register 0x11, so a zero there shows
        // that the write did not run to its end.
        EXPECT_EQ(write_regs(bus, 0x50, {0x10, 1, 2}), c.expected);
        // A data byte refused stores nothing after it.
        EXPECT_EQ(regs.regs[0x11], 0);
    }
}

TEST(I2cModels, SensorRegisterMap) {
    I2cBus bus;
    I2cSensor sensor;
    bus.attach(0x40, &sensor);
    uint8_t id[2];
    ASSERT_EQ(read_regs(bus, 0x40, 0x0E, id, 2), I2C_OK);
    EXPECT_EQ(id[0], 0x4B);
    EXPECT_EQ(id[1], 0x31);
    sensor.set(-12.34, 56.78);
    uint8_t v[5];
    ASSERT_EQ(read_regs(bus, 0x40, 0x00, v, 5), I2C_OK);
    // Hundredths of a degree, high byte first: -1234 travels as 0xFB, 0x2E, which join to 64302 as
    // an int, and the cast to 16 bits restores the sign.
    EXPECT_EQ((int16_t)((v[0] << 8) | v[1]), -1234);
    EXPECT_EQ((v[2] << 8) | v[3], 5678);
    // The status was read after the temperature: no longer ready.
    EXPECT_EQ(v[4] & 1, 0);
    // Humidity is clamped to 0..100 %; the heater bit follows CONFIG.
    sensor.set(20, 150);
    ASSERT_EQ(write_regs(bus, 0x40, {0x05, 0x01}), I2C_OK);
    ASSERT_EQ(read_regs(bus, 0x40, 0x00, v, 5), I2C_OK);
    EXPECT_EQ((v[2] << 8) | v[3], 10000);
    EXPECT_EQ(v[4] & 2, 2);
    // Read-only registers ignore writes.
    ASSERT_EQ(write_regs(bus, 0x40, {0x00, 0x12, 0x34}), I2C_OK);
    // Had the write gone through, this would read 0x1234, or 4660, instead of the 2000 that stands
    // for 20 degrees.
    ASSERT_EQ(read_regs(bus, 0x40, 0x00, v, 2), I2C_OK);
    EXPECT_EQ((v[0] << 8) | v[1], 2000);
}

TEST(SpiRouter, RoutesByChipSelectAndCatchesBreaches) {
    SpiRouter router;
    std::vector<std::string> seen;
    router.on_violation = [&](const std::string &what) { seen.push_back(what); };
    SpiRecorder display, card;
    card.answer = 0x42;
    router.attach(10, &display, "display");
    router.attach(11, &card, "card");
    // Chip selects are active low, so both lines go high first to leave every device deselected.
    router.pin_changed(10, 1);
    router.pin_changed(11, 1);
    uint8_t in[2];
    router.transfer(nullptr, in, 2, 0xFF, 0, 0, 1000000, 0);
    EXPECT_EQ(in[0], 0xFF);  // nobody selected: MISO pulled high
    router.pin_changed(11, 0);
    const uint8_t out[2] = {1, 2};
    router.transfer(out, in, 2, 0, 0, 0, 1000000, 0);
    EXPECT_EQ(in[1], 0x42);
    EXPECT_EQ(card.received, std::vector<uint8_t>({1, 2}));
    EXPECT_TRUE(display.received.empty());
    EXPECT_TRUE(seen.empty());
    // The card's select is still low here, so this breach is reported at the pin change, before
    // any byte is sent.
    router.pin_changed(10, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("display asserted while card"), std::string::npos);
    router.pin_changed(10, 1);
    router.pin_changed(11, 1);
    router.begin_transfer();
    router.begin_transfer();
    // Two more reports join the first: a transfer begun inside an open one, and a select that
    // changes before the transfer ends.
    router.pin_changed(11, 0);
    EXPECT_EQ(seen.size(), 3u);
    router.end_transfer();
}

bool have_sigrok() {
    return system("sigrok-cli --version >/dev/null 2>&1") == 0;
}

// Reads standard output until end of file. The exit status is not looked at, so callers append
// 2>&1 to have a tool's complaint show up in the compared text.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// The process id keeps test processes running at the same time apart; within one process the same
// name gives the same path again.
std::string temp_path(const char *name) {
    return std::string("/tmp/korvane_") + name + "_" + std::to_string(getpid()) + ".vcd";
}

// Transfers in each SPI mode at several clocks: sigrok's SPI decoder, told
// the mode, reads back exactly the bytes sent each way.
TEST(BusTrace, SpiModesAndClocksDecode) {
    if (!have_sigrok()) {
        GTEST_SKIP() << "sigrok-cli is not installed";
    }
    const uint32_t clocks[] = {1000000, 4000000, 10000000};
    for (int mode = 0; mode < 4; mode++) {
        for (uint32_t hz : clocks) {
            std::string path = temp_path("spi");
            VcdTrace trace;
            ASSERT_TRUE(trace.open(path));
            SpiRouter router;
            SpiRecorder dev;
            dev.answer = 0xC3;
            router.trace_to(&trace, "spi");
            router.attach(5, &dev, "cs");
            // The high bit of the mode is the clock polarity and the low bit the phase: mode 2
            // gives cpol 1, cpha 0.
            int cpol = mode >> 1, cpha = mode & 1;
            // The idle clock level is set before the select falls, so the change of level cannot
            // pass for a clock edge of the transfer.
            router.set_mode(cpol);
            trace.advance(1000);
            router.pin_changed(5, 0);
            const uint8_t out[3] = {0xA5, 0x01, 0x80};
            router.transfer(out, nullptr, 3, 0, cpol, cpha, hz, 0);
            router.pin_changed(5, 1);
            // The trace must be closed before sigrok-cli, a separate process, reads the file.
            trace.close();
            auto decode = [&](int phase) {
                return run("sigrok-cli -i " + path + " -P spi:clk=sck:mosi=mosi:miso=miso:cs=cs:cpol=" +
                           std::to_string(cpol) + ":cpha=" + std::to_string(phase) +
                           " -A spi=mosi-data:miso-data 2>&1");
            };
            // For each byte the device's answer, 0xC3, is listed ahead of the byte sent.
            const std::string expected = "spi-1: C3\nspi-1: A5\nspi-1: C3\nspi-1: 01\nspi-1: C3\nspi-1: 80\n";
            EXPECT_EQ(decode(cpha), expected) << "mode " << mode << " at " << hz;
            // Read with the other phase, the same lines give other bytes.
            EXPECT_NE(decode(!cpha), expected) << "mode " << mode << " at " << hz;
            unlink(path.c_str());
        }
    }
}

TEST(BusTrace, I2cTransfersDecode) {
    if (!have_sigrok()) {
        GTEST_SKIP() << "sigrok-cli is not installed";
    }
    std::string path = temp_path("i2c");
    VcdTrace trace;
    ASSERT_TRUE(trace.open(path));
    I2cBus bus;
    I2cSensor sensor;
    sensor.set(25.5, 40);
    bus.attach(0x40, &sensor);
    bus.trace_to(&trace, "i2c", 400000);
    trace.advance(5000);
    uint8_t v[2];
    ASSERT_EQ(read_regs(bus, 0x40, 0x00, v, 2), I2C_OK);
    // No device sits at 0x21, which puts a refused address into the trace.
    EXPECT_EQ(write_regs(bus, 0x21, {0x07}), I2C_EIO);
    trace.close();
    std::string got = run("sigrok-cli -i " + path + " -P i2c:scl=scl:sda=sda -A i2c 2>&1");
    unlink(path.c_str());
    // 25.50 degrees is 2550 = 0x09F6.
    for (const char *text : {"Address write: 40", "Data write: 00", "Address read: 40", "Data read: 09",
                             "Data read: F6", "Address write: 21", "NACK", "Stop"}) {
        EXPECT_NE(got.find(text), std::string::npos) << text << " in:\n" << got;
    }
}

}  // namespace

// The SD protocol and a display-like device take turns on one routed bus;
// the router sees the two chip selects never active together.
#include "sim/board/sdcard_spi.h"
#include "shared-module/sdcardio/sdcard_protocol.h"

namespace {

// The card protocol's link to the routed bus: static functions that get the SharedBus back from
// ctx. Time is simulated and moves only with bytes sent and delays asked for, so timeouts need no
// real waiting.
struct SharedBus {
    SpiRouter router;
    sim::SdCard card;
    uint64_t now_us = 0;
    uint32_t baud = 0;
    static SharedBus *self(void *ctx) { return (SharedBus *)ctx; }
    static bool begin(void *ctx, uint32_t baudrate) {
        self(ctx)->baud = baudrate;
        self(ctx)->router.pin_changed(11, 0);
        return true;
    }
    static void end(void *ctx) {
        self(ctx)->router.pin_changed(11, 1);
        // An SD card releases its data line only on clocks after it is deselected, so one more
        // byte is sent with the select already high.
        exchange(ctx, nullptr, nullptr, 1, 0xFF);
    }
    static void select(void *ctx, bool selected) { self(ctx)->router.pin_changed(11, selected ? 0 : 1); }
    static bool exchange(void *ctx, const uint8_t *out, uint8_t *in, size_t len, uint8_t fill) {
        SharedBus *b = self(ctx);
        // The select lines must stay still between begin and end; the router reports a change in
        // between.
        b->router.begin_transfer();
        b->router.transfer(out, in, len, fill, 0, 0, b->baud, b->now_us);
        b->router.end_transfer();
        // A byte takes 8000000 / baud microseconds, 20 at 400 kHz, and is held at 1 from 8 MHz up
        // so that time still advances. begin must have set baud, as zero would divide by zero.
        b->now_us += len * (b->baud >= 8000000 ? 1 : 8000000 / b->baud);
        return true;
    }
    static uint64_t ticks_ms(void *ctx) { return self(ctx)->now_us / 1000; }
    // The ull suffix widens the product to 64 bits; in 32 bits it would wrap from 4294968 ms on.
    static void delay_ms(void *ctx, uint32_t ms) { self(ctx)->now_us += ms * 1000ull; }
};

TEST(SpiRouter, SdCardAndDisplayShareABus) {
    SharedBus bus;
    std::vector<std::string> seen;
    bus.router.on_violation = [&](const std::string &what) { seen.push_back(what); };
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char name[] = "/tmp/korvane_shared_XXXXXX";
    int fd = mkstemp(name);
    // 1 MiB makes 2048 blocks of 512 bytes, all reading as zero until written.
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    close(fd);
    std::string error;
    ASSERT_TRUE(bus.card.open(name, SdKind::V2Standard, &error)) << error;
    sim::SdCardSpi card_dev(&bus.card);
    SpiRecorder display;
    bus.router.attach(10, &display, "display");
    bus.router.attach(11, &card_dev, "card");
    bus.router.pin_changed(10, 1);
    bus.router.pin_changed(11, 1);
    sdcard_link_t link = {&bus, SharedBus::begin, SharedBus::end, SharedBus::select, SharedBus::exchange,
                          SharedBus::ticks_ms, SharedBus::delay_ms};
    sdcard_state_t state;
    ASSERT_EQ(sdcard_protocol_init(&state, &link), SDCARD_INIT_OK);
    std::vector<uint8_t> block(512, 0x33), back(512);
    for (uint32_t i = 0; i < 4; i++) {
        const uint8_t pixels[4] = {0x2A, 0, 0, (uint8_t)i};
        bus.router.pin_changed(10, 0);
        bus.router.transfer(pixels, nullptr, 4, 0, 0, 0, 8000000, 0);
        bus.router.pin_changed(10, 1);
        ASSERT_EQ(sdcard_protocol_write(&state, &link, 8000000, i, block.data(), 1), 0);
    }
    ASSERT_EQ(sdcard_protocol_read(&state, &link, 8000000, 3, back.data(), 1), 0);
    EXPECT_EQ(back, block);
    // Four rounds of 4 pixel bytes; any card traffic leaking to the display would raise the count.
    EXPECT_EQ(display.received.size(), 16u);
    EXPECT_TRUE(seen.empty());
    // Selecting the display in the middle of a card transfer is caught.
    bus.router.pin_changed(11, 0);
    bus.router.pin_changed(10, 0);
    EXPECT_EQ(seen.size(), 1u);
    unlink(name);
}

}  // namespace
