// The SD card record: the card's protocol state over a busio SPI bus and a
// chip-select line.
#pragma once

#include "shared-bindings/sdcardio/SDCard.h"
#include "shared-module/sdcardio/sdcard_protocol.h"

struct sdcardio_sdcard_obj_t {
    qn_obj_base_t base;
    // Null once deinitialised.
    busio_spi_obj_t *bus;
    // The chip-select DigitalInOut.
    qn_obj_t cs;
    uint32_t baudrate;
    // cdv, sectors, next_block and in_cmd25.
    sdcard_state_t state;
    bool persistent_mount;
    bool own_cs;
};
