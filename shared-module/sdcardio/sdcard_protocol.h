// The SD card protocol in SPI mode, over a link that moves bytes.
//
// The protocol knows nothing of the interpreter or the bus objects: the
// SDCard object gives it a link over its SPI bus and chip select, and tests
// give it one over a simulated card.  Results are 0 for success or a
// negative errno value: -5 (EIO) for anything the card got wrong, -116
// (ETIMEDOUT) when the bus or the card was not ready.
#pragma once

#include <cstddef>
#include <cstdint>

struct sdcard_link_t {
    void *ctx;
    // Takes the bus and selects the card at the given clock; false when the
    // bus is not available.
    bool (*begin)(void *ctx, uint32_t baudrate);
    // Deselects the card, clocks one byte so it releases MISO, and frees
    // the bus.
    void (*end)(void *ctx);
    // Drives the chip select (true: card selected) while the bus is held.
    void (*select)(void *ctx, bool selected);
    // Sends len bytes (out, or fill bytes when out is null) and stores the
    // bytes received into in unless it is null.  False: the bus failed.
    bool (*exchange)(void *ctx, const uint8_t *out, uint8_t *in, size_t len, uint8_t fill);
    uint64_t (*ticks_ms)(void *ctx);
    void (*delay_ms)(void *ctx, uint32_t ms);
};

enum {
    SDCARD_EIO = -5,
    SDCARD_ETIMEDOUT = -116,
};

// What went wrong when a card would not initialise.
typedef enum {
    SDCARD_INIT_OK = 0,
    SDCARD_INIT_BUS,
    SDCARD_INIT_NO_CARD,
    SDCARD_INIT_V1_TIMEOUT,
    SDCARD_INIT_V2_TIMEOUT,
    SDCARD_INIT_UNKNOWN_VERSION,
    SDCARD_INIT_NO_RESPONSE,
    SDCARD_INIT_CSD_UNSUPPORTED,
    SDCARD_INIT_BLOCK_LENGTH,
} sdcard_init_result_t;

struct sdcard_state_t {
    // Address multiplier: 512 for byte-addressed cards, 1 for block-addressed.
    uint32_t cdv;
    uint32_t sectors;
    uint32_t next_block;
    bool in_cmd25;
};

// The clock used while the card initialises.
#define SDCARD_INIT_BAUDRATE (250000)
#define SDCARD_BLOCK_SIZE (512)

uint8_t sdcard_crc7(const uint8_t *data, size_t len);

// Resets and identifies the card, filling state.  Takes and frees the bus.
sdcard_init_result_t sdcard_protocol_init(sdcard_state_t *state, const sdcard_link_t *link);

// Block transfers of count 512-byte blocks; blocks outside the card fail
// with -5 before anything is sent.
int sdcard_protocol_read(sdcard_state_t *state, const sdcard_link_t *link, uint32_t baudrate, uint32_t start,
                         uint8_t *buf, uint32_t count);
int sdcard_protocol_write(sdcard_state_t *state, const sdcard_link_t *link, uint32_t baudrate, uint32_t start,
                          const uint8_t *buf, uint32_t count);
// Closes an open multi-block write.
int sdcard_protocol_sync(sdcard_state_t *state, const sdcard_link_t *link, uint32_t baudrate);
