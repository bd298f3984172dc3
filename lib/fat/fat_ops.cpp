// Operations on names and volumes: mounting, directories, status, removing,
// renaming, the current directory, free space, labels and time stamps.
#include "lib/fat/fat_internal.h"

// Carries out the calls that act on paths and whole volumes, on top of the directory, window and
// cluster-chain helpers. Apart from fat_fs_init and f_unmount, a public call first takes the
// volume, resolves its path into a fat_dir_t, changes entries and gives the volume back through
// fat_leave, so a return after a successful entry must go that way. The calls share the sector
// window (win, with wflag set after a change), the exFAT entry set in dirbuf and the current
// directory text cwd. A further lookup can replace window and entry set, so what is still needed
// must be copied first.
void fat_fs_init(fat_fs_t *fs, const fat_disk_t *disk, void *drive, uint8_t part) {
    memset(fs, 0, sizeof *fs);
    fs->disk = disk;
    fs->drive = drive;
    fs->part = part;
}

// Locks without the usual entry step, as the volume need not be mounted yet; fat_leave then
// unlocks and hands on the result of the mount.
fat_result_t f_mount(fat_fs_t *fs) {
    fat_result_t res = fat_lock_volume(fs);
    if (res != FAT_OK) {
        return res;
    }
    return fat_leave(fs, fat_mount_volume(fs));
}

fat_result_t f_unmount(fat_fs_t *fs) {
    if (fs == nullptr) {
        return FAT_INVALID_OBJECT;
    }
    if (!fat_take(fs)) {
        return FAT_TIMEOUT;
    }
    fs->fs_type = FAT_TYPE_NONE;
    // Directory objects carry the id they were opened under (see dir_init), so a new id makes
    // those from before the unmount stale.
    fs->id++;
    memset(fs->open, 0, sizeof fs->open);
    if (fs->lock != nullptr) {
        fat_lock_t lock = fs->lock;
        // The pointer is cleared while the lock is still held, and the lock is given back before
        // it is deleted; the local copy keeps it reachable for both calls.
        fs->lock = nullptr;
        fs->disk->lock_give(lock);
        fs->disk->lock_delete(lock);
    }
    return FAT_OK;
}

// Starts a lookup object at the root: the zeroed start cluster stands for the root directory. Slot
// 0xFF means that no entry in the open table belongs to the object, which stays so for the root
// and for lookups that are never registered.
static void dir_init(fat_dir_t *dp, fat_fs_t *fs) {
    memset(dp, 0, sizeof *dp);
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    dp->slot = 0xFF;
}

// Takes the volume for a call whose arguments passed (args_ok) or fails
// with FAT_INVALID_PARAMETER.
static fat_result_t enter_with(fat_fs_t *fs, bool args_ok, bool write) {
    // Arguments are checked before the volume is taken, so a caller whose entry failed returns
    // directly and must not call fat_leave.
    if (!args_ok) {
        return FAT_INVALID_PARAMETER;
    }
    return fat_enter(fs, write);
}

// Leaves the volume after a change, written out if it succeeded.
static fat_result_t leave_synced(fat_fs_t *fs, fat_result_t res) {
    // After a failure nothing more is written here and the first error is the one reported; after
    // a success the result of the sync becomes the result of the call.
    if (res == FAT_OK) {
        res = fat_sync_fs(fs);
    }
    return fat_leave(fs, res);
}

// Finds the entry path names into dp; the root has none (FAT_INVALID_NAME).
static fat_result_t find_entry(fat_dir_t *dp, fat_fs_t *fs, const char *path) {
    dir_init(dp, fs);
    fat_result_t res = fat_follow_path(dp, path, nullptr, 0, 0);
    if (res == FAT_OK && (dp->fn[11] & NS_NONAME)) {
        res = FAT_INVALID_NAME;
    }
    return res;
}

// The cluster a ".." entry records for parent: 0 for the root.
static uint32_t dotdot_cluster(const fat_fs_t *fs, uint32_t parent) {
    // On FAT32 the root has a real cluster number, yet ".." entries record it as 0. With dirbase
    // 2, parent 2 gives 0 and parent 9 gives 9. On the other FAT types a root parent is already 0
    // and passes through.
    return fs->fs_type == FAT_TYPE_FAT32 && parent == fs->dirbase ? 0 : parent;
}

// Turns dp, found at a directory's entry, into that directory.
static fat_result_t enter_found_dir(fat_dir_t *dp) {
    fat_fs_t *fs = dp->obj.fs;
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        // The parent must be recorded first: fat_get_xobj then overwrites the same object with the
        // found directory's own allocation.
        fat_set_xobj_parent(&dp->obj, dp);
        fat_get_xobj(&dp->obj, fs->dirbuf);
    } else {
        dp->obj.sclust = fat_ld_clust(fs, dp->dir);
    }
    // Clusters 0 and 1 are reserved and n_fatent is one past the last valid number, so such a
    // start in a subdirectory's entry means a damaged volume.
    if (dp->obj.sclust < 2 || dp->obj.sclust >= fs->n_fatent) {
        return FAT_INT_ERR;
    }
    return FAT_OK;
}

// Builds the directory in the local dj and copies it to the caller only when every step has
// worked. Clearing dp->obj.fs at the start means a failed open leaves an object that belongs to no
// volume.
fat_result_t f_opendir(fat_fs_t *fs, fat_dir_t *dp, const char *path) {
    if (dp == nullptr || path == nullptr) {
        return FAT_INVALID_OBJECT;
    }
    dp->obj.fs = nullptr;
    fat_result_t res = fat_enter(fs, false);
    if (res != FAT_OK) {
        return res;
    }
    fat_dir_t dj;
    dir_init(&dj, fs);
    res = fat_follow_path(&dj, path, nullptr, 0, 0);
    uint32_t kc = 0;
    uint32_t ko = 0;
    bool root = false;
    if (res == FAT_OK) {
        if (dj.fn[11] & NS_NONAME) {
            root = true;
        } else if (!(fat_entry_attr(&dj) & FAT_ATTR_DIRECTORY)) {
            res = FAT_NO_PATH;
        } else {
            // The key names the entry by its place in the parent, so it has to be taken before
            // enter_found_dir replaces the parent's data in dj. It is used again below to register
            // the open.
            fat_entry_key(&dj, &kc, &ko);
            res = fat_check_open(fs, kc, ko, false);
            if (res == FAT_OK) {
                res = enter_found_dir(&dj);
            }
        }
    } else if (res == FAT_NO_FILE) {
        // A missing last segment counts as a missing path here, since the whole path has to name a
        // directory.
        res = FAT_NO_PATH;
    }
    if (res == FAT_OK) {
        dj.obj.id = fs->id;
        res = fat_dir_sdi(&dj, 0);
    }
    // Registering comes last, so that no earlier failure has a slot to give back. The root has no
    // entry and therefore no key, so it is not registered.
    if (res == FAT_OK && !root) {
        int slot = fat_register_open(fs, kc, ko, false);
        if (slot < 0) {
            res = FAT_TOO_MANY_OPEN_FILES;
        } else {
            dj.slot = (uint8_t)slot;
        }
    }
    if (res == FAT_OK) {
        *dp = dj;
    }
    return fat_leave(fs, res);
}

// Returns one entry per call and moves on. The end of the directory is reported as FAT_OK with an
// empty fname, so callers must test the name and not only the result. A null fno rewinds to the
// first entry.
fat_result_t f_readdir(fat_dir_t *dp, fat_info_t *fno) {
    fat_result_t res = fat_enter_object(dp ? &dp->obj : nullptr, false);
    if (res != FAT_OK) {
        return res;
    }
    fat_fs_t *fs = dp->obj.fs;
    if (fno == nullptr) {
        return fat_leave(fs, fat_dir_sdi(dp, 0));
    }
    res = fat_dir_read(dp, false);
    if (res == FAT_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return fat_leave(fs, FAT_OK);
    }
    if (res != FAT_OK) {
        return fat_leave(fs, res);
    }
    fat_get_fileinfo(dp, fno);
    res = fat_dir_next(dp, false);
    // Reaching the end while stepping on is no error for this call, because fno already holds a
    // valid entry.
    if (res == FAT_NO_FILE) {
        res = FAT_OK;
    }
    return fat_leave(fs, res);
}

fat_result_t f_closedir(fat_dir_t *dp) {
    fat_result_t res = fat_enter_object(dp ? &dp->obj : nullptr, false);
    if (res != FAT_OK) {
        return res;
    }
    // The volume pointer is kept in a local because the object's own is cleared, which ends its
    // use, before fat_leave still needs it.
    fat_fs_t *fs = dp->obj.fs;
    fat_release_open(fs, dp->slot);
    dp->obj.fs = nullptr;
    return fat_leave(fs, FAT_OK);
}

fat_result_t f_stat(fat_fs_t *fs, const char *path, fat_info_t *fno) {
    fat_result_t res = enter_with(fs, path != nullptr && fno != nullptr, false);
    if (res != FAT_OK) {
        return res;
    }
    fat_dir_t dj;
    res = find_entry(&dj, fs, path);
    if (res == FAT_OK) {
        res = fat_dir_reload(&dj);
    }
    if (res == FAT_OK) {
        fat_get_fileinfo(&dj, fno);
    }
    return fat_leave(fs, res);
}

// First cluster of the current directory (0 for the root).
static fat_result_t cwd_cluster(fat_fs_t *fs, uint32_t *clust) {
    *clust = 0;
    // An empty text is the root, so no lookup is needed and the cluster stays 0.
    if (fs->cwd[0] == 0) {
        return FAT_OK;
    }
    fat_dir_t dj;
    dir_init(&dj, fs);
    fat_result_t res = fat_follow_path(&dj, "", nullptr, 0, 0);
    if (res == FAT_OK && !(dj.fn[11] & NS_NONAME)) {
        res = enter_found_dir(&dj);
        *clust = dj.obj.sclust;
    }
    // A current directory that no longer resolves protects nothing.
    return (res == FAT_NO_FILE || res == FAT_NO_PATH) ? FAT_OK : res;
}

// Removes a file or an empty directory. Open entries, read-only ones, the current directory and
// directories with content are refused before anything is changed. The allocation is copied into
// obj first, because the clusters are freed only after the entry that names them is gone.
fat_result_t f_unlink(fat_fs_t *fs, const char *path) {
    fat_result_t res = enter_with(fs, path != nullptr, true);
    if (res != FAT_OK) {
        return res;
    }
    fat_dir_t dj;
    res = find_entry(&dj, fs, path);
    if (res != FAT_OK) {
        return fat_leave(fs, res);
    }
    uint32_t kc;
    uint32_t ko;
    fat_entry_key(&dj, &kc, &ko);
    if (fat_is_open(fs, kc, ko)) {
        return fat_leave(fs, FAT_LOCKED);
    }
    uint8_t attr = fat_entry_attr(&dj);
    if (attr & FAT_ATTR_READ_ONLY) {
        return fat_leave(fs, FAT_DENIED);
    }
    fat_obj_t obj = {};
    obj.fs = fs;
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        fat_get_xobj(&obj, fs->dirbuf);
    } else {
        obj.sclust = fat_ld_clust(fs, dj.dir);
    }
    // Start cluster 0 is valid and means that nothing is allocated, as in an empty file; other
    // values outside 2 to n_fatent - 1 are treated as damage.
    if (obj.sclust != 0 && (obj.sclust < 2 || obj.sclust >= fs->n_fatent)) {
        return fat_leave(fs, FAT_INT_ERR);
    }
    if (attr & FAT_ATTR_DIRECTORY) {
        uint32_t cwd;
        res = cwd_cluster(fs, &cwd);
        if (res != FAT_OK) {
            return fat_leave(fs, res);
        }
        // Only the current directory itself needs this test: a directory above it holds at least
        // one entry and fails the check for emptiness below. A directory without a start cluster
        // is refused as well.
        if (obj.sclust == cwd || obj.sclust == 0) {
            return fat_leave(fs, FAT_DENIED);
        }
        fat_dir_t sub;
        dir_init(&sub, fs);
        sub.obj = obj;
        sub.obj.c_ofs = 0xFFFFFFFF;
        res = fat_dir_sdi(&sub, 0);
        if (res == FAT_OK) {
            res = fat_dir_read(&sub, false);
            // The results swap meaning here: finding an entry shows that the directory is in use,
            // while FAT_NO_FILE is the wanted answer, an empty directory.
            if (res == FAT_OK) {
                res = FAT_DENIED;
            } else if (res == FAT_NO_FILE) {
                res = FAT_OK;
            }
        }
        if (res != FAT_OK) {
            return fat_leave(fs, res);
        }
        // Reading the subdirectory replaced the entry set of exFAT.
        if (fs->fs_type == FAT_TYPE_EXFAT) {
            fat_dir_t again;
            res = find_entry(&again, fs, path);
            if (res != FAT_OK) {
                return fat_leave(fs, res);
            }
            dj = again;
        }
    }
    // The entry goes first, so that a cut leaves lost clusters, not an
    // entry pointing at free ones.
    res = fat_dir_remove(&dj);
    if (res == FAT_OK) {
        // Writes the window out now, so that the removal is handed to the disk before the chain is
        // freed.
        res = fat_sync_window(fs);
    }
    if (res == FAT_OK && obj.sclust != 0) {
        res = fat_remove_chain(&obj, obj.sclust, 0);
    }
    return leave_synced(fs, res);
}

// Makes the new directory's cluster first, then allocates it, and only then registers the entry in
// the parent. FAT_NO_FILE from the lookup is the good case: the parent was found and the name is
// free, with dj left ready for fat_dir_register.
fat_result_t f_mkdir(fat_fs_t *fs, const char *path) {
    fat_result_t res = enter_with(fs, path != nullptr, true);
    if (res != FAT_OK) {
        return res;
    }
    fat_dir_t dj;
    dir_init(&dj, fs);
    res = fat_follow_path(&dj, path, nullptr, 0, 0);
    if (res == FAT_OK) {
        res = FAT_EXIST;
    }
    if (res != FAT_NO_FILE) {
        return fat_leave(fs, res);
    }
    uint32_t ncl = fat_find_free(fs, fs->last_clst + 1);
    // 0 means that no cluster is free, which differs from a failure to read the allocation data.
    if (ncl == 0) {
        return fat_leave(fs, FAT_DENIED);
    }
    if (ncl == FAT_CLUST_ERR_DISK) {
        return fat_leave(fs, FAT_DISK_ERR);
    }
    uint32_t tm = fat_time(fs);
    // The whole cluster is cleared because old data in it would otherwise be read as directory
    // entries. On exFAT that is all it needs, as no "." and ".." entries are stored there.
    res = fat_clear_cluster(fs, ncl);
    if (res == FAT_OK && fs->fs_type != FAT_TYPE_EXFAT) {
        res = fat_move_window(fs, fat_clust2sect(fs, ncl));
        if (res == FAT_OK) {
            uint8_t *d = fs->win;
            memset(d, ' ', 11);
            d[0] = '.';
            d[DIR_ATTR] = FAT_ATTR_DIRECTORY;
            fat_stamp_sfn(d, tm);
            fat_st_clust(fs, d, ncl);
            // The second entry starts as a copy of the first, with the same attribute and times. A
            // dot in its second byte turns "." into "..", and its cluster is then changed to the
            // parent's.
            memcpy(d + 32, d, 32);
            d[33] = '.';
            fat_st_clust(fs, d + 32, dotdot_cluster(fs, dj.obj.sclust));
            fs->wflag = 1;
        }
    }
    fat_obj_t obj = {};
    obj.fs = fs;
    if (res == FAT_OK) {
        res = fat_take_cluster(&obj, 0, ncl);
    }
    if (res != FAT_OK) {
        return fat_leave(fs, res);
    }
    obj.sclust = ncl;
    res = fat_dir_register(&dj);
    if (res == FAT_OK) {
        if (fs->fs_type == FAT_TYPE_EXFAT) {
            uint8_t *dirb = fs->dirbuf;
            dirb[XDIR_ATTR] = FAT_ATTR_DIRECTORY;
            st32(dirb + XDIR_FST_CLUS, ncl);
            // An exFAT directory records its allocated size, here one cluster, and both sizes must
            // agree. Flag value 1 says that an allocation exists and that its chain is to be
            // followed in the FAT.
            st64(dirb + XDIR_SIZE, fat_cluster_bytes(fs));
            st64(dirb + XDIR_VALID_SIZE, fat_cluster_bytes(fs));
            dirb[XDIR_GEN_FLAGS] = 1;
            res = fat_store_xdir(&dj);
        } else {
            // dj.dir is written through the window, so the sector with the new entry has to be
            // loaded again before its fields are filled in.
            res = fat_move_window(fs, dj.sect);
            if (res == FAT_OK) {
                uint8_t *d = dj.dir;
                d[DIR_ATTR] = FAT_ATTR_DIRECTORY;
                fat_stamp_sfn(d, tm);
                fat_st_clust(fs, d, ncl);
                fs->wflag = 1;
            }
        }
    }
    if (res == FAT_OK) {
        res = fat_sync_fs(fs);
    } else {
        // The cluster was already taken, so it is given back when no entry came to name it. The
        // result of this step is ignored to keep the error that caused it.
        fat_remove_chain(&obj, ncl, 0);
    }
    return fat_leave(fs, res);
}

// Renames a directory's path prefix in the current directory's text.
static void move_cwd(fat_fs_t *fs, const char *from, const char *to) {
    // The match must end at a segment border. Renaming a/b to x turns a/b/c into x/c, but leaves
    // a/bc alone because the character after the prefix is neither the end nor a slash.
    size_t n = strlen(from);
    if (strncmp(fs->cwd, from, n) != 0 || (fs->cwd[n] != 0 && fs->cwd[n] != '/')) {
        return;
    }
    char tail[FAT_MAX_CWD];
    // The rest is copied aside because writing the new prefix into cwd would overwrite it.
    strcpy(tail, fs->cwd + n);
    // The 1 counts the closing NUL. A text that would not fit is dropped, which makes the root the
    // current directory.
    if (strlen(to) + strlen(tail) + 1 > sizeof fs->cwd) {
        fs->cwd[0] = 0;
        return;
    }
    strcpy(fs->cwd, to);
    strcat(fs->cwd, tail);
}

// Writes a new entry with the old one's data, then removes the old entry; a failure in between
// leaves two names for the same clusters and not none. For a directory, the ".." entry and the
// current directory text are brought up to date as well.
fat_result_t f_rename(fat_fs_t *fs, const char *path_old, const char *path_new) {
    fat_result_t res = enter_with(fs, path_old != nullptr && path_new != nullptr, true);
    if (res != FAT_OK) {
        return res;
    }
    fat_dir_t djo;
    dir_init(&djo, fs);
    char old_path[FAT_MAX_CWD];
    res = fat_follow_path(&djo, path_old, old_path, sizeof old_path, 0);
    if (res == FAT_INVALID_NAME && old_path[0] != 0) {
        // Too deep to record: renaming still works, the current directory
        // text cannot follow.
        old_path[0] = 0;
        dir_init(&djo, fs);
        res = fat_follow_path(&djo, path_old, nullptr, 0, 0);
    }
    if (res == FAT_OK && (djo.fn[11] & NS_NONAME)) {
        res = FAT_INVALID_NAME;
    }
    if (res != FAT_OK) {
        return fat_leave(fs, res);
    }
    uint32_t kc;
    uint32_t ko;
    fat_entry_key(&djo, &kc, &ko);
    if (fat_is_open(fs, kc, ko)) {
        return fat_leave(fs, FAT_LOCKED);
    }
    uint8_t saved[FAT_DIRBUF_SIZE];
    uint8_t attr;
    uint32_t sclust;
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        // Looking up the new path reuses the entry set and the window, so the old entry is copied
        // while it is still there.
        memcpy(saved, fs->dirbuf, sizeof saved);
        attr = saved[XDIR_ATTR];
        sclust = ld32(saved + XDIR_FST_CLUS);
    } else {
        memcpy(saved, djo.dir, 32);
        attr = saved[DIR_ATTR];
        sclust = fat_ld_clust(fs, saved);
    }
    bool is_dir = (attr & FAT_ATTR_DIRECTORY) != 0;
    fat_dir_t djn;
    dir_init(&djn, fs);
    // For a directory its own cluster goes along with the lookup, and the test on djn.obj.sclust
    // below denies a new parent that is the directory itself. Otherwise it would become its own
    // child, cut off from the root.
    res = fat_follow_path(&djn, path_new, nullptr, 0, is_dir ? sclust : 0);
    if (res == FAT_OK) {
        if (djn.fn[11] & NS_NONAME) {
            res = FAT_INVALID_NAME;
        } else {
            uint32_t nc;
            uint32_t no;
            // Names compare without regard to case, so renaming readme.txt to README.TXT finds the
            // old entry itself. Equal keys prove that, and any other match is a real conflict.
            fat_entry_key(&djn, &nc, &no);
            // The same entry under another spelling: rename in place.
            res = (nc == kc && no == ko) ? FAT_NO_FILE : FAT_EXIST;
        }
    }
    if (res == FAT_NO_FILE && is_dir && djn.obj.sclust == sclust) {
        res = FAT_DENIED;
    }
    if (res != FAT_NO_FILE) {
        return fat_leave(fs, res);
    }
    uint32_t new_parent = djn.obj.sclust;
    bool moved = new_parent != djo.obj.sclust;
    res = fat_dir_register(&djn);
    if (res != FAT_OK) {
        return fat_leave(fs, res);
    }
    if (fs->fs_type == FAT_TYPE_EXFAT) {
        uint8_t *dirb = fs->dirbuf;
        // Keep the new name; take attributes, times and the stream's
        // allocation from the old set.
        memcpy(dirb + 4, saved + 4, 28);
        // Bytes 0 to 3 of the set and the first eight bytes of the stream entry stay as
        // registered, because they hold the entry count, checksum, name length and name hash of
        // the new name. The allocation flags lie among those eight bytes and are therefore copied
        // singly.
        dirb[XDIR_GEN_FLAGS] = saved[XDIR_GEN_FLAGS];
        memcpy(dirb + 32 + 8, saved + 32 + 8, 24);
        if (!is_dir) {
            dirb[XDIR_ATTR] |= FAT_ATTR_ARCHIVE;
        }
        res = fat_store_xdir(&djn);
    } else {
        res = fat_move_window(fs, djn.sect);
        if (res == FAT_OK) {
            // Copies bytes 13 to 31, the times, start cluster and size. Bytes 0 to 10 are the new
            // short name and byte 12 holds its case flags, so both stay; byte 11, the attributes,
            // is set on the next line.
            memcpy(djn.dir + 13, saved + 13, 32 - 13);
            djn.dir[DIR_ATTR] = is_dir ? attr : (uint8_t)(attr | FAT_ATTR_ARCHIVE);
            fs->wflag = 1;
            if (is_dir && moved) {
                // The moved directory's ".." must name its new parent.
                uint32_t sect = fat_clust2sect(fs, sclust);
                // ".." is the second entry in the directory's first sector, at byte 32. It is
                // rewritten only if it is really there, and sector 0 from fat_clust2sect means
                // that the cluster number is invalid.
                res = sect == 0 ? FAT_INT_ERR : fat_move_window(fs, sect);
                if (res == FAT_OK && fs->win[32] == '.' && fs->win[33] == '.') {
                    fat_st_clust(fs, fs->win + 32, dotdot_cluster(fs, new_parent));
                    fs->wflag = 1;
                }
            }
        }
    }
    if (res == FAT_OK) {
        res = fat_dir_remove(&djo);
    }
    if (res == FAT_OK) {
        res = fat_sync_fs(fs);
    }
    // Runs only after the rename is on disk. The new path is looked up again to get its full text
    // from the root, and a failure here does not change the result of the rename.
    if (res == FAT_OK && is_dir && old_path[0] != 0) {
        char new_path[FAT_MAX_CWD];
        fat_dir_t dj;
        dir_init(&dj, fs);
        if (fat_follow_path(&dj, path_new, new_path, sizeof new_path, 0) == FAT_OK) {
            move_cwd(fs, old_path, new_path);
        } else {
            move_cwd(fs, old_path, "");
        }
    }
    return fat_leave(fs, res);
}

// Changes cwd only when the path leads to a directory, so a failed call keeps the old one. The
// resolved text in found is stored, not the caller's path, which may be relative; the root is
// stored as an empty string.
fat_result_t f_chdir(fat_fs_t *fs, const char *path) {
    fat_result_t res = enter_with(fs, path != nullptr, false);
    if (res != FAT_OK) {
        return res;
    }
    fat_dir_t dj;
    dir_init(&dj, fs);
    char found[FAT_MAX_CWD];
    res = fat_follow_path(&dj, path, found, sizeof found, 0);
    if (res == FAT_OK) {
        if (dj.fn[11] & NS_NONAME) {
            fs->cwd[0] = 0;
        } else if (!(fat_entry_attr(&dj) & FAT_ATTR_DIRECTORY)) {
            res = FAT_NO_PATH;
        } else {
            strcpy(fs->cwd, found);
        }
    } else if (res == FAT_NO_FILE) {
        res = FAT_NO_PATH;
    }
    return fat_leave(fs, res);
}

fat_result_t f_getcwd(fat_fs_t *fs, char *buf, uint32_t len) {
    fat_result_t res = enter_with(fs, buf != nullptr && len != 0, false);
    if (res != FAT_OK) {
        return res;
    }
    uint32_t n = (uint32_t)strlen(fs->cwd);
    // cwd has no leading slash, so the result needs one more character and the NUL: "a/b" takes 5
    // bytes, and the root takes 2.
    if (n + 2 > len) {
        buf[0] = 0;
        return fat_leave(fs, FAT_NOT_ENOUGH_CORE);
    }
    buf[0] = '/';
    memcpy(buf + 1, fs->cwd, n + 1);
    return fat_leave(fs, FAT_OK);
}

fat_result_t f_getfree(fat_fs_t *fs, uint32_t *nclst) {
    fat_result_t res = enter_with(fs, nclst != nullptr, false);
    if (res != FAT_OK) {
        return res;
    }
    // The first two FAT entries are reserved, so n_fatent - 2 is the number of data clusters. A
    // stored count above that cannot be right and stands for unknown; the clusters are then
    // counted.
    if (fs->free_clst <= fs->n_fatent - 2) {
        *nclst = fs->free_clst;
        return fat_leave(fs, FAT_OK);
    }
    return fat_leave(fs, fat_count_free(fs, nclst));
}

// Finds the label entry of the root: dp at it, or FAT_NO_FILE.
static fat_result_t find_label(fat_dir_t *dp, fat_fs_t *fs) {
    dir_init(dp, fs);
    fat_result_t res = fat_dir_sdi(dp, 0);
    if (res == FAT_OK) {
        res = fat_dir_read(dp, true);
    }
    return res;
}

// Either output may be null to skip it. A volume without a label gives an empty string and FAT_OK.
fat_result_t f_getlabel(fat_fs_t *fs, char *label, uint32_t *vsn) {
    fat_result_t res = fat_enter(fs, false);
    if (res != FAT_OK) {
        return res;
    }
    if (label != nullptr) {
        label[0] = 0;
        fat_dir_t dj;
        res = find_label(&dj, fs);
        if (res == FAT_OK) {
            uint32_t n = 0;
            if (fs->fs_type == FAT_TYPE_EXFAT) {
                // The count comes from the disk and is capped at 11, which leaves the last of the
                // 12 units for the terminator.
                uint32_t count = dj.dir[1] > 11 ? 11 : dj.dir[1];
                uint16_t units[12];
                for (uint32_t i = 0; i < count; i++) {
                    units[i] = ld16(dj.dir + 2 + i * 2);
                }
                units[count] = 0;
                fat_utf16_to_utf8(units, label, FAT_LABEL_BUF);
            } else {
                // Each OEM byte becomes one to three UTF-8 bytes, so the caller's buffer must hold
                // up to 33 bytes and the NUL. The padding spaces are cut afterwards.
                for (int i = 0; i < 11; i++) {
                    n += fat_utf8_encode(fat_oem_to_uni(dj.dir[i]), label + n);
                }
                while (n > 0 && label[n - 1] == ' ') {
                    n--;
                }
                label[n] = 0;
            }
        } else if (res == FAT_NO_FILE) {
            res = FAT_OK;
        }
    }
    if (res == FAT_OK && vsn != nullptr) {
        res = fat_move_window(fs, fs->volbase);
        if (res == FAT_OK) {
            // The serial number's offset in the boot sector depends on the type: 100 on exFAT, 67
            // on FAT32, and 39 on FAT12 and FAT16.
            uint32_t at = fs->fs_type == FAT_TYPE_EXFAT ? 100 : fs->fs_type == FAT_TYPE_FAT32 ? 67 : 39;
            *vsn = ld32(fs->win + at);
        }
    }
    return fat_leave(fs, res);
}

// Writes an exFAT label entry's name: n UTF-16 units.
static void put_xlabel(uint8_t *dir, const uint16_t *units, uint32_t n) {
    // n must be at most 11: the units then end at byte 24, inside the 32-byte entry.
    dir[1] = (uint8_t)n;
    for (uint32_t i = 0; i < n; i++) {
        st16(dir + 2 + i * 2, units[i]);
    }
}

// Puts the label into the boot sector's copy of it (and the FAT32 backup),
// where the boot sector has the extended signature.
static fat_result_t label_to_boot(fat_fs_t *fs, const uint8_t *name) {
    uint32_t at = fs->fs_type == FAT_TYPE_FAT32 ? 71 : 43;
    uint32_t sects[2] = {fs->volbase, 0};
    int n = 1;
    fat_result_t res = fat_move_window(fs, fs->volbase);
    if (res != FAT_OK) {
        return res;
    }
    if (fs->fs_type == FAT_TYPE_FAT32) {
        // Offset 50 holds the backup boot sector's number, relative to the volume. It is used only
        // if it lies before the first FAT, so a bad value cannot direct the write into the FAT or
        // the data area.
        uint32_t bk = ld16(fs->win + 50);
        if (bk != 0 && bk != 0xFFFF && fs->volbase + bk < fs->fatbase) {
            sects[n++] = fs->volbase + bk;
        }
    }
    for (int i = 0; i < n; i++) {
        res = fat_move_window(fs, sects[i]);
        if (res != FAT_OK) {
            return res;
        }
        // The signature byte sits five bytes before the label, at 66 on FAT32 and at 38 otherwise.
        // Without 0x29 there, the label field does not exist and the bytes must be left alone.
        if (fs->win[at - 5] == 0x29) {
            memcpy(fs->win + at, name, 11);
            fs->wflag = 1;
        }
    }
    return FAT_OK;
}

// Checks and converts the whole label before touching the disk, then changes, deletes or creates
// the root's label entry. An empty label deletes it.
fat_result_t f_setlabel(fat_fs_t *fs, const char *label) {
    fat_result_t res = enter_with(fs, label != nullptr, true);
    if (res != FAT_OK) {
        return res;
    }
    const char *p = label;
    const char *end = label + strlen(label);
    uint8_t sfn[11];
    uint16_t units[11];
    uint32_t n = 0;
    memset(sfn, ' ', sizeof sfn);
    while (p < end) {
        int c = fat_utf8_decode(&p, end);
        if (c < 0 || c < 0x20 || c == 0x7F || c >= 0x10000) {
            return fat_leave(fs, FAT_INVALID_NAME);
        }
        if (fs->fs_type == FAT_TYPE_EXFAT) {
            if (n >= 11 || (c < 0x80 && strchr("\"*/:<>?\\|", c) != nullptr)) {
                return fat_leave(fs, FAT_INVALID_NAME);
            }
            units[n++] = (uint16_t)c;
        } else {
            // FAT labels are stored in upper case in the OEM code page: U+00E9 folds to U+00C9,
            // which is byte 0x90. A character without an OEM form gives 0 and is refused.
            uint8_t b = fat_uni_to_oem(fat_upcase((uint16_t)c));
            if (b == 0 || n >= 11 || (c < 0x80 && strchr("\"*+,./:;<=>?[\\]|", c) != nullptr)) {
                return fat_leave(fs, FAT_INVALID_NAME);
            }
            sfn[n++] = b;
        }
    }
    if (fs->fs_type != FAT_TYPE_EXFAT) {
        // Trailing spaces equal the padding, so they do not count; a label of spaces alone ends
        // with n at 0 and removes the label.
        while (n > 0 && sfn[n - 1] == ' ') {
            n--;
        }
        if (n > 0 && sfn[0] == ' ') {
            return fat_leave(fs, FAT_INVALID_NAME);
        }
    }
    fat_dir_t dj;
    res = find_label(&dj, fs);
    if (res == FAT_OK) {
        res = fat_move_window(fs, dj.sect);
        if (res == FAT_OK) {
            if (n == 0) {
                if (fs->fs_type == FAT_TYPE_EXFAT) {
                    // Clearing the top bit of the type byte marks an exFAT entry as not in use; on
                    // FAT, 0xE5 in the first byte marks it as deleted.
                    dj.dir[0] &= 0x7F;
                } else {
                    dj.dir[0] = 0xE5;
                }
            } else if (fs->fs_type == FAT_TYPE_EXFAT) {
                // Clears everything after the type byte, so that no units of a longer old label
                // remain behind the new ones.
                memset(dj.dir + 1, 0, 31);
                put_xlabel(dj.dir, units, n);
            } else {
                memcpy(dj.dir, sfn, 11);
            }
            fs->wflag = 1;
        }
    } else if (res == FAT_NO_FILE) {
        res = FAT_OK;
        if (n > 0) {
            // The search has moved dj to the end of the root, so it is set back to the start
            // before an entry is allocated.
            dir_init(&dj, fs);
            res = fat_dir_alloc(&dj, 1);
            if (res == FAT_OK) {
                res = fat_move_window(fs, dj.sect);
            }
            if (res == FAT_OK) {
                memset(dj.dir, 0, 32);
                if (fs->fs_type == FAT_TYPE_EXFAT) {
                    dj.dir[0] = XDIR_LABEL;
                    put_xlabel(dj.dir, units, n);
                } else {
                    uint32_t tm = fat_time(fs);
                    memcpy(dj.dir, sfn, 11);
                    dj.dir[DIR_ATTR] = FAT_ATTR_VOLUME;
                    // fat_time packs the time into the low 16 bits and the date into the high 16.
                    st16(dj.dir + DIR_MOD_TIME, (uint16_t)tm);
                    st16(dj.dir + DIR_MOD_DATE, (uint16_t)(tm >> 16));
                }
                fs->wflag = 1;
            }
        }
    }
    if (res == FAT_OK && fs->fs_type != FAT_TYPE_EXFAT) {
        // The boot sector copy is a fixed field of 11 bytes, padded with spaces, and "NO NAME" is
        // its usual content for a volume without a label.
        res = label_to_boot(fs, n == 0 ? (const uint8_t *)"NO NAME    " : sfn);
    }
    return leave_synced(fs, res);
}

fat_result_t f_utime(fat_fs_t *fs, const char *path, const fat_info_t *fno) {
    fat_result_t res = enter_with(fs, path != nullptr && fno != nullptr, true);
    if (res != FAT_OK) {
        return res;
    }
    fat_dir_t dj;
    res = find_entry(&dj, fs, path);
    if (res == FAT_OK) {
        if (fs->fs_type == FAT_TYPE_EXFAT) {
            st16(fs->dirbuf + XDIR_MOD_TIME, fno->ftime);
            st16(fs->dirbuf + XDIR_MOD_TIME + 2, fno->fdate);
            // The fine part belongs to the old time and would otherwise be added to the new one.
            fs->dirbuf[XDIR_MOD_10MS] = 0;
            res = fat_store_xdir(&dj);
        } else {
            res = fat_move_window(fs, dj.sect);
            if (res == FAT_OK) {
                st16(dj.dir + DIR_MOD_TIME, fno->ftime);
                st16(dj.dir + DIR_MOD_DATE, fno->fdate);
                fs->wflag = 1;
            }
        }
    }
    return leave_synced(fs, res);
}
