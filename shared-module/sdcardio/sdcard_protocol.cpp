// The SD card protocol in SPI mode: see sdcard_protocol.h.
#include "shared-module/sdcardio/sdcard_protocol.h"

// Time limits, in milliseconds.
static constexpr uint32_t READY_MS = 300;
static constexpr uint32_t RESPONSE_MS = 500;
static constexpr uint32_t INIT_MS = 500;
static constexpr uint32_t INIT_PAUSE_MS = 50;

static constexpr uint8_t TOKEN_DATA = 0xFE;
static constexpr uint8_t TOKEN_MULTI_WRITE = 0xFC;
static constexpr uint8_t TOKEN_STOP = 0xFD;

struct io_t {
    sdcard_state_t *state;
    const sdcard_link_t *link;
};

static bool send(const io_t &io, const uint8_t *data, size_t len) {
    return io.link->exchange(io.link->ctx, data, nullptr, len, 0xFF);
}

static bool receive(const io_t &io, uint8_t *data, size_t len) {
    return io.link->exchange(io.link->ctx, nullptr, data, len, 0xFF);
}

// One byte clocked in with MOSI high; -1 when the bus failed.
static int read_byte(const io_t &io) {
    uint8_t b;
    return receive(io, &b, 1) ? b : -1;
}

static uint64_t now(const io_t &io) {
    return io.link->ticks_ms(io.link->ctx);
}

// Reads bytes until accept says yes, for at most limit_ms; the byte, or -1.
template <typename Accept>
int wait_for(const io_t &io, uint32_t limit_ms, Accept accept) {
    uint64_t deadline = now(io) + limit_ms;
    for (;;) {
        int b = read_byte(io);
        if (b < 0) {
            return -1;
        }
        if (accept((uint8_t)b)) {
            return b;
        }
        if (now(io) >= deadline) {
            return -1;
        }
    }
}

static bool wait_ready(const io_t &io, uint32_t limit_ms) {
    return wait_for(io, limit_ms, [](uint8_t b) { return b == 0xFF; }) >= 0;
}

// Ends an open multi-block write with the stop token.  A card still busy
// with the last block would not hear the token; the write then stays open,
// to be closed before the next command.
static int close_write(const io_t &io) {
    if (!wait_ready(io, READY_MS)) {
        return SDCARD_EIO;
    }
    io.state->in_cmd25 = false;
    const uint8_t stop[2] = {TOKEN_STOP, 0xFF};
    if (!send(io, stop, sizeof stop)) {
        return SDCARD_EIO;
    }
    return wait_for(io, RESPONSE_MS, [](uint8_t b) { return b == 0x00; }) < 0 ? SDCARD_EIO : 0;
}

// Sends a command and returns its R1 (non-negative) or an error.  With a
// response buffer, a successful command's response bytes follow; with
// data_block they come as a data block after the start token.
static int cmd(const io_t &io, uint8_t command, uint32_t arg, uint8_t *response, size_t response_len, bool data_block,
        bool wait) {
    if (io.state->in_cmd25 && close_write(io) != 0) {
        return SDCARD_EIO;
    }
    uint8_t frame[6] = {(uint8_t)(0x40 | command), (uint8_t)(arg >> 24), (uint8_t)(arg >> 16), (uint8_t)(arg >> 8),
                        (uint8_t)arg, 0};
    frame[5] = (uint8_t)((sdcard_crc7(frame, 5) << 1) | 1);
    if (wait && !wait_ready(io, READY_MS)) {
        return SDCARD_ETIMEDOUT;
    }
    if (!send(io, frame, sizeof frame)) {
        return SDCARD_EIO;
    }
    int r1 = wait_for(io, RESPONSE_MS, [](uint8_t b) { return (b & 0x80) == 0; });
    if (r1 < 0) {
        return SDCARD_EIO;
    }
    // A card that reports an error sends no response bytes.
    if (response == nullptr || (r1 & 0xFE) != 0) {
        return r1;
    }
    if (data_block && wait_for(io, RESPONSE_MS, [](uint8_t b) { return b == TOKEN_DATA; }) < 0) {
        return SDCARD_EIO;
    }
    uint8_t crc[2];
    if (!receive(io, response, response_len) || (data_block && !receive(io, crc, sizeof crc))) {
        return SDCARD_EIO;
    }
    return r1;
}

// An application command: CMD55 first.
static int acmd(const io_t &io, uint8_t command, uint32_t arg) {
    int r = cmd(io, 55, 0, nullptr, 0, false, true);
    if (r < 0) {
        return r;
    }
    return cmd(io, command, arg, nullptr, 0, false, true);
}

// Repeats ACMD41 until the card leaves the idle state or time runs out.
static bool await_initialised(const io_t &io, uint32_t arg, bool read_ocr) {
    uint64_t deadline = now(io) + INIT_MS;
    for (;;) {
        io.link->delay_ms(io.link->ctx, INIT_PAUSE_MS);
        if (read_ocr) {
            uint8_t ocr[4];
            cmd(io, 58, 0, ocr, sizeof ocr, false, true);
        }
        if (acmd(io, 41, arg) == 0) {
            return true;
        }
        if (now(io) >= deadline) {
            return false;
        }
    }
}

// The capacity in blocks from the CSD register, or 0 when its format is
// not one this driver knows.
static uint32_t csd_sectors(const uint8_t *csd) {
    switch (csd[0] >> 6) {
        case 0: {
            int read_bl_len = csd[5] & 0x0F;
            if (read_bl_len < 9 || read_bl_len > 11) {
                return 0;
            }
            uint32_t c_size_mult = ((csd[9] & 0x03) << 1) | (csd[10] >> 7);
            uint32_t c_size = ((uint32_t)(csd[6] & 0x03) << 10) | ((uint32_t)csd[7] << 2) | (csd[8] >> 6);
            uint64_t factor = ((uint64_t)1 << (read_bl_len - 9)) << (c_size_mult + 2);
            return (uint32_t)((c_size + 1) * factor);
        }
        case 1: {
            // C_SIZE has 22 bits: the low six of byte 7 and bytes 8 and 9.
            uint32_t c_size = ((uint32_t)(csd[7] & 0x3F) << 16) | ((uint32_t)csd[8] << 8) | csd[9];
            uint64_t sectors = ((uint64_t)c_size + 1) * 1024;
            return sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sectors;
        }
        default:
            return 0;
    }
}

static sdcard_init_result_t identify(const io_t &io) {
    sdcard_state_t *state = io.state;
    // At least 74 clocks with the card deselected, then select it.
    io.link->select(io.link->ctx, false);
    uint8_t ones[10];
    for (uint8_t &b : ones) {
        b = 0xFF;
    }
    send(io, ones, sizeof ones);
    io.link->select(io.link->ctx, true);
    state->in_cmd25 = false;

    int r = -1;
    for (int attempt = 0; attempt < 5 && r != 1; attempt++) {
        wait_ready(io, READY_MS);
        r = cmd(io, 0, 0, nullptr, 0, false, false);
    }
    if (r != 1) {
        return SDCARD_INIT_NO_CARD;
    }
    uint8_t r7[4];
    r = cmd(io, 8, 0x1AA, r7, sizeof r7, false, true);
    if (r == 1) {
        if (!await_initialised(io, 0x40000000, true)) {
            return SDCARD_INIT_V2_TIMEOUT;
        }
        uint8_t ocr[4];
        if (cmd(io, 58, 0, ocr, sizeof ocr, false, true) == 0 && (ocr[0] & 0x40)) {
            state->cdv = 1;
        }
    } else if (r == 5) {
        if (!await_initialised(io, 0, false)) {
            return SDCARD_INIT_V1_TIMEOUT;
        }
    } else {
        return SDCARD_INIT_UNKNOWN_VERSION;
    }
    uint8_t csd[16];
    if (cmd(io, 9, 0, csd, sizeof csd, true, true) != 0) {
        return SDCARD_INIT_NO_RESPONSE;
    }
    state->sectors = csd_sectors(csd);
    if (state->sectors == 0) {
        return SDCARD_INIT_CSD_UNSUPPORTED;
    }
    if (cmd(io, 16, SDCARD_BLOCK_SIZE, nullptr, 0, false, true) != 0) {
        return SDCARD_INIT_BLOCK_LENGTH;
    }
    return SDCARD_INIT_OK;
}

static bool in_range(const sdcard_state_t *state, uint32_t start, uint32_t count) {
    return start < state->sectors && count <= state->sectors - start;
}

// Stops a multi-block read: CMD12, then bytes until the card has answered,
// within the response time limit.
static int stop_read(const io_t &io) {
    int r = cmd(io, 12, 0, nullptr, 0, false, false);
    if (r < 0) {
        return SDCARD_EIO;
    }
    if (r != 0 && wait_for(io, RESPONSE_MS, [](uint8_t b) { return b == 0 || (b & 0x80); }) < 0) {
        return SDCARD_EIO;
    }
    return 0;
}

static int read_blocks(const io_t &io, uint32_t start, uint8_t *buf, uint32_t count) {
    uint32_t address = start * io.state->cdv;
    if (count == 1) {
        int r = cmd(io, 17, address, buf, SDCARD_BLOCK_SIZE, true, true);
        return r < 0 ? r : (r != 0 ? SDCARD_EIO : 0);
    }
    int r = cmd(io, 18, address, nullptr, 0, false, true);
    if (r != 0) {
        stop_read(io);
        return r == SDCARD_ETIMEDOUT ? r : SDCARD_EIO;
    }
    for (uint32_t i = 0; i < count; i++) {
        uint8_t crc[2];
        if (wait_for(io, RESPONSE_MS, [](uint8_t b) { return b == TOKEN_DATA; }) < 0 ||
            !receive(io, buf + (size_t)i * SDCARD_BLOCK_SIZE, SDCARD_BLOCK_SIZE) || !receive(io, crc, sizeof crc)) {
            stop_read(io);
            return SDCARD_EIO;
        }
    }
    return stop_read(io);
}

// After a failure inside a multi-block write the card still waits for
// tokens: close the write now, or before the next command when the card is
// still busy, so that the card hears commands again.  No later write may
// continue this one.
static int abandon_write(const io_t &io, int result) {
    io.state->next_block = UINT32_MAX;
    close_write(io);
    return result;
}

static int write_blocks(const io_t &io, uint32_t start, const uint8_t *buf, uint32_t count) {
    sdcard_state_t *state = io.state;
    if (!state->in_cmd25 || start != state->next_block) {
        int r = cmd(io, 25, start * state->cdv, nullptr, 0, false, true);
        if (r == SDCARD_EIO) {
            // No answer came back, yet the card may have heard the command
            // and wait for data tokens: close the write it may have opened
            // (a card that never opened one ignores the stop token).
            state->in_cmd25 = true;
            return abandon_write(io, SDCARD_EIO);
        }
        if (r != 0) {
            return r < 0 ? r : SDCARD_EIO;
        }
        state->in_cmd25 = true;
    }
    for (uint32_t i = 0; i < count; i++) {
        state->next_block = start + i;
        if (!wait_ready(io, READY_MS)) {
            return abandon_write(io, SDCARD_ETIMEDOUT);
        }
        const uint8_t token = TOKEN_MULTI_WRITE;
        const uint8_t crc[2] = {0xFF, 0xFF};
        if (!send(io, &token, 1) || !send(io, buf + (size_t)i * SDCARD_BLOCK_SIZE, SDCARD_BLOCK_SIZE) ||
            !send(io, crc, sizeof crc)) {
            return abandon_write(io, SDCARD_EIO);
        }
        int response = wait_for(io, RESPONSE_MS, [](uint8_t b) { return (b & 0x11) == 0x01; });
        if (response < 0 || (response & 0x1F) != 0x05) {
            return abandon_write(io, SDCARD_EIO);
        }
        if (wait_for(io, RESPONSE_MS, [](uint8_t b) { return b != 0x00; }) < 0) {
            return abandon_write(io, SDCARD_EIO);
        }
    }
    state->next_block = start + count;
    return 0;
}

uint8_t sdcard_crc7(const uint8_t *data, size_t len) {
    uint8_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        uint8_t byte = data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc <<= 1;
            if ((byte ^ crc) & 0x80) {
                crc ^= 0x09;
            }
            byte <<= 1;
        }
    }
    return crc & 0x7F;
}

sdcard_init_result_t sdcard_protocol_init(sdcard_state_t *state, const sdcard_link_t *link) {
    state->cdv = 512;
    state->sectors = 0;
    state->next_block = 0;
    state->in_cmd25 = false;
    if (!link->begin(link->ctx, SDCARD_INIT_BAUDRATE)) {
        return SDCARD_INIT_BUS;
    }
    sdcard_init_result_t result = identify(io_t{state, link});
    link->end(link->ctx);
    return result;
}

int sdcard_protocol_read(sdcard_state_t *state, const sdcard_link_t *link, uint32_t baudrate, uint32_t start,
                         uint8_t *buf, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (!in_range(state, start, count)) {
        return SDCARD_EIO;
    }
    if (!link->begin(link->ctx, baudrate)) {
        return SDCARD_ETIMEDOUT;
    }
    int result = read_blocks(io_t{state, link}, start, buf, count);
    link->end(link->ctx);
    return result;
}

int sdcard_protocol_write(sdcard_state_t *state, const sdcard_link_t *link, uint32_t baudrate, uint32_t start,
                          const uint8_t *buf, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    if (!in_range(state, start, count)) {
        return SDCARD_EIO;
    }
    if (!link->begin(link->ctx, baudrate)) {
        return SDCARD_ETIMEDOUT;
    }
    int result = write_blocks(io_t{state, link}, start, buf, count);
    link->end(link->ctx);
    return result;
}

int sdcard_protocol_sync(sdcard_state_t *state, const sdcard_link_t *link, uint32_t baudrate) {
    if (!state->in_cmd25) {
        return 0;
    }
    if (!link->begin(link->ctx, baudrate)) {
        return SDCARD_ETIMEDOUT;
    }
    int result = close_write(io_t{state, link});
    link->end(link->ctx);
    return result;
}
