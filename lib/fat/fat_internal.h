// Shared internals of the FAT library: on-disk field access, the window,
// cluster chains, directories and names.  Every function here expects the
// caller to hold the volume lock.
#pragma once

#include <cstring>

#include "lib/fat/fat.h"

// Values returned by fat_get besides a next cluster.
#define FAT_CLUST_ERR_DISK 0xFFFFFFFFu
#define FAT_CLUST_ERR_INT 1u
#define FAT_CLUST_EOC 0x0FFFFFFFu

// Reader count of a slot held by a writer.
#define FAT_LOCK_WRITER 0x100

// Name status bits, in dir->fn[11] after fat_create_name.
enum {
    NS_LOSS = 0x01,    // the short name lost characters: needs a numeric tail
    NS_LFN = 0x02,     // the name needs long-name entries
    NS_LAST = 0x04,    // the last segment of the path
    NS_BODY = 0x08,    // the short name's body is lower case
    NS_EXT = 0x10,     // the short name's extension is lower case
    NS_SFN_ONLY = 0x20,  // look up by short name alone (probing for aliases)
    NS_NONAME = 0x80,  // the path names the root itself
};

// exFAT entry types.
enum {
    XDIR_BITMAP = 0x81,
    XDIR_UPCASE = 0x82,
    XDIR_LABEL = 0x83,
    XDIR_FILE = 0x85,
    XDIR_STREAM = 0xC0,
    XDIR_NAME = 0xC1,
};

// Offsets in a FAT directory entry.
enum {
    DIR_NAME = 0,
    DIR_ATTR = 11,
    DIR_NTRES = 12,
    DIR_CRT_TIME = 14,
    DIR_CRT_DATE = 16,
    DIR_ACC_DATE = 18,
    DIR_CLUS_HI = 20,
    DIR_MOD_TIME = 22,
    DIR_MOD_DATE = 24,
    DIR_CLUS_LO = 26,
    DIR_SIZE = 28,
    LFN_ORD = 0,
    LFN_ATTR = 11,
    LFN_TYPE = 12,
    LFN_CHKSUM = 13,
    LFN_CLUS = 26,
};

// Offsets in exFAT entries of a set (file entry first, stream at 32).
enum {
    XDIR_SECONDARY_COUNT = 1,
    XDIR_SET_SUM = 2,
    XDIR_ATTR = 4,
    XDIR_CRT_TIME = 8,
    XDIR_MOD_TIME = 12,
    XDIR_ACC_TIME = 16,
    XDIR_CRT_10MS = 20,
    XDIR_MOD_10MS = 21,
    XDIR_CRT_TZ = 22,
    XDIR_MOD_TZ = 23,
    XDIR_ACC_TZ = 24,
    XDIR_GEN_FLAGS = 33,
    XDIR_NUM_NAME = 35,
    XDIR_NAME_HASH = 36,
    XDIR_VALID_SIZE = 40,
    XDIR_FST_CLUS = 52,
    XDIR_SIZE = 56,
};

static inline uint16_t ld16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static inline uint32_t ld32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static inline uint64_t ld64(const uint8_t *p) { return ld32(p) | (uint64_t)ld32(p + 4) << 32; }
static inline void st16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void st32(uint8_t *p, uint32_t v) {
    st16(p, (uint16_t)v);
    st16(p + 2, (uint16_t)(v >> 16));
}
static inline void st64(uint8_t *p, uint64_t v) {
    st32(p, (uint32_t)v);
    st32(p + 4, (uint32_t)(v >> 32));
}

// The volume's device.
static inline fat_disk_result_t fat_disk_read(fat_fs_t *fs, uint8_t *buf, uint32_t sect, uint32_t count) {
    return fs->disk->read(fs->drive, buf, sect, count);
}
static inline fat_disk_result_t fat_disk_write(fat_fs_t *fs, const uint8_t *buf, uint32_t sect, uint32_t count) {
    return fs->disk->write != nullptr ? fs->disk->write(fs->drive, buf, sect, count) : FAT_DISK_WRPRT;
}
static inline fat_disk_result_t fat_disk_ioctl(fat_fs_t *fs, uint8_t cmd, void *buf) {
    return fs->disk->ioctl(fs->drive, cmd, buf);
}
// Whether the device refuses writes, by its status or for want of a write
// function.
static inline bool fat_disk_protected(const fat_fs_t *fs, uint8_t stat) {
    return (stat & FAT_STATUS_PROTECT) != 0 || fs->disk->write == nullptr;
}
// 1980-01-01 00:00:00 for a device without a clock.
static inline uint32_t fat_time(fat_fs_t *fs) {
    return fs->disk->get_fattime != nullptr ? fs->disk->get_fattime(fs->drive) : 1u << 21 | 1u << 16;
}
// The volume lock; a device without lock functions has none to take.
static inline bool fat_take(fat_fs_t *fs) {
    return fs->lock == nullptr || fs->disk->lock_take(fs->lock);
}
static inline void fat_give(fat_fs_t *fs) {
    if (fs->lock != nullptr) {
        fs->disk->lock_give(fs->lock);
    }
}

static inline uint32_t fat_cluster_bytes(const fat_fs_t *fs) { return (uint32_t)fs->csize * fs->ssize; }

// Volume access (fat_volume.cpp).
// Checks fs and takes its lock (creating it on first use), mounting nothing.
fat_result_t fat_lock_volume(fat_fs_t *fs);
fat_result_t fat_enter(fat_fs_t *fs, bool write);
fat_result_t fat_leave(fat_fs_t *fs, fat_result_t res);
fat_result_t fat_enter_object(fat_obj_t *obj, bool write);
fat_result_t fat_sync_window(fat_fs_t *fs);
fat_result_t fat_move_window(fat_fs_t *fs, uint32_t sect);
fat_result_t fat_sync_fs(fat_fs_t *fs);
void fat_window_overwrite(fat_fs_t *fs, uint32_t sect, uint32_t count, const uint8_t *buf);
bool fat_window_newer(fat_fs_t *fs, uint32_t sect, uint32_t count, uint8_t *buf);
uint32_t fat_clust2sect(const fat_fs_t *fs, uint32_t clst);
uint32_t fat_get(fat_obj_t *obj, uint32_t clst);
// The raw FAT entry of a cluster in range (exFAT: the FAT word).
fat_result_t fat_read_entry(fat_fs_t *fs, uint32_t clst, uint32_t *val);
fat_result_t fat_put(fat_fs_t *fs, uint32_t clst, uint32_t val);
fat_result_t fat_remove_chain(fat_obj_t *obj, uint32_t clst, uint32_t pclst);
uint32_t fat_create_chain(fat_obj_t *obj, uint32_t clst);
uint32_t fat_find_free(fat_fs_t *fs, uint32_t hint);
fat_result_t fat_take_cluster(fat_obj_t *obj, uint32_t clst, uint32_t ncl);
fat_result_t fat_clear_cluster(fat_fs_t *fs, uint32_t clst);
fat_result_t fat_count_free(fat_fs_t *fs, uint32_t *nclst);
// Forgets whatever was mounted and starts the drive; *stat is its status.
fat_result_t fat_reset_volume(fat_fs_t *fs, uint8_t *stat);
fat_result_t fat_mount_volume(fat_fs_t *fs);

// Open-object table (fat_volume.cpp).
fat_result_t fat_check_open(fat_fs_t *fs, uint32_t dir_clust, uint32_t dir_ofs, bool write);
int fat_register_open(fat_fs_t *fs, uint32_t dir_clust, uint32_t dir_ofs, bool write);
void fat_release_open(fat_fs_t *fs, uint8_t slot);
bool fat_is_open(fat_fs_t *fs, uint32_t dir_clust, uint32_t dir_ofs);

// Directories (fat_dir.cpp).
fat_result_t fat_dir_sdi(fat_dir_t *dp, uint32_t ofs);
fat_result_t fat_dir_next(fat_dir_t *dp, bool stretch);
fat_result_t fat_dir_read(fat_dir_t *dp, bool want_label);
fat_result_t fat_dir_find(fat_dir_t *dp);
fat_result_t fat_dir_reload(fat_dir_t *dp);
fat_result_t fat_dir_register(fat_dir_t *dp);
fat_result_t fat_dir_remove(fat_dir_t *dp);
void fat_get_fileinfo(fat_dir_t *dp, fat_info_t *fno);
fat_result_t fat_follow_path(fat_dir_t *dp, const char *path, char *found, uint32_t found_len, uint32_t guard);
fat_result_t fat_dir_alloc(fat_dir_t *dp, uint32_t n);
uint32_t fat_ld_clust(const fat_fs_t *fs, const uint8_t *dir);
void fat_st_clust(const fat_fs_t *fs, uint8_t *dir, uint32_t cl);
// Sets a short entry's creation, modification and access stamps to tm.
void fat_stamp_sfn(uint8_t *dir, uint32_t tm);
// Key of the entry dp was found at, for the table of open objects.
void fat_entry_key(const fat_dir_t *dp, uint32_t *clust, uint32_t *ofs);
// Attributes of the entry dp was found at.
uint8_t fat_entry_attr(const fat_dir_t *dp);
fat_result_t fat_load_obj_xdir(fat_dir_t *dp, const fat_obj_t *obj);
fat_result_t fat_store_xdir(fat_dir_t *dp);
void fat_init_xdir(uint8_t *dirb, const uint16_t *name, uint32_t tm);
void fat_get_xobj(fat_obj_t *obj, const uint8_t *dirb);
void fat_set_xobj_parent(fat_obj_t *obj, const fat_dir_t *dp);
fat_result_t fat_update_dir_size(fat_obj_t *dirobj);
uint8_t fat_sum_sfn(const uint8_t *dir);

// Names (fat_name.cpp).
uint16_t fat_upcase(uint16_t c);
uint16_t fat_oem_to_uni(uint8_t c);
uint8_t fat_uni_to_oem(uint16_t c);
int fat_utf8_decode(const char **pp, const char *end);
uint32_t fat_utf8_encode(uint32_t cp, char *out);
uint32_t fat_utf16_to_utf8(const uint16_t *src, char *out, uint32_t size);
uint16_t fat_name_hash(const uint16_t *name);
bool fat_names_equal(const uint16_t *a, const uint16_t *b);
fat_result_t fat_create_name(fat_dir_t *dp, const char *seg, uint32_t len);
void fat_gen_numname(uint8_t *dst, const uint8_t *src, const uint16_t *lfn, uint32_t seq);
uint32_t fat_upcase_table(uint16_t *out, uint32_t first, uint32_t count);
