// The simulated SD card as a device on a simulated SPI bus.
#pragma once

#include "sim/board/sdcard.h"
#include "sim/board/spi_router.h"

namespace sim {

class SdCardSpi : public SpiDevice {
public:
    explicit SdCardSpi(SdCard *card) : card_(card) {}
    void select(bool asserted) override { card_->select(asserted); }
    uint8_t exchange(uint8_t mosi, uint64_t now_us) override { return card_->exchange(mosi, now_us); }

private:
    SdCard *card_;
};

}  // namespace sim
