// The disk functions lib/fat calls for a VfsFat volume, through the volume's
// block-device adapter, and the translation of lib/fat's results.
#include "extmod/vfs_fat.h"
#include "py/qnerrno.h"
#include "py/runtime.h"

// Connects lib/fat to a volume's block device and translates between the two sides. The drive
// pointer lib/fat hands to the disk functions is the volume's fs_user_mount_t; they pass sectors
// and requests to its blockdev and reduce the outcome to a FAT_DISK code. Results of whole lib/fat
// calls go through an errno table here before they are raised. The blockdev flags decide whether
// Python or the USB host may write, and the status given to lib/fat follows the same rule. The
// date functions convert between packed FAT stamps and seconds since 1970.
int fat_result_to_errno(fat_result_t res) {
    static const uint8_t table[] = {
        0,            // FAT_OK
        QN_EIO,       // FAT_DISK_ERR
        QN_EIO,       // FAT_INT_ERR
        QN_EBUSY,     // FAT_NOT_READY
        QN_ENOENT,    // FAT_NO_FILE
        QN_ENOENT,    // FAT_NO_PATH
        QN_EINVAL,    // FAT_INVALID_NAME
        QN_EACCES,    // FAT_DENIED
        QN_EEXIST,    // FAT_EXIST
        QN_EINVAL,    // FAT_INVALID_OBJECT
        QN_EROFS,     // FAT_WRITE_PROTECTED
        QN_ENODEV,    // FAT_INVALID_DRIVE
        QN_ENODEV,    // FAT_NOT_ENABLED
        QN_ENODEV,    // FAT_NO_FILESYSTEM
        QN_EIO,       // FAT_MKFS_ABORTED
        QN_EIO,       // FAT_TIMEOUT
        QN_EIO,       // FAT_LOCKED
        QN_ENOMEM,    // FAT_NOT_ENOUGH_CORE
        QN_EMFILE,    // FAT_TOO_MANY_OPEN_FILES
        QN_EINVAL,    // FAT_INVALID_PARAMETER
    };
    // Keeps the table as long as the list of results. It cannot check the order: the result is the
    // index, so a new code needs its entry at the matching place.
    static_assert(sizeof(table) == FAT_INVALID_PARAMETER + 1);
    // The unsigned cast turns a negative value into a huge one, so a single comparison sends
    // everything outside the table to EIO.
    return (unsigned)res < sizeof(table) ? (int)table[res] : (int)QN_EIO;
}

// Never returns. Callers must rule out FAT_OK first, since it would be raised as an OSError with
// errno 0.
void qn_vfs_fat_raise(fat_result_t res) {
    qn_raise_OSError(fat_result_to_errno(res));
}

// Python is shut out only when USB_WRITABLE and CONCURRENT_PROTECTED are both set and
// IGNORE_PROTECTION is not. The mask comparison needs both bits: with USB_WRITABLE alone it is
// unequal, and Python may write.
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & BLOCKDEV_IGNORE_PROTECTION) ||
           (f & (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_PROTECTED)) !=
               (BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_PROTECTED);
}

// The counterpart of the Python rule. With CONCURRENT_PROTECTED set and IGNORE_PROTECTION clear,
// exactly one side may write: USB when USB_WRITABLE is set, Python when it is not. Without
// CONCURRENT_PROTECTED both may. A change to one of the two functions has to keep this pairing.
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs) {
    uint16_t f = vfs->blockdev.flags;
    return (f & (BLOCKDEV_IGNORE_PROTECTION | BLOCKDEV_USB_WRITABLE)) || !(f & BLOCKDEV_CONCURRENT_PROTECTED);
}

fat_disk_result_t qn_vfs_fat_disk_read(void *drive, uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)drive;
    if (vfs == nullptr) {
        return FAT_DISK_PARERR;
    }
    return qn_vfs_blockdev_read(&vfs->blockdev, sector, count, buf) == 0 ? FAT_DISK_OK : FAT_DISK_ERROR;
}

fat_disk_result_t qn_vfs_fat_disk_write(void *drive, const uint8_t *buf, uint32_t sector, uint32_t count) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)drive;
    if (vfs == nullptr) {
        return FAT_DISK_PARERR;
    }
    int err = qn_vfs_blockdev_write(&vfs->blockdev, sector, count, buf);
    // The adapter reports errors as negative errno values. A read-only device is kept apart from
    // other failures so that lib/fat can report write protection rather than a disk error.
    return err == 0 ? FAT_DISK_OK : err == -QN_EROFS ? FAT_DISK_WRPRT : FAT_DISK_ERROR;
}

// Answers lib/fat's control requests. The type behind buf depends on cmd: 32 bits for the sector
// count and erase block, 16 for the sector size, 8 for the status. FAT_DISK_OK means the request
// was answered; a device that is not ready still gives FAT_DISK_OK, with the trouble in the status
// byte.
fat_disk_result_t qn_vfs_fat_disk_ioctl(void *drive, uint8_t cmd, void *buf) {
    fs_user_mount_t *vfs = (fs_user_mount_t *)drive;
    if (vfs == nullptr) {
        return FAT_DISK_PARERR;
    }
    qn_int_t answer;
    switch (cmd) {
        case FAT_IOCTL_SYNC:
            // A native device answers false when its data did not reach the
            // medium.  A Python device's None is no answer, not a failure;
            // an error it raises, or an answer other than 0, is one.
            if (!qn_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_SYNC, 0, &answer) &&
                (vfs->blockdev.flags & BLOCKDEV_NATIVE)) {
                return FAT_DISK_ERROR;
            }
            if (!(vfs->blockdev.flags & BLOCKDEV_NATIVE) && answer != 0) {
                return FAT_DISK_ERROR;
            }
            return FAT_DISK_OK;
        case FAT_IOCTL_SECTOR_COUNT:
            // There is no default for the count: without an answer, or with a negative one, the
            // size of the volume is unknown.
            if (!qn_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &answer) || answer < 0) {
                return FAT_DISK_ERROR;
            }
            *(uint32_t *)buf = (uint32_t)answer;
            return FAT_DISK_OK;
        case FAT_IOCTL_SECTOR_SIZE: {
            // A device that does not state its block size is taken to use 512 bytes.
            if (!qn_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_BLOCK_SIZE, 0, &answer)) {
                answer = 512;
            }
            // The window holds one sector: anything but a power of two the
            // library can hold would overrun it or misplace every sector.
            if (answer < FAT_MIN_SS || answer > FAT_MAX_SS || (answer & (answer - 1)) != 0) {
                return FAT_DISK_ERROR;
            }
            // The adapter takes over the size given to lib/fat, so that both count sectors in the
            // same unit from here on.
            vfs->blockdev.block_size = (size_t)answer;
            *(uint16_t *)buf = (uint16_t)answer;
            return FAT_DISK_OK;
        }
        case FAT_IOCTL_ERASE_BLOCK:
            *(uint32_t *)buf = 1;
            return FAT_DISK_OK;
        // Both requests return a status, but only INIT asks the device. STATUS leaves answer at 0
        // and so reports nothing but the write protection.
        case FAT_IOCTL_INIT:
        case FAT_IOCTL_STATUS: {
            bool have = true;
            answer = 0;
            if (cmd == FAT_IOCTL_INIT) {
                have = qn_vfs_blockdev_ioctl(&vfs->blockdev, BLOCKDEV_IOCTL_INIT, 0, &answer);
            }
            uint8_t status;
            // A device with no answer to INIT counts as ready; only an answer other than 0 means
            // it could not start.
            if (!have || answer == 0) {
                status = filesystem_is_writable_by_python(vfs) ? 0 : FAT_STATUS_PROTECT;
            } else {
                status = FAT_STATUS_NOINIT;
            }
            *(uint8_t *)buf = status;
            return FAT_DISK_OK;
        }
        default:
            return FAT_DISK_PARERR;
    }
}

// Every file and directory is stamped 2016-09-01 16:43:34: the board keeps
// no calendar time.
uint32_t qn_vfs_fat_get_fattime(void *drive) {
    // A FAT date keeps years since 1980 above bit 9, the month above bit 5 and the day below: 36,
    // 9 and 1 give 0x4921.
    uint32_t date = ((2016 - 1980) << 9) | (9 << 5) | 1;
    // The time packs hours, minutes and seconds in steps of two, so 34 is stored as 17: 0x8571.
    // Together the stamp is 0x49218571.
    uint32_t time = (16 << 11) | (43 << 5) | (34 / 2);
    return (date << 16) | time;
}

const fat_disk_t qn_vfs_fat_disk = {
    .read = qn_vfs_fat_disk_read,
    .write = qn_vfs_fat_disk_write,
    .ioctl = qn_vfs_fat_disk_ioctl,
    .get_fattime = qn_vfs_fat_get_fattime,
    .lock_create = nullptr,
    .lock_take = nullptr,
    .lock_give = nullptr,
    .lock_delete = nullptr,
};

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
static int32_t days_from_civil(int32_t y, uint32_t m, uint32_t d) {
    // Years are counted from March, so a leap day falls at the end of its year. January and
    // February therefore belong to the year before.
    y -= m <= 2;
    int32_t era = (y >= 0 ? y : y - 399) / 400;
    uint32_t yoe = (uint32_t)(y - era * 400);
    // Adding -3 to the unsigned m wraps to the right result: March gives 0, and February, through
    // +9, gives 11. For 2000-03-01 era is 5 and doe is 0, so the result is 5 * 146097 - 719468 =
    // 11017 days.
    uint32_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int32_t)doe - 719468;
}

uint32_t qn_vfs_fat_to_seconds(uint16_t fdate, uint16_t ftime) {
    uint32_t month = (fdate >> 5) & 15, day = fdate & 31;
    // A month outside 1 to 12 or a day of 0 becomes 1, so an entry with an all-zero stamp reads as
    // 1980-01-01.
    if (month < 1 || month > 12) {
        month = 1;
    }
    if (day < 1) {
        day = 1;
    }
    int32_t days = days_from_civil(1980 + (fdate >> 9), month, day);
    // The time 0x8571 unpacks to 16, 43 and 17 * 2, which adds 60214 seconds to the day.
    return (uint32_t)days * 86400u + (ftime >> 11) * 3600u + ((ftime >> 5) & 63) * 60u + (ftime & 31) * 2u;
}

void qn_vfs_fat_from_seconds(uint32_t seconds, uint16_t *fdate, uint16_t *ftime) {
    uint32_t days = seconds / 86400, rem = seconds % 86400;
    // Civil date from days since 1970 (the inverse of days_from_civil).
    int32_t z = (int32_t)days + 719468;
    int32_t era = z / 146097;
    uint32_t doe = (uint32_t)(z - era * 146097);
    // Takes out the leap days counted so far, so that dividing by 365 gives the year within the
    // 400-year era, 0 to 399.
    uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int32_t y = (int32_t)yoe + era * 400;
    uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The month counted from March, with 0 for March and 11 for February. Day 11017 gives doy 0,
    // hence mp 0, d 1 and m 3: 2000-03-01 again.
    uint32_t mp = (5 * doy + 2) / 153;
    uint32_t d = doy - (153 * mp + 2) / 5 + 1;
    uint32_t m = mp < 10 ? mp + 3 : mp - 9;
    // Back to years that begin in January, undoing the shift made in days_from_civil.
    y += m <= 2;
    // The year field cannot hold anything before 1980, so earlier times become the first moment of
    // that year; 0 seconds gives 1980-01-01 00:00:00.
    if (y < 1980) {
        y = 1980, m = 1, d = 1, rem = 0;
    } else if (y > 2107) {
        y = 2107, m = 12, d = 31, rem = 86399;
    }
    *fdate = (uint16_t)(((y - 1980) << 9) | (m << 5) | d);
    *ftime = (uint16_t)(((rem / 3600) << 11) | (((rem / 60) % 60) << 5) | ((rem % 60) / 2));
}
