// A simulated SD card in SPI mode, backed by an image file.
//
// The card is a byte-exchange model: the SPI controller hands it one byte
// from MOSI per eight clocks and takes the byte it drives on MISO.  It
// follows the SPI mode of the SD physical layer: it wants 74 clocks with
// chip select high after power-on before it listens, enters SPI mode on CMD0,
// always checks the CRC7 of CMD0 and CMD8 (and of every command once CMD59
// turns checking on), initialises through CMD55 + ACMD41, and answers reads
// and writes with start tokens, data blocks, CRC16, data responses and busy.
// Times (busy periods) are measured on the clock the caller passes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

enum class SdKind {
    // Version 1 standard capacity: CMD8 is an illegal command.
    V1,
    // Version 2 standard capacity: byte addresses, CSD version 1.0.
    V2Standard,
    // Version 2 high capacity: block addresses, CSD version 2.0.  It stays
    // idle unless ACMD41 carries the host-capacity bit.
    HighCapacity,
};

// Faults to inject; each applies until it is cleared.
struct SdFaults {
    // Every data block written is answered with a write error and dropped.
    bool reject_data = false;
    // Reads answer R1 but never send the start token.
    bool missing_token = false;
    // After the next accepted block the card stays busy for good.
    bool never_ready = false;
    // Each accepted block keeps the card busy for long_busy_us.
    bool long_busy = false;
    // MISO never leaves the high level.
    bool miso_stuck_high = false;
    uint64_t long_busy_us = 800000;
};

uint8_t sd_crc7(const uint8_t *data, size_t len);
uint16_t sd_crc16(const uint8_t *data, size_t len);

class SdCard {
public:
    SdCard() = default;
    ~SdCard();
    SdCard(const SdCard &) = delete;
    SdCard &operator=(const SdCard &) = delete;

    // Opens an existing image whose size is a non-zero multiple of 512
    // bytes; the card's capacity is the largest its CSD can state that fits
    // the image.  On failure the message says why.
    bool open(const std::string &path, SdKind kind, std::string *error);
    void close();

    void select(bool asserted);
    // One byte each way at time now_us; the result is what MISO carried.
    uint8_t exchange(uint8_t mosi, uint64_t now_us);
    // Power off and on: every state is lost, the clocks count from zero.
    void power_cycle();

    SdKind kind() const { return kind_; }
    uint32_t capacity_blocks() const { return blocks_; }
    const uint8_t *csd() const { return csd_; }

    SdFaults faults;
    // Commands received with a valid frame, as "CMD17" or "ACMD41".
    std::vector<std::string> trace;
    // Block numbers stored, in order.
    std::vector<uint32_t> written;
    // Busy time after an accepted block and after a stop token.
    uint64_t write_busy_us = 50;
    // ACMD41 answers idle this many times before the card is ready.
    int init_polls = 3;

private:
    enum Phase { COMMAND, WRITE_TOKEN, WRITE_DATA };

    void command(uint64_t now_us);
    void respond_r1(uint8_t r1) { out_.push_back(0xFF); out_.push_back(r1); }
    void queue_block(const uint8_t *data, size_t len);
    bool queue_read_block();
    void finish_write_block(uint64_t now_us);
    void set_busy(uint64_t now_us, uint64_t us);
    uint8_t idle_bit() const { return idle_ ? 0x01 : 0x00; }
    bool decode_address(uint32_t arg, uint32_t *block) const;
    bool accept_block_command(uint32_t arg, uint32_t *block);
    void build_csd();

    int fd_ = -1;
    SdKind kind_ = SdKind::V2Standard;
    uint32_t blocks_ = 0;
    uint8_t csd_[16] = {};

    bool selected_ = false;
    uint32_t clocks_ = 0;
    bool spi_mode_ = false;
    bool idle_ = true;
    bool app_cmd_ = false;
    bool crc_on_ = false;
    int polls_left_ = 0;

    Phase phase_ = COMMAND;
    uint8_t cmd_[6] = {};
    int cmd_len_ = 0;
    std::deque<uint8_t> out_;
    // Multi-block read in progress: the next block to send.
    bool streaming_ = false;
    uint32_t stream_block_ = 0;
    // Write in progress: multi-block or single, and the block being filled.
    bool multi_write_ = false;
    uint32_t write_block_ = 0;
    std::vector<uint8_t> data_;
    uint64_t busy_until_ = 0;
    int busy_bytes_ = 0;
    bool busy_forever_ = false;
};

}  // namespace sim
