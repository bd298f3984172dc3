// Throughput of 1 MiB sequential reads and writes through the SD protocol on
// the simulated card, in host time (how fast the simulation runs) and in
// bus time (what the card would give at the transfer clock).
//
//     cmake --build build --target korvane_bench_sdcard
//     build/tests/korvane_bench_sdcard [BLOCKS_PER_CALL]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shared-module/sdcardio/sdcard_protocol.h"
#include "sim/board/sdcard.h"

namespace {

// Drives the SD protocol code against a simulated card, with a link of callbacks standing in for
// the bus. The callbacks share one Bench through ctx: exchange and delay_ms push its virtual clock
// forward, and ticks_ms reads it back, so protocol timeouts follow bus time and not host time.
// main creates a temporary image, opens the card on it, initialises the protocol, then times a
// write pass and a read pass on both clocks.
struct Bench {
    sim::SdCard card;
    uint64_t now_ns = 0;
    uint32_t baudrate = 0;
};

Bench *self(void *ctx) {
    return (Bench *)ctx;
}

bool begin(void *ctx, uint32_t baudrate) {
    self(ctx)->baudrate = baudrate;
    self(ctx)->card.select(true);
    return true;
}

void end(void *ctx) {
    Bench *b = self(ctx);
    b->card.select(false);
    // One more byte is clocked after deselecting, as an SD card on SPI needs clocks to let go of
    // its data line. It does not advance now_ns.
    b->card.exchange(0xFF, b->now_ns / 1000);
}

void select(void *ctx, bool selected) {
    self(ctx)->card.select(selected);
}

bool exchange(void *ctx, const uint8_t *out, uint8_t *in, size_t len, uint8_t fill) {
    Bench *b = self(ctx);
    // Eight bits at the baud rate, in whole nanoseconds: 8000000 Hz gives 1000 ns a byte. begin
    // must have set a non-zero rate first.
    uint64_t byte_ns = 8000000000ull / b->baudrate;
    for (size_t i = 0; i < len; i++) {
        // Without an output buffer the fill byte is sent, which is how a pure read is clocked.
        uint8_t got = b->card.exchange(out ? out[i] : fill, b->now_ns / 1000);
        b->now_ns += byte_ns;
        if (in) {
            in[i] = got;
        }
    }
    return true;
}

uint64_t ticks_ms(void *ctx) {
    return self(ctx)->now_ns / 1000000;
}

void delay_ms(void *ctx, uint32_t ms) {
    // Waiting moves the virtual clock and costs no host time.
    self(ctx)->now_ns += (uint64_t)ms * 1000000;
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t per_call = argc > 1 ? (uint32_t)atoi(argv[1]) : 8;
    // 2048 blocks of 512 bytes are the 1 MiB moved, so calls must fit evenly: 8 makes 256 calls, 3
    // is refused.
    if (per_call == 0 || 2048 % per_call != 0) {
        fprintf(stderr, "blocks per call must divide 2048\n");
        return 2;
    }
    char path[] = "/tmp/korvane_sdbench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, 64 << 20) != 0) {
        perror("image");
        return 1;
    }
    close(fd);
    Bench b;
    std::string error;
    if (!b.card.open(path, sim::SdKind::HighCapacity, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    sdcard_link_t link = {&b, begin, end, select, exchange, ticks_ms, delay_ms};
    sdcard_state_t state;
    if (sdcard_protocol_init(&state, &link) != SDCARD_INIT_OK) {
        fprintf(stderr, "the card did not initialise\n");
        return 1;
    }
    const uint32_t baud = 8000000;
    std::vector<uint8_t> buf(per_call * 512);
    for (size_t i = 0; i < buf.size(); i++) {
        buf[i] = (uint8_t)i;
    }
    printf("1 MiB in calls of %u blocks at %u Hz\n", per_call, baud);
    for (int pass = 0; pass < 2; pass++) {
        bool writing = pass == 0;
        uint64_t bus_start = b.now_ns;
        auto host_start = std::chrono::steady_clock::now();
        for (uint32_t block = 0; block < 2048; block += per_call) {
            int r = writing ? sdcard_protocol_write(&state, &link, baud, block, buf.data(), per_call)
                            : sdcard_protocol_read(&state, &link, baud, block, buf.data(), per_call);
            if (r != 0) {
                fprintf(stderr, "transfer failed: %d\n", r);
                return 1;
            }
        }
        // The sync lies inside the timed span, so its bus time counts as part of the write.
        if (writing && sdcard_protocol_sync(&state, &link, baud) != 0) {
            fprintf(stderr, "sync failed\n");
            return 1;
        }
        double host_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - host_start).count();
        double bus_s = (b.now_ns - bus_start) / 1e9;
        // At 8000000 Hz the ceiling is 1 MB/s; a pass of 1.2 s on the bus shows 0.874 MB/s and
        // 87.4% of the clock.
        printf("%-6s host %8.1f MB/s   bus %6.3f MB/s (%.1f%% of the clock)\n", writing ? "write" : "read",
               1.048576 / host_s, 1.048576 / bus_s, 100.0 * (1048576.0 / bus_s) / (baud / 8.0));
    }
    unlink(path);
    return 0;
}
