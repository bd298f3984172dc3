// Directories: walking entries, long-name and exFAT entry sets, finding,
// adding and removing names, and resolving paths.
#include "lib/fat/fat_internal.h"

// Where the 13 UTF-16 units of a long-name entry sit.
static const uint8_t lfn_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// How far a directory walk may go: exFAT directories may hold 256 MiB of
// entries, FAT ones 2 MiB, and no directory more than the volume's clusters,
// so a walk past that is going round a looping chain.
static uint32_t dir_limit(const fat_fs_t *fs) {
    // The size limit is capped by the room in the data area; n_fatent also counts the two reserved
    // FAT entries, hence the minus 2. The product needs 64 bits: 1,000,000 clusters of 32 KiB are
    // about 32 GB. The smaller of the two always fits 32 bits again.
    uint64_t limit = fs->fs_type == FAT_TYPE_EXFAT ? 256u * 1024 * 1024 : FAT_MAX_DIR_BYTES;
    uint64_t room = (uint64_t)(fs->n_fatent - 2) * fat_cluster_bytes(fs);
    return (uint32_t)(room < limit ? room : limit);
}

// The root can be named in two ways: start cluster 0, or on FAT32 and exFAT its real first
// cluster. On FAT12/16 dirbase is a sector number, so it must not be compared with a cluster
// there.
static bool is_root(const fat_dir_t *dp) {
    return dp->obj.sclust == 0 || (dp->obj.fs->fs_type >= FAT_TYPE_FAT32 && dp->obj.sclust == dp->obj.fs->dirbase);
}

// The high half counts only on FAT32: with 0x0001 high and 0x0005 low the result is 0x10005 there
// and 5 on FAT12/16.
uint32_t fat_ld_clust(const fat_fs_t *fs, const uint8_t *dir) {
    uint32_t cl = ld16(dir + DIR_CLUS_LO);
    if (fs->fs_type == FAT_TYPE_FAT32) {
        cl |= (uint32_t)ld16(dir + DIR_CLUS_HI) << 16;
    }
    return cl;
}

// On FAT12/16 the two high bytes are left as they were.
void fat_st_clust(const fat_fs_t *fs, uint8_t *dir, uint32_t cl) {
    st16(dir + DIR_CLUS_LO, (uint16_t)cl);
    if (fs->fs_type == FAT_TYPE_FAT32) {
        st16(dir + DIR_CLUS_HI, (uint16_t)(cl >> 16));
    }
}

// tm carries the date in its upper 16 bits and the time in its lower 16. The access stamp has a
// date only.
void fat_stamp_sfn(uint8_t *dir, uint32_t tm) {
    st16(dir + DIR_CRT_TIME, (uint16_t)tm);
    st16(dir + DIR_CRT_DATE, (uint16_t)(tm >> 16));
    st16(dir + DIR_MOD_TIME, (uint16_t)tm);
    st16(dir + DIR_MOD_DATE, (uint16_t)(tm >> 16));
    st16(dir + DIR_ACC_DATE, (uint16_t)(tm >> 16));
}

// Gives a pair that identifies an object by its place: the directory's start cluster and an offset
// in it. On exFAT dptr has moved to the set's last entry after loading, so the set's start,
// blk_ofs, is used; on FAT it is the short entry.
void fat_entry_key(const fat_dir_t *dp, uint32_t *clust, uint32_t *ofs) {
    *clust = dp->obj.sclust;
    *ofs = dp->obj.fs->fs_type == FAT_TYPE_EXFAT ? dp->blk_ofs : dp->dptr;
}

// Needs the entry still at hand: the loaded set in dirbuf on exFAT, the entry's sector in the
// window on FAT.
uint8_t fat_entry_attr(const fat_dir_t *dp) {
    return dp->obj.fs->fs_type == FAT_TYPE_EXFAT ? dp->obj.fs->dirbuf[XDIR_ATTR] : dp->dir[DIR_ATTR];
}

// Rotates the 8-bit sum right by one, then adds the next byte of the 11-byte name. After 'A' the
// sum is 0x41; with 'B' next it becomes 0x80 + 0x20 + 0x42 = 0xE2. Long-name entries carry this
// sum, which ties them to their short entry.
uint8_t fat_sum_sfn(const uint8_t *dir) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++) {
        sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + dir[i]);
    }
    return sum;
}

// Places dp at byte offset ofs, counted from the directory's start. dp->dir becomes just an
// address inside the window, so the caller must bring dp->sect in with fat_move_window before
// using it.
fat_result_t fat_dir_sdi(fat_dir_t *dp, uint32_t ofs) {
    fat_fs_t *fs = dp->obj.fs;
    if (ofs >= dir_limit(fs) || ofs % 32 != 0) {
        return FAT_INT_ERR;
    }
    dp->dptr = ofs;
    uint32_t clst = dp->obj.sclust;
    if (clst == 0 && fs->fs_type >= FAT_TYPE_FAT32) {
        clst = fs->dirbase;
    }
    uint32_t sect;
    if (clst == 0) {
        // The fixed FAT12/16 root is a plain run of sectors outside the cluster area, bounded by
        // its entry count and not by a chain.
        if (ofs / 32 >= fs->n_rootdir) {
            return FAT_INT_ERR;
        }
        sect = fs->dirbase + ofs / fs->ssize;
    } else {
        uint32_t csz = fat_cluster_bytes(fs);
        // Follows one link per whole cluster. With 4096-byte clusters and 512-byte sectors, offset
        // 10016 takes two links and leaves 1824, which is sector 3 of that cluster, byte 288.
        while (ofs >= csz) {
            clst = fat_get(&dp->obj, clst);
            if (clst == FAT_CLUST_ERR_DISK) {
                return FAT_DISK_ERR;
            }
            // The chain ends or breaks before the offset asked for.
            if (clst < 2 || clst == FAT_CLUST_EOC) {
                return FAT_INT_ERR;
            }
            ofs -= csz;
        }
        sect = fat_clust2sect(fs, clst);
        if (sect == 0) {
            return FAT_INT_ERR;
        }
        sect += ofs / fs->ssize;
    }
    // clust stays 0 for the fixed FAT12/16 root; fat_dir_next tells that case by it.
    dp->clust = clst;
    dp->sect = sect;
    dp->dir = fs->win + ofs % fs->ssize;
    return FAT_OK;
}

// Adds a cleared cluster to a directory that is out of room.
static fat_result_t stretch(fat_dir_t *dp) {
    fat_fs_t *fs = dp->obj.fs;
    // The search starts just after the directory's current last cluster, which favours a
    // contiguous chain.
    uint32_t ncl = fat_find_free(fs, dp->clust + 1);
    if (ncl == 0) {
        return FAT_DENIED;
    }
    if (ncl == FAT_CLUST_ERR_DISK) {
        return FAT_DISK_ERR;
    }
    // The cluster is cleared before it is linked. Linked first, its old contents could be read as
    // directory entries; zeros read as the end of the directory.
    fat_result_t res = fat_clear_cluster(fs, ncl);
    if (res == FAT_OK) {
        res = fat_take_cluster(&dp->obj, dp->clust, ncl);
    }
    if (res != FAT_OK) {
        return res;
    }
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        // An exFAT subdirectory's size is recorded in its own entry, so growth must be written
        // there too. A c_ofs of 0xFFFFFFFF means there is no such entry to update, as for the
        // root. The update loads that entry's set into fs->dirbuf, replacing what was there.
        dp->obj.objsize += fat_cluster_bytes(fs);
        if (dp->obj.c_ofs != 0xFFFFFFFF) {
            res = fat_update_dir_size(&dp->obj);
            if (res != FAT_OK) {
                return res;
            }
        }
    }
    // dptr is left alone here; fat_dir_next, the caller, advances it once the step is complete.
    dp->clust = ncl;
    dp->sect = fat_clust2sect(fs, ncl);
    return FAT_OK;
}

// Steps one entry on. A sect of 0 marks the walk as over, and later calls then return FAT_NO_FILE
// at once. With stretch_ok the end of the chain makes the directory grow instead of ending the
// walk. As after fat_dir_sdi, the caller must still load dp->sect.
fat_result_t fat_dir_next(fat_dir_t *dp, bool stretch_ok) {
    fat_fs_t *fs = dp->obj.fs;
    uint32_t ofs = dp->dptr + 32;
    if (dp->sect == 0 || ofs >= dir_limit(fs)) {
        dp->sect = 0;
        return FAT_NO_FILE;
    }
    // Only exFAT subdirectories are bounded by a recorded size; the root and FAT directories end
    // with their chain, their sectors or the limit above.
    bool exfat_sub = fs->fs_type == FAT_TYPE_EXFAT && !is_root(dp);
    if (exfat_sub && ofs >= dp->obj.objsize && !stretch_ok) {
        dp->sect = 0;
        return FAT_NO_FILE;
    }
    // Within a sector only dptr and dir change; sector and chain matter just at a boundary.
    if (ofs % fs->ssize == 0) {
        dp->sect++;
        if (dp->clust == 0) {
            if (ofs / 32 >= fs->n_rootdir) {
                dp->sect = 0;
                return FAT_NO_FILE;
            }
        } else if ((ofs / fs->ssize) % fs->csize == 0) {
            // A cluster is used up when the sector count is a multiple of csize: with 512-byte
            // sectors and 8 per cluster, first at offset 4096.
            uint32_t next = fat_get(&dp->obj, dp->clust);
            if (next == FAT_CLUST_ERR_DISK) {
                return FAT_DISK_ERR;
            }
            if (next < 2) {
                return FAT_INT_ERR;
            }
            if (next == FAT_CLUST_EOC) {
                if (!stretch_ok) {
                    dp->sect = 0;
                    return FAT_NO_FILE;
                }
                // stretch leaves clust and sect at the new cluster, so the common code below just
                // sets the offset.
                fat_result_t res = stretch(dp);
                if (res != FAT_OK) {
                    return res;
                }
            } else {
                dp->clust = next;
                dp->sect = fat_clust2sect(fs, next);
                if (exfat_sub && ofs >= dp->obj.objsize) {
                    // Clusters beyond the recorded size: take them into it.
                    dp->obj.objsize += fat_cluster_bytes(fs);
                    if (dp->obj.c_ofs != 0xFFFFFFFF) {
                        fat_result_t res = fat_update_dir_size(&dp->obj);
                        if (res != FAT_OK) {
                            return res;
                        }
                    }
                }
            }
        }
    }
    // Set last, so when the walk ends with FAT_NO_FILE dptr still names the entry before the end.
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % fs->ssize;
    return FAT_OK;
}

// Finds n consecutive free entries, growing the directory when needed; dp
// is left at the last of them.
fat_result_t fat_dir_alloc(fat_dir_t *dp, uint32_t n) {
    fat_fs_t *fs = dp->obj.fs;
    fat_result_t res = fat_dir_sdi(dp, 0);
    // Length of the current run of free entries; an entry in use sets it back to 0.
    uint32_t found = 0;
    while (res == FAT_OK) {
        res = fat_move_window(fs, dp->sect);
        if (res != FAT_OK) {
            break;
        }
        uint8_t c = dp->dir[0];
        // exFAT marks an entry in use with the top bit of its type, so deleted entries and the
        // zero end mark both count as free. FAT has one value for each of the two.
        bool is_free = fs->fs_type == FAT_TYPE_EXFAT ? !(c & 0x80) : (c == 0xE5 || c == 0);
        if (is_free) {
            if (++found == n) {
                // The window holds the last entry's sector here, and callers find the first entry
                // by going back (n - 1) * 32 bytes.
                return FAT_OK;
            }
        } else {
            found = 0;
        }
        res = fat_dir_next(dp, true);
    }
    // With growth allowed, FAT_NO_FILE can only mean that the directory reached its size limit or
    // that the fixed root is full.
    return res == FAT_NO_FILE ? FAT_DENIED : res;
}

// Reads the name units of a long-name entry up to and including its
// terminating 0 (all 13 when it has none) into units, their count into *n;
// false for a malformed entry: a cluster number, or no padding after the 0.
static bool lfn_units(const uint8_t *dir, uint16_t *units, uint32_t *n) {
    if (ld16(dir + LFN_CLUS) != 0) {
        return false;
    }
    uint32_t count = 0;
    // Starts non-zero so that the first unit is taken. For "readme" the count ends at 7, the 0
    // included, and the other six units must be 0xFFFF. The count is at least 1, so callers may
    // look at units[n - 1].
    uint16_t wc = 1;
    for (int s = 0; s < 13; s++) {
        uint16_t uc = ld16(dir + lfn_offsets[s]);
        if (wc != 0) {
            units[count++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    *n = count;
    return true;
}

// Compares one long-name entry with its slice of the name sought, ignoring case. The order number
// must be at least 1, which the caller checks before the call.
static bool cmp_lfn(const uint16_t *lfn, const uint8_t *dir) {
    uint16_t units[13];
    uint32_t n;
    if (!lfn_units(dir, units, &n)) {
        return false;
    }
    // Part 1 starts at unit 0, part 2 at 13, part 20 at 247. Part 20 has places up to 259, past
    // the buffer's 256 units, hence the bound in the loop.
    uint32_t i = ((dir[LFN_ORD] & 0x3F) - 1u) * 13;
    for (uint32_t k = 0; k < n; k++, i++) {
        if (i >= FAT_MAX_LFN + 1 || fat_upcase(units[k]) != fat_upcase(lfn[i])) {
            return false;
        }
    }
    // Terminators are compared as units, so a difference in length normally shows in the loop. The
    // exception is a last part filled by all 13 units: a stored 13-unit name must not match a
    // sought one of 14, so the sought name has to end here too.
    return !((dir[LFN_ORD] & 0x40) && units[n - 1] != 0 && i <= FAT_MAX_LFN && lfn[i] != 0);
}

// Copies one part into its place in lfn. Parts arrive last first, so each is placed by its order
// number and not appended.
static bool pick_lfn(uint16_t *lfn, const uint8_t *dir) {
    uint16_t units[13];
    uint32_t n;
    if (!lfn_units(dir, units, &n)) {
        return false;
    }
    uint32_t i = ((dir[LFN_ORD] & 0x3F) - 1u) * 13;
    for (uint32_t k = 0; k < n; k++) {
        // Index 255 is the last one, kept for the terminator of a 255-unit name; anything further
        // is refused.
        if (i > FAT_MAX_LFN) {
            return false;
        }
        lfn[i++] = units[k];
    }
    // A last part with no 0 of its own, as in names of exactly 13 or 26 units, gets its terminator
    // here.
    if ((dir[LFN_ORD] & 0x40) && units[n - 1] != 0) {
        if (i > FAT_MAX_LFN) {
            return false;
        }
        lfn[i] = 0;
    }
    return true;
}

static void put_lfn(const uint16_t *lfn, uint8_t *dir, uint8_t ord, uint8_t sum) {
    dir[LFN_CHKSUM] = sum;
    dir[LFN_ATTR] = 0x0F;
    dir[LFN_TYPE] = 0;
    st16(dir + LFN_CLUS, 0);
    uint32_t i = ((ord & 0x3F) - 1u) * 13;
    uint16_t wc = 0;
    for (int s = 0; s < 13; s++) {
        // Once the terminator is written wc becomes 0xFFFF, which stops reading from lfn and pads
        // the remaining units.
        if (wc != 0xFFFF) {
            wc = lfn[i++];
        }
        st16(dir + lfn_offsets[s], wc);
        if (wc == 0) {
            wc = 0xFFFF;
        }
    }
    // This is the last part if the name ended inside it or ends right after it. A 13-unit name
    // fills part 1 without a 0, and lfn[13] being 0 sets the mark.
    if (wc == 0xFFFF || lfn[i] == 0) {
        ord |= 0x40;
    }
    dir[LFN_ORD] = ord;
}

// A 16-bit rotate-right-and-add over the whole set, skipping the two bytes that hold the sum
// itself. With 3 secondary entries that is 128 bytes. Every other byte counts, so a change to the
// set needs a new sum.
static uint16_t xdir_sum(const uint8_t *dirb) {
    uint32_t sz = (dirb[XDIR_SECONDARY_COUNT] + 1u) * 32;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < sz; i++) {
        if (i == XDIR_SET_SUM || i == XDIR_SET_SUM + 1) {
            continue;
        }
        sum = (uint16_t)(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + dirb[i]);
    }
    return sum;
}

// Reads the entry set whose file entry dp is at into fs->dirbuf and checks
// it; dp is left at the set's last entry.
static fat_result_t load_xdir(fat_dir_t *dp) {
    fat_fs_t *fs = dp->obj.fs;
    uint8_t *dirb = fs->dirbuf;
    fat_result_t res = fat_move_window(fs, dp->sect);
    if (res != FAT_OK) {
        return res;
    }
    if (dp->dir[0] != XDIR_FILE) {
        return FAT_INT_ERR;
    }
    memcpy(dirb, dp->dir, 32);
    uint32_t sc = dirb[XDIR_SECONDARY_COUNT];
    // At least a stream and a name entry are needed. At most 18 secondary entries keep the set
    // within dirbuf: 19 * 32 bytes.
    if (sc < 2 || sc > 18) {
        return FAT_INT_ERR;
    }
    for (uint32_t i = 1; i <= sc; i++) {
        // A set may cross sectors and clusters, so each entry is reached by a normal step. One
        // that runs out of directory is reported as damaged, not as the end.
        res = fat_dir_next(dp, false);
        if (res == FAT_NO_FILE) {
            return FAT_INT_ERR;
        }
        if (res == FAT_OK) {
            res = fat_move_window(fs, dp->sect);
        }
        if (res != FAT_OK) {
            return res;
        }
        memcpy(dirb + i * 32, dp->dir, 32);
    }
    uint32_t nlen = dirb[XDIR_NUM_NAME];
    // Each name entry holds 15 units: 15 need one entry, 16 need two, 255 need 17. Further
    // secondary entries after the names are accepted.
    uint32_t nent = (nlen + 14) / 15;
    if (dirb[32] != XDIR_STREAM || nlen == 0 || nent + 1 > sc) {
        return FAT_INT_ERR;
    }
    for (uint32_t i = 0; i < nent; i++) {
        if (dirb[64 + i * 32] != XDIR_NAME) {
            return FAT_INT_ERR;
        }
    }
    // Checked last, over the copy in dirbuf. On failure dp has already moved on, so callers that
    // want to continue go back to the offset they saved.
    if (ld16(dirb + XDIR_SET_SUM) != xdir_sum(dirb)) {
        return FAT_INT_ERR;
    }
    return FAT_OK;
}

// The name of the set in fs->dirbuf into fs->lfnbuf.
static void xdir_name(fat_fs_t *fs) {
    const uint8_t *dirb = fs->dirbuf;
    uint32_t nlen = dirb[XDIR_NUM_NAME];
    for (uint32_t i = 0; i < nlen; i++) {
        // Unit 17 is in the second name entry: 64 + 32 + 2 + 2 * 2 = byte 102 of the set. The
        // length is a single byte, so the terminator lands at index 255 at most.
        fs->lfnbuf[i] = ld16(dirb + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
    }
    fs->lfnbuf[nlen] = 0;
}

// Writes the set in dirbuf back over the entries starting at dp->blk_ofs, which must be the set's
// file entry. The checksum is renewed here, so callers may change dirbuf freely beforehand.
fat_result_t fat_store_xdir(fat_dir_t *dp) {
    fat_fs_t *fs = dp->obj.fs;
    uint8_t *dirb = fs->dirbuf;
    st16(dirb + XDIR_SET_SUM, xdir_sum(dirb));
    uint32_t n = dirb[XDIR_SECONDARY_COUNT] + 1u;
    fat_result_t res = fat_dir_sdi(dp, dp->blk_ofs);
    for (uint32_t i = 0; res == FAT_OK; i++) {
        res = fat_move_window(fs, dp->sect);
        if (res != FAT_OK) {
            break;
        }
        memcpy(dp->dir, dirb + i * 32, 32);
        fs->wflag = 1;
        // Returns before another step, since the set may end exactly where the directory does.
        if (i + 1 == n) {
            return FAT_OK;
        }
        res = fat_dir_next(dp, false);
    }
    return res == FAT_NO_FILE ? FAT_INT_ERR : res;
}

// Builds a new set in dirb for a non-empty name of at most 255 units. Attributes, first cluster
// and sizes stay 0, and the set checksum is left to fat_store_xdir.
void fat_init_xdir(uint8_t *dirb, const uint16_t *name, uint32_t tm) {
    memset(dirb, 0, FAT_DIRBUF_SIZE);
    uint32_t nlen = 0;
    while (name[nlen]) {
        nlen++;
    }
    uint32_t nent = (nlen + 14) / 15;
    dirb[0] = XDIR_FILE;
    // Counts the stream entry and the names: 20 units need 2 name entries, so the count is 3 and
    // the whole set has 4 entries.
    dirb[XDIR_SECONDARY_COUNT] = (uint8_t)(1 + nent);
    st32(dirb + XDIR_CRT_TIME, tm);
    st32(dirb + XDIR_MOD_TIME, tm);
    st32(dirb + XDIR_ACC_TIME, tm);
    dirb[32] = XDIR_STREAM;
    dirb[XDIR_GEN_FLAGS] = 1;
    dirb[XDIR_NUM_NAME] = (uint8_t)nlen;
    st16(dirb + XDIR_NAME_HASH, fat_name_hash(name));
    for (uint32_t i = 0; i < nlen; i++) {
        uint8_t *e = dirb + 64 + (i / 15) * 32;
        e[0] = XDIR_NAME;
        st16(e + 2 + (i % 15) * 2, name[i]);
    }
}

void fat_get_xobj(fat_obj_t *obj, const uint8_t *dirb) {
    obj->attr = dirb[XDIR_ATTR];
    obj->sclust = ld32(dirb + XDIR_FST_CLUS);
    obj->objsize = ld64(dirb + XDIR_SIZE);
    // Only bit 1 is kept, the exFAT flag saying that the clusters are contiguous and the FAT holds
    // no chain for them.
    obj->stat = dirb[XDIR_GEN_FLAGS] & 2;
}

// Remembers where an object's entry set lies: the directory's start, its size and chain flag, and
// the set's offset. The size of an exFAT directory is a multiple of its cluster size, so its low
// byte is free for the flag: size 0x8000 with flag 2 is stored as 0x8002.
void fat_set_xobj_parent(fat_obj_t *obj, const fat_dir_t *dp) {
    obj->c_scl = dp->obj.sclust;
    obj->c_size = ((uint32_t)dp->obj.objsize & 0xFFFFFF00u) | dp->obj.stat;
    obj->c_ofs = dp->blk_ofs;
}

// Loads the entry set of an exFAT object through its parent reference.
fat_result_t fat_load_obj_xdir(fat_dir_t *dp, const fat_obj_t *obj) {
    memset(dp, 0, sizeof *dp);
    dp->obj.fs = obj->fs;
    dp->obj.id = obj->id;
    dp->obj.sclust = obj->c_scl;
    dp->obj.objsize = obj->c_size & 0xFFFFFF00u;
    dp->obj.stat = (uint8_t)(obj->c_size & 0xFF);
    // Where the parent directory's own entry lies is not known here, so its size must not be
    // updated through this dp.
    dp->obj.c_ofs = 0xFFFFFFFF;
    dp->blk_ofs = obj->c_ofs;
    fat_result_t res = fat_dir_sdi(dp, obj->c_ofs);
    if (res == FAT_OK) {
        res = load_xdir(dp);
    }
    return res;
}

// Rewrites an exFAT directory's size and chain flag in its entry.
fat_result_t fat_update_dir_size(fat_obj_t *dirobj) {
    // Needs a dirobj with a valid parent reference, so callers check c_ofs first. Overwrites
    // fs->dirbuf.
    fat_dir_t dj;
    fat_result_t res = fat_load_obj_xdir(&dj, dirobj);
    if (res != FAT_OK) {
        return res;
    }
    uint8_t *dirb = dirobj->fs->dirbuf;
    st64(dirb + XDIR_SIZE, dirobj->objsize);
    // Both sizes get the same value, as a directory's whole allocation counts as written.
    st64(dirb + XDIR_VALID_SIZE, dirobj->objsize);
    dirb[XDIR_GEN_FLAGS] = (uint8_t)(1 | (dirobj->stat & 2));
    // Loading left dj at the set's last entry; the store goes back through blk_ofs, which still
    // names the first.
    return fat_store_xdir(&dj);
}

// Finds the next file, or the volume label with want_label, from dp's position on, and leaves dp
// at it; the caller steps on with fat_dir_next before reading again. File names come back in
// fs->lfnbuf, empty when a FAT entry has no valid long name.
fat_result_t fat_dir_read(fat_dir_t *dp, bool want_label) {
    fat_fs_t *fs = dp->obj.fs;
    fat_result_t res = dp->sect == 0 ? FAT_NO_FILE : FAT_OK;
    // ord is the part number expected next, 0 once a run is complete and 0xFF when there is no
    // valid run.
    uint8_t ord = 0xFF;
    uint8_t sum = 0xFF;
    while (res == FAT_OK) {
        res = fat_move_window(fs, dp->sect);
        if (res != FAT_OK) {
            break;
        }
        uint8_t c = dp->dir[0];
        if (c == 0) {
            res = FAT_NO_FILE;
            break;
        }
        if (fs->fs_type == FAT_TYPE_EXFAT) {
            if (want_label) {
                if (c == XDIR_LABEL) {
                    return FAT_OK;
                }
            } else if (c == XDIR_FILE) {
                uint32_t start = dp->dptr;
                res = load_xdir(dp);
                if (res == FAT_OK) {
                    dp->blk_ofs = start;
                    xdir_name(fs);
                    return FAT_OK;
                }
                // A damaged entry set is passed over.
                if (res != FAT_INT_ERR) {
                    break;
                }
                // Goes back to the damaged set's first entry so that the step below advances by
                // one entry only. A good set lying within the count claimed by the bad one is
                // still found.
                res = fat_dir_sdi(dp, start);
                if (res != FAT_OK) {
                    break;
                }
            }
        } else {
            uint8_t attr = dp->dir[DIR_ATTR] & 0x3F;
            // The archive bit is ignored, so 0x08 and 0x28 are both labels. Long-name entries also
            // contain the volume bit, but 0x0F never equals it alone.
            bool is_label = (attr & ~FAT_ATTR_ARCHIVE) == FAT_ATTR_VOLUME;
            if (c == 0xE5 || c == '.' || is_label != want_label) {
                ord = 0xFF;
            } else if (attr == 0x0F) {
                // The last part of the name comes first on the volume and carries 0x40. A
                // three-part name reads 0x43, 0x02, 0x01, and ord goes 3, 2, 1, 0.
                if (c & 0x40) {
                    sum = dp->dir[LFN_CHKSUM];
                    c &= 0xBF;
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && c >= 1 && c <= 20 && sum == dp->dir[LFN_CHKSUM] && pick_lfn(fs->lfnbuf, dp->dir))
                          ? (uint8_t)(ord - 1)
                          : 0xFF;
            } else {
                // An incomplete run, or one whose checksum belongs to another short name, is
                // ignored. Putting blk_ofs at the short entry keeps a later removal from touching
                // those stray parts.
                if (ord != 0 || sum != fat_sum_sfn(dp->dir)) {
                    fs->lfnbuf[0] = 0;
                    dp->blk_ofs = dp->dptr;
                }
                return FAT_OK;
            }
        }
        res = fat_dir_next(dp, false);
    }
    // The end and every error also finish the walk: a further read returns FAT_NO_FILE.
    dp->sect = 0;
    return res;
}

// Searches the whole directory, from its start, for the name prepared in fs->lfnbuf and dp->fn. On
// success dp is at the entry, the last one of the set on exFAT, and blk_ofs at the first entry
// belonging to the name.
fat_result_t fat_dir_find(fat_dir_t *dp) {
    fat_fs_t *fs = dp->obj.fs;
    fat_result_t res = fat_dir_sdi(dp, 0);
    if (res != FAT_OK) {
        return res;
    }
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        // The name sought is kept aside since reading sets replaces lfnbuf.
        uint16_t hash = fat_name_hash(fs->lfnbuf);
        uint32_t nlen = 0;
        while (fs->lfnbuf[nlen]) {
            nlen++;
        }
        for (;;) {
            uint32_t start;
            // Scan for file entries without loading every set's name.
            res = fat_move_window(fs, dp->sect);
            if (res != FAT_OK) {
                return res;
            }
            uint8_t c = dp->dir[0];
            if (c == 0) {
                return FAT_NO_FILE;
            }
            if (c == XDIR_FILE) {
                start = dp->dptr;
                res = load_xdir(dp);
                if (res == FAT_OK) {
                    const uint8_t *dirb = fs->dirbuf;
                    // Hash and length rule out most sets cheaply; different names can share a
                    // hash, so the units are still compared.
                    if (ld16(dirb + XDIR_NAME_HASH) == hash && dirb[XDIR_NUM_NAME] == nlen) {
                        bool same = true;
                        for (uint32_t i = 0; i < nlen && same; i++) {
                            // Read straight from dirbuf, since xdir_name would overwrite the
                            // sought name in lfnbuf.
                            uint16_t u = ld16(dirb + 64 + (i / 15) * 32 + 2 + (i % 15) * 2);
                            same = fat_upcase(u) == fat_upcase(fs->lfnbuf[i]);
                        }
                        if (same) {
                            dp->blk_ofs = start;
                            return FAT_OK;
                        }
                    }
                } else if (res == FAT_INT_ERR) {
                    res = fat_dir_sdi(dp, start);
                    if (res != FAT_OK) {
                        return res;
                    }
                } else {
                    return res;
                }
            }
            // After a good set that did not match, dp is at its last entry, so this step passes
            // over the whole set.
            res = fat_dir_next(dp, false);
            if (res != FAT_OK) {
                return res;
            }
        }
    }
    // A run of long-name entries is tracked for validity (ord counts down
    // to 0 and the checksum holds) apart from whether it matched, so that a
    // match by short name still knows its long name.
    uint8_t ord = 0xFF;
    uint8_t sum = 0xFF;
    bool matched = false;
    uint32_t run_start = 0xFFFFFFFF;
    dp->blk_ofs = 0xFFFFFFFF;
    for (;;) {
        res = fat_move_window(fs, dp->sect);
        if (res != FAT_OK) {
            return res;
        }
        uint8_t c = dp->dir[0];
        if (c == 0) {
            return FAT_NO_FILE;
        }
        uint8_t attr = dp->dir[DIR_ATTR] & 0x3F;
        // A deleted entry or a volume label between the parts and the short entry ends the run.
        if (c == 0xE5 || ((attr & FAT_ATTR_VOLUME) && attr != 0x0F)) {
            ord = 0xFF;
        } else if (attr == 0x0F) {
            if (c & 0x40) {
                sum = dp->dir[LFN_CHKSUM];
                c &= 0xBF;
                ord = c;
                matched = true;
                run_start = dp->dptr;
            }
            if (c == ord && c >= 1 && c <= 20 && sum == dp->dir[LFN_CHKSUM]) {
                // One part that differs settles matched for the rest of the run, while ord keeps
                // counting so that the run can still prove valid.
                matched = matched && cmp_lfn(fs->lfnbuf, dp->dir);
                ord--;
            } else {
                ord = 0xFF;
            }
        } else {
            bool has_lfn = ord == 0 && sum == fat_sum_sfn(dp->dir);
            if (has_lfn && matched && !(dp->fn[11] & NS_SFN_ONLY)) {
                dp->blk_ofs = run_start;
                return FAT_OK;
            }
            // With NS_LOSS the short form does not stand for the exact name, so an equal short
            // name is no match.
            if (!(dp->fn[11] & NS_LOSS) && memcmp(dp->dir, dp->fn, 11) == 0) {
                // Starting at the long-name run lets fat_dir_remove take the long parts along with
                // the short entry.
                dp->blk_ofs = has_lfn ? run_start : dp->dptr;
                return FAT_OK;
            }
            ord = 0xFF;
        }
        res = fat_dir_next(dp, false);
        if (res != FAT_OK) {
            return res;
        }
    }
}

// Adds the name made by fat_create_name: long-name entries and a short
// entry on FAT (dp is left at the short entry, which is cleared), an entry
// set in fs->dirbuf written to the directory on exFAT.
fat_result_t fat_dir_register(fat_dir_t *dp) {
    fat_fs_t *fs = dp->obj.fs;
    uint16_t *lfn = fs->lfnbuf;
    uint32_t len = 0;
    while (lfn[len]) {
        len++;
    }
    fat_result_t res;
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        uint32_t nent = 2 + (len + 14) / 15;
        // Space is found before dirbuf is filled, because growing a subdirectory reuses dirbuf to
        // update its size.
        res = fat_dir_alloc(dp, nent);
        if (res != FAT_OK) {
            return res;
        }
        // dp is at the last entry of the run: with 4 entries and dptr 224, the set starts at 128.
        dp->blk_ofs = dp->dptr - (nent - 1) * 32;
        fat_init_xdir(fs->dirbuf, lfn, fat_time(fs));
        return fat_store_xdir(dp);
    }
    uint8_t sn[12];
    // Keeps the original short name and flags, since each numbered attempt rewrites dp->fn.
    memcpy(sn, dp->fn, 12);
    if (sn[11] & NS_LOSS) {
        // Try numbered aliases until one is unused.  The long name itself
        // may exist already (a rename to the same name), so only short
        // names count.
        dp->fn[11] = NS_SFN_ONLY;
        uint32_t n;
        for (n = 1; n < 100; n++) {
            fat_gen_numname(dp->fn, sn, lfn, n);
            res = fat_dir_find(dp);
            // Any result but FAT_OK ends the search: FAT_NO_FILE means the alias is unused,
            // anything else is a real error. After 99 taken aliases the call gives up.
            if (res != FAT_OK) {
                break;
            }
        }
        if (n == 100) {
            return FAT_DENIED;
        }
        if (res != FAT_NO_FILE) {
            return res;
        }
        // The search flags are replaced by the original ones, whose case bits go into the short
        // entry below.
        dp->fn[11] = sn[11];
    }
    // 13 units per long-name entry, plus the short entry: 20 units make 2 + 1 = 3 entries.
    uint32_t nent = (sn[11] & NS_LFN) ? (len + 12) / 13 + 1 : 1;
    res = fat_dir_alloc(dp, nent);
    if (res != FAT_OK) {
        return res;
    }
    if (nent > 1) {
        uint32_t last = dp->dptr;
        res = fat_dir_sdi(dp, last - (nent - 1) * 32);
        if (res != FAT_OK) {
            return res;
        }
        // Taken from the final alias, so it must come after the numbering.
        uint8_t sum = fat_sum_sfn(dp->fn);
        // The highest part goes first and the short entry last. A run cut short thus leaves only
        // long-name parts that no short entry completes, which the volume check recognises.
        for (uint32_t ord = nent - 1; ord > 0; ord--) {
            res = fat_move_window(fs, dp->sect);
            if (res != FAT_OK) {
                return res;
            }
            put_lfn(lfn, dp->dir, (uint8_t)ord, sum);
            fs->wflag = 1;
            res = fat_dir_next(dp, false);
            if (res != FAT_OK) {
                return res == FAT_NO_FILE ? FAT_INT_ERR : res;
            }
        }
    }
    res = fat_move_window(fs, dp->sect);
    if (res != FAT_OK) {
        return res;
    }
    // Attributes, cluster, size and times are now 0 and are left for the caller to set.
    memset(dp->dir, 0, 32);
    memcpy(dp->dir, dp->fn, 11);
    dp->dir[DIR_NTRES] = dp->fn[11] & (NS_BODY | NS_EXT);
    fs->wflag = 1;
    dp->blk_ofs = dp->dptr - (nent - 1) * 32;
    return FAT_OK;
}

// Removes the entry (set) dp was found at.
fat_result_t fat_dir_remove(fat_dir_t *dp) {
    // Expects dp as a find or read left it: dptr at the last entry of the name and blk_ofs at the
    // first, or unset, when just the one entry goes. The object's clusters are not freed here.
    fat_fs_t *fs = dp->obj.fs;
    uint32_t last = dp->dptr;
    uint32_t first = dp->blk_ofs == 0xFFFFFFFF ? last : dp->blk_ofs;
    fat_result_t res = fat_dir_sdi(dp, first);
    while (res == FAT_OK) {
        res = fat_move_window(fs, dp->sect);
        if (res != FAT_OK) {
            break;
        }
        if (fs->fs_type == FAT_TYPE_EXFAT) {
            // Clears only the in-use bit and keeps the rest of the type, so a file entry 0x85
            // becomes 0x05.
            dp->dir[0] &= 0x7F;
        } else {
            dp->dir[0] = 0xE5;
        }
        fs->wflag = 1;
        if (dp->dptr >= last) {
            return FAT_OK;
        }
        res = fat_dir_next(dp, false);
    }
    return res == FAT_NO_FILE ? FAT_INT_ERR : res;
}

static uint32_t sfn_to_utf8(const uint8_t *dir, char *out, uint32_t size) {
    uint32_t n = 0;
    for (int i = 0; i < 11; i++) {
        uint8_t c = dir[i];
        if (c == ' ') {
            continue;
        }
        // The dot is added only when the first extension character turns up, so a name without an
        // extension gets none.
        if (i >= 8 && memchr(out, '.', n) == nullptr) {
            if (n + 2 > size) {
                break;
            }
            out[n++] = '.';
        }
        // A first byte of 0xE5 would mark the entry deleted, so FAT stores 0x05 for a name that
        // really starts with it.
        if (i == 0 && c == 0x05) {
            c = 0xE5;
        }
        // The entry has one lower-case flag for the body and one for the extension: "README  TXT"
        // with only 0x10 set becomes "README.txt".
        if (c >= 'A' && c <= 'Z' && (dir[DIR_NTRES] & (i >= 8 ? 0x10 : 0x08))) {
            c += 0x20;
        }
        char tmp[4];
        uint32_t k = fat_utf8_encode(fat_oem_to_uni(c), tmp);
        // Room for the terminator is always kept; a name that does not fit is cut between
        // characters, never inside one.
        if (n + k + 1 > size) {
            break;
        }
        memcpy(out + n, tmp, k);
        n += k;
    }
    out[n] = 0;
    return n;
}

// Relies on what fat_dir_read left behind: the set in dirbuf on exFAT, or the entry in the window
// and its long name in lfnbuf on FAT.
void fat_get_fileinfo(fat_dir_t *dp, fat_info_t *fno) {
    fat_fs_t *fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        const uint8_t *dirb = fs->dirbuf;
        xdir_name(fs);
        fat_utf16_to_utf8(fs->lfnbuf, fno->fname, sizeof fno->fname);
        fno->fattrib = dirb[XDIR_ATTR] & 0x37;
        fno->fsize = (fno->fattrib & FAT_ATTR_DIRECTORY) ? 0 : ld64(dirb + XDIR_SIZE);
        uint32_t tm = ld32(dirb + XDIR_MOD_TIME);
        fno->ftime = (uint16_t)tm;
        fno->fdate = (uint16_t)(tm >> 16);
        return;
    }
    const uint8_t *dir = dp->dir;
    // The short name goes into altname only when a long one was converted. With no long name, or
    // one that cannot be converted, the short name becomes the main name.
    if (fs->lfnbuf[0] != 0 && fat_utf16_to_utf8(fs->lfnbuf, fno->fname, sizeof fno->fname) != 0) {
        sfn_to_utf8(dir, fno->altname, sizeof fno->altname);
    } else {
        sfn_to_utf8(dir, fno->fname, sizeof fno->fname);
    }
    fno->fattrib = dir[DIR_ATTR] & 0x3F;
    fno->fsize = (fno->fattrib & FAT_ATTR_DIRECTORY) ? 0 : ld32(dir + DIR_SIZE);
    fno->ftime = ld16(dir + DIR_MOD_TIME);
    fno->fdate = ld16(dir + DIR_MOD_DATE);
}

// Path segments: the current directory's, unless the path is absolute, then
// the path's.  "." is dropped and ".." cancels the segment before it.
typedef struct {
    // src[1] is null for an absolute path; part tells which of the two texts p is in.
    const char *src[2];
    int part;
    const char *p;
} seg_iter_t;

static bool is_sep(char c) {
    return c == '/' || c == '\\';
}

// Gives the next piece between separators, whatever it is, passing from the first text to the
// second unnoticed. Repeated and trailing separators yield nothing: "a//b/" gives a and b. seg
// points into the text and is not terminated, hence len.
static bool next_raw(seg_iter_t *it, const char **seg, uint32_t *len) {
    for (;;) {
        while (*it->p && is_sep(*it->p)) {
            it->p++;
        }
        if (*it->p == 0) {
            if (it->part == 0 && it->src[1] != nullptr) {
                it->part = 1;
                it->p = it->src[1];
                continue;
            }
            return false;
        }
        *seg = it->p;
        while (*it->p && !is_sep(*it->p)) {
            it->p++;
        }
        *len = (uint32_t)(it->p - *seg);
        return true;
    }
}

// 0 for ".", 2 for "..", 1 for a real name.
static int seg_kind(const char *seg, uint32_t len) {
    if (len == 1 && seg[0] == '.') {
        return 0;
    }
    if (len == 2 && seg[0] == '.' && seg[1] == '.') {
        return 2;
    }
    return 1;
}

// The next segment that no later ".." cancels.
static bool next_seg(seg_iter_t *it, const char **seg, uint32_t *len) {
    while (next_raw(it, seg, len)) {
        if (seg_kind(*seg, *len) != 1) {
            continue;
        }
        // Looks ahead on a copy, counting each later name as -1 and each ".." as +1; above 0 this
        // segment is cancelled. In "a/b/../c", a sees -1, 0, -1 and stays, while b sees +1 and
        // goes, leaving a/c. A ".." with nothing left to cancel is just skipped, so paths cannot
        // climb above the root.
        seg_iter_t ahead = *it;
        int balance = 0;
        const char *s;
        uint32_t l;
        bool cancelled = false;
        while (next_raw(&ahead, &s, &l)) {
            int k = seg_kind(s, l);
            if (k == 2 && ++balance > 0) {
                cancelled = true;
                break;
            }
            if (k == 1) {
                balance--;
            }
        }
        if (!cancelled) {
            return true;
        }
    }
    return false;
}

static void seg_init(seg_iter_t *it, const fat_fs_t *fs, const char *path) {
    if (is_sep(path[0])) {
        it->src[0] = path;
        it->src[1] = nullptr;
    } else {
        it->src[0] = fs->cwd;
        it->src[1] = path;
    }
    it->part = 0;
    it->p = it->src[0];
}

// After fat_dir_find, lfnbuf holds the name sought; this reads the found
// entry again so that lfnbuf (FAT) has the name as it is on the volume.
fat_result_t fat_dir_reload(fat_dir_t *dp) {
    if (dp->obj.fs->fs_type == FAT_TYPE_EXFAT) {
        return FAT_OK;
    }
    // Starts at the first long-name part when there is one; starting at the short entry would lose
    // the long name.
    uint32_t first = dp->blk_ofs == 0xFFFFFFFF ? dp->dptr : dp->blk_ofs;
    fat_result_t res = fat_dir_sdi(dp, first);
    if (res == FAT_OK) {
        res = fat_dir_read(dp, false);
    }
    if (res == FAT_OK) {
        res = fat_move_window(dp->obj.fs, dp->sect);
    }
    return res == FAT_NO_FILE ? FAT_INT_ERR : res;
}

// Appends "/name" of the entry dp was found at to found.
static fat_result_t append_found(fat_dir_t *dp, char *found, uint32_t found_len) {
    fat_fs_t *fs = dp->obj.fs;
    uint32_t at = (uint32_t)strlen(found);
    // A UTF-16 unit takes at most 3 bytes in UTF-8; a surrogate pair takes 4 for its two units.
    char name[FAT_MAX_LFN * 3 + 1];
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        xdir_name(fs);
        fat_utf16_to_utf8(fs->lfnbuf, name, sizeof name);
    } else {
        fat_result_t res = fat_dir_reload(dp);
        if (res != FAT_OK) {
            return res;
        }
        if (fs->lfnbuf[0] == 0 || fat_utf16_to_utf8(fs->lfnbuf, name, sizeof name) == 0) {
            sfn_to_utf8(dp->dir, name, sizeof name);
        }
    }
    uint32_t n = (uint32_t)strlen(name);
    // Counts a separator and the terminator besides the name. The first name gets no separator in
    // front, so the text reads "a/b".
    if (at + n + 2 > found_len) {
        return FAT_INVALID_NAME;
    }
    if (at > 0) {
        found[at++] = '/';
    }
    memcpy(found + at, name, n + 1);
    return FAT_OK;
}

// Resolves a path.  On success dp is at the final entry (fs->dirbuf holds
// its set on exFAT), or its fn[11] has NS_NONAME when the path is the root.
// With found, the names of the entries passed are recorded there.  Passing
// through the directory whose first cluster is guard (when not 0) fails with
// FAT_DENIED.
fat_result_t fat_follow_path(fat_dir_t *dp, const char *path, char *found, uint32_t found_len, uint32_t guard) {
    fat_fs_t *fs = dp->obj.fs;
    dp->obj.sclust = 0;
    dp->obj.objsize = 0;
    dp->obj.stat = 0;
    dp->obj.attr = FAT_ATTR_DIRECTORY;
    dp->obj.c_scl = 0;
    dp->obj.c_size = 0;
    dp->obj.c_ofs = 0xFFFFFFFF;
    dp->blk_ofs = 0xFFFFFFFF;
    if (found != nullptr) {
        if (found_len == 0) {
            return FAT_INVALID_NAME;
        }
        found[0] = 0;
    }
    seg_iter_t it;
    seg_init(&it, fs, path);
    // The segments are counted beforehand because the last one must be known when it is reached,
    // and trailing "." or ".." pieces make that impossible to see from the text's end. Cancelled
    // segments are never looked up, so "x/../f" finds f even if x does not exist.
    uint32_t total = 0;
    {
        seg_iter_t count_it = it;
        const char *s;
        uint32_t l;
        while (next_seg(&count_it, &s, &l)) {
            total++;
        }
    }
    if (total == 0) {
        dp->fn[11] = NS_NONAME;
        return fat_dir_sdi(dp, 0);
    }
    const char *seg;
    uint32_t len;
    for (uint32_t i = 0; next_seg(&it, &seg, &len); i++) {
        bool last = i + 1 == total;
        fat_result_t res = fat_create_name(dp, seg, len);
        if (res != FAT_OK) {
            return res;
        }
        if (last) {
            dp->fn[11] |= NS_LAST;
        }
        res = fat_dir_find(dp);
        if (res != FAT_OK) {
            // A missing directory on the way is FAT_NO_PATH. A missing final name stays
            // FAT_NO_FILE, with dp->obj describing the directory it would be in, so a caller can
            // go on to create it.
            return (res == FAT_NO_FILE && !last) ? FAT_NO_PATH : res;
        }
        if (found != nullptr) {
            res = append_found(dp, found, found_len);
            if (res != FAT_OK) {
                return res;
            }
        }
        if (last) {
            return FAT_OK;
        }
        if (fs->fs_type == FAT_TYPE_EXFAT) {
            if (!(fs->dirbuf[XDIR_ATTR] & FAT_ATTR_DIRECTORY)) {
                return FAT_NO_PATH;
            }
            // The parent reference must be taken first: the next call overwrites the start, size
            // and flag in dp->obj with those of the directory being entered.
            fat_set_xobj_parent(&dp->obj, dp);
            fat_get_xobj(&dp->obj, fs->dirbuf);
        } else {
            if (!(dp->dir[DIR_ATTR] & FAT_ATTR_DIRECTORY)) {
                return FAT_NO_PATH;
            }
            dp->obj.sclust = fat_ld_clust(fs, dp->dir);
        }
        // A directory must own at least one valid cluster. A start of 0 let through here would be
        // taken for the root.
        if (dp->obj.sclust < 2 || dp->obj.sclust >= fs->n_fatent) {
            return FAT_INT_ERR;
        }
        // The final entry has returned above, so only directories actually passed through are
        // compared; a guard of 0 never matches, since sclust is at least 2.
        if (dp->obj.sclust == guard) {
            return FAT_DENIED;
        }
    }
    return FAT_INT_ERR;
}
