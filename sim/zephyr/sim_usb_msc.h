// The USB host's side of the mass-storage interface, for the host program:
// each call is one SCSI command of a computer's driver, carried out on the
// class's own thread as the device's USB stack does, and returns when the
// device has answered.  0 or a negative error number: -Z_ENODEV without a
// cable, a logical unit or a medium, -Z_EROFS for a write the device
// refuses as write-protected, -Z_EIO when the device reports a failure.
#pragma once

#include <cstdint>

int sim_usb_msc_capacity(uint32_t *block_count, uint32_t *block_size);
// DISK_STATUS_* bits of the logical unit (TEST UNIT READY, MODE SENSE).
int sim_usb_msc_status(void);
int sim_usb_msc_read(uint32_t lba, uint32_t count, uint8_t *buf);
int sim_usb_msc_write(uint32_t lba, uint32_t count, const uint8_t *buf);
// SYNCHRONIZE CACHE, which a host sends after writing.
int sim_usb_msc_sync(void);

// Between busy and not busy the host is in the middle of one operation of
// its own (a file saved, a folder listed): the board's virtual clock stands
// still, as that many commands take a computer microseconds.
void sim_usb_msc_host_busy(bool busy);
