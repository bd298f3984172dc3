// Volumes: the lock, the sector window, mounting, the allocation tables
// (FAT entries and the exFAT bitmap) and the table of open objects.
//
// All metadata passes through the one-sector window, and a dirty window is
// written back before another sector is read into it.  Writes therefore
// reach the device in the order the library makes them, which the callers
// use to keep a volume repairable after a power cut: a cluster is cleared
// before it is linked into a directory, an entry is removed before its
// clusters are freed, and a file's data precede the entry that records them.
#include "lib/fat/fat_internal.h"

// Gives the lock back and hands res through unchanged, so an operation that holds the lock can end
// in one return statement. The lock must be held when this is called.
fat_result_t fat_leave(fat_fs_t *fs, fat_result_t res) {
    fat_give(fs);
    return res;
}

// Takes the lock without touching the medium or mounting. A driver without lock_create leaves
// fs->lock null, and fat_take is called all the same.
fat_result_t fat_lock_volume(fat_fs_t *fs) {
    if (fs == nullptr) {
        return FAT_INVALID_OBJECT;
    }
    if (fs->disk == nullptr) {
        return FAT_NOT_ENABLED;
    }
    // The lock object is created on first use only; later calls find fs->lock set and reuse it.
    if (fs->lock == nullptr && fs->disk->lock_create != nullptr && !fs->disk->lock_create(fs->drive, &fs->lock)) {
        return FAT_NOT_ENOUGH_CORE;
    }
    return fat_take(fs) ? FAT_OK : FAT_TIMEOUT;
}

// Mounts on demand and checks write protection; on success the lock is held.
static fat_result_t check_volume(fat_fs_t *fs, bool write) {
    // Starting from "not initialised" sends an unmounted volume straight to mounting, with no
    // status query.
    uint8_t stat = FAT_STATUS_NOINIT;
    if (fs->fs_type != FAT_TYPE_NONE) {
        if (fat_disk_ioctl(fs, FAT_IOCTL_STATUS, &stat) != FAT_DISK_OK) {
            // A failed query counts as a lost medium, so the volume is mounted afresh rather than
            // used with stale geometry.
            stat = FAT_STATUS_NOINIT;
        }
    }
    if (fs->fs_type == FAT_TYPE_NONE || (stat & FAT_STATUS_NOINIT)) {
        fat_result_t res = fat_mount_volume(fs);
        if (res != FAT_OK) {
            return res;
        }
        // stat still describes the time before the mount, so it is read again before the write
        // protection check.
        if (fat_disk_ioctl(fs, FAT_IOCTL_STATUS, &stat) != FAT_DISK_OK) {
            stat = 0;
        }
    }
    if (write && fat_disk_protected(fs, stat)) {
        return FAT_WRITE_PROTECTED;
    }
    return FAT_OK;
}

// Locks and then mounts if needed. On any failure the lock is already released, so fat_leave
// belongs only after FAT_OK.
fat_result_t fat_enter(fat_fs_t *fs, bool write) {
    fat_result_t res = fat_lock_volume(fs);
    if (res != FAT_OK) {
        return res;
    }
    res = check_volume(fs, write);
    if (res != FAT_OK) {
        fat_give(fs);
    }
    return res;
}

// Entry for operations on an already open object. Unlike fat_enter it does not mount: a new mount
// changes fs->id, which would make the object invalid anyway.
fat_result_t fat_enter_object(fat_obj_t *obj, bool write) {
    // A missing lock, where the driver can create one, means the volume was never entered, so no
    // valid object can belong to it.
    if (obj == nullptr || obj->fs == nullptr || obj->fs->disk == nullptr ||
        (obj->fs->lock == nullptr && obj->fs->disk->lock_create != nullptr)) {
        return FAT_INVALID_OBJECT;
    }
    fat_fs_t *fs = obj->fs;
    if (!fat_take(fs)) {
        return FAT_TIMEOUT;
    }
    // Compared only after the lock is taken, because another task may have remounted the volume
    // during the wait. Each reset increments fs->id, so an object from an earlier mount no longer
    // matches.
    if (fs->fs_type == FAT_TYPE_NONE || obj->id != fs->id) {
        fat_give(fs);
        return FAT_INVALID_OBJECT;
    }
    uint8_t stat = 0;
    if (fat_disk_ioctl(fs, FAT_IOCTL_STATUS, &stat) != FAT_DISK_OK) {
        stat = FAT_STATUS_NOINIT;
    }
    if (stat & FAT_STATUS_NOINIT) {
        // The medium went away; objects opened on it are no longer valid.
        fs->fs_type = FAT_TYPE_NONE;
        fat_give(fs);
        return FAT_INVALID_OBJECT;
    }
    if (write && fat_disk_protected(fs, stat)) {
        fat_give(fs);
        return FAT_WRITE_PROTECTED;
    }
    return FAT_OK;
}

// Writes the window out if it is dirty, together with its copies in the other FATs. A failed first
// write leaves wflag set, so the next sync tries again.
fat_result_t fat_sync_window(fat_fs_t *fs) {
    if (!fs->wflag) {
        return FAT_OK;
    }
    uint32_t sect = fs->winsect;
    if (fat_disk_write(fs, fs->win, sect, 1) != FAT_DISK_OK) {
        return FAT_DISK_ERR;
    }
    fs->wflag = 0;
    // The unsigned difference tests both ends of the FAT at once: a sector below fatbase wraps to
    // a huge value and fails. With fatbase 32, fsize 100 and two FATs, sector 40 gives 8 and is
    // repeated at 140.
    if (sect - fs->fatbase < fs->fsize) {
        for (uint32_t i = 1; i < fs->fat_writes; i++) {
            if (fat_disk_write(fs, fs->win, sect + i * fs->fsize, 1) != FAT_DISK_OK) {
                return FAT_DISK_ERR;
            }
        }
    }
    return FAT_OK;
}

// Makes sect the window's content. Any pointer into fs->win refers to other data after a call that
// changes sector, so values must be copied out first. If writing back the old sector fails, the
// window keeps it.
fat_result_t fat_move_window(fat_fs_t *fs, uint32_t sect) {
    if (sect == fs->winsect) {
        return FAT_OK;
    }
    fat_result_t res = fat_sync_window(fs);
    if (res != FAT_OK) {
        return res;
    }
    if (fat_disk_read(fs, fs->win, sect, 1) != FAT_DISK_OK) {
        // A failed read may have left partial data in win, so the number is invalidated to keep a
        // later call from taking it for a hit.
        fs->winsect = 0xFFFFFFFF;
        return FAT_DISK_ERR;
    }
    fs->winsect = sect;
    return FAT_OK;
}

// Keeps the window coherent with sectors written around it.
void fat_window_overwrite(fat_fs_t *fs, uint32_t sect, uint32_t count, const uint8_t *buf) {
    // buf holds what was written to these sectors, so it replaces the window's copy. Dropping
    // wflag matters: a later sync would otherwise put the older content back. With sect 100, count
    // 4 and the window at 102, the third sector of buf is copied.
    if (fs->winsect - sect < count) {
        memcpy(fs->win, buf + (size_t)(fs->winsect - sect) * fs->ssize, fs->ssize);
        fs->wflag = 0;
    }
}

// After a direct read: replaces the sector the dirty window holds newer
// content for.
bool fat_window_newer(fat_fs_t *fs, uint32_t sect, uint32_t count, uint8_t *buf) {
    // Only a dirty window can be newer than the device, so a clean one leaves buf as it was read.
    if (fs->wflag && fs->winsect - sect < count) {
        memcpy(buf + (size_t)(fs->winsect - sect) * fs->ssize, fs->win, fs->ssize);
        return true;
    }
    return false;
}

// Brings the device up to date in three steps: the window, then the FAT32 free-space information,
// then the driver's own sync. The last must come after both writes to cover them.
fat_result_t fat_sync_fs(fat_fs_t *fs) {
    fat_result_t res = fat_sync_window(fs);
    if (res != FAT_OK) {
        return res;
    }
    // Bit 0 of fsi_flag means the counts changed; 0x80 means no usable information sector was
    // found at mount. Changes are or-ed in, so such a volume reaches 0x81, which is not 1, and the
    // sector is left alone.
    if (fs->fs_type == FAT_TYPE_FAT32 && fs->fsi_flag == 1) {
        res = fat_move_window(fs, fs->fsi_sect);
        if (res != FAT_OK) {
            return res;
        }
        st32(fs->win + 488, fs->free_clst);
        st32(fs->win + 492, fs->last_clst);
        fs->wflag = 1;
        res = fat_sync_window(fs);
        if (res != FAT_OK) {
            return res;
        }
        // Cleared only after the sector is written, so a failure above leaves the update pending
        // for the next sync.
        fs->fsi_flag = 0;
    }
    if (fat_disk_ioctl(fs, FAT_IOCTL_SYNC, nullptr) != FAT_DISK_OK) {
        return FAT_DISK_ERR;
    }
    return FAT_OK;
}

// Cluster numbers start at 2, the first cluster of the data area. With database 1000 and csize 8,
// cluster 5 starts at sector 1024. Returning 0 for a bad number is unambiguous, as reserved
// sectors always precede the data.
uint32_t fat_clust2sect(const fat_fs_t *fs, uint32_t clst) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return 0;
    }
    return fs->database + (clst - 2) * fs->csize;
}

// Rounds up: with 4096-byte clusters, 4096 bytes need 1 and 4097 need 2, while 0 bytes need none.
static uint32_t clusters_of(const fat_fs_t *fs, uint64_t bytes) {
    uint64_t cb = fat_cluster_bytes(fs);
    return (uint32_t)((bytes + cb - 1) / cb);
}

// Fetches the raw table entry with no range check and no interpretation; fat_get adds both.
fat_result_t fat_read_entry(fat_fs_t *fs, uint32_t clst, uint32_t *val) {
    uint32_t ss = fs->ssize;
    fat_result_t res;
    switch (fs->fs_type) {
    case FAT_TYPE_FAT12: {
        // A FAT12 entry takes one and a half bytes. Entry 5 starts at byte 7 and, being odd, uses
        // the high half of byte 7 and all of byte 8.
        uint32_t bc = clst + clst / 2;
        res = fat_move_window(fs, fs->fatbase + bc / ss);
        if (res != FAT_OK) {
            return res;
        }
        uint32_t wc = fs->win[bc % ss];
        bc++;
        // The two bytes may lie in different sectors: with 512-byte sectors, entry 341 starts at
        // byte 511. The first byte is therefore saved in wc before the window can move.
        res = fat_move_window(fs, fs->fatbase + bc / ss);
        if (res != FAT_OK) {
            return res;
        }
        wc |= (uint32_t)fs->win[bc % ss] << 8;
        *val = (clst & 1) ? wc >> 4 : wc & 0xFFF;
        return FAT_OK;
    }
    case FAT_TYPE_FAT16:
        res = fat_move_window(fs, fs->fatbase + clst / (ss / 2));
        if (res == FAT_OK) {
            *val = ld16(fs->win + clst * 2 % ss);
        }
        return res;
    default:
        res = fat_move_window(fs, fs->fatbase + clst / (ss / 4));
        if (res == FAT_OK) {
            *val = ld32(fs->win + clst * 4 % ss);
            // The top four bits of a FAT32 entry are reserved and not part of the cluster number;
            // exFAT uses all 32 bits.
            if (fs->fs_type == FAT_TYPE_FAT32) {
                *val &= 0x0FFFFFFF;
            }
        }
        return res;
    }
}

// Follows one link. Returns the next cluster, 0 for a free entry, FAT_CLUST_EOC at the end, or one
// of the two error values.
uint32_t fat_get(fat_obj_t *obj, uint32_t clst) {
    fat_fs_t *fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) {
        return FAT_CLUST_ERR_INT;
    }
    // Bit 1 of stat marks the contiguous object. A temporary object that has only fs set fails
    // this test and so reads the table itself.
    if (fs->fs_type == FAT_TYPE_EXFAT && (obj->stat & 2) && obj->sclust != 0) {
        // A contiguous object has no FAT chain: its size says where it ends.
        if (clst < obj->sclust) {
            return FAT_CLUST_ERR_INT;
        }
        uint32_t n = clusters_of(fs, obj->objsize);
        // With sclust 10 and three clusters, 11 gives 2 < 3 and leads to 12, while 12 gives 3 < 3
        // and ends the object.
        return clst - obj->sclust + 1 < n ? clst + 1 : FAT_CLUST_EOC;
    }
    uint32_t val;
    if (fat_read_entry(fs, clst, &val) != FAT_OK) {
        return FAT_CLUST_ERR_DISK;
    }
    if (val == 1) {
        return FAT_CLUST_ERR_INT;
    }
    // The various end marks are all at or above n_fatent, so callers need to compare with
    // FAT_CLUST_EOC only.
    return val >= fs->n_fatent ? FAT_CLUST_EOC : val;
}

// Changes one table entry in the window and leaves it dirty. The exFAT bitmap, the free count and
// the search hint are the caller's business.
fat_result_t fat_put(fat_fs_t *fs, uint32_t clst, uint32_t val) {
    if (clst < 2 || clst >= fs->n_fatent) {
        return FAT_INT_ERR;
    }
    uint32_t ss = fs->ssize;
    fat_result_t res;
    switch (fs->fs_type) {
    case FAT_TYPE_FAT12: {
        // Without the cut to 12 bits, the excess bits of an even entry would spill into the half
        // byte that belongs to its neighbour.
        val &= 0xFFF;
        uint32_t bc = clst + clst / 2;
        res = fat_move_window(fs, fs->fatbase + bc / ss);
        if (res != FAT_OK) {
            return res;
        }
        // Storing 0xABC in entry 5 keeps the low half of byte 7, which belongs to entry 4, sets
        // its high half to 0xC and puts 0xAB in byte 8.
        uint8_t *p = fs->win + bc % ss;
        *p = (clst & 1) ? (uint8_t)((*p & 0x0F) | (val << 4)) : (uint8_t)val;
        // Must be set before the second move: if the entry straddles two sectors, that move writes
        // this half out and replaces the window.
        fs->wflag = 1;
        bc++;
        res = fat_move_window(fs, fs->fatbase + bc / ss);
        if (res != FAT_OK) {
            return res;
        }
        p = fs->win + bc % ss;
        *p = (clst & 1) ? (uint8_t)(val >> 4) : (uint8_t)((*p & 0xF0) | (val >> 8));
        break;
    }
    case FAT_TYPE_FAT16:
        res = fat_move_window(fs, fs->fatbase + clst / (ss / 2));
        if (res != FAT_OK) {
            return res;
        }
        st16(fs->win + clst * 2 % ss, (uint16_t)val);
        break;
    case FAT_TYPE_FAT32: {
        res = fat_move_window(fs, fs->fatbase + clst / (ss / 4));
        if (res != FAT_OK) {
            return res;
        }
        uint8_t *p = fs->win + clst * 4 % ss;
        // The reserved top four bits keep the value they have on the volume.
        st32(p, (ld32(p) & 0xF0000000) | (val & 0x0FFFFFFF));
        break;
    }
    default:
        res = fat_move_window(fs, fs->fatbase + clst / (ss / 4));
        if (res != FAT_OK) {
            return res;
        }
        // exFAT marks the end of a chain with all 32 bits set, so the library's own end value is
        // translated.
        st32(fs->win + clst * 4 % ss, val == FAT_CLUST_EOC ? 0xFFFFFFFF : val);
        break;
    }
    fs->wflag = 1;
    return FAT_OK;
}

// exFAT allocation bitmap: bit (clst - 2) tells whether a cluster is used.
static fat_result_t bitmap_set(fat_fs_t *fs, uint32_t clst, uint32_t count, bool used) {
    // With 512-byte sectors one sector maps 4096 clusters. Cluster 4100 is bit 4098, hence bit 2
    // of byte 0 in the second bitmap sector. The range is not checked here, so callers must pass
    // valid clusters.
    uint32_t bit = clst - 2;
    uint32_t bits_per_sector = (uint32_t)fs->ssize * 8;
    while (count > 0) {
        fat_result_t res = fat_move_window(fs, fs->bitbase + bit / bits_per_sector);
        if (res != FAT_OK) {
            return res;
        }
        uint32_t in = bit % bits_per_sector;
        // Handles the part of the run that lies in one sector; bit moves along with in, so the
        // outer loop finds the next sector from it.
        for (; in < bits_per_sector && count > 0; in++, bit++, count--) {
            uint8_t mask = (uint8_t)(1u << (in % 8));
            uint8_t *p = fs->win + in / 8;
            *p = used ? (uint8_t)(*p | mask) : (uint8_t)(*p & ~mask);
        }
        fs->wflag = 1;
    }
    return FAT_OK;
}

// 1 used, 0 free, -1 disk error.
static int bitmap_get(fat_fs_t *fs, uint32_t clst) {
    uint32_t bit = clst - 2;
    uint32_t bits_per_sector = (uint32_t)fs->ssize * 8;
    if (fat_move_window(fs, fs->bitbase + bit / bits_per_sector) != FAT_OK) {
        return -1;
    }
    uint32_t in = bit % bits_per_sector;
    return (fs->win[in / 8] >> (in % 8)) & 1;
}

// A free cluster at or after hint, wrapping around: 0 when the volume is
// full, FAT_CLUST_ERR_DISK on a device error.
uint32_t fat_find_free(fat_fs_t *fs, uint32_t hint) {
    uint32_t n = fs->n_fatent - 2;
    // Also covers an unknown last cluster: 0xFFFFFFFF plus one wraps to 0, and the search starts
    // at 2.
    if (hint < 2 || hint >= fs->n_fatent) {
        hint = 2;
    }
    fat_obj_t tmp = {};
    tmp.fs = fs;
    uint32_t c = hint;
    // Tries each cluster once, so a full volume ends the loop. The cluster found is not reserved;
    // until fat_take_cluster marks it, another search can return the same one.
    for (uint32_t i = 0; i < n; i++) {
        uint32_t v;
        if (fs->fs_type == FAT_TYPE_EXFAT) {
            int b = bitmap_get(fs, c);
            if (b < 0) {
                return FAT_CLUST_ERR_DISK;
            }
            v = (uint32_t)b;
        } else {
            v = fat_get(&tmp, c);
            if (v == FAT_CLUST_ERR_DISK) {
                return v;
            }
        }
        if (v == 0) {
            return c;
        }
        if (++c >= fs->n_fatent) {
            c = 2;
        }
    }
    return 0;
}

// Writes FAT links for a contiguous exFAT object so that it can grow
// anywhere; the caller rewrites the object's entry.
static fat_result_t unfold_contiguous(fat_obj_t *obj, uint32_t last) {
    // last must be the object's present last cluster. For sclust 10 and last 12 this links 10 to
    // 11 and 11 to 12, and the end mark goes into 12 below.
    for (uint32_t c = obj->sclust; c < last; c++) {
        fat_result_t res = fat_put(obj->fs, c, c + 1);
        if (res != FAT_OK) {
            return res;
        }
    }
    fat_result_t res = fat_put(obj->fs, last, FAT_CLUST_EOC);
    // The flag is cleared only once every link is in place, because from then on fat_get follows
    // the table instead of counting.
    if (res == FAT_OK) {
        obj->stat &= (uint8_t)~2;
    }
    return res;
}

// Marks ncl used as the end of obj's chain after clst (0: a new chain).
fat_result_t fat_take_cluster(fat_obj_t *obj, uint32_t clst, uint32_t ncl) {
    fat_fs_t *fs = obj->fs;
    fat_result_t res;
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        // The table must describe the old clusters before ncl is attached, since ncl need not be
        // the one that follows clst.
        if (clst != 0 && (obj->stat & 2)) {
            res = unfold_contiguous(obj, clst);
            if (res != FAT_OK) {
                return res;
            }
        }
        res = bitmap_set(fs, ncl, 1, true);
        if (res != FAT_OK) {
            return res;
        }
    }
    // ncl gets its end mark before clst points to it, so the chain never leads into an
    // unterminated entry.
    res = fat_put(fs, ncl, FAT_CLUST_EOC);
    if (res == FAT_OK && clst != 0) {
        res = fat_put(fs, clst, ncl);
    }
    if (res != FAT_OK) {
        return res;
    }
    fs->last_clst = ncl;
    // 0xFFFFFFFF means the count is unknown and must stay so; a count already at 0 is not taken
    // below it.
    if (fs->free_clst != 0xFFFFFFFF && fs->free_clst > 0) {
        fs->free_clst--;
    }
    fs->fsi_flag |= 1;
    return FAT_OK;
}

// Extends the chain after clst (a new chain when clst is 0).  Returns the new
// cluster, or the existing next one, 0 when the volume is full,
// FAT_CLUST_ERR_INT or FAT_CLUST_ERR_DISK.
uint32_t fat_create_chain(fat_obj_t *obj, uint32_t clst) {
    fat_fs_t *fs = obj->fs;
    uint32_t hint = fs->last_clst + 1;
    if (clst != 0) {
        uint32_t next = fat_get(obj, clst);
        // A free entry inside a chain is damage. It is turned into an error because 0 would tell
        // the caller that the volume is full.
        if (next < 2 || next == FAT_CLUST_ERR_DISK) {
            return next == 0 ? FAT_CLUST_ERR_INT : next;
        }
        // The chain already continues, so nothing is allocated and writing can run on into
        // clusters reserved earlier.
        if (next != FAT_CLUST_EOC) {
            return next;
        }
        // Searching from the neighbour keeps a growing file in one piece where possible.
        hint = clst + 1;
    }
    uint32_t ncl = fat_find_free(fs, hint);
    if (ncl == 0 || ncl == FAT_CLUST_ERR_DISK) {
        return ncl;
    }
    fat_result_t res = fat_take_cluster(obj, clst, ncl);
    if (res != FAT_OK) {
        return res == FAT_DISK_ERR ? FAT_CLUST_ERR_DISK : FAT_CLUST_ERR_INT;
    }
    return ncl;
}

// Fills a free cluster with zeros through the window, so that the zeros
// reach the device before anything written afterwards links the cluster.
fat_result_t fat_clear_cluster(fat_fs_t *fs, uint32_t clst) {
    uint32_t sect = fat_clust2sect(fs, clst);
    if (sect == 0) {
        return FAT_INT_ERR;
    }
    for (uint32_t i = 0; i < fs->csize; i++) {
        // The buffer is about to be reused, so its present content goes out first. In the first
        // pass that is whatever was dirty before, afterwards the previous zeroed sector.
        fat_result_t res = fat_sync_window(fs);
        if (res != FAT_OK) {
            return res;
        }
        memset(fs->win, 0, fs->ssize);
        // The window is given its new number without reading the sector, as its whole content is
        // replaced. The last sector stays dirty until the next sync or move.
        fs->winsect = sect + i;
        fs->wflag = 1;
    }
    return FAT_OK;
}

// Frees the chain from clst on; pclst, when not 0, becomes its new end.
fat_result_t fat_remove_chain(fat_obj_t *obj, uint32_t clst, uint32_t pclst) {
    fat_fs_t *fs = obj->fs;
    fat_result_t res;
    if (clst < 2 || clst >= fs->n_fatent) {
        return FAT_INT_ERR;
    }
    bool contiguous = fs->fs_type == FAT_TYPE_EXFAT && (obj->stat & 2);
    // The kept part is terminated before anything is freed, so an interruption leaves unused
    // clusters marked as taken rather than a live chain running into free ones. A contiguous
    // object has no links to cut.
    if (pclst != 0 && !contiguous) {
        res = fat_put(fs, pclst, FAT_CLUST_EOC);
        if (res != FAT_OK) {
            return res;
        }
    }
    if (contiguous) {
        // The end comes from objsize, so the caller must not have lowered it yet. With sclust 10,
        // five clusters and clst 12, end is 15 and clusters 12 to 14 are freed.
        uint32_t end = obj->sclust + clusters_of(fs, obj->objsize);
        if (end > fs->n_fatent || clst < obj->sclust || clst > end) {
            return FAT_INT_ERR;
        }
        res = bitmap_set(fs, clst, end - clst, false);
        if (res == FAT_OK && fs->free_clst != 0xFFFFFFFF) {
            fs->free_clst += end - clst;
        }
        return res;
    }
    // The step limit bounds the walk by the number of table entries, whatever the links say.
    for (uint32_t steps = 0; clst != FAT_CLUST_EOC; steps++) {
        if (steps >= fs->n_fatent) {
            return FAT_INT_ERR;
        }
        // The link must be read before the entry is zeroed, or the rest of the chain could not be
        // found.
        uint32_t next = fat_get(obj, clst);
        if (next == FAT_CLUST_ERR_DISK) {
            return FAT_DISK_ERR;
        }
        if (next < 2) {
            // A free or invalid entry inside a chain: the chain crossed
            // itself or another one.  What was freed stays freed.
            return FAT_INT_ERR;
        }
        res = fat_put(fs, clst, 0);
        if (res == FAT_OK && fs->fs_type == FAT_TYPE_EXFAT) {
            res = bitmap_set(fs, clst, 1, false);
        }
        if (res != FAT_OK) {
            return res;
        }
        // An unknown count stays unknown, and a known one cannot rise above the number of clusters
        // on the volume.
        if (fs->free_clst != 0xFFFFFFFF && fs->free_clst < fs->n_fatent - 2) {
            fs->free_clst++;
        }
        fs->fsi_flag |= 1;
        clst = next;
    }
    return FAT_OK;
}

// Counts by scanning the whole volume: the bitmap on exFAT, entry by entry on FAT12, where entries
// can straddle sectors, and sector by sector on the others.
fat_result_t fat_count_free(fat_fs_t *fs, uint32_t *nclst) {
    uint32_t n = 0;
    fat_result_t res;
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        uint32_t clusters = fs->n_fatent - 2;
        uint32_t bits_per_sector = (uint32_t)fs->ssize * 8;
        for (uint32_t bit = 0; bit < clusters; bit += bits_per_sector) {
            res = fat_move_window(fs, fs->bitbase + bit / bits_per_sector);
            if (res != FAT_OK) {
                return res;
            }
            // The last bitmap sector may be only partly in use: 5000 clusters with 4096 bits per
            // sector give passes of 4096 and 904.
            uint32_t m = clusters - bit < bits_per_sector ? clusters - bit : bits_per_sector;
            for (uint32_t i = 0; i < m; i++) {
                if (!((fs->win[i / 8] >> (i % 8)) & 1)) {
                    n++;
                }
            }
        }
    } else if (fs->fs_type == FAT_TYPE_FAT12) {
        fat_obj_t tmp = {};
        tmp.fs = fs;
        for (uint32_t c = 2; c < fs->n_fatent; c++) {
            uint32_t v = fat_get(&tmp, c);
            if (v == FAT_CLUST_ERR_DISK) {
                return FAT_DISK_ERR;
            }
            if (v == 0) {
                n++;
            }
        }
    } else {
        uint32_t width = fs->fs_type == FAT_TYPE_FAT16 ? 2 : 4;
        uint32_t per = fs->ssize / width;
        // Counting starts at entry 0 so that c stays aligned with the sectors; entries 0 and 1
        // stand for no cluster and are skipped inside.
        for (uint32_t c = 0; c < fs->n_fatent; c += per) {
            res = fat_move_window(fs, fs->fatbase + c / per);
            if (res != FAT_OK) {
                return res;
            }
            for (uint32_t i = 0; i < per && c + i < fs->n_fatent; i++) {
                if (c + i < 2) {
                    continue;
                }
                uint32_t v = width == 2 ? ld16(fs->win + i * 2) : ld32(fs->win + i * 4) & 0x0FFFFFFF;
                if (v == 0) {
                    n++;
                }
            }
        }
    }
    // The exact result replaces any earlier estimate, and the flag lets the next fat_sync_fs
    // record it on FAT32.
    fs->free_clst = n;
    fs->fsi_flag |= 1;
    *nclst = n;
    return FAT_OK;
}

// What a sector holds: 0 a FAT boot sector, 1 an exFAT one, 2 something
// with the boot signature (perhaps a partition table), 3 nothing usable,
// 4 a device error.
static int check_fs(fat_fs_t *fs, uint32_t sect) {
    // The window is dropped without being written, so the sector is really read from the medium
    // and nothing from before the mount reaches it.
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    if (fat_move_window(fs, sect) != FAT_OK) {
        return 4;
    }
    const uint8_t *b = fs->win;
    bool sig = ld16(b + 510) == 0xAA55;
    if (sig && memcmp(b + 3, "EXFAT   ", 8) == 0) {
        return 1;
    }
    if (b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) {
        uint16_t bps = ld16(b + 11);
        uint8_t spc = b[13];
        // The sector size must match the device, and the cluster size must be a power of two: 8 &
        // 7 is 0, 6 & 5 is not. Either of the two total and FAT size fields may supply the value.
        if (bps == fs->ssize && spc != 0 && (spc & (spc - 1)) == 0 && ld16(b + 14) != 0 &&
            (b[16] == 1 || b[16] == 2) && (ld16(b + 19) >= 128 || ld32(b + 32) >= 128) &&
            (ld16(b + 22) != 0 || ld32(b + 36) != 0)) {
            return 0;
        }
    }
    return sig ? 2 : 3;
}

// Expects the boot sector in the window, where check_fs left it. Everything needed from b must be
// read before the window moves to the information sector. fs_type is set last, once all checks
// have passed.
static fat_result_t mount_fat(fat_fs_t *fs, uint32_t bsect) {
    const uint8_t *b = fs->win;
    uint32_t ss = fs->ssize;
    // A zero 16-bit FAT size announces the FAT32 layout, which keeps the size in a 32-bit field.
    uint32_t fasize = ld16(b + 22);
    bool fat32_layout = fasize == 0;
    if (fat32_layout) {
        fasize = ld32(b + 36);
    }
    fs->n_fats = b[16];
    fs->csize = b[13];
    fs->n_rootdir = ld16(b + 17);
    uint32_t nrsv = ld16(b + 14);
    uint32_t tsect = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
    // The fixed root directory must fill whole sectors, 16 entries of 32 bytes in each sector of
    // 512.
    if (fs->n_rootdir % (ss / 32) != 0 || fasize == 0 || nrsv == 0) {
        return FAT_NO_FILESYSTEM;
    }
    // For 1 reserved sector, two FATs of 9 and 224 root entries this is 1 + 18 + 14 = 33. On 2880
    // sectors with one-sector clusters, 2847 clusters remain, which makes the volume FAT12.
    uint64_t sysect = (uint64_t)nrsv + (uint64_t)fasize * fs->n_fats + fs->n_rootdir / (ss / 32);
    // Guarantees at least one cluster and keeps the subtraction below from wrapping.
    if (tsect < sysect + fs->csize) {
        return FAT_NO_FILESYSTEM;
    }
    uint32_t nclst = (uint32_t)((tsect - sysect) / fs->csize);
    uint8_t type;
    if (fat32_layout) {
        // On FAT32 the root is an ordinary chain, so a fixed root is refused, as is a nonzero
        // version.
        if (fs->n_rootdir != 0 || ld16(b + 42) != 0 || nclst > 0x0FFFFFF5) {
            return FAT_NO_FILESYSTEM;
        }
        type = FAT_TYPE_FAT32;
    } else if (nclst < 4085) {
        type = FAT_TYPE_FAT12;
    } else if (nclst < 65525) {
        type = FAT_TYPE_FAT16;
    } else {
        return FAT_NO_FILESYSTEM;
    }
    fs->n_fatent = nclst + 2;
    uint64_t needed;
    if (type == FAT_TYPE_FAT12) {
        // Bytes for all entries, rounded up to sectors. 2849 entries take 4273 + 1 bytes, which is
        // 9 sectors of 512. A table shorter than this would let lookups run past its end.
        needed = ((uint64_t)fs->n_fatent * 3 / 2 + (fs->n_fatent & 1) + ss - 1) / ss;
    } else {
        needed = ((uint64_t)fs->n_fatent * (type == FAT_TYPE_FAT16 ? 2 : 4) + ss - 1) / ss;
    }
    if (fasize < needed) {
        return FAT_NO_FILESYSTEM;
    }
    fs->fsize = fasize;
    fs->volbase = bsect;
    fs->volsize = tsect;
    fs->fatbase = bsect + nrsv;
    fs->fat_writes = fs->n_fats;
    fs->database = (uint32_t)(bsect + sysect);
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    if (type == FAT_TYPE_FAT32) {
        uint16_t ext = ld16(b + 40);
        if (ext & 0x80) {
            // Mirroring is off: only the active FAT is used and kept.
            uint32_t active = ext & 0x0F;
            if (active >= fs->n_fats) {
                return FAT_NO_FILESYSTEM;
            }
            fs->fatbase += active * fasize;
            fs->fat_writes = 1;
        }
        fs->dirbase = ld32(b + 44);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) {
            return FAT_NO_FILESYSTEM;
        }
        uint32_t fsi = ld16(b + 48);
        // The information sector is only a help: if it is absent, unreadable or lacks its
        // signatures, the mount goes on with unknown counts.
        if (fsi != 0 && fsi < nrsv) {
            fs->fsi_sect = bsect + fsi;
            if (fat_move_window(fs, fs->fsi_sect) == FAT_OK && ld32(fs->win) == 0x41615252 &&
                ld32(fs->win + 484) == 0x61417272 && ld32(fs->win + 508) == 0xAA550000) {
                fs->fsi_flag = 0;
                uint32_t fre = ld32(fs->win + 488);
                uint32_t last = ld32(fs->win + 492);
                // The stored values are taken only when they are possible for this volume;
                // otherwise they stay unknown.
                if (fre <= nclst) {
                    fs->free_clst = fre;
                }
                if (last >= 2 && last < fs->n_fatent) {
                    fs->last_clst = last;
                }
            }
        }
    } else {
        // Here dirbase is a sector number, the fixed root behind the FATs, whereas on FAT32 and
        // exFAT it is a cluster number.
        fs->dirbase = fs->fatbase + fasize * fs->n_fats;
    }
    fs->fs_type = type;
    return FAT_OK;
}

// Like mount_fat, needs the boot sector in the window and reads all fields before the window
// moves. fs_type has to be set before the root is searched, so the failures after that point reset
// it.
static fat_result_t mount_exfat(fat_fs_t *fs, uint32_t bsect) {
    const uint8_t *b = fs->win;
    // These bytes hold the parameters of a FAT volume and must be zero on exFAT.
    for (int i = 11; i < 64; i++) {
        if (b[i] != 0) {
            return FAT_NO_FILESYSTEM;
        }
    }
    // Sector and cluster sizes are stored as powers of two: 9 and 3 mean 512-byte sectors and 8
    // per cluster. Together they may not exceed 25, a cluster of 32 MB.
    if (ld16(b + 104) >> 8 != 1 || (1u << b[108]) != fs->ssize || b[109] > 25 - b[108] ||
        b[110] == 0 || b[110] > 2) {
        return FAT_NO_FILESYSTEM;
    }
    uint64_t vol_len = ld64(b + 72);
    uint32_t fat_ofs = ld32(b + 80);
    uint32_t fat_len = ld32(b + 84);
    uint32_t heap_ofs = ld32(b + 88);
    uint32_t nclst = ld32(b + 92);
    uint32_t root = ld32(b + 96);
    fs->csize = 1u << b[109];
    // Checks that the areas lie in order and fit: sector numbers stay within 32 bits, the FATs end
    // before the cluster heap, the heap ends inside the volume, and the FAT has an entry for each
    // cluster plus the two unused ones.
    if (vol_len > 0xFFFFFFFFull - bsect || fat_ofs < 24 || fat_len == 0 ||
        (uint64_t)fat_ofs + (uint64_t)fat_len * b[110] > heap_ofs || nclst == 0 || nclst >= 0x0FFFFFF0 ||
        (uint64_t)heap_ofs + (uint64_t)nclst * fs->csize > vol_len ||
        (uint64_t)fat_len * fs->ssize / 4 < (uint64_t)nclst + 2) {
        return FAT_NO_FILESYSTEM;
    }
    fs->n_fats = 1;
    fs->fat_writes = 1;
    fs->n_fatent = nclst + 2;
    fs->fsize = fat_len;
    fs->volbase = bsect;
    fs->volsize = (uint32_t)vol_len;
    fs->fatbase = bsect + fat_ofs;
    fs->database = bsect + heap_ofs;
    fs->dirbase = root;
    fs->n_rootdir = 0;
    fs->free_clst = 0xFFFFFFFF;
    fs->last_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    if (root < 2 || root >= fs->n_fatent) {
        return FAT_NO_FILESYSTEM;
    }
    // The allocation bitmap is found through its entry in the root.
    fs->fs_type = FAT_TYPE_EXFAT;
    fat_obj_t rootobj = {};
    rootobj.fs = fs;
    rootobj.sclust = root;
    uint32_t cl = root;
    // Bounds the walk by the largest directory size, so a root chain that loops cannot hold up the
    // mount.
    uint32_t limit = FAT_MAX_DIR_BYTES / fat_cluster_bytes(fs) + 1;
    for (uint32_t n = 0; n < limit && cl != FAT_CLUST_EOC; n++) {
        uint32_t sect = fat_clust2sect(fs, cl);
        if (sect == 0) {
            break;
        }
        for (uint32_t i = 0; i < fs->csize; i++) {
            if (fat_move_window(fs, sect + i) != FAT_OK) {
                fs->fs_type = FAT_TYPE_NONE;
                return FAT_DISK_ERR;
            }
            for (uint32_t e = 0; e < fs->ssize; e += 32) {
                const uint8_t *d = fs->win + e;
                // A zero type byte ends the directory, so no bitmap entry can follow.
                if (d[0] == 0) {
                    fs->fs_type = FAT_TYPE_NONE;
                    return FAT_NO_FILESYSTEM;
                }
                // Bit 0 of the flags tells the first bitmap from the second; the first is wanted.
                if (d[0] == XDIR_BITMAP && (d[1] & 1) == 0) {
                    uint32_t bcl = ld32(d + 20);
                    uint64_t blen = ld64(d + 24);
                    uint32_t bsec = fat_clust2sect(fs, bcl);
                    // One bit per cluster, rounded up: 1001 clusters need 126 bytes.
                    uint64_t need = (nclst + 7) / 8;
                    uint32_t bclusters = clusters_of(fs, need);
                    if (bsec == 0 || blen < need || (uint64_t)bcl + bclusters > fs->n_fatent) {
                        fs->fs_type = FAT_TYPE_NONE;
                        return FAT_NO_FILESYSTEM;
                    }
                    // The bitmap is addressed as one run of sectors, so its
                    // chain must be contiguous.
                    for (uint32_t k = 0; k + 1 < bclusters; k++) {
                        if (fat_get(&rootobj, bcl + k) != bcl + k + 1) {
                            fs->fs_type = FAT_TYPE_NONE;
                            return FAT_NO_FILESYSTEM;
                        }
                    }
                    fs->bitbase = bsec;
                    return FAT_OK;
                }
            }
        }
        cl = fat_get(&rootobj, cl);
    }
    fs->fs_type = FAT_TYPE_NONE;
    return FAT_NO_FILESYSTEM;
}

// Forgets everything about the former mount and starts the drive. The new id disowns all open
// objects, which is why their slots can simply be cleared; a dirty window is discarded.
fat_result_t fat_reset_volume(fat_fs_t *fs, uint8_t *stat) {
    fs->fs_type = FAT_TYPE_NONE;
    fs->id++;
    memset(fs->open, 0, sizeof fs->open);
    fs->cwd[0] = 0;
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    *stat = FAT_STATUS_NOINIT;
    // The driver may report success and still flag the drive as not initialised, so both are
    // checked.
    if (fat_disk_ioctl(fs, FAT_IOCTL_INIT, stat) != FAT_DISK_OK || (*stat & FAT_STATUS_NOINIT)) {
        return FAT_NOT_READY;
    }
    return FAT_OK;
}

// Finds the boot sector, whose content check_fs leaves in the window, and passes it to the
// matching mount function. The caller must hold the lock.
fat_result_t fat_mount_volume(fat_fs_t *fs) {
    uint8_t stat;
    fat_result_t res = fat_reset_volume(fs, &stat);
    if (res != FAT_OK) {
        return res;
    }
    uint16_t ss = 0;
    if (fat_disk_ioctl(fs, FAT_IOCTL_SECTOR_SIZE, &ss) != FAT_DISK_OK) {
        return FAT_DISK_ERR;
    }
    if (ss < FAT_MIN_SS || ss > FAT_MAX_SS || (ss & (ss - 1)) != 0) {
        return FAT_NO_FILESYSTEM;
    }
    fs->ssize = ss;
    uint32_t bsect = 0;
    int kind;
    // Partition 0 means search: sector 0 itself is tried as a volume first, then the four table
    // entries in order.
    if (fs->part == 0) {
        kind = check_fs(fs, 0);
        if (kind == 2) {
            uint32_t starts[4];
            for (int i = 0; i < 4; i++) {
                const uint8_t *e = fs->win + 446 + i * 16;
                // All four starts are copied first, because probing a partition replaces the table
                // in the window.
                starts[i] = e[4] != 0 ? ld32(e + 8) : 0;
            }
            for (int i = 0; i < 4; i++) {
                if (starts[i] != 0) {
                    kind = check_fs(fs, starts[i]);
                    // The first partition with a file system wins, and a device error ends the
                    // search at once. Other results move on to the next entry.
                    if (kind <= 1 || kind == 4) {
                        bsect = starts[i];
                        break;
                    }
                }
            }
        }
    } else if (fs->part <= 4) {
        kind = check_fs(fs, 0);
        // A sector that passes the FAT tests is still read as a partition table here, since a
        // numbered partition was asked for. Partition 2 has its entry at 446 + 16 = 462.
        if (kind == 2 || kind == 0) {
            const uint8_t *e = fs->win + 446 + (fs->part - 1) * 16;
            bsect = ld32(e + 8);
            kind = (e[4] != 0 && bsect != 0) ? check_fs(fs, bsect) : 3;
        } else if (kind != 4) {
            kind = 3;
        }
    } else {
        return FAT_INVALID_DRIVE;
    }
    if (kind == 4) {
        return FAT_DISK_ERR;
    }
    if (kind > 1) {
        return FAT_NO_FILESYSTEM;
    }
    res = kind == 1 ? mount_exfat(fs, bsect) : mount_fat(fs, bsect);
    if (res != FAT_OK) {
        fs->fs_type = FAT_TYPE_NONE;
    }
    return res;
}

// Tells whether an open would be admitted, without changing the table. Files are identified by
// their directory cluster and entry offset. Many readers may share a file, but a writer must be
// alone.
fat_result_t fat_check_open(fat_fs_t *fs, uint32_t dir_clust, uint32_t dir_ofs, bool write) {
    bool room = false;
    for (int i = 0; i < FAT_MAX_OPEN; i++) {
        fat_open_slot_t *s = &fs->open[i];
        if (s->count == 0) {
            room = true;
        } else if (s->dir_clust == dir_clust && s->dir_ofs == dir_ofs) {
            // A file that is already open shares its slot, so a full table does not matter to a
            // further reader.
            return (write || s->count == FAT_LOCK_WRITER) ? FAT_LOCKED : FAT_OK;
        }
    }
    return room ? FAT_OK : FAT_TOO_MANY_OPEN_FILES;
}

// Claims a slot and returns its index. Both a conflict and a full table give -1; fat_check_open
// tells them apart. Check and registration need the lock held across both.
int fat_register_open(fat_fs_t *fs, uint32_t dir_clust, uint32_t dir_ofs, bool write) {
    int free_slot = -1;
    for (int i = 0; i < FAT_MAX_OPEN; i++) {
        fat_open_slot_t *s = &fs->open[i];
        if (s->count != 0 && s->dir_clust == dir_clust && s->dir_ofs == dir_ofs) {
            if (write || s->count == FAT_LOCK_WRITER) {
                return -1;
            }
            s->count++;
            return i;
        }
        // The first free slot is only noted, because the file may still turn up in a later one.
        if (s->count == 0 && free_slot < 0) {
            free_slot = i;
        }
    }
    if (free_slot >= 0) {
        fs->open[free_slot].dir_clust = dir_clust;
        fs->open[free_slot].dir_ofs = dir_ofs;
        fs->open[free_slot].count = write ? FAT_LOCK_WRITER : 1;
    }
    return free_slot;
}

void fat_release_open(fat_fs_t *fs, uint8_t slot) {
    if (slot >= FAT_MAX_OPEN) {
        return;
    }
    fat_open_slot_t *s = &fs->open[slot];
    // The writer's count is a marker, not a number of users, so it is cleared instead of
    // decremented.
    if (s->count == FAT_LOCK_WRITER || s->count <= 1) {
        s->count = 0;
    } else {
        s->count--;
    }
}

// True for readers and a writer alike.
bool fat_is_open(fat_fs_t *fs, uint32_t dir_clust, uint32_t dir_ofs) {
    for (int i = 0; i < FAT_MAX_OPEN; i++) {
        const fat_open_slot_t *s = &fs->open[i];
        if (s->count != 0 && s->dir_clust == dir_clust && s->dir_ofs == dir_ofs) {
            return true;
        }
    }
    return false;
}
