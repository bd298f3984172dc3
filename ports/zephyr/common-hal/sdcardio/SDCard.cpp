// SD cards over a busio SPI bus: the protocol's byte link over the bus and
// the chip select, and the block device around it.
#include "ports/zephyr/common-hal/sdcardio/SDCard.h"

#include <zephyr/kernel.h>

#include <cstring>

#include "ports/zephyr/common-hal/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "py/gc.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

// Runs an SD card as a block device on an SPI bus that others may share. The protocol code does
// the talking; it reaches the hardware through a table of link functions, with the card object as
// their context, that lock the bus, drive the chip select and move bytes. Block reads, writes and
// syncs all pass through run, which builds that table for the call and hands over the card's state
// and baud rate. A null bus marks a card that is deinitialised or failed to start, and run refuses
// it.
#define LOCK_WAIT_MS (250)

// The volume adapter's ioctl commands.
enum { IOCTL_DEINIT = 2, IOCTL_SYNC = 3, IOCTL_BLOCK_COUNT = 4, IOCTL_BLOCK_SIZE = 5 };

static sdcardio_sdcard_obj_t *card_of(void *ctx) { return (sdcardio_sdcard_obj_t *)ctx; }

static digitalio_digitalinout_obj_t *cs_of(sdcardio_sdcard_obj_t *self) {
    return QN_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(self->cs);
}

static void drive_cs(sdcardio_sdcard_obj_t *self, bool selected) {
    // The card's chip select is active low.
    common_hal_digitalio_digitalinout_set_value(cs_of(self), !selected);
}

// Waits up to 250 ms for the bus; outside a program (no heap) the card is
// only usable through a persistent mount.
static bool link_begin(void *ctx, uint32_t baudrate) {
    sdcardio_sdcard_obj_t *self = card_of(ctx);
    // The chip select is an object of its own and may have been deinitialised apart from the card.
    if (self->bus == nullptr || common_hal_digitalio_digitalinout_deinited(cs_of(self))) {
        return false;
    }
    // The lock is tried at least once, and the 1 ms sleep between tries lets the thread that holds
    // the bus go on and release it.
    int64_t deadline = k_uptime_get() + LOCK_WAIT_MS;
    while (!common_hal_busio_spi_try_lock(self->bus)) {
        if (k_uptime_get() >= deadline) {
            return false;
        }
        k_msleep(1);
    }
    // gc_is_locked is asked as well, so that a locked heap is not taken for a missing one. The bus
    // was locked above and must be released before refusing, since a failed begin holds nothing.
    if (!gc_alloc_possible() && !gc_is_locked() && !self->persistent_mount) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    // Set at each begin, because another user of the bus may have left a different rate or mode.
    common_hal_busio_spi_configure(self->bus, baudrate, 0, 0, 8);
    drive_cs(self, true);
    return true;
}

static void link_end(void *ctx) {
    sdcardio_sdcard_obj_t *self = card_of(ctx);
    drive_cs(self, false);
    // A card lets go of its data line only after more clock pulses once it is deselected, so one
    // byte is sent before the bus is unlocked for others.
    uint8_t one = 0xFF;
    common_hal_busio_spi_write(self->bus, &one, 1);
    common_hal_busio_spi_unlock(self->bus);
}

static void link_select(void *ctx, bool selected) { drive_cs(card_of(ctx), selected); }

// The null pointers choose the case: both buffers given is a full transfer, out alone a write, in
// alone a read while fill bytes are sent. With neither, len fill bytes are clocked out and the
// answers dropped.
static bool link_exchange(void *ctx, const uint8_t *out, uint8_t *in, size_t len, uint8_t fill) {
    busio_spi_obj_t *bus = card_of(ctx)->bus;
    if (out != nullptr && in != nullptr) {
        return common_hal_busio_spi_transfer(bus, out, in, len);
    }
    if (out != nullptr) {
        return common_hal_busio_spi_write(bus, out, len);
    }
    // Fill bytes go out of the receive buffer itself: the controller has
    // sent each byte before the answer to it arrives, so no fill buffer
    // has to be allocated for every block.
    if (in != nullptr) {
        memset(in, fill, len);
        return common_hal_busio_spi_transfer(bus, in, in, len);
    }
    uint8_t scratch[64];
    // Goes in pieces of up to 64 bytes, so 100 bytes are sent as 64 and 36. The fill is set again
    // for each piece because the transfer has overwritten it with the answer.
    while (len > 0) {
        size_t n = len < sizeof scratch ? len : sizeof scratch;
        memset(scratch, fill, n);
        if (!common_hal_busio_spi_transfer(bus, scratch, scratch, n)) {
            return false;
        }
        len -= n;
    }
    return true;
}

static uint64_t link_ticks_ms(void *ctx) {
    (void)ctx;
    return (uint64_t)k_uptime_get();
}

static void link_delay_ms(void *ctx, uint32_t ms) {
    (void)ctx;
    k_msleep((int32_t)ms);
}

static sdcard_link_t link_for(sdcardio_sdcard_obj_t *self) {
    // The initialisers are positional and must follow the field order of sdcard_link_t.
    return {self, link_begin, link_end, link_select, link_exchange, link_ticks_ms, link_delay_ms};
}

enum sdcard_op_t { OP_READ, OP_WRITE, OP_SYNC };
// OP_SYNC does not use start, buf and count, so its callers pass zeros and null.
static int run(sdcardio_sdcard_obj_t *self, sdcard_op_t op, uint32_t start, uint8_t *buf, uint32_t count) {
    if (self->bus == nullptr) {
        return SDCARD_EIO;
    }
    sdcard_link_t link = link_for(self);
    if (op == OP_READ) {
        return sdcard_protocol_read(&self->state, &link, self->baudrate, start, buf, count);
    }
    if (op == OP_WRITE) {
        return sdcard_protocol_write(&self->state, &link, self->baudrate, start, buf, count);
    }
    return sdcard_protocol_sync(&self->state, &link, self->baudrate);
}

static qn_rom_error_text_t init_failure_text(sdcard_init_result_t result) {
    switch (result) {
        case SDCARD_INIT_NO_CARD:
            return QN_ERROR_TEXT("no SD card");
        case SDCARD_INIT_V1_TIMEOUT:
            return QN_ERROR_TEXT("timeout waiting for v1 card");
        case SDCARD_INIT_V2_TIMEOUT:
            return QN_ERROR_TEXT("timeout waiting for v2 card");
        case SDCARD_INIT_UNKNOWN_VERSION:
            return QN_ERROR_TEXT("couldn't determine SD card version");
        case SDCARD_INIT_NO_RESPONSE:
            return QN_ERROR_TEXT("no response from SD card");
        case SDCARD_INIT_CSD_UNSUPPORTED:
            return QN_ERROR_TEXT("SD card CSD format not supported");
        // The caller handles success and a busy bus itself; any other result without a case above
        // gets this text.
        default:
            return QN_ERROR_TEXT("can't set 512 block size");
    }
}

static void release_cs(sdcardio_sdcard_obj_t *self) {
    // A chip select that the caller supplied stays untouched. Clearing own_cs makes a second call
    // do nothing.
    if (self->own_cs) {
        common_hal_digitalio_digitalinout_deinit(cs_of(self));
        self->own_cs = false;
    }
}

qn_obj_t common_hal_sdcardio_sdcard_construct(busio_spi_obj_t *bus, digitalio_digitalinout_obj_t *cs, bool own_cs,
                                               uint32_t baudrate) {
    sdcardio_sdcard_obj_t *self = qn_obj_malloc_with_finaliser(sdcardio_sdcard_obj_t, &sdcardio_sdcard_type);
    self->bus = bus;
    self->cs = QN_OBJ_FROM_PTR(cs);
    self->own_cs = own_cs;
    self->persistent_mount = false;
    self->state = {};
    self->state.cdv = 512;
    // Initialisation runs at its own rate; the requested one is stored only after the card has
    // answered.
    self->baudrate = SDCARD_INIT_BAUDRATE;
    // The line starts high, so the card is not selected before the first begin.
    common_hal_digitalio_digitalinout_switch_to_output(cs, true, DRIVE_MODE_PUSH_PULL);
    sdcard_link_t link = link_for(self);
    sdcard_init_result_t result = sdcard_protocol_init(&self->state, &link);
    if (result != SDCARD_INIT_OK) {
        // The object is left in the deinitialised state before raising, so later calls on it are
        // refused.
        release_cs(self);
        self->bus = nullptr;
        if (result == SDCARD_INIT_BUS) {
            qn_raise_OSError(QN_EAGAIN);
        }
        qn_raise_OSError_msg(init_failure_text(result));
    }
    self->baudrate = baudrate;
    return QN_OBJ_FROM_PTR(self);
}

bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self) { return self->bus == nullptr; }

void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return;
    }
    // The sync has to come before the bus is cleared, as run refuses a null bus, and before the
    // chip select that it drives is released. Its result is not used, so deinit also completes
    // when the card no longer answers.
    run(self, OP_SYNC, 0, nullptr, 0);
    self->bus = nullptr;
    release_cs(self);
}

// The count comes from the stored state without touching the card.
uint32_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) { return self->state.sectors; }

int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
                                          uint32_t count) {
    return run(self, OP_READ, start_block, buf, count);
}

int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, const uint8_t *buf,
                                           uint32_t count) {
    // The cast drops const because run takes one buffer type for both directions; for OP_WRITE the
    // buffer goes to the protocol's write function.
    return run(self, OP_WRITE, start_block, (uint8_t *)buf, count);
}

int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) { return run(self, OP_SYNC, 0, nullptr, 0); }

// This and the write below take the buffer before the block number, the reverse of the functions
// they call.
int sdcardio_sdcard_native_read(void *self, uint8_t *dest, uint32_t block, uint32_t count) {
    return common_hal_sdcardio_sdcard_readblocks((sdcardio_sdcard_obj_t *)self, block, dest, count);
}

int sdcardio_sdcard_native_write(void *self, const uint8_t *src, uint32_t block, uint32_t count) {
    return common_hal_sdcardio_sdcard_writeblocks((sdcardio_sdcard_obj_t *)self, block, src, count);
}

// The return value says whether the command is known, and the answer goes to out. A failed sync
// therefore returns true with 0 in out, while an unknown command returns false and leaves out as
// it was.
bool sdcardio_sdcard_native_ioctl(void *self_in, uint32_t cmd, uint32_t arg, uint32_t *out) {
    (void)arg;
    sdcardio_sdcard_obj_t *self = (sdcardio_sdcard_obj_t *)self_in;
    switch (cmd) {
        // Deinit only syncs here: the card object keeps its bus and stays usable by the program.
        case IOCTL_DEINIT:
        case IOCTL_SYNC:
            *out = common_hal_sdcardio_sdcard_sync(self) == 0 ? 1 : 0;
            return true;
        case IOCTL_BLOCK_COUNT:
            *out = self->state.sectors;
            return true;
        case IOCTL_BLOCK_SIZE:
            *out = SDCARD_BLOCK_SIZE;
            return true;
        default:
            return false;
    }
}
