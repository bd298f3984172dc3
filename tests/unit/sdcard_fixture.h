// A simulated SD card behind the SD protocol's link, on a virtual clock
// that advances with every byte on the bus and with every pause.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/board/sdcard.h"
#include "shared-module/sdcardio/sdcard_protocol.h"

// The protocol code reaches the card only through link, whose callbacks get the bench back from
// ctx. Since link stores this, a copied bench would still drive the original one.
struct SdCardBench {
    sim::SdCard card;
    std::string path;
    uint64_t now_us = 0;
    uint32_t baudrate = 0;
    bool held = false;
    bool bus_busy = false;
    sdcard_link_t link;
    sdcard_state_t state = {};

    // A card of the given kind over a fresh image of size bytes (sparse).
    SdCardBench(sim::SdKind kind, uint64_t size) {
        // mkstemp writes the chosen name into this array, so it can't be a pointer to a literal.
        char name[] = "/tmp/korvane_sdcard_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, (off_t)size), 0);
        close(fd);
        path = name;
        std::string error;
        EXPECT_TRUE(card.open(path, kind, &error)) << error;
        link = {this, begin, end, select, exchange, ticks_ms, delay_ms};
    }
    ~SdCardBench() {
        card.close();
        unlink(path.c_str());
    }

    sdcard_init_result_t init() { return sdcard_protocol_init(&state, &link); }
    int read(uint32_t block, uint8_t *buf, uint32_t count) {
        return sdcard_protocol_read(&state, &link, 8000000, block, buf, count);
    }
    int write(uint32_t block, const uint8_t *buf, uint32_t count) {
        return sdcard_protocol_write(&state, &link, 8000000, block, buf, count);
    }
    int sync() { return sdcard_protocol_sync(&state, &link, 8000000); }

    // The image's bytes of one block, as stored.
    std::vector<uint8_t> image_block(uint32_t block) {
        std::vector<uint8_t> data(512);
        int fd = open(path.c_str(), O_RDONLY);
        // Reads the file directly, past the card and the protocol. The cast comes before the
        // product because block 8388608 starts at byte 4294967296, which would wrap to 0 in 32
        // bits.
        EXPECT_EQ(pread(fd, data.data(), 512, (off_t)block * 512), 512);
        close(fd);
        return data;
    }

    static SdCardBench *self(void *ctx) { return (SdCardBench *)ctx; }
    static bool begin(void *ctx, uint32_t baudrate) {
        SdCardBench *b = self(ctx);
        EXPECT_FALSE(b->held) << "the bus is taken twice";
        // A test sets bus_busy to have the bus refused; the card is then neither selected nor
        // marked as held.
        if (b->bus_busy) {
            return false;
        }
        b->held = true;
        b->baudrate = baudrate;
        b->card.select(true);
        return true;
    }
    static void end(void *ctx) {
        SdCardBench *b = self(ctx);
        EXPECT_TRUE(b->held);
        b->card.select(false);
        // An SD card needs eight more clocks after deselection to release its data line. This byte
        // adds no time to the clock.
        b->card.exchange(0xFF, b->now_us);
        b->held = false;
    }
    static void select(void *ctx, bool selected) { self(ctx)->card.select(selected); }
    static bool exchange(void *ctx, const uint8_t *out, uint8_t *in, size_t len, uint8_t fill) {
        SdCardBench *b = self(ctx);
        EXPECT_TRUE(b->held) << "a transfer without the bus";
        // Eight bits at baudrate, in whole microseconds: 400000 baud gives 20. Above 8000000 the
        // division would give 0 and stop the clock, so a wait that only polls the bus could never
        // time out.
        uint64_t byte_us = b->baudrate >= 8000000 ? 1 : 8000000 / b->baudrate;
        for (size_t i = 0; i < len; i++) {
            // Each byte sent also receives one: a null out sends fill, a null in drops the reply.
            uint8_t got = b->card.exchange(out ? out[i] : fill, b->now_us);
            b->now_us += byte_us;
            if (in) {
                in[i] = got;
            }
        }
        return true;
    }
    static uint64_t ticks_ms(void *ctx) { return self(ctx)->now_us / 1000; }
    // Widened first, since a 32-bit product would wrap above 4294967 ms.
    static void delay_ms(void *ctx, uint32_t ms) { self(ctx)->now_us += (uint64_t)ms * 1000; }
};
