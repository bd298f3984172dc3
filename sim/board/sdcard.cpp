// The simulated SD card: see sdcard.h.
#include "sim/board/sdcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace sim {

static constexpr uint32_t BLOCK = 512;
// Clocks with chip select high that the card needs after power-on.
static constexpr uint32_t POWER_UP_CLOCKS = 74;

// R1 bits.
static constexpr uint8_t R1_IDLE = 0x01;
static constexpr uint8_t R1_ILLEGAL = 0x04;
static constexpr uint8_t R1_CRC = 0x08;
static constexpr uint8_t R1_ADDRESS = 0x20;
static constexpr uint8_t R1_PARAMETER = 0x40;

// Starts each block the card sends, in multi-block reads too, and the data of a single-block
// write. Blocks of a multi-block write use the next token instead.
static constexpr uint8_t TOKEN_SINGLE = 0xFE;
static constexpr uint8_t TOKEN_MULTI_WRITE = 0xFC;
static constexpr uint8_t TOKEN_STOP = 0xFD;
static constexpr uint8_t ERROR_OUT_OF_RANGE = 0x08;
// Data responses go out with the top three bits set, so an accepted block is answered with 0xE5.
static constexpr uint8_t DATA_ACCEPTED = 0x05;
static constexpr uint8_t DATA_CRC_ERROR = 0x0B;
static constexpr uint8_t DATA_WRITE_ERROR = 0x0D;

// Commands valid while the card is idle (initialising).
static bool valid_when_idle(int index, bool app) {
    // Only ACMD41, which ends initialisation, is valid with the application prefix; command()
    // refuses what is not listed here as illegal while idle.
    if (app) {
        return index == 41;
    }
    return index == 0 || index == 8 || index == 55 || index == 58 || index == 59;
}

// CRC7 with polynomial x^7 + x^3 + 1, top bit first. The shift brings bit 6 of the remainder up
// against the data's top bit, and the stray bit 7 is masked off at the end. CMD0 with a zero
// argument gives 0x4A, sent as 0x95 once the end bit is added.
uint8_t sd_crc7(const uint8_t *data, size_t len) {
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

// CRC-16 with polynomial 0x1021 and a start value of 0, top bit first, so a block of zeros has a
// CRC of 0.
uint16_t sd_crc16(const uint8_t *data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        crc ^= (uint16_t)(data[i] << 8);
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
        }
    }
    return crc;
}

SdCard::~SdCard() {
    close();
}

// Closes the previous image first, so a failure leaves the card with none. On success the card is
// as after power-on and the host must initialise it again.
bool SdCard::open(const std::string &path, SdKind kind, std::string *error) {
    close();
    int fd = ::open(path.c_str(), O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *error = "cannot open card image " + path + ": " + strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    if (st.st_size == 0 || st.st_size % BLOCK != 0) {
        *error = "card image " + path + " is not a non-zero multiple of 512 bytes";
        ::close(fd);
        return false;
    }
    uint64_t image_blocks = (uint64_t)st.st_size / BLOCK;
    // From here the card owns the descriptor, so the failures below use the member close.
    fd_ = fd;
    kind_ = kind;
    if (kind == SdKind::HighCapacity) {
        // Capacity comes in units of 512 KiB; C_SIZE has 22 bits.
        uint64_t units = image_blocks / 1024;
        // Blocks past the last whole unit are out of reach: an image of 3000 blocks gives 2 units,
        // a card of 2048 blocks.
        if (units == 0) {
            *error = "a high-capacity card image needs at least 512 KiB";
            close();
            return false;
        }
        if (units > (1u << 22)) {
            units = 1u << 22;
        }
        // 2^22 units would be 2^32 blocks, one more than 32 bits can hold, so the size stops at
        // 0xFFFFFC00, still a multiple of 1024 as build_csd needs.
        blocks_ = (uint32_t)(units * 1024 > 0xFFFFFFFFu ? 0xFFFFFC00u : units * 1024);
    } else {
        // The largest capacity (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) blocks of
        // 2^READ_BL_LEN bytes that fits; ties go to the smallest unit.
        uint64_t best = 0;
        for (int bl = 9; bl <= 11; bl++) {
            for (int mult = 0; mult <= 7; mult++) {
                // The unit is counted in 512-byte blocks, from 4 to 2048, and C_SIZE allows at
                // most 4096 of them. For 100001 blocks, units of 4, 8 and 16 hit that limit; a
                // unit of 32 fits 3125 times and gives 100000, which no later unit beats.
                uint64_t unit = (uint64_t)1 << (mult + 2 + bl - 9);
                uint64_t count = image_blocks / unit;
                if (count > 4096) {
                    count = 4096;
                }
                if (count * unit > best) {
                    best = count * unit;
                }
            }
        }
        // Happens for images of one to three blocks, less than the smallest unit.
        if (best == 0) {
            *error = "card image " + path + " is too small for a standard-capacity card";
            close();
            return false;
        }
        blocks_ = (uint32_t)best;
    }
    // The CSD is derived from kind_ and blocks_, so both must be set by now.
    build_csd();
    power_cycle();
    return true;
}

// Marking the descriptor as gone makes a second call harmless; open and the destructor both rely
// on that.
void SdCard::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void SdCard::build_csd() {
    memset(csd_, 0, sizeof csd_);
    if (kind_ == SdKind::HighCapacity) {
        // The field holds the number of 512 KiB units less one, so 2048 blocks give 1.
        uint32_t c_size = blocks_ / 1024 - 1;
        csd_[0] = 0x40;
        csd_[1] = 0x0E;
        csd_[3] = 0x32;
        csd_[4] = 0x5B;
        csd_[5] = 0x59;
        csd_[7] = (uint8_t)((c_size >> 16) & 0x3F);
        csd_[8] = (uint8_t)(c_size >> 8);
        csd_[9] = (uint8_t)c_size;
        csd_[10] = 0x7F;
        csd_[11] = 0x80;
        csd_[12] = 0x0A;
        csd_[13] = 0x40;
    } else {
        // Find the encoding of blocks_ chosen by open.
        int bl = 9, mult = 0;
        uint32_t c_size = 0;
        for (int b = 9; b <= 11; b++) {
            for (int m = 0; m <= 7; m++) {
                uint64_t unit = (uint64_t)1 << (m + 2 + b - 9);
                // A match exists because open built blocks_ as a unit times a count of at most
                // 4096. 100000 blocks need 25000, 12500 or 6250 of the first units, all too many,
                // then 3125 of 32: bl 9, mult 3, c_size 3124.
                if (blocks_ % unit == 0 && blocks_ / unit <= 4096) {
                    bl = b;
                    mult = m;
                    c_size = (uint32_t)(blocks_ / unit) - 1;
                    goto found;
                }
            }
        }
    found:
        csd_[1] = 0x26;
        csd_[3] = 0x32;
        csd_[4] = 0x5B;
        csd_[5] = (uint8_t)(0x50 | bl);
        // The 12 bits of c_size are spread over three bytes as 2, 8 and 2 bits. 3124 (0xC34) gives
        // 0x83, 0x0D and 0x2D here.
        csd_[6] = (uint8_t)(0x80 | (c_size >> 10));
        csd_[7] = (uint8_t)(c_size >> 2);
        csd_[8] = (uint8_t)(((c_size & 3) << 6) | 0x2D);
        // The three bits of mult straddle two bytes: 3 gives 0xB5 and then 0xFF.
        csd_[9] = (uint8_t)(0xB4 | (mult >> 1));
        csd_[10] = (uint8_t)(((mult & 1) << 7) | 0x7F);
        csd_[11] = 0x80;
        csd_[12] = 0x0A;
        csd_[13] = 0x40;
    }
    // Must come last, since the checksum covers the fifteen bytes before it; the lowest bit is
    // always 1.
    csd_[15] = (uint8_t)((sd_crc7(csd_, 15) << 1) | 1);
}

// Resets the protocol state only. The image, the injected faults and the trace and written logs
// are kept, and CMD0 reloads the initialisation polls.
void SdCard::power_cycle() {
    selected_ = false;
    clocks_ = 0;
    spi_mode_ = false;
    idle_ = true;
    app_cmd_ = false;
    crc_on_ = false;
    phase_ = COMMAND;
    cmd_len_ = 0;
    out_.clear();
    streaming_ = false;
    busy_until_ = 0;
    busy_bytes_ = 0;
    busy_forever_ = false;
}

// The phase, a running multi-block read and the busy state all outlive a change of chip select.
void SdCard::select(bool asserted) {
    selected_ = asserted;
    if (!asserted) {
        // A command cut short by chip select going high is forgotten, and
        // bytes still queued go nowhere.
        cmd_len_ = 0;
        out_.clear();
    }
}

void SdCard::set_busy(uint64_t now_us, uint64_t us) {
    busy_until_ = now_us + us;
    // At least two busy bytes are sent even when us is 0 or the clock does not advance, so the
    // host can see the busy state.
    busy_bytes_ = 2;
}

bool SdCard::decode_address(uint32_t arg, uint32_t *block) const {
    // High-capacity cards are addressed by block, the others by byte: there 1024 means block 2,
    // and 1000 is refused as misaligned.
    if (kind_ == SdKind::HighCapacity) {
        *block = arg;
        return true;
    }
    if (arg % BLOCK != 0) {
        return false;
    }
    *block = arg / BLOCK;
    return true;
}

// Answers a block read or write command: an address error, a block beyond
// the card, or R1 0 with the block to use.
bool SdCard::accept_block_command(uint32_t arg, uint32_t *block) {
    if (!decode_address(arg, block)) {
        respond_r1(R1_ADDRESS);
        return false;
    }
    if (*block >= blocks_) {
        respond_r1(R1_PARAMETER);
        return false;
    }
    respond_r1(0);
    return true;
}

// Sends one filler byte, the start token, the data and the CRC with its high byte first; a
// 512-byte block thus takes 516 bytes.
void SdCard::queue_block(const uint8_t *data, size_t len) {
    out_.push_back(0xFF);
    out_.push_back(TOKEN_SINGLE);
    out_.insert(out_.end(), data, data + len);
    uint16_t crc = sd_crc16(data, len);
    out_.push_back((uint8_t)(crc >> 8));
    out_.push_back((uint8_t)crc);
}

// Queues the block at stream_block_ for a read; an error token when it lies
// beyond the card, and nothing at all when the start token is faulted away.
bool SdCard::queue_read_block() {
    // False tells the caller that no block was queued, so a multi-block read must not go on.
    if (faults.missing_token) {
        return false;
    }
    if (stream_block_ >= blocks_) {
        out_.push_back(0xFF);
        out_.push_back(ERROR_OUT_OF_RANGE);
        return false;
    }
    uint8_t data[BLOCK];
    if (pread(fd_, data, BLOCK, (off_t)stream_block_ * BLOCK) != (ssize_t)BLOCK) {
        // A block that cannot be read in full goes out as zeros with a matching CRC, and the read
        // carries on.
        memset(data, 0, sizeof data);
    }
    queue_block(data, BLOCK);
    stream_block_++;
    return true;
}

// Plays one full-duplex byte. The outgoing byte is picked before the incoming one is acted on, so
// an answer appears on a later exchange at the earliest. Queued bytes go first, then the next
// block of a multi-block read, then busy, then the idle 0xFF.
uint8_t SdCard::exchange(uint8_t mosi, uint64_t now_us) {
    if (!selected_) {
        // MISO floats (pulled high); the clocks still count towards power-up.
        if (clocks_ < POWER_UP_CLOCKS) {
            // Counted in whole bytes, so ten bytes with chip select high, 80 clocks, are enough.
            clocks_ += 8;
        }
        return 0xFF;
    }
    uint8_t miso;
    if (!out_.empty()) {
        miso = out_.front();
        out_.pop_front();
    } else if (streaming_) {
        // The next block is fetched only once the queue has drained, one at a time, until CMD12 or
        // the end of the card stops it.
        if (!queue_read_block()) {
            streaming_ = false;
        }
        miso = 0xFF;
    } else if (busy_forever_ || busy_bytes_ > 0 || now_us < busy_until_) {
        if (busy_bytes_ > 0) {
            busy_bytes_--;
        }
        miso = 0x00;
    } else {
        miso = 0xFF;
    }
    // Worked out again after the decrement, so a command that completes during the last busy byte
    // is already heard.
    bool busy = busy_forever_ || busy_bytes_ > 0 || now_us < busy_until_;

    switch (phase_) {
        case COMMAND:
            // A command starts with the bits 01, which skips 0xFF filler. Only the first byte is
            // tested, as argument and CRC bytes may hold anything.
            if (cmd_len_ == 0 && (mosi & 0xC0) != 0x40) {
                break;
            }
            cmd_[cmd_len_++] = mosi;
            if (cmd_len_ == 6) {
                cmd_len_ = 0;
                // A card that is busy programming does not listen, except a
                // multi-block read, which stops on CMD12.
                if (!busy || streaming_) {
                    command(now_us);
                }
            }
            break;
        case WRITE_TOKEN:
            if (mosi == TOKEN_STOP && multi_write_) {
                phase_ = COMMAND;
                // The stop token gets one filler byte before the busy signal, because queued bytes
                // are sent ahead of it.
                set_busy(now_us, write_busy_us);
                out_.push_back(0xFF);
            } else if (mosi == (multi_write_ ? TOKEN_MULTI_WRITE : TOKEN_SINGLE)) {
                // Bytes other than the expected token are passed over, so the host may send filler
                // before the data.
                phase_ = WRITE_DATA;
                data_.clear();
            }
            break;
        case WRITE_DATA:
            data_.push_back(mosi);
            // The 512 data bytes are followed by two CRC bytes.
            if (data_.size() == BLOCK + 2) {
                finish_write_block(now_us);
            }
            break;
    }
    // Only the output is forced; the card has still processed the byte and changed state.
    return faults.miso_stuck_high ? 0xFF : miso;
}

void SdCard::finish_write_block(uint64_t now_us) {
    uint8_t response = DATA_ACCEPTED;
    uint16_t crc = (uint16_t)((data_[BLOCK] << 8) | data_[BLOCK + 1]);
    // The CRC bytes are always received but count only after CMD59 has switched checking on.
    if (crc_on_ && crc != sd_crc16(data_.data(), BLOCK)) {
        response = DATA_CRC_ERROR;
    } else if (faults.reject_data || write_block_ >= blocks_) {
        response = DATA_WRITE_ERROR;
    }
    if (response == DATA_ACCEPTED) {
        if (pwrite(fd_, data_.data(), BLOCK, (off_t)write_block_ * BLOCK) == (ssize_t)BLOCK) {
            // Lists only blocks that were stored in full, in the order they were written.
            written.push_back(write_block_);
        } else {
            response = DATA_WRITE_ERROR;
        }
    }
    out_.push_back((uint8_t)(0xE0 | response));
    if (response == DATA_ACCEPTED) {
        set_busy(now_us, faults.long_busy ? faults.long_busy_us : write_busy_us);
        if (faults.never_ready) {
            busy_forever_ = true;
        }
        // Moves on only after an accepted block, so in a multi-block write the block sent after a
        // refused one goes to the same number.
        write_block_++;
    }
    // A single-block write ends here; a multi-block write waits for the next
    // token, even after an error, until the host sends the stop token.
    phase_ = multi_write_ ? WRITE_TOKEN : COMMAND;
}

void SdCard::command(uint64_t now_us) {
    int index = cmd_[0] & 0x3F;
    uint32_t arg = ((uint32_t)cmd_[1] << 24) | ((uint32_t)cmd_[2] << 16) | ((uint32_t)cmd_[3] << 8) | cmd_[4];
    // The last byte holds the CRC in its upper seven bits and an end bit that must be 1.
    bool crc_ok = (cmd_[5] >> 1) == sd_crc7(cmd_, 5) && (cmd_[5] & 1);
    if (clocks_ < POWER_UP_CLOCKS) {
        return;
    }
    if (!spi_mode_) {
        // In SD mode the card answers on its command line, which is not
        // wired; CMD0 with chip select low switches it to SPI mode.
        if (index != 0 || !crc_ok) {
            return;
        }
        spi_mode_ = true;
    }
    bool app = app_cmd_;
    // The prefix covers one command only and is used up even when that command is refused below;
    // CMD55 sets it again.
    app_cmd_ = false;
    // Logged before the checks that follow, so ignored and refused commands appear too.
    trace.push_back(std::string(app ? "ACMD" : "CMD") + std::to_string(index));
    // During a multi-block read any command but CMD12 gets no answer at all.
    if (streaming_ && index != 12) {
        return;
    }
    // CMD0 and CMD8 need a valid CRC even while checking is off.
    if (!crc_ok && (crc_on_ || index == 0 || index == 8)) {
        respond_r1(idle_bit() | R1_CRC);
        return;
    }
    if (idle_ && !valid_when_idle(index, app)) {
        respond_r1(R1_IDLE | R1_ILLEGAL);
        return;
    }
    uint32_t block = 0;
    switch (index) {
        case 0:
            idle_ = true;
            // Sets how many ACMD41 attempts will still be answered as idle.
            polls_left_ = init_polls;
            streaming_ = false;
            phase_ = COMMAND;
            respond_r1(R1_IDLE);
            return;
        case 8:
            if (kind_ == SdKind::V1) {
                respond_r1(idle_bit() | R1_ILLEGAL);
                return;
            }
            respond_r1(idle_bit());
            out_.push_back(0x00);
            out_.push_back(0x00);
            // Echoes the voltage nibble and the check pattern: an argument of 0x1AA comes back as
            // 0x01, 0xAA.
            out_.push_back((uint8_t)((arg >> 8) & 0x0F));
            out_.push_back((uint8_t)arg);
            return;
        case 9:
            respond_r1(0);
            queue_block(csd_, sizeof csd_);
            return;
        case 12:
            streaming_ = false;
            // Drops the rest of the block being sent, so the answer to the stop does not wait
            // behind it.
            out_.clear();
            // One stuff byte after the command, then R1 and a short busy.
            out_.push_back(0xFF);
            out_.push_back(0x00);
            set_busy(now_us, 0);
            return;
        case 13:
            respond_r1(idle_bit());
            out_.push_back(0x00);
            return;
        case 16:
            respond_r1(kind_ == SdKind::HighCapacity || arg == BLOCK ? 0 : R1_PARAMETER);
            return;
        case 17:
        case 18:
            if (!accept_block_command(arg, &block)) {
                return;
            }
            stream_block_ = block;
            // After an error token, or with the start token withheld, streaming stays off;
            // otherwise CMD18 continues from exchange and CMD17 ends after this block.
            if (queue_read_block()) {
                streaming_ = index == 18;
            }
            return;
        case 24:
        case 25:
            if (!accept_block_command(arg, &block)) {
                return;
            }
            write_block_ = block;
            multi_write_ = index == 25;
            // From now on incoming bytes are searched for a token and not for commands, until the
            // write ends.
            phase_ = WRITE_TOKEN;
            return;
        case 41:
            if (!app) {
                // CMD41 without the prefix is answered as illegal at the end.
                break;
            }
            if (kind_ == SdKind::HighCapacity && !(arg & 0x40000000)) {
                // A high-capacity card never initialises for a host that
                // does not claim to support it.
                respond_r1(R1_IDLE);
                return;
            }
            // With init_polls at 2, two attempts answer idle and the third completes
            // initialisation.
            if (polls_left_ > 0) {
                polls_left_--;
                respond_r1(R1_IDLE);
                return;
            }
            idle_ = false;
            respond_r1(0);
            return;
        case 55:
            app_cmd_ = true;
            respond_r1(idle_bit());
            return;
        case 58: {
            bool ready = !idle_;
            respond_r1(idle_bit());
            // The capacity bit is given only together with the ready bit: 0x00 while idle, then
            // 0xC0 for a high-capacity card and 0x80 for the others.
            uint8_t top = (uint8_t)((ready ? 0x80 : 0) | (ready && kind_ == SdKind::HighCapacity ? 0x40 : 0));
            out_.push_back(top);
            out_.push_back(0xFF);
            out_.push_back(0x80);
            out_.push_back(0x00);
            return;
        }
        case 59:
            // Applies from the next command on, and to the data blocks the host writes.
            crc_on_ = arg & 1;
            respond_r1(idle_bit());
            return;
        default:
            break;
    }
    respond_r1(idle_bit() | R1_ILLEGAL);
}

}  // namespace sim
