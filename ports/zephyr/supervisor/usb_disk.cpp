// The hook between the USB device and the internal drive: the drive's code
// replaces this body with the registration of its disk "KORVANE" (init,
// status, read, write and ioctl over the drive's block functions) through
// disk_access_register.  Until then the mass-storage interface is offered
// without a disk behind it.
#include "ports/zephyr/supervisor/usb.h"

int usb_msc_disk_register(void) { return 0; }
