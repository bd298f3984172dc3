// The SD protocol against the simulated card: initialisation of each card
// kind, addressing, multi-block writes, range checks and injected faults.
#include <cstring>

#include "tests/unit/sdcard_fixture.h"

namespace {

using sim::SdKind;

constexpr uint64_t MiB = 1024 * 1024;

TEST(SdCrc, KnownFramesAndBlocks) {
    const uint8_t cmd0[5] = {0x40, 0, 0, 0, 0};
    const uint8_t cmd8[5] = {0x48, 0, 0, 0x01, 0xAA};
    EXPECT_EQ((sdcard_crc7(cmd0, 5) << 1) | 1, 0x95);
    EXPECT_EQ((sdcard_crc7(cmd8, 5) << 1) | 1, 0x87);
    EXPECT_EQ(sim::sd_crc7(cmd8, 5), sdcard_crc7(cmd8, 5));
    uint8_t ones[512];
    memset(ones, 0xFF, sizeof ones);
    EXPECT_EQ(sim::sd_crc16(ones, sizeof ones), 0x7FA1);
}

// The command trace of a successful initialisation: ACMD41 is polled until
// the card leaves the idle state, v2 cards reading the OCR before each poll.
std::vector<std::string> expected_init(SdKind kind, int polls) {
    std::vector<std::string> trace = {"CMD0", "CMD8"};
    for (int i = 0; i <= polls; i++) {
        if (kind != SdKind::V1) {
            trace.push_back("CMD58");
        }
        trace.push_back("CMD55");
        trace.push_back("ACMD41");
    }
    if (kind != SdKind::V1) {
        trace.push_back("CMD58");
    }
    trace.push_back("CMD9");
    trace.push_back("CMD16");
    return trace;
}

TEST(SdInit, EachCardKindWithItsCommandTrace) {
    const struct {
        SdKind kind;
        uint32_t cdv;
    } cases[] = {{SdKind::V1, 512}, {SdKind::V2Standard, 512}, {SdKind::HighCapacity, 1}};
    for (const auto &c : cases) {
        SdCardBench b(c.kind, 4 * MiB);
        ASSERT_EQ(b.init(), SDCARD_INIT_OK) << (int)c.kind;
        EXPECT_EQ(b.state.cdv, c.cdv);
        EXPECT_EQ(b.state.sectors, 8192u);
        EXPECT_EQ(b.card.capacity_blocks(), 8192u);
        EXPECT_EQ(b.card.trace, expected_init(c.kind, b.card.init_polls)) << (int)c.kind;
    }
}

TEST(SdInit, FailuresSayWhich) {
    {
        SdCardBench b(SdKind::V2Standard, MiB);
        b.card.faults.miso_stuck_high = true;
        EXPECT_EQ(b.init(), SDCARD_INIT_NO_CARD);
    }
    {
        // Never leaving the idle state within the time limit.
        SdCardBench b(SdKind::V2Standard, MiB);
        b.card.init_polls = 1000;
        EXPECT_EQ(b.init(), SDCARD_INIT_V2_TIMEOUT);
        SdCardBench v1(SdKind::V1, MiB);
        v1.card.init_polls = 1000;
        EXPECT_EQ(v1.init(), SDCARD_INIT_V1_TIMEOUT);
    }
    {
        SdCardBench b(SdKind::V2Standard, MiB);
        b.bus_busy = true;
        EXPECT_EQ(b.init(), SDCARD_INIT_BUS);
    }
}

TEST(SdModel, ListensOnlyAfterPowerUpClocksAndChecksCrc) {
    SdCardBench b(SdKind::V2Standard, MiB);
    b.held = true;
    b.baudrate = 8000000;
    uint8_t cmd0[6] = {0x40, 0, 0, 0, 0, 0x95};
    uint8_t reply[4];
    // Selected at once after power-on: no clocks yet, so no answer.
    b.card.select(true);
    SdCardBench::exchange(&b, cmd0, nullptr, 6, 0xFF);
    SdCardBench::exchange(&b, nullptr, reply, 4, 0xFF);
    EXPECT_EQ(reply[1], 0xFF);
    EXPECT_TRUE(b.card.trace.empty());
    b.card.select(false);
    SdCardBench::exchange(&b, nullptr, nullptr, 10, 0xFF);
    b.card.select(true);
    // A CMD0 with a broken CRC is not heard in SD mode; a good one is.
    cmd0[5] = 0x94;
    SdCardBench::exchange(&b, cmd0, nullptr, 6, 0xFF);
    SdCardBench::exchange(&b, nullptr, reply, 2, 0xFF);
    EXPECT_EQ(reply[1], 0xFF);
    cmd0[5] = 0x95;
    SdCardBench::exchange(&b, cmd0, nullptr, 6, 0xFF);
    SdCardBench::exchange(&b, nullptr, reply, 2, 0xFF);
    EXPECT_EQ(reply[1], 0x01);
    // In SPI mode CMD8's CRC is still checked.
    uint8_t cmd8[6] = {0x48, 0, 0, 0x01, 0xAA, 0x86};
    SdCardBench::exchange(&b, cmd8, nullptr, 6, 0xFF);
    SdCardBench::exchange(&b, nullptr, reply, 2, 0xFF);
    EXPECT_EQ(reply[1], 0x09);
}

TEST(SdCsd, CapacityFromTheImageSize) {
    struct Case {
        SdKind kind;
        uint64_t size;
        uint32_t sectors;
    } cases[] = {
        {SdKind::V1, MiB, 2048},
        {SdKind::V1, 2048 * MiB, 4194304},  // 1024-byte READ_BL_LEN
        {SdKind::V2Standard, 3 * MiB + 512, 6144},
        // CSD bytes 8-9 0x1D 0xFF: (0x1DFF + 1) x 1024 blocks.
        {SdKind::HighCapacity, 7864320ull * 512, 7864320},
        // Above 32 GiB C_SIZE needs the bits in byte 7.
        {SdKind::HighCapacity, 40 * 1024 * MiB, 83886080},
    };
    for (const Case &c : cases) {
        SdCardBench b(c.kind, c.size);
        ASSERT_EQ(b.init(), SDCARD_INIT_OK);
        EXPECT_EQ(b.state.sectors, b.card.capacity_blocks());
        EXPECT_LE((uint64_t)b.state.sectors * 512, c.size);
        EXPECT_EQ(b.state.sectors, c.sectors);
    }
    SdCardBench b(SdKind::HighCapacity, 7864320ull * 512);
    EXPECT_EQ(b.card.csd()[8], 0x1D);
    EXPECT_EQ(b.card.csd()[9], 0xFF);
}

TEST(SdTransfer, BlocksLandWhereAddressed) {
    for (SdKind kind : {SdKind::V1, SdKind::V2Standard, SdKind::HighCapacity}) {
        SdCardBench b(kind, 2 * MiB);
        ASSERT_EQ(b.init(), SDCARD_INIT_OK);
        std::vector<uint8_t> data(512 * 5);
        for (size_t i = 0; i < data.size(); i++) {
            data[i] = (uint8_t)(i * 7 + (int)kind);
        }
        ASSERT_EQ(b.write(100, data.data(), 5), 0);
        ASSERT_EQ(b.write(7, data.data(), 1), 0);
        ASSERT_EQ(b.sync(), 0);
        EXPECT_EQ(b.image_block(104), std::vector<uint8_t>(data.begin() + 2048, data.end()));
        EXPECT_EQ(b.image_block(7), std::vector<uint8_t>(data.begin(), data.begin() + 512));
        std::vector<uint8_t> back(512 * 5);
        ASSERT_EQ(b.read(100, back.data(), 5), 0);
        EXPECT_EQ(back, data);
        ASSERT_EQ(b.read(104, back.data(), 1), 0);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 512, data.begin() + 2048));
        // The last block of the card reads; one past it is refused unsent.
        uint32_t last = b.state.sectors - 1;
        ASSERT_EQ(b.read(last - 1, back.data(), 2), 0);
        size_t sent = b.card.trace.size();
        EXPECT_EQ(b.read(last, back.data(), 2), SDCARD_EIO);
        EXPECT_EQ(b.write(last + 1, data.data(), 1), SDCARD_EIO);
        EXPECT_EQ(b.read(0xFFFFFFFF, back.data(), 2), SDCARD_EIO);
        EXPECT_EQ(b.card.trace.size(), sent);
    }
}

int count(const std::vector<std::string> &trace, const char *cmd) {
    int n = 0;
    for (const std::string &c : trace) {
        n += c == cmd;
    }
    return n;
}

TEST(SdTransfer, ConsecutiveWritesShareOneMultiBlockWrite) {
    SdCardBench b(SdKind::HighCapacity, 2 * MiB);
    ASSERT_EQ(b.init(), SDCARD_INIT_OK);
    b.card.trace.clear();
    uint8_t data[1024] = {1, 2, 3};
    ASSERT_EQ(b.write(10, data, 2), 0);
    ASSERT_EQ(b.write(12, data, 2), 0);
    EXPECT_EQ(b.card.trace, std::vector<std::string>({"CMD25"}));
    EXPECT_TRUE(b.state.in_cmd25);
    EXPECT_EQ(b.state.next_block, 14u);
    // Another place closes the open write first.
    ASSERT_EQ(b.write(20, data, 1), 0);
    EXPECT_EQ(count(b.card.trace, "CMD25"), 2);
    ASSERT_EQ(b.read(10, data, 1), 0);
    EXPECT_FALSE(b.state.in_cmd25);
    EXPECT_EQ(b.card.written, std::vector<uint32_t>({10, 11, 12, 13, 20}));
}

// Each fault fails the transfer with EIO, stores nothing the driver did not
// report, and, once cleared, leaves the card usable.
TEST(SdFaults, EachFailsWithEioAndTheCardRecovers) {
    struct Case {
        const char *name;
        void (*arm)(sim::SdFaults &);
        bool on_write;
    } cases[] = {
        {"rejected data", [](sim::SdFaults &f) { f.reject_data = true; }, true},
        {"missing token", [](sim::SdFaults &f) { f.missing_token = true; }, false},
        {"long busy", [](sim::SdFaults &f) { f.long_busy = true; }, true},
        {"never ready", [](sim::SdFaults &f) { f.never_ready = true; }, true},
        {"MISO stuck high (read)", [](sim::SdFaults &f) { f.miso_stuck_high = true; }, false},
        {"MISO stuck high (write)", [](sim::SdFaults &f) { f.miso_stuck_high = true; }, true},
    };
    for (const Case &c : cases) {
        for (uint32_t n : {1u, 3u}) {
            SdCardBench b(SdKind::V2Standard, MiB);
            ASSERT_EQ(b.init(), SDCARD_INIT_OK);
            std::vector<uint8_t> data(512 * n, 0x5A);
            c.arm(b.card.faults);
            int r = c.on_write ? b.write(30, data.data(), n) : b.read(30, data.data(), n);
            EXPECT_EQ(r, SDCARD_EIO) << c.name << " x" << n;
            if (c.on_write) {
                // Only the first block can have been stored, and a write
                // that failed reports no block beyond it.
                EXPECT_LE(b.card.written.size(), 1u) << c.name;
            }
            b.card.faults = sim::SdFaults();
            // A card that never gets ready again is lost until it is
            // initialised again.  One whose answers were lost during a
            // write is told to close the write it may have opened.
            if (c.name == std::string("never ready")) {
                continue;
            }
            b.now_us += 2000000;
            std::vector<uint8_t> fresh(512, 0xA5), back(512);
            EXPECT_EQ(b.write(40, fresh.data(), 1), 0) << c.name;
            EXPECT_EQ(b.sync(), 0) << c.name;
            EXPECT_EQ(b.read(40, back.data(), 1), 0) << c.name;
            EXPECT_EQ(back, fresh) << c.name;
        }
    }
}

TEST(SdFaults, BusNotAvailableIsATimeout) {
    SdCardBench b(SdKind::V2Standard, MiB);
    ASSERT_EQ(b.init(), SDCARD_INIT_OK);
    uint8_t data[512] = {};
    b.bus_busy = true;
    EXPECT_EQ(b.read(0, data, 1), SDCARD_ETIMEDOUT);
    EXPECT_EQ(b.write(0, data, 1), SDCARD_ETIMEDOUT);
}

}  // namespace
