// FAT file-system library: FAT12, FAT16, FAT32 and exFAT volumes with long
// file names, relative paths, volume labels, formatting and fast seek.
//
// The library keeps no global state.  Each volume is a fat_fs_t record owned
// by the caller, who zeroes it, gives it its device (fat_fs_init: a table of
// device functions and the pointer they are called with) and, for a
// partitioned device, its partition number, and then mounts it; every path
// function takes the volume first.  All device access goes through the
// volume's table, so volumes on different kinds of device (internal flash,
// an SD card, a RAM disk, an image file) can be mounted at once.  Names are
// UTF-8 at this interface.
//
// When the table has lock functions every call takes the volume's lock, so
// one volume may be used from several threads; the lock is made by the first
// f_mount or f_mkfs, which must come before the volume is shared.  A file or directory object belongs to the volume it was opened on
// and stays valid until it is closed or the volume is mounted again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/fat/fat_config.h"

typedef enum {
    FAT_OK = 0,
    FAT_DISK_ERR = 1,             // the device reported an error
    FAT_INT_ERR = 2,              // the volume's structures are inconsistent
    FAT_NOT_READY = 3,            // the device could not be initialised
    FAT_NO_FILE = 4,
    FAT_NO_PATH = 5,
    FAT_INVALID_NAME = 6,
    FAT_DENIED = 7,               // wrong kind of object, directory full or not empty, volume full
    FAT_EXIST = 8,
    FAT_INVALID_OBJECT = 9,       // the file or directory object is not open (or is stale)
    FAT_WRITE_PROTECTED = 10,
    FAT_INVALID_DRIVE = 11,
    FAT_NOT_ENABLED = 12,         // the volume record has no device table
    FAT_NO_FILESYSTEM = 13,
    FAT_MKFS_ABORTED = 14,        // the volume is unsuitable for the requested format
    FAT_TIMEOUT = 15,             // the volume lock could not be had in time
    FAT_LOCKED = 16,              // the object is in use by an open file or directory
    FAT_NOT_ENOUGH_CORE = 17,
    FAT_TOO_MANY_OPEN_FILES = 18,
    FAT_INVALID_PARAMETER = 19,
} fat_result_t;

// File system types found by mounting (fat_fs_t.fs_type).
enum {
    FAT_TYPE_NONE = 0,
    FAT_TYPE_FAT12 = 1,
    FAT_TYPE_FAT16 = 2,
    FAT_TYPE_FAT32 = 3,
    FAT_TYPE_EXFAT = 4,
};

// Open modes for f_open.
enum {
    FAT_READ = 0x01,
    FAT_WRITE = 0x02,
    FAT_OPEN_EXISTING = 0x00,
    FAT_CREATE_NEW = 0x04,        // fails with FAT_EXIST when the file exists
    FAT_CREATE_ALWAYS = 0x08,     // truncates an existing file
    FAT_OPEN_ALWAYS = 0x10,       // creates the file when missing
    FAT_OPEN_APPEND = 0x30,       // as FAT_OPEN_ALWAYS, positioned at the end
};

// Attribute bits of directory entries.
enum {
    FAT_ATTR_READ_ONLY = 0x01,
    FAT_ATTR_HIDDEN = 0x02,
    FAT_ATTR_SYSTEM = 0x04,
    FAT_ATTR_VOLUME = 0x08,
    FAT_ATTR_DIRECTORY = 0x10,
    FAT_ATTR_ARCHIVE = 0x20,
};

// Format selection for f_mkfs (fat_mkfs_parm_t.fmt).  FAT12 and FAT16 are
// told apart by the cluster count, so allowing only one of them steers the
// choice of cluster size.  FAT_FORMAT_SFD puts the file system at sector 0 of
// a whole device, without a partition table.
enum {
    FAT_FORMAT_FAT12 = 0x01,
    FAT_FORMAT_FAT16 = 0x02,
    FAT_FORMAT_FAT = 0x03,
    FAT_FORMAT_FAT32 = 0x04,
    FAT_FORMAT_EXFAT = 0x08,
    FAT_FORMAT_ANY = 0x0F,
    FAT_FORMAT_SFD = 0x10,
};

// Commands of a device's ioctl function.
enum {
    FAT_IOCTL_SYNC = 0,           // buf unused
    FAT_IOCTL_SECTOR_COUNT = 1,   // buf: uint32_t
    FAT_IOCTL_SECTOR_SIZE = 2,    // buf: uint16_t
    FAT_IOCTL_ERASE_BLOCK = 3,    // buf: uint32_t, in sectors
    FAT_IOCTL_INIT = 5,           // buf: uint8_t status after initialising
    FAT_IOCTL_STATUS = 6,         // buf: uint8_t status
};

// Device status bits answered by FAT_IOCTL_INIT and FAT_IOCTL_STATUS.
enum {
    FAT_STATUS_NOINIT = 0x01,
    FAT_STATUS_PROTECT = 0x04,
};

// Results of a device's read, write and ioctl functions.
typedef enum {
    FAT_DISK_OK = 0,
    FAT_DISK_ERROR = 1,
    FAT_DISK_WRPRT = 2,
    FAT_DISK_NOTRDY = 3,
    FAT_DISK_PARERR = 4,
} fat_disk_result_t;

typedef void *fat_lock_t;

// The functions of a block device, called with the volume's drive pointer;
// sector numbers are absolute on the device.  One table may serve many
// volumes and is not copied: it must outlive them.
//
// read, write and ioctl do the device's work; a null write makes the device
// read-only (calls that would write fail with FAT_WRITE_PROTECTED).
// get_fattime gives the current time packed as a FAT time stamp, date in
// the high half; null stamps everything 1980-01-01 00:00:00.  The lock functions guard a volume used
// from several threads and are all set or all null (no locking):
// lock_create makes a volume's lock (false when none can be made),
// lock_take returns false when the lock could not be had within
// FAT_LOCK_TIMEOUT_MS.
typedef struct {
    fat_disk_result_t (*read)(void *drive, uint8_t *buf, uint32_t sector, uint32_t count);
    fat_disk_result_t (*write)(void *drive, const uint8_t *buf, uint32_t sector, uint32_t count);
    fat_disk_result_t (*ioctl)(void *drive, uint8_t cmd, void *buf);
    uint32_t (*get_fattime)(void *drive);
    bool (*lock_create)(void *drive, fat_lock_t *lock);
    bool (*lock_take)(fat_lock_t lock);
    void (*lock_give)(fat_lock_t lock);
    void (*lock_delete)(fat_lock_t lock);
} fat_disk_t;

// One entry of the table of open objects: the directory entry an open file
// or directory came from, and how it is open.
typedef struct {
    uint32_t dir_clust;           // start cluster of the holding directory (0: FAT12/16 root)
    uint32_t dir_ofs;             // byte offset of the entry in that directory
    uint16_t count;               // readers, or FAT_LOCK_WRITER
} fat_open_slot_t;

// A volume.  Set disk and drive (fat_fs_init) and part before mounting;
// everything else belongs to the library.  The window is the volume's one sector cache; winsect
// says which sector it holds (it may be written behind the library's back
// only when the same data reach the device).
typedef struct {
    const fat_disk_t *disk;       // the device's functions
    void *drive;                  // passed to them unchanged
    uint8_t part;                 // 0: whole device or first partition; 1-4: that MBR partition
    uint8_t fs_type;              // FAT_TYPE_..., FAT_TYPE_NONE while unmounted
    uint8_t n_fats;
    uint8_t wflag;                // window holds unwritten changes
    uint8_t fsi_flag;             // bit 0: FSInfo needs writing; bit 7: no FSInfo
    uint16_t id;                  // changes at every mount, to spot stale objects
    uint16_t ssize;               // sector size in bytes
    uint32_t csize;               // sectors per cluster
    uint16_t n_rootdir;           // root entries (FAT12/16)
    uint32_t n_fatent;            // clusters + 2
    uint32_t fsize;               // sectors per FAT
    uint32_t last_clst;           // where the next free-cluster search starts
    uint32_t free_clst;           // free clusters, 0xFFFFFFFF when unknown
    uint32_t volbase;             // first sector of the volume
    uint32_t fatbase;             // first sector of the first FAT
    uint32_t dirbase;             // root directory: sector (FAT12/16) or cluster
    uint32_t database;            // first sector of cluster 2
    uint32_t bitbase;             // exFAT: first sector of the allocation bitmap
    uint32_t fsi_sect;            // FAT32: the FSInfo sector
    uint8_t fat_writes;           // copies of the FAT that are kept up to date
    uint32_t volsize;             // sectors in the volume
    uint32_t winsect;             // sector held in win, 0xFFFFFFFF for none
    // The current directory as an absolute path without the leading slash,
    // in the names found on the volume.
    char cwd[FAT_MAX_CWD];
    fat_lock_t lock;
    fat_open_slot_t open[FAT_MAX_OPEN];
    uint16_t lfnbuf[FAT_MAX_LFN + 1];
    uint8_t dirbuf[FAT_DIRBUF_SIZE];  // an exFAT entry set being read or written
    uint8_t win[FAT_MAX_SS];
} fat_fs_t;

// Identity of a file or directory: enough to follow its clusters.
typedef struct {
    fat_fs_t *fs;
    uint16_t id;                  // fs->id when opened
    uint8_t attr;
    uint8_t stat;                 // exFAT: bit 1 the clusters are contiguous (no FAT chain)
    uint32_t sclust;              // first cluster, 0 for none
    uint64_t objsize;             // file size (exFAT: also directories)
    // exFAT: the holding directory and the entry's offset in it.
    uint32_t c_scl;
    uint32_t c_size;              // holding directory size, with its stat in the low byte
    uint32_t c_ofs;
} fat_obj_t;

// An open file.  cltbl may be pointed at a caller's table to enable fast
// seek: cltbl[0] holds the table's length in words, f_lseek with
// FAT_CREATE_LINKMAP fills it with (run length, first cluster) pairs ended
// by a zero, or reports the needed length in cltbl[0] with
// FAT_NOT_ENOUGH_CORE.
typedef struct {
    fat_obj_t obj;
    uint8_t flag;                 // open mode plus FAT_FILE_MODIFIED
    uint8_t err;                  // a hard error seen earlier; later calls fail with it
    uint8_t slot;                 // index into fs->open
    uint64_t fptr;
    uint32_t clust;               // cluster number clust_idx of the file, 0 for none known
    uint32_t clust_idx;
    uint32_t dir_sect;            // sector holding the entry (FAT12/16/32)
    uint32_t dir_index;           // byte offset of the entry within dir_sect
    uint32_t *cltbl;
} fat_file_t;

enum {
    FAT_FILE_MODIFIED = 0x40,
};

// Special offset for f_lseek that builds the fast-seek table.
#define FAT_CREATE_LINKMAP INT64_MAX

// An open directory.
typedef struct {
    fat_obj_t obj;
    uint32_t dptr;                // byte offset of the current entry
    uint32_t clust;
    uint32_t sect;
    uint8_t *dir;                 // current entry, in fs->win
    uint8_t fn[12];               // short name being looked up or made
    uint32_t blk_ofs;             // offset of the entry set's first entry, 0xFFFFFFFF none
    uint8_t slot;                 // index into fs->open, 0xFF when not registered
} fat_dir_t;

// What f_stat and f_readdir report.  An empty name from f_readdir means the
// end of the directory.
typedef struct {
    uint64_t fsize;
    uint16_t fdate;               // bits 15-9 year from 1980, 8-5 month, 4-0 day
    uint16_t ftime;               // bits 15-11 hour, 10-5 minute, 4-0 seconds/2
    uint8_t fattrib;
    // The short name (FAT), empty when it is the only name; its OEM bytes
    // may take up to three bytes each in UTF-8.
    char altname[12 * 3 + 1];
    char fname[FAT_MAX_LFN * 3 + 1];
} fat_info_t;

// f_mkfs parameters; zero fields take defaults (au_size: bytes per cluster;
// align: data area alignment in sectors, 0 for the device's erase block).
typedef struct {
    uint8_t fmt;
    uint8_t n_fat;
    uint32_t align;
    uint32_t n_root;
    uint32_t au_size;
} fat_mkfs_parm_t;

// Mounts the volume at once.  Other calls also mount an unmounted volume on
// demand, so that a volume formatted with f_mkfs can be used directly.
fat_result_t f_mount(fat_fs_t *fs);
// Forgets the volume (writing nothing) and deletes its lock.
fat_result_t f_unmount(fat_fs_t *fs);
// Formats the volume.  work is scratch memory of at least one sector; a
// null work uses the volume's window.
fat_result_t f_mkfs(fat_fs_t *fs, const fat_mkfs_parm_t *opt, void *work, uint32_t len);

fat_result_t f_open(fat_fs_t *fs, fat_file_t *fp, const char *path, uint8_t mode);
fat_result_t f_close(fat_file_t *fp);
fat_result_t f_read(fat_file_t *fp, void *buf, uint32_t btr, uint32_t *br);
fat_result_t f_write(fat_file_t *fp, const void *buf, uint32_t btw, uint32_t *bw);
// Moves the file position.  Beyond the end, a file open for writing grows
// to the new position (the gap reads as zeros); a read-only file keeps its
// size and reads there return no data.  Negative positions are refused.
fat_result_t f_lseek(fat_file_t *fp, int64_t ofs);
// Cuts the file at the current position.
fat_result_t f_truncate(fat_file_t *fp);
fat_result_t f_sync(fat_file_t *fp);
uint64_t f_tell(const fat_file_t *fp);
uint64_t f_size(const fat_file_t *fp);

fat_result_t f_opendir(fat_fs_t *fs, fat_dir_t *dp, const char *path);
fat_result_t f_readdir(fat_dir_t *dp, fat_info_t *fno);
fat_result_t f_closedir(fat_dir_t *dp);

fat_result_t f_stat(fat_fs_t *fs, const char *path, fat_info_t *fno);
// Removes a file or an empty directory.
fat_result_t f_unlink(fat_fs_t *fs, const char *path);
// Renames or moves a file or directory; the new name must not exist.
fat_result_t f_rename(fat_fs_t *fs, const char *path_old, const char *path_new);
fat_result_t f_mkdir(fat_fs_t *fs, const char *path);
fat_result_t f_chdir(fat_fs_t *fs, const char *path);
fat_result_t f_getcwd(fat_fs_t *fs, char *buf, uint32_t len);
// Free clusters; the cluster size is fs->csize * fs->ssize bytes and the
// cluster count fs->n_fatent - 2.
fat_result_t f_getfree(fat_fs_t *fs, uint32_t *nclst);
// label needs FAT_LABEL_BUF bytes; vsn may be null.
fat_result_t f_getlabel(fat_fs_t *fs, char *label, uint32_t *vsn);
// An empty label removes it.
fat_result_t f_setlabel(fat_fs_t *fs, const char *label);
// Sets the time stamp of a file or directory from fno->fdate and fno->ftime.
fat_result_t f_utime(fat_fs_t *fs, const char *path, const fat_info_t *fno);

// What f_check found.  Each count is of flaws found (and, when repairing,
// mended); a clean volume has problems 0.
typedef struct {
    uint32_t problems;            // the sum of the counts below
    uint32_t fat_copies_differ;   // sectors where a copy of the FAT differs from the first
    uint32_t lost_clusters;       // allocated, but reached from no entry
    uint32_t cross_links;         // chains that run into a cluster already claimed
    uint32_t bad_chains;          // chains that end in a free, reserved or out-of-range entry
    uint32_t size_mismatches;     // files whose size disagrees with their chain's length
    uint32_t bad_entries;         // impossible first clusters, directory sizes, dot entries
    uint32_t orphan_names;        // long-name entries that belong to no entry
    uint32_t free_count_wrong;    // the FAT32 free-cluster summary disagrees with the FAT
    uint32_t files;
    uint32_t dirs;
    uint64_t bytes;               // the files' sizes, after repair
    uint32_t free_clusters;
    uint32_t work_needed;         // bytes of work memory the check needs
    bool checked;                 // false for exFAT, which f_check does not examine
} fat_check_report_t;

// Checks the volume's structure (FAT12/16/32): the FAT copies agree, every
// chain reached from a directory entry is well formed, claimed once and as
// long as its file, every allocated cluster belongs to an entry, long names
// belong to an entry.  With repair, each flaw is mended the conservative
// way (the first FAT wins, a chain is cut where it goes wrong and the size
// follows it, an entry whose first cluster another entry already owns is
// removed, unreached clusters are freed), so no file reached from the root
// loses data its chain still holds.  work is scratch memory of
// report->work_needed bytes (a sector and two bits per cluster);
// FAT_NOT_ENOUGH_CORE when it is smaller.  Repairing refuses a volume with
// open files or directories (FAT_LOCKED).
fat_result_t f_check(fat_fs_t *fs, bool repair, void *work, uint32_t len, fat_check_report_t *report);

// Zeroes a volume record and gives it its device: disk's functions are
// called with drive.  part: 0 for the whole device or its first partition,
// 1-4 for that partition of its table.
void fat_fs_init(fat_fs_t *fs, const fat_disk_t *disk, void *drive, uint8_t part);
