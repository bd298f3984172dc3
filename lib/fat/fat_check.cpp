// Checking and repairing a volume's structure (FAT12/16/32).
//
// One pass over the tree, in the order a power cut can leave things
// half-done, decides what every cluster is: the copies of the FAT are
// compared first (the first wins, as it is always written first), then
// every chain is walked from its directory entry, claiming its clusters in
// a bitmap, and last every allocated cluster nobody claimed is lost.  A
// second bitmap holds the directories found but not yet read, so the walk
// needs no stack however deep the tree.  The first FAT is copied over the
// others before anything else; every later repair goes through the window
// like any other change, so the repairs reach the device in order and a
// cut during the repair leaves a volume the next check mends.
#include "lib/fat/fat_internal.h"

// The longest run of long-name entries: 255 units, 13 per entry.
#define MAX_LFN_ENTRIES 20

// How a chain walk ended.
enum {
    CHAIN_END,        // at an end-of-chain mark
    CHAIN_LIMIT,      // the entry's size (or the directory limit) was reached first
    CHAIN_BROKEN,     // a free, reserved or out-of-range link
    CHAIN_CROSSED,    // a link to a cluster already claimed
};

typedef struct {
    fat_fs_t *fs;
    bool repair;
    fat_check_report_t *rep;
    uint8_t *sector;    // one sector of scratch
    uint8_t *claimed;   // bit per cluster: reached from an entry
    uint8_t *pending;   // bit per cluster: a directory starting here is still to be read
    uint32_t eoc_min;   // the smallest end-of-chain mark
    uint32_t bad_mark;  // the bad-cluster mark
    // The long-name entries seen since the last short entry.
    uint32_t lfn_sect[MAX_LFN_ENTRIES];
    uint16_t lfn_ofs[MAX_LFN_ENTRIES];
    uint8_t lfn_count;
    uint8_t lfn_next;   // the order number the next part must have, 0 when complete
    uint8_t lfn_sum;
} check_t;

static bool bit_get(const uint8_t *map, uint32_t c) { return (map[c / 8] >> (c % 8)) & 1; }
static void bit_set(uint8_t *map, uint32_t c) { map[c / 8] |= (uint8_t)(1u << (c % 8)); }
static void bit_clear(uint8_t *map, uint32_t c) { map[c / 8] &= (uint8_t)~(1u << (c % 8)); }

static void found(check_t *ck, uint32_t *count) {
    (*count)++;
    ck->rep->problems++;
}

// Changes one byte range of a directory entry, in repair mode.
static fat_result_t edit_entry(check_t *ck, uint32_t sect, uint32_t ofs, uint32_t at, const uint8_t *bytes,
                               uint32_t n) {
    if (!ck->repair) {
        return FAT_OK;
    }
    fat_result_t res = fat_move_window(ck->fs, sect);
    if (res == FAT_OK) {
        memcpy(ck->fs->win + ofs + at, bytes, n);
        ck->fs->wflag = 1;
    }
    return res;
}

static fat_result_t set_size(check_t *ck, uint32_t sect, uint32_t ofs, uint32_t size) {
    uint8_t b[4];
    st32(b, size);
    return edit_entry(ck, sect, ofs, DIR_SIZE, b, 4);
}

static fat_result_t set_start(check_t *ck, uint32_t sect, uint32_t ofs, uint32_t clst) {
    uint8_t e[32] = {};
    fat_st_clust(ck->fs, e, clst);
    fat_result_t res = edit_entry(ck, sect, ofs, DIR_CLUS_LO, e + DIR_CLUS_LO, 2);
    if (res == FAT_OK && ck->fs->fs_type == FAT_TYPE_FAT32) {
        res = edit_entry(ck, sect, ofs, DIR_CLUS_HI, e + DIR_CLUS_HI, 2);
    }
    return res;
}

static const uint8_t deleted_mark = 0xE5;

// Marks the long-name entries gathered so far deleted and forgets them.
static fat_result_t drop_lfn(check_t *ck) {
    fat_result_t res = FAT_OK;
    for (uint32_t i = 0; i < ck->lfn_count && res == FAT_OK; i++) {
        res = edit_entry(ck, ck->lfn_sect[i], ck->lfn_ofs[i], 0, &deleted_mark, 1);
    }
    ck->lfn_count = 0;
    ck->lfn_next = 0;
    return res;
}

// Long-name entries that no short entry completes are left over from an
// entry whose creation was cut short.
static fat_result_t orphan_lfn(check_t *ck) {
    if (ck->lfn_count == 0) {
        return FAT_OK;
    }
    found(ck, &ck->rep->orphan_names);
    return drop_lfn(ck);
}

static fat_result_t take_lfn(check_t *ck, const uint8_t *e, uint32_t sect, uint32_t ofs) {
    uint8_t ord = e[LFN_ORD];
    fat_result_t res = FAT_OK;
    bool first = (ord & 0x40) != 0;
    bool fits = first ? (ord & 0x3F) >= 1 && (ord & 0x3F) <= MAX_LFN_ENTRIES
                      : ck->lfn_count > 0 && ck->lfn_next != 0 && ord == ck->lfn_next &&
                            e[LFN_CHKSUM] == ck->lfn_sum;
    if (first || !fits) {
        res = orphan_lfn(ck);
    }
    if (res != FAT_OK) {
        return res;
    }
    ck->lfn_sect[ck->lfn_count] = sect;
    ck->lfn_ofs[ck->lfn_count] = (uint16_t)ofs;
    ck->lfn_count++;
    if (!fits) {
        return orphan_lfn(ck);
    }
    if (first) {
        ck->lfn_sum = e[LFN_CHKSUM];
        ck->lfn_next = (uint8_t)((ord & 0x3F) - 1);
    } else {
        ck->lfn_next--;
    }
    return FAT_OK;
}

// Removes a short entry and its long name.
static fat_result_t drop_entry(check_t *ck, uint32_t sect, uint32_t ofs) {
    fat_result_t res = edit_entry(ck, sect, ofs, 0, &deleted_mark, 1);
    return res == FAT_OK ? drop_lfn(ck) : res;
}

// Whether a raw FAT value links to another cluster.
static bool is_link(const check_t *ck, uint32_t v) { return v >= 2 && v < ck->fs->n_fatent; }

// Follows the chain from first (already claimed) for at most limit
// clusters, claiming each; *n gets the clusters kept.  A chain that goes
// on past the limit, breaks or runs into a claimed cluster is cut after
// the last one kept.
static fat_result_t walk_chain(check_t *ck, uint32_t first, uint32_t limit, uint32_t *n, int *how) {
    fat_fs_t *fs = ck->fs;
    uint32_t c = first;
    *n = 1;
    for (;;) {
        uint32_t v;
        fat_result_t res = fat_read_entry(fs, c, &v);
        if (res != FAT_OK) {
            return res;
        }
        if (v >= ck->eoc_min) {
            *how = CHAIN_END;
            return FAT_OK;
        }
        if (is_link(ck, v) && bit_get(ck->claimed, v)) {
            *how = CHAIN_CROSSED;
        } else if (*n >= limit) {
            *how = CHAIN_LIMIT;
        } else if (!is_link(ck, v)) {
            *how = CHAIN_BROKEN;
        } else {
            bit_set(ck->claimed, v);
            (*n)++;
            c = v;
            continue;
        }
        return ck->repair ? fat_put(fs, c, FAT_CLUST_EOC) : FAT_OK;
    }
}

static bool is_dot_name(const uint8_t *e, int dots) {
    for (int i = 0; i < 11; i++) {
        if (e[i] != (i < dots ? '.' : ' ')) {
            return false;
        }
    }
    return true;
}

// A subdirectory's "." must name itself and ".." its parent (0 for the
// root); the first two entries of its first sector.
static fat_result_t check_dots(check_t *ck, uint32_t start, uint32_t parent) {
    fat_fs_t *fs = ck->fs;
    uint32_t sect = fat_clust2sect(fs, start);
    uint32_t want[2] = {start, parent == fs->dirbase && fs->fs_type == FAT_TYPE_FAT32 ? 0 : parent};
    for (int i = 0; i < 2; i++) {
        fat_result_t res = fat_move_window(fs, sect);
        if (res != FAT_OK) {
            return res;
        }
        const uint8_t *e = fs->win + i * 32;
        if (is_dot_name(e, i + 1) && (e[DIR_ATTR] & FAT_ATTR_DIRECTORY) && fat_ld_clust(fs, e) != want[i]) {
            found(ck, &ck->rep->bad_entries);
            res = set_start(ck, sect, (uint32_t)i * 32, want[i]);
            if (res != FAT_OK) {
                return res;
            }
        }
    }
    return FAT_OK;
}

// One short entry of the directory starting at parent (0: the FAT12/16
// root), at byte ofs of sector sect; the long name gathered before it goes
// with it when it is removed.
static fat_result_t check_short_entry(check_t *ck, const uint8_t *e, uint32_t sect, uint32_t ofs, uint32_t parent) {
    fat_fs_t *fs = ck->fs;
    fat_check_report_t *rep = ck->rep;
    bool is_dir = (e[DIR_ATTR] & FAT_ATTR_DIRECTORY) != 0;
    uint32_t start = fat_ld_clust(fs, e);
    uint32_t size = ld32(e + DIR_SIZE);
    uint32_t csz = fat_cluster_bytes(fs);
    fat_result_t res = FAT_OK;
    if (ck->lfn_count != 0 && (ck->lfn_next != 0 || ck->lfn_sum != fat_sum_sfn(e))) {
        res = orphan_lfn(ck);
        if (res != FAT_OK) {
            return res;
        }
    }
    uint32_t first = 0;
    if (start != 0) {
        bool in_range = start >= 2 && start < fs->n_fatent;
        if (in_range && bit_get(ck->claimed, start)) {
            // Another entry owns this chain already (a rename cut short
            // between adding the new entry and removing the old one):
            // the data stay with the first owner.
            found(ck, &rep->cross_links);
            return drop_entry(ck, sect, ofs);
        }
        if (in_range) {
            res = fat_read_entry(fs, start, &first);
            if (res != FAT_OK) {
                return res;
            }
        }
        if (!in_range || (!is_link(ck, first) && first < ck->eoc_min)) {
            found(ck, &rep->bad_chains);
            start = 0;
            if (!is_dir) {
                res = set_start(ck, sect, ofs, 0);
            }
        }
    }
    if (is_dir) {
        if (start == 0) {
            // A directory without clusters holds nothing to keep.
            found(ck, &rep->bad_entries);
            return drop_entry(ck, sect, ofs);
        }
        if (size != 0) {
            found(ck, &rep->bad_entries);
            res = set_size(ck, sect, ofs, 0);
            if (res != FAT_OK) {
                return res;
            }
        }
        bit_set(ck->claimed, start);
        uint32_t n;
        int how;
        res = walk_chain(ck, start, FAT_MAX_DIR_BYTES / csz, &n, &how);
        if (res == FAT_OK && how != CHAIN_END) {
            found(ck, how == CHAIN_CROSSED ? &rep->cross_links : &rep->bad_chains);
        }
        if (res == FAT_OK) {
            res = check_dots(ck, start, parent);
        }
        bit_set(ck->pending, start);
        rep->dirs++;
        return res;
    }
    rep->files++;
    uint32_t need = (uint32_t)(((uint64_t)size + csz - 1) / csz);
    uint32_t n = 0;
    if (res == FAT_OK && start != 0 && need == 0) {
        // Clusters without a size: their data were never recorded.
        found(ck, &rep->size_mismatches);
        res = set_start(ck, sect, ofs, 0);
        start = 0;
    }
    if (res == FAT_OK && start != 0) {
        bit_set(ck->claimed, start);
        int how;
        res = walk_chain(ck, start, need, &n, &how);
        if (res == FAT_OK && how == CHAIN_LIMIT) {
            found(ck, &rep->size_mismatches);
        } else if (res == FAT_OK && how != CHAIN_END) {
            found(ck, how == CHAIN_CROSSED ? &rep->cross_links : &rep->bad_chains);
        }
    }
    if (res == FAT_OK && n < need) {
        // The chain holds less than the size claims: the size follows it.
        found(ck, &rep->size_mismatches);
        size = n * csz;
        res = set_size(ck, sect, ofs, size);
    }
    rep->bytes += size;
    return res;
}

static fat_result_t check_entry(check_t *ck, const uint8_t *e, uint32_t sect, uint32_t ofs, uint32_t parent) {
    fat_result_t res = check_short_entry(ck, e, sect, ofs, parent);
    ck->lfn_count = 0;
    ck->lfn_next = 0;
    return res;
}

// Reads every entry of a directory: the FAT12/16 root (start 0) or the
// chain from start.
static fat_result_t check_dir(check_t *ck, uint32_t start) {
    fat_fs_t *fs = ck->fs;
    uint32_t per_sector = fs->ssize / 32;
    uint32_t sect;
    uint32_t sectors;
    uint32_t clusters_left = FAT_MAX_DIR_BYTES / fat_cluster_bytes(fs);
    uint32_t c = start;
    if (start == 0) {
        sect = fs->dirbase;
        sectors = fs->n_rootdir / per_sector;
    } else {
        sect = fat_clust2sect(fs, c);
        sectors = fs->csize;
    }
    ck->lfn_count = 0;
    ck->lfn_next = 0;
    for (;;) {
        for (uint32_t s = 0; s < sectors; s++) {
            for (uint32_t i = 0; i < per_sector; i++) {
                fat_result_t res = fat_move_window(fs, sect + s);
                if (res != FAT_OK) {
                    return res;
                }
                uint8_t e[32];
                memcpy(e, fs->win + i * 32, 32);
                uint32_t ofs = i * 32;
                if (e[0] == 0) {
                    return orphan_lfn(ck);
                }
                if (e[0] == 0xE5) {
                    res = orphan_lfn(ck);
                } else if ((e[DIR_ATTR] & 0x3F) == 0x0F) {
                    res = take_lfn(ck, e, sect + s, ofs);
                } else if ((e[DIR_ATTR] & FAT_ATTR_VOLUME) || is_dot_name(e, 1) || is_dot_name(e, 2)) {
                    res = orphan_lfn(ck);
                } else {
                    res = check_entry(ck, e, sect + s, ofs, start);
                }
                if (res != FAT_OK) {
                    return res;
                }
            }
        }
        if (start == 0 || --clusters_left == 0) {
            return orphan_lfn(ck);
        }
        uint32_t v;
        fat_result_t res = fat_read_entry(fs, c, &v);
        if (res != FAT_OK) {
            return res;
        }
        if (!is_link(ck, v)) {
            return orphan_lfn(ck);
        }
        c = v;
        sect = fat_clust2sect(fs, c);
    }
}

// Compares each copy of the FAT with the first, making it equal when
// repairing.
static fat_result_t check_copies(check_t *ck) {
    fat_fs_t *fs = ck->fs;
    if (fs->fat_writes < 2) {
        return FAT_OK;
    }
    for (uint32_t i = 0; i < fs->fsize; i++) {
        fat_result_t res = fat_move_window(fs, fs->fatbase + i);
        if (res != FAT_OK) {
            return res;
        }
        bool differ = false;
        for (uint32_t k = 1; k < fs->fat_writes; k++) {
            uint32_t sect = fs->fatbase + k * fs->fsize + i;
            if (fat_disk_read(fs, ck->sector, sect, 1) != FAT_DISK_OK) {
                return FAT_DISK_ERR;
            }
            if (memcmp(ck->sector, fs->win, fs->ssize) != 0) {
                differ = true;
                if (ck->repair && fat_disk_write(fs, fs->win, sect, 1) != FAT_DISK_OK) {
                    return FAT_DISK_ERR;
                }
            }
        }
        if (differ) {
            found(ck, &ck->rep->fat_copies_differ);
        }
    }
    return FAT_OK;
}

// Frees what no entry reached and counts the free clusters.
static fat_result_t check_lost(check_t *ck) {
    fat_fs_t *fs = ck->fs;
    uint32_t free_clusters = 0;
    for (uint32_t c = 2; c < fs->n_fatent; c++) {
        uint32_t v;
        fat_result_t res = fat_read_entry(fs, c, &v);
        if (res != FAT_OK) {
            return res;
        }
        if (v == 0) {
            free_clusters++;
        } else if (!bit_get(ck->claimed, c) && v != ck->bad_mark) {
            found(ck, &ck->rep->lost_clusters);
            if (ck->repair) {
                res = fat_put(fs, c, 0);
                if (res != FAT_OK) {
                    return res;
                }
                free_clusters++;
            }
        }
    }
    ck->rep->free_clusters = free_clusters;
    bool summary = fs->fs_type == FAT_TYPE_FAT32 && !(fs->fsi_flag & 0x80);
    if (summary && fs->free_clst != free_clusters) {
        found(ck, &ck->rep->free_count_wrong);
    }
    if (ck->repair) {
        fs->free_clst = free_clusters;
        if (summary) {
            fs->fsi_flag |= 1;
        }
    }
    return FAT_OK;
}

static fat_result_t check_volume(check_t *ck) {
    fat_fs_t *fs = ck->fs;
    fat_result_t res = check_copies(ck);
    if (res != FAT_OK) {
        return res;
    }
    uint32_t root = 0;
    if (fs->fs_type == FAT_TYPE_FAT32) {
        root = fs->dirbase;
        bit_set(ck->claimed, root);
        uint32_t n;
        int how;
        res = walk_chain(ck, root, FAT_MAX_DIR_BYTES / fat_cluster_bytes(fs), &n, &how);
        if (res != FAT_OK) {
            return res;
        }
        if (how != CHAIN_END) {
            found(ck, how == CHAIN_CROSSED ? &ck->rep->cross_links : &ck->rep->bad_chains);
        }
    }
    res = check_dir(ck, root);
    // Each directory found is read once: its first cluster was claimed
    // when it was found, so no other entry can bring it back.
    uint32_t bytes = (fs->n_fatent + 7) / 8;
    while (res == FAT_OK) {
        uint32_t i = 0;
        while (i < bytes && ck->pending[i] == 0) {
            i++;
        }
        if (i == bytes) {
            break;
        }
        uint32_t c = i * 8;
        while (!bit_get(ck->pending, c)) {
            c++;
        }
        bit_clear(ck->pending, c);
        res = check_dir(ck, c);
    }
    if (res == FAT_OK) {
        res = check_lost(ck);
    }
    return res;
}

fat_result_t f_check(fat_fs_t *fs, bool repair, void *work, uint32_t len, fat_check_report_t *report) {
    if (report == nullptr) {
        return FAT_INVALID_PARAMETER;
    }
    memset(report, 0, sizeof *report);
    fat_result_t res = fat_enter(fs, repair);
    if (res != FAT_OK) {
        return res;
    }
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        return fat_leave(fs, FAT_OK);
    }
    if (repair) {
        for (int i = 0; i < FAT_MAX_OPEN; i++) {
            if (fs->open[i].count != 0) {
                return fat_leave(fs, FAT_LOCKED);
            }
        }
    }
    uint32_t map = (fs->n_fatent + 7) / 8;
    report->work_needed = fs->ssize + 2 * map;
    if (work == nullptr || len < report->work_needed) {
        return fat_leave(fs, FAT_NOT_ENOUGH_CORE);
    }
    check_t ck = {};
    ck.fs = fs;
    ck.repair = repair;
    ck.rep = report;
    ck.sector = (uint8_t *)work;
    ck.claimed = ck.sector + fs->ssize;
    ck.pending = ck.claimed + map;
    memset(ck.claimed, 0, 2 * map);
    ck.eoc_min = fs->fs_type == FAT_TYPE_FAT12 ? 0xFF8 : fs->fs_type == FAT_TYPE_FAT16 ? 0xFFF8 : 0x0FFFFFF8;
    ck.bad_mark = ck.eoc_min - 1;
    report->checked = true;
    res = check_volume(&ck);
    if (res == FAT_OK && repair) {
        res = fat_sync_fs(fs);
    }
    return fat_leave(fs, res);
}
