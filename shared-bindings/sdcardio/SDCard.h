// sdcardio.SDCard: an SD card in SPI mode as a block device of 512-byte
// blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct sdcardio_sdcard_obj_t;
struct busio_spi_obj_t;

extern const qn_obj_type_t sdcardio_sdcard_type;

struct digitalio_digitalinout_obj_t;

// Raises OSError (EAGAIN when the bus cannot be had, else with a message
// saying what the card did wrong).  The chip select is released at deinit
// when own_cs.
qn_obj_t common_hal_sdcardio_sdcard_construct(busio_spi_obj_t *bus, digitalio_digitalinout_obj_t *cs, bool own_cs,
                                               uint32_t baudrate);
bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
// 0 or a negative errno value: -5 (EIO), -116 (ETIMEDOUT).
int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
                                          uint32_t count);
int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, const uint8_t *buf,
                                           uint32_t count);
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);

// The native block-device operations for the volume adapter.
int sdcardio_sdcard_native_read(void *self, uint8_t *dest, uint32_t block, uint32_t count);
int sdcardio_sdcard_native_write(void *self, const uint8_t *src, uint32_t block, uint32_t count);
bool sdcardio_sdcard_native_ioctl(void *self, uint32_t cmd, uint32_t arg, uint32_t *out);
