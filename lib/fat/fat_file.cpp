// Files: opening, reading, writing, seeking, cutting and syncing.
//
// A file has no buffer of its own: partial sectors pass through the
// volume's window and whole sectors go straight between the caller's buffer
// and the device.  A file grows only by writing; a write beyond the end
// first fills the gap with zeros, so no stale data of freed clusters ever
// becomes readable.
#include "lib/fat/fat_internal.h"

// A disk or internal error is latched in fp->err, and enter_file then refuses later calls with
// that same code. Other results, such as FAT_DENIED, pass through and leave the handle usable. The
// result is handed back unchanged, so callers can nest this inside fat_leave.
static fat_result_t abort_file(fat_file_t *fp, fat_result_t res) {
    if (res == FAT_DISK_ERR || res == FAT_INT_ERR) {
        fp->err = (uint8_t)res;
    }
    return res;
}

// Writes the file's size, first cluster and time stamp to its entry.
static fat_result_t write_entry(fat_file_t *fp) {
    fat_fs_t *fs = fp->obj.fs;
    uint32_t tm = fat_time(fs);
    fat_result_t res;
    // On exFAT the entry set is loaded into dirbuf, patched there and stored again as a whole.
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        fat_dir_t dj;
        res = fat_load_obj_xdir(&dj, &fp->obj);
        if (res != FAT_OK) {
            return res;
        }
        uint8_t *dirb = fs->dirbuf;
        dirb[XDIR_ATTR] |= FAT_ATTR_ARCHIVE;
        st32(dirb + XDIR_MOD_TIME, tm);
        dirb[XDIR_MOD_10MS] = 0;
        // Bit 2 of stat marks a contiguous file and is carried over to the entry: stat 2 gives 3,
        // stat 0 gives 1.
        dirb[XDIR_GEN_FLAGS] = (uint8_t)(1 | (fp->obj.stat & 2));
        st32(dirb + XDIR_FST_CLUS, fp->obj.sclust);
        st64(dirb + XDIR_SIZE, fp->obj.objsize);
        // The valid size can equal the size because gaps are filled with real zeros, so no part of
        // the file is left unwritten.
        st64(dirb + XDIR_VALID_SIZE, fp->obj.objsize);
        return fat_store_xdir(&dj);
    }
    // The window may have moved since the file was opened, so the entry's sector is fetched again
    // before the stored offset is used.
    res = fat_move_window(fs, fp->dir_sect);
    if (res != FAT_OK) {
        return res;
    }
    uint8_t *dir = fs->win + fp->dir_index;
    dir[DIR_ATTR] |= FAT_ATTR_ARCHIVE;
    fat_st_clust(fs, dir, fp->obj.sclust);
    st32(dir + DIR_SIZE, (uint32_t)fp->obj.objsize);
    // tm packs both stamps: the low half is the time, the high half the date.
    st16(dir + DIR_MOD_TIME, (uint16_t)tm);
    st16(dir + DIR_MOD_DATE, (uint16_t)(tm >> 16));
    st16(dir + DIR_ACC_DATE, (uint16_t)(tm >> 16));
    fs->wflag = 1;
    return FAT_OK;
}

// The entry is rewritten only if the file changed, and the flag stays set when write_entry fails,
// so a later sync tries again. On FAT volumes write_entry just dirties the window, which is why
// fat_sync_fs has to follow.
static fat_result_t sync_file(fat_file_t *fp) {
    if (fp->flag & FAT_FILE_MODIFIED) {
        fat_result_t res = write_entry(fp);
        if (res != FAT_OK) {
            return res;
        }
        fp->flag &= (uint8_t)~FAT_FILE_MODIFIED;
    }
    return fat_sync_fs(fp->obj.fs);
}

// Takes fp's volume for an access that needs the mode bits need (none when
// 0); on failure the volume is left again.
static fat_result_t enter_file(fat_file_t *fp, bool write, uint8_t need) {
    fat_result_t res = fat_enter_object(fp ? &fp->obj : nullptr, write);
    if (res != FAT_OK) {
        return res;
    }
    fat_fs_t *fs = fp->obj.fs;
    // A latched error blocks reading, writing, seeking, cutting and syncing alike. f_close does
    // not come through here, so a failed file can still give back its slot.
    if (fp->err) {
        return fat_leave(fs, (fat_result_t)fp->err);
    }
    if (need != 0 && !(fp->flag & need)) {
        return fat_leave(fs, FAT_DENIED);
    }
    return FAT_OK;
}

fat_result_t f_open(fat_fs_t *fs, fat_file_t *fp, const char *path, uint8_t mode) {
    if (fp == nullptr || path == nullptr) {
        return FAT_INVALID_OBJECT;
    }
    // Detaching the handle first means that a failed open does not leave it tied to a volume from
    // earlier use.
    fp->obj.fs = nullptr;
    mode &= FAT_READ | FAT_WRITE | FAT_CREATE_NEW | FAT_CREATE_ALWAYS | FAT_OPEN_APPEND;
    bool creating = (mode & (FAT_CREATE_NEW | FAT_CREATE_ALWAYS | FAT_OPEN_ALWAYS)) != 0;
    // Creating changes the directory, so the volume is entered for writing even if the file itself
    // is opened just for reading.
    bool writing = (mode & FAT_WRITE) != 0 || creating;
    fat_result_t res = fat_enter(fs, writing);
    if (res != FAT_OK) {
        return res;
    }
    fat_dir_t dj = {};
    dj.obj.fs = fs;
    res = fat_follow_path(&dj, path, nullptr, 0, 0);
    uint32_t kc = 0;
    uint32_t ko = 0;
    if (res == FAT_OK) {
        if (dj.fn[11] & NS_NONAME) {
            res = FAT_INVALID_NAME;
        } else {
            // kc and ko identify the entry among the open files. The check comes before anything
            // on the volume is changed, and the same pair is registered at the end.
            fat_entry_key(&dj, &kc, &ko);
            res = fat_check_open(fs, kc, ko, (mode & FAT_WRITE) != 0);
        }
    }
    bool fresh = false;
    uint8_t attr = 0;
    if (res == FAT_OK) {
        attr = fat_entry_attr(&dj);
    }
    if (creating) {
        if (res == FAT_NO_FILE) {
            // Checking before fat_dir_register means that a refusal here leaves no new entry
            // behind.
            res = fat_check_open(fs, 0xFFFFFFFF, 0xFFFFFFFF, false);
            if (res == FAT_OK) {
                res = fat_dir_register(&dj);
            }
            if (res == FAT_OK) {
                // The entry has a place in the directory only after registering, so its key can't
                // be taken earlier.
                fat_entry_key(&dj, &kc, &ko);
            }
            // A new entry goes through the same initialisation as an overwritten one; fresh keeps
            // that path from freeing a chain the entry did not own.
            fresh = true;
            mode |= FAT_CREATE_ALWAYS;
        } else if (res == FAT_OK) {
            // This test comes before the one for FAT_CREATE_NEW, so an existing directory or
            // read-only file gives FAT_DENIED, not FAT_EXIST.
            if (attr & (FAT_ATTR_READ_ONLY | FAT_ATTR_DIRECTORY)) {
                res = FAT_DENIED;
            } else if (mode & FAT_CREATE_NEW) {
                res = FAT_EXIST;
            }
        }
        if (res == FAT_OK && (mode & FAT_CREATE_ALWAYS)) {
            // Make the entry an empty file first, then free what it held.
            uint32_t tm = fat_time(fs);
            // old keeps the first cluster (and, on exFAT, the chain's state) because the entry is
            // cleared before the chain is freed.
            fat_obj_t old = {};
            old.fs = fs;
            if (fs->fs_type == FAT_TYPE_EXFAT) {
                uint8_t *dirb = fs->dirbuf;
                fat_get_xobj(&old, dirb);
                dirb[XDIR_ATTR] = FAT_ATTR_ARCHIVE;
                st32(dirb + XDIR_CRT_TIME, tm);
                st32(dirb + XDIR_MOD_TIME, tm);
                dirb[XDIR_CRT_10MS] = 0;
                dirb[XDIR_MOD_10MS] = 0;
                dirb[XDIR_GEN_FLAGS] = 1;
                st32(dirb + XDIR_FST_CLUS, 0);
                st64(dirb + XDIR_SIZE, 0);
                st64(dirb + XDIR_VALID_SIZE, 0);
                res = fat_store_xdir(&dj);
            } else {
                // dj.dir points into the window, so the entry's sector must be there before it is
                // read or changed.
                res = fat_move_window(fs, dj.sect);
                if (res == FAT_OK) {
                    old.sclust = fat_ld_clust(fs, dj.dir);
                    dj.dir[DIR_ATTR] = FAT_ATTR_ARCHIVE;
                    fat_stamp_sfn(dj.dir, tm);
                    fat_st_clust(fs, dj.dir, 0);
                    st32(dj.dir + DIR_SIZE, 0);
                    fs->wflag = 1;
                }
            }
            if (res == FAT_OK && !fresh && old.sclust != 0) {
                // The emptied entry has to reach the device before its clusters become free. If
                // power fails in between, some clusters are lost, but no entry points at clusters
                // that another file may take.
                res = fat_sync_window(fs);
                if (res == FAT_OK) {
                    res = fat_remove_chain(&old, old.sclust, 0);
                }
            }
            if (res == FAT_OK) {
                res = fat_sync_fs(fs);
            }
            attr = FAT_ATTR_ARCHIVE;
        }
    } else if (res == FAT_OK) {
        // Without a create mode a directory counts as not found, and the read-only attribute
        // matters just when writing is asked for.
        if (attr & FAT_ATTR_DIRECTORY) {
            res = FAT_NO_FILE;
        } else if ((mode & FAT_WRITE) && (attr & FAT_ATTR_READ_ONLY)) {
            res = FAT_DENIED;
        }
    }
    if (res != FAT_OK) {
        return fat_leave(fs, res);
    }
    // This also clears the latched error, the cached cluster and the cluster table, so a caller
    // that wants a table must set cltbl after opening.
    memset(fp, 0, sizeof *fp);
    fp->obj.fs = fs;
    fp->obj.id = fs->id;
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        fat_set_xobj_parent(&fp->obj, &dj);
        fat_get_xobj(&fp->obj, fs->dirbuf);
    } else {
        res = fat_move_window(fs, dj.sect);
        if (res != FAT_OK) {
            fp->obj.fs = nullptr;
            return fat_leave(fs, res);
        }
        fp->dir_sect = dj.sect;
        // An offset is kept instead of a pointer because the window will hold other sectors later;
        // write_entry adds it back to fs->win.
        fp->dir_index = (uint32_t)(dj.dir - fs->win);
        fp->obj.attr = dj.dir[DIR_ATTR];
        fp->obj.sclust = fat_ld_clust(fs, dj.dir);
        fp->obj.objsize = ld32(dj.dir + DIR_SIZE);
    }
    // Zero stands for an empty file; otherwise the first cluster must lie in 2 to n_fatent - 1.
    // With n_fatent 1000, cluster 999 passes while 1 and 1000 are refused as corruption.
    if (fp->obj.sclust != 0 && (fp->obj.sclust < 2 || fp->obj.sclust >= fs->n_fatent)) {
        fp->obj.fs = nullptr;
        return fat_leave(fs, FAT_INT_ERR);
    }
    // Registering comes last, so none of the earlier failures has a slot to give back.
    int slot = fat_register_open(fs, kc, ko, (mode & FAT_WRITE) != 0);
    if (slot < 0) {
        fp->obj.fs = nullptr;
        return fat_leave(fs, FAT_TOO_MANY_OPEN_FILES);
    }
    fp->slot = (uint8_t)slot;
    fp->flag = mode & (FAT_READ | FAT_WRITE);
    // The whole mask must match, so a mode with just some of these bits starts at offset 0.
    if ((mode & FAT_OPEN_APPEND) == FAT_OPEN_APPEND) {
        fp->fptr = fp->obj.objsize;
    }
    return fat_leave(fs, FAT_OK);
}

// The cluster number idx of the file into *out.  With extend, missing
// clusters are added; *out is 0 when the chain ends first (or, extending,
// when the volume is full).
static fat_result_t file_cluster(fat_file_t *fp, uint32_t idx, bool extend, uint32_t *out) {
    fat_obj_t *obj = &fp->obj;
    *out = 0;
    if (fp->cltbl != nullptr) {
        // After the word count in cltbl[0] come pairs of run length and first cluster, closed by a
        // zero length. With {6, 3, 100, 2, 200, 0}, idx 4 skips the run of 3, leaves ofs 1 and
        // gives cluster 201.
        const uint32_t *tbl = fp->cltbl + 1;
        uint32_t ofs = idx;
        for (uint32_t k = 1; k + 1 < fp->cltbl[0] && tbl[0] != 0; k += 2, tbl += 2) {
            if (ofs < tbl[0]) {
                *out = tbl[1] + ofs;
                return (*out >= 2 && *out < obj->fs->n_fatent) ? FAT_OK : FAT_INT_ERR;
            }
            ofs -= tbl[0];
        }
        if (!extend) {
            return FAT_OK;
        }
        // Growing changes the chain the table describes.
        fp->cltbl = nullptr;
    }
    if (obj->sclust == 0) {
        if (!extend) {
            return FAT_OK;
        }
        uint32_t c = fat_create_chain(obj, 0);
        if (c == 0) {
            return FAT_OK;
        }
        if (c == FAT_CLUST_ERR_DISK) {
            return FAT_DISK_ERR;
        }
        if (c == FAT_CLUST_ERR_INT) {
            return FAT_INT_ERR;
        }
        obj->sclust = c;
        // With the contiguous bit clear, write_entry records the new chain as an ordinary linked
        // one.
        obj->stat = 0;
        fp->flag |= FAT_FILE_MODIFIED;
        fp->clust = c;
        fp->clust_idx = 0;
    }
    uint32_t c;
    uint32_t i;
    // Links lead forward only, so the cached cluster helps when it is at or before idx. With the
    // cache at 5, idx 7 takes two steps, while idx 3 starts again from the first cluster and takes
    // three.
    if (fp->clust != 0 && fp->clust_idx <= idx) {
        c = fp->clust;
        i = fp->clust_idx;
    } else {
        c = obj->sclust;
        i = 0;
    }
    while (i < idx) {
        uint32_t n;
        if (extend) {
            // Adding a cluster can change the chain's state, for example when it stops being
            // contiguous. That state is part of the entry, so the file must then count as
            // modified.
            uint8_t stat = obj->stat;
            // An extending walk comes through here for clusters the file already has too, as when
            // overwriting, so it relies on getting the existing next cluster back and not a new
            // one.
            n = fat_create_chain(obj, c);
            if (obj->stat != stat) {
                fp->flag |= FAT_FILE_MODIFIED;
            }
            // The volume is full: *out is still 0 and the result is FAT_OK, which leaves it to the
            // caller to report a short write.
            if (n == 0) {
                return FAT_OK;
            }
        } else {
            n = fat_get(obj, c);
        }
        if (n == FAT_CLUST_ERR_DISK) {
            return FAT_DISK_ERR;
        }
        // 0 and 1 are not data clusters, so a link holding either means a damaged chain.
        if (n < 2) {
            return FAT_INT_ERR;
        }
        if (n == FAT_CLUST_EOC) {
            return FAT_OK;
        }
        c = n;
        i++;
    }
    // The cache moves only after the walk has reached idx; a walk that fails or ends early leaves
    // it where it was.
    fp->clust = c;
    fp->clust_idx = idx;
    *out = c;
    return FAT_OK;
}

fat_result_t f_read(fat_file_t *fp, void *buf, uint32_t btr, uint32_t *br) {
    if (br == nullptr) {
        return FAT_INVALID_PARAMETER;
    }
    *br = 0;
    fat_result_t res = enter_file(fp, false, FAT_READ);
    if (res != FAT_OK) {
        return res;
    }
    fat_fs_t *fs = fp->obj.fs;
    // f_lseek accepts positions past the end; reading there gives FAT_OK with no bytes.
    uint64_t remain = fp->fptr < fp->obj.objsize ? fp->obj.objsize - fp->fptr : 0;
    if (btr > remain) {
        btr = (uint32_t)remain;
    }
    uint8_t *dst = (uint8_t *)buf;
    uint32_t ss = fs->ssize;
    uint32_t csz = fat_cluster_bytes(fs);
    while (btr > 0) {
        uint32_t c;
        res = file_cluster(fp, (uint32_t)(fp->fptr / csz), false, &c);
        // The position is inside the recorded size, so a chain that ends before it contradicts the
        // entry.
        if (res == FAT_OK && c == 0) {
            res = FAT_INT_ERR;
        }
        if (res != FAT_OK) {
            return fat_leave(fs, abort_file(fp, res));
        }
        // With 512-byte sectors and 8 sectors per cluster, fptr 10000 lies in cluster index 2 at
        // byte 1808, which is sector 3 of that cluster at byte 272. At most 240 bytes are then
        // copied before the next round starts on a sector boundary.
        uint32_t in_clust = (uint32_t)(fp->fptr % csz);
        uint32_t sect = fat_clust2sect(fs, c) + in_clust / ss;
        uint32_t in_sect = in_clust % ss;
        uint32_t n;
        if (in_sect == 0 && btr >= ss) {
            uint32_t cnt = btr / ss;
            uint32_t left = fs->csize - in_clust / ss;
            // The next cluster of the file may be anywhere on the volume, so one transfer must not
            // run past this cluster.
            if (cnt > left) {
                cnt = left;
            }
            if (fat_disk_read(fs, dst, sect, cnt) != FAT_DISK_OK) {
                return fat_leave(fs, abort_file(fp, FAT_DISK_ERR));
            }
            // The window may hold a sector of this range with changes the device has not received
            // yet, so the data just read has to be brought up to date from it.
            fat_window_newer(fs, sect, cnt, dst);
            n = cnt * ss;
        } else {
            res = fat_move_window(fs, sect);
            if (res != FAT_OK) {
                return fat_leave(fs, abort_file(fp, res));
            }
            n = ss - in_sect;
            if (n > btr) {
                n = btr;
            }
            memcpy(dst, fs->win + in_sect, n);
        }
        dst += n;
        // Position and count advance with each piece, so after an error *br still tells how many
        // bytes of the buffer are good.
        fp->fptr += n;
        *br += n;
        btr -= n;
    }
    return fat_leave(fs, FAT_OK);
}

// Writes btw bytes at fptr (zeros when src is null); *done counts what was
// written, less than asked when the volume fills up.
static fat_result_t write_span(fat_file_t *fp, const uint8_t *src, uint32_t btw, uint32_t *done) {
    fat_fs_t *fs = fp->obj.fs;
    uint32_t ss = fs->ssize;
    uint32_t csz = fat_cluster_bytes(fs);
    *done = 0;
    while (btw > 0) {
        uint32_t c;
        fat_result_t res = file_cluster(fp, (uint32_t)(fp->fptr / csz), true, &c);
        if (res != FAT_OK) {
            return res;
        }
        if (c == 0) {
            break;
        }
        uint32_t in_clust = (uint32_t)(fp->fptr % csz);
        uint32_t sect = fat_clust2sect(fs, c) + in_clust / ss;
        uint32_t in_sect = in_clust % ss;
        uint32_t n;
        // Zero filling has no source buffer to hand to the device, so it goes through the window
        // even for whole sectors.
        if (in_sect == 0 && btw >= ss && src != nullptr) {
            uint32_t cnt = btw / ss;
            uint32_t left = fs->csize - in_clust / ss;
            if (cnt > left) {
                cnt = left;
            }
            if (fat_disk_write(fs, src, sect, cnt) != FAT_DISK_OK) {
                return FAT_DISK_ERR;
            }
            // If the window holds one of these sectors, its copy is now out of date. Left alone,
            // it could be read back or flushed over the new data.
            fat_window_overwrite(fs, sect, cnt, src);
            n = cnt * ss;
        } else {
            // fptr - in_sect is the file offset at which this sector starts. With 512-byte sectors
            // and fptr 1024, a size of 1000 means the sector can start out as zeros without a
            // read, while a size of 1100 means its first 76 bytes belong to the file and must be
            // loaded. A sector already in the window is kept as it is.
            if (fp->fptr - in_sect >= fp->obj.objsize && fs->winsect != sect) {
                // Nothing of this sector is part of the file yet.
                res = fat_sync_window(fs);
                if (res != FAT_OK) {
                    return res;
                }
                memset(fs->win, 0, ss);
                fs->winsect = sect;
            } else {
                res = fat_move_window(fs, sect);
                if (res != FAT_OK) {
                    return res;
                }
            }
            n = ss - in_sect;
            if (n > btw) {
                n = btw;
            }
            if (src != nullptr) {
                memcpy(fs->win + in_sect, src, n);
            } else {
                memset(fs->win + in_sect, 0, n);
            }
            fs->wflag = 1;
        }
        if (src != nullptr) {
            src += n;
        }
        fp->fptr += n;
        // Overwriting inside the file leaves the size alone; only passing the old end raises it.
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
        }
        // Set even when the size stays the same, since the entry's time stamp and archive bit must
        // follow any write.
        fp->flag |= FAT_FILE_MODIFIED;
        *done += n;
        btw -= n;
    }
    return FAT_OK;
}

// Fills the gap between the end of the file and fptr with zeros.
static fat_result_t fill_gap(fat_file_t *fp, bool *full) {
    *full = false;
    // write_span works at fptr, so the wanted position is saved here and put back on each way out,
    // including failures.
    uint64_t target = fp->fptr;
    while (fp->obj.objsize < target) {
        uint64_t gap = target - fp->obj.objsize;
        // The count is 32 bits wide, so a large gap is filled in rounds of at most 1 GiB: 5 GiB
        // takes five. Each round raises objsize, from which the next one starts.
        uint32_t n = gap > 0x40000000 ? 0x40000000 : (uint32_t)gap;
        fp->fptr = fp->obj.objsize;
        uint32_t done;
        fat_result_t res = write_span(fp, nullptr, n, &done);
        if (res != FAT_OK || done < n) {
            fp->fptr = target;
            *full = res == FAT_OK;
            return res;
        }
    }
    fp->fptr = target;
    return FAT_OK;
}

fat_result_t f_write(fat_file_t *fp, const void *buf, uint32_t btw, uint32_t *bw) {
    if (bw == nullptr) {
        return FAT_INVALID_PARAMETER;
    }
    *bw = 0;
    fat_result_t res = enter_file(fp, true, FAT_WRITE);
    if (res != FAT_OK) {
        return res;
    }
    fat_fs_t *fs = fp->obj.fs;
    // The size field of a FAT entry has 32 bits, which limits a file to 4294967295 bytes. On exFAT
    // the limit is what the volume's clusters could hold.
    uint64_t max = fs->fs_type == FAT_TYPE_EXFAT ? (uint64_t)fs->n_fatent * fat_cluster_bytes(fs) : 0xFFFFFFFFull;
    if (fp->fptr >= max) {
        return fat_leave(fs, FAT_OK);
    }
    // The request is shortened, not refused: on FAT, 100 bytes at 0xFFFFFFF0 become 15, and *bw
    // shows the difference.
    if (btw > max - fp->fptr) {
        btw = (uint32_t)(max - fp->fptr);
    }
    // This runs before btw is looked at, so even a write of 0 bytes extends the file up to fptr.
    // If the volume fills up here, the call returns FAT_OK with *bw at 0.
    if (fp->fptr > fp->obj.objsize) {
        bool full;
        res = fill_gap(fp, &full);
        if (res != FAT_OK || full) {
            return fat_leave(fs, abort_file(fp, res));
        }
    }
    res = write_span(fp, (const uint8_t *)buf, btw, bw);
    return fat_leave(fs, abort_file(fp, res));
}

fat_result_t f_lseek(fat_file_t *fp, int64_t ofs) {
    fat_result_t res = enter_file(fp, false, 0);
    if (res != FAT_OK) {
        return res;
    }
    fat_fs_t *fs = fp->obj.fs;
    // This value is a command, not an offset, so it is handled before the range test and leaves
    // fptr alone. The caller must have set cltbl to an array whose first word gives its length in
    // words.
    if (ofs == FAT_CREATE_LINKMAP) {
        uint32_t *tbl = fp->cltbl;
        if (tbl == nullptr) {
            return fat_leave(fs, FAT_INVALID_PARAMETER);
        }
        uint32_t tlen = tbl[0];
        uint32_t need = 1;
        uint64_t csz = fat_cluster_bytes(fs);
        // Rounded up, so 10000 bytes in 4096-byte clusters need 3.
        uint32_t nclusters = (uint32_t)((fp->obj.objsize + csz - 1) / csz);
        uint32_t c = fp->obj.sclust;
        uint32_t i = 0;
        if (nclusters > 0 && (c < 2 || c >= fs->n_fatent)) {
            return fat_leave(fs, abort_file(fp, FAT_INT_ERR));
        }
        while (i < nclusters) {
            uint32_t start = c;
            uint32_t run = 0;
            uint32_t next;
            // Each pass of the outer loop collects one run of neighbouring clusters; the loop
            // condition itself moves c on while the next cluster follows directly. A chain 5, 6,
            // 7, 20 gives the pairs (3, 5) and (1, 20), so the table needs 6 words with its count
            // and terminator.
            do {
                run++;
                i++;
                // The last cluster's link is not looked up, so clusters chained on beyond the
                // file's size stay out of the table.
                next = i < nclusters ? fat_get(&fp->obj, c) : FAT_CLUST_EOC;
                if (next == FAT_CLUST_ERR_DISK) {
                    return fat_leave(fs, abort_file(fp, FAT_DISK_ERR));
                }
                if (next < 2 || (next == FAT_CLUST_EOC && i < nclusters)) {
                    return fat_leave(fs, abort_file(fp, FAT_INT_ERR));
                }
            } while (next == c + 1 && (c = next, true));
            need += 2;
            // Counting goes on after the table is full, so that the caller can be told the total
            // length needed. The strict comparison keeps a word for the terminator.
            if (need < tlen) {
                tbl[need - 2] = run;
                tbl[need - 1] = start;
            }
            c = next;
        }
        need++;
        if (need > tlen) {
            // The first word now gives the length that would have been enough.
            tbl[0] = need;
            return fat_leave(fs, FAT_NOT_ENOUGH_CORE);
        }
        tbl[need - 1] = 0;
        return fat_leave(fs, FAT_OK);
    }
    if (ofs < 0) {
        return fat_leave(fs, FAT_INVALID_PARAMETER);
    }
    // Nothing is read or allocated here, even past the end of the file. The gap gets its zeros
    // when f_write or f_truncate is called at this position.
    fp->fptr = (uint64_t)ofs;
    return fat_leave(fs, FAT_OK);
}

fat_result_t f_truncate(fat_file_t *fp) {
    fat_result_t res = enter_file(fp, true, FAT_WRITE);
    if (res != FAT_OK) {
        return res;
    }
    fat_fs_t *fs = fp->obj.fs;
    // Cutting beyond the end makes the file longer instead. A full volume is an error here, as
    // there is no byte count to show the shortfall; zeros written until then stay part of the
    // file.
    if (fp->fptr > fp->obj.objsize) {
        bool full;
        res = fill_gap(fp, &full);
        if (res == FAT_OK && full) {
            res = FAT_DENIED;
        }
        return fat_leave(fs, abort_file(fp, res));
    }
    if (fp->fptr == fp->obj.objsize) {
        return fat_leave(fs, FAT_OK);
    }
    uint32_t csz = fat_cluster_bytes(fs);
    // The cluster holding the new end is kept: with 4096-byte clusters, fptr 5000 keeps 2, 4096
    // keeps 1 and 0 keeps none.
    uint32_t keep = (uint32_t)((fp->fptr + csz - 1) / csz);
    // Freeing needs the chain as it was, with its first cluster and contiguous bit, and both may
    // be cleared below.
    fat_obj_t old = fp->obj;
    uint32_t first_free = 0;
    uint32_t last_kept = 0;
    if (keep == 0) {
        first_free = fp->obj.sclust;
        fp->obj.sclust = 0;
        // An empty file has no clusters to be contiguous; checkers and
        // other drivers refuse an empty entry that says otherwise.
        fp->obj.stat &= (uint8_t)~2;
    } else {
        res = file_cluster(fp, keep - 1, false, &last_kept);
        if (res == FAT_OK && last_kept == 0) {
            res = FAT_INT_ERR;
        }
        if (res == FAT_OK) {
            // An end mark here means that the cut falls inside the last cluster, so just the size
            // changes and first_free stays 0.
            uint32_t n = fat_get(&fp->obj, last_kept);
            if (n == FAT_CLUST_ERR_DISK) {
                res = FAT_DISK_ERR;
            } else if (n < 2) {
                res = FAT_INT_ERR;
            } else if (n != FAT_CLUST_EOC) {
                first_free = n;
            }
        }
        // Up to this point neither size nor chain has been touched, so a failed lookup leaves the
        // file at its old length.
        if (res != FAT_OK) {
            return fat_leave(fs, abort_file(fp, res));
        }
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= FAT_FILE_MODIFIED;
    // The table may list clusters that are about to be freed.
    fp->cltbl = nullptr;
    // The cached cluster is forgotten if it is among those cut off; with keep 2, indexes 0 and 1
    // may stay.
    if (fp->clust_idx >= keep) {
        fp->clust = 0;
        fp->clust_idx = 0;
    }
    // The entry stops referring to the clusters before they are freed.
    res = sync_file(fp);
    if (res == FAT_OK && first_free != 0) {
        // last_kept is passed as the cluster before the freed part, where the remaining chain has
        // to end; it is 0 when the whole chain goes. The second sync then brings the freed
        // clusters' records to the device.
        res = fat_remove_chain(&old, first_free, last_kept);
        if (res == FAT_OK) {
            res = fat_sync_fs(fs);
        }
    }
    return fat_leave(fs, abort_file(fp, res));
}

fat_result_t f_sync(fat_file_t *fp) {
    fat_result_t res = enter_file(fp, false, 0);
    if (res != FAT_OK) {
        return res;
    }
    fat_fs_t *fs = fp->obj.fs;
    // No mode bit is required: a handle without changes skips the entry and just flushes the
    // volume.
    res = sync_file(fp);
    return fat_leave(fs, abort_file(fp, res));
}

fat_result_t f_close(fat_file_t *fp) {
    // enter_file is bypassed because it would turn away a file with a latched error, and its slot
    // would stay taken.
    fat_result_t res = fat_enter_object(fp ? &fp->obj : nullptr, false);
    if (res != FAT_OK) {
        return res;
    }
    fat_fs_t *fs = fp->obj.fs;
    // After a latched error the handle's size and chain may not match the device, so they are not
    // written to the entry.
    if (!fp->err && (fp->flag & FAT_WRITE)) {
        res = sync_file(fp);
    }
    // The slot is released and the handle detached even when the sync fails. The caller sees the
    // error but can't retry with this handle.
    fat_release_open(fs, fp->slot);
    fp->obj.fs = nullptr;
    return fat_leave(fs, res);
}

// Reads the handle directly, without entering the volume or looking at fp->err, so fp must not be
// null. After a seek the result may exceed f_size.
uint64_t f_tell(const fat_file_t *fp) {
    return fp->fptr;
}

// Includes data written but not yet synced, so it can be ahead of the size in the directory entry.
uint64_t f_size(const fat_file_t *fp) {
    return fp->obj.objsize;
}
