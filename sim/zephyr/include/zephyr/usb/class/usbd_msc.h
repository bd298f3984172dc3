// The USB mass-storage class: each logical unit is a disk of the
// disk-access service, named when the application defines the unit.
#pragma once

// Makes the disk registered as disk_name a logical unit of msc_0.
int usbd_msc_define_lun(const char *disk_name, const char *vendor, const char *product, const char *revision);

// Defines a logical unit at file scope, as the application's configuration
// does.
#define USBD_DEFINE_MSC_LUN(id, disk_name, vendor, product, revision)                     \
    [[maybe_unused]] static const int usbd_msc_lun_##id =                                 \
        usbd_msc_define_lun(disk_name, vendor, product, revision)
