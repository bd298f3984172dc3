// Formatting: FAT12, FAT16, FAT32 and exFAT volumes on a whole device, in a
// new partition table, or inside an existing partition.
//
// The type follows the volume size when more than one is allowed: exFAT
// from 64 GiB, FAT32 from 512 MiB, FAT12 or FAT16 below (by cluster count);
// a type that cannot be laid out on the volume gives way to the next larger
// allowed one.  The boot sector is written last, so that an interrupted
// format leaves no volume that looks mountable.
#include "lib/fat/fat_internal.h"

// Lays out an empty volume in one pass. f_mkfs takes the volume lock, settles sector size,
// alignment and bounds in an mkfs_ctx_t, then tries make_exfat or make_fat per candidate type
// until one returns something other than FAT_MKFS_ABORTED. write_mbr follows when a partition
// table is wanted, and a device sync ends the work. The helpers share the single buffer in the
// context, so a sector must be written out before the next one is built. Sector positions passed
// to write_sects count from the start of the device, not of the volume.
typedef struct {
    fat_fs_t *fs;
    // The caller's work area or, without one, fs->win; buf_sects is its size in whole sectors and
    // at least 1.
    uint8_t *buf;
    uint32_t buf_sects;
    uint32_t ss;
    uint32_t b_vol;               // first sector of the volume on the device
    uint32_t sz_vol;              // sectors in the volume
    uint32_t align;               // data area alignment in sectors
    uint32_t au;                  // requested sectors per cluster, 0 for default
    uint8_t n_fat;
    uint32_t n_root;
    uint32_t vsn;
} mkfs_ctx_t;

// Folds every device failure, write protection included, into FAT_DISK_ERR.
static fat_result_t write_sects(mkfs_ctx_t *m, uint32_t sect, const uint8_t *data, uint32_t count) {
    return fat_disk_write(m->fs, data, sect, count) == FAT_DISK_OK ? FAT_OK : FAT_DISK_ERR;
}

// Overwrites m->buf, so call it before building a sector there. With 8 buffer sectors a count of
// 20 goes out as 8, 8 and 4; a count of 0 writes nothing.
static fat_result_t zero_sects(mkfs_ctx_t *m, uint32_t sect, uint32_t count) {
    memset(m->buf, 0, (size_t)m->buf_sects * m->ss);
    while (count > 0) {
        uint32_t n = count < m->buf_sects ? count : m->buf_sects;
        fat_result_t res = write_sects(m, sect, m->buf, n);
        if (res != FAT_OK) {
            return res;
        }
        sect += n;
        count -= n;
    }
    return FAT_OK;
}

// Rounds v up to a multiple of a; 0 and 1 leave it alone. align_up(63, 8) is 64.
static uint32_t align_up(uint32_t v, uint32_t a) {
    return a <= 1 ? v : (v + a - 1) / a * a;
}

// The common part of FAT12/16/32 boot sectors.
static void fat_boot_common(mkfs_ctx_t *m, uint8_t *b, uint32_t au, uint32_t rsv, uint32_t n_root) {
    memset(b, 0, m->ss);
    memcpy(b + 3, FAT_OEM_NAME, 8);
    st16(b + 11, (uint16_t)m->ss);
    b[13] = (uint8_t)au;
    st16(b + 14, (uint16_t)rsv);
    b[16] = m->n_fat;
    st16(b + 17, (uint16_t)n_root);
    // One of the two size fields is filled and the other stays zero: 65535 sectors go in the
    // 16-bit field, 65536 in the 32-bit one.
    if (m->sz_vol < 0x10000) {
        st16(b + 19, (uint16_t)m->sz_vol);
    } else {
        st32(b + 32, m->sz_vol);
    }
    // Media byte; the low byte of FAT entry 0 carries the same 0xF8.
    b[21] = 0xF8;
    // 63 sectors per track and 255 heads, the geometry chs() also assumes.
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, m->b_vol);
    st16(b + 510, 0xAA55);
}

// Fills the boot code with "int 18h" (no bootable system) and a halt loop.
static void boot_code(uint8_t *b, uint32_t at) {
    b[at] = 0xCD;
    b[at + 1] = 0x18;
    // EB FE is a short jump to itself, reached if int 18h returns.
    b[at + 2] = 0xEB;
    b[at + 3] = 0xFE;
}

// Lays out FAT12/16 (type 12 or 16 allowed as bits) or FAT32.
static fat_result_t make_fat(mkfs_ctx_t *m, uint8_t allowed, uint8_t *type_out) {
    uint32_t ss = m->ss;
    bool fat32 = allowed == FAT_FORMAT_FAT32;
    uint32_t max_au = 32768 / ss;
    uint32_t au;
    // A requested cluster size is final: the retries below adjust only a default one.
    if (m->au != 0) {
        au = m->au;
    } else if (fat32) {
        uint64_t bytes = (uint64_t)m->sz_vol * ss;
        uint32_t cb = bytes < 260ull << 20 ? 512 : bytes < 8ull << 30 ? 4096 : bytes < 16ull << 30 ? 8192
                      : bytes < 32ull << 30                       ? 16384
                                                                  : 32768;
        // A sector larger than the chosen cluster size would give 0 here, so one sector is the
        // minimum.
        au = cb / ss ? cb / ss : 1;
    } else {
        // FAT12/16 starts at one sector per cluster and doubles until the count fits. For 131072
        // sectors of 512 bytes at sector 0, with align 1, two FATs and 512 root entries, one
        // sector gives 130015 clusters, too many for FAT16; two give 65263, which fit.
        au = 1;
    }
    for (;;) {
        if (au == 0 || au > max_au) {
            return FAT_MKFS_ABORTED;
        }
        uint32_t rsv = fat32 ? 32 : 1;
        uint32_t n_root = fat32 ? 0 : m->n_root;
        // Divides exactly, since f_mkfs accepts only root sizes that fill whole sectors.
        uint32_t root_sects = n_root * 32 / ss;
        uint32_t fsz = 1;
        uint32_t nclst = 0;
        uint8_t type = 0;
        // FAT size and cluster count depend on each other. The first pass counts clusters beside a
        // one-sector FAT, so its need is an upper bound; the second pass has a larger FAT, hence
        // no more clusters, and settles.
        for (int pass = 0; pass < 64; pass++) {
            uint32_t sys = rsv + m->n_fat * fsz + root_sects;
            // Aligns the data area's position on the device, then converts back to a volume
            // offset. With b_vol 2048, sys 287 and align 8, sector 2335 becomes 2336 and
            // data_start is 288.
            uint32_t data_start = align_up(m->b_vol + sys, m->align) - m->b_vol;
            if (data_start >= m->sz_vol) {
                return FAT_MKFS_ABORTED;
            }
            nclst = (m->sz_vol - data_start) / au;
            type = fat32 ? FAT_TYPE_FAT32 : nclst < 4085 ? FAT_TYPE_FAT12 : FAT_TYPE_FAT16;
            // Two entries precede the first cluster's. FAT12 takes a byte and a half per entry,
            // and the extra byte covers an odd half: 101 clusters need 103 * 3 / 2 + 1 = 155
            // bytes.
            uint64_t bytes = type == FAT_TYPE_FAT12 ? ((uint64_t)nclst + 2) * 3 / 2 + 1
                                                    : ((uint64_t)nclst + 2) * (type == FAT_TYPE_FAT16 ? 2 : 4);
            uint32_t need = (uint32_t)((bytes + ss - 1) / ss);
            if (need <= fsz) {
                // Give the alignment padding to the reserved area.
                rsv = data_start - m->n_fat * fsz - root_sects;
                break;
            }
            fsz = need;
        }
        bool ok;
        bool smaller_au_helps = false;
        if (fat32) {
            // Drivers tell the FAT type by cluster count, so a FAT32 volume with fewer than 65525
            // clusters would be read as FAT16.
            ok = nclst >= 65525 && nclst <= 0x0FFFFFF5;
            smaller_au_helps = nclst < 65525;
        } else if (type == FAT_TYPE_FAT12) {
            ok = (allowed & FAT_FORMAT_FAT12) != 0 && nclst >= 1;
        } else {
            ok = (allowed & FAT_FORMAT_FAT16) != 0 && nclst <= 65524;
        }
        if (!ok) {
            // Heavy alignment can eat enough space to need this. At sector 0, 260 MiB of 512-byte
            // sectors aligned to 32768 leaves 62464 clusters of 8 sectors; halving gives 124928.
            if (smaller_au_helps && m->au == 0 && au > 1) {
                au /= 2;
                continue;
            }
            // Also covers a count in FAT16's range when only FAT12 is allowed. Doubling past
            // max_au ends in FAT_MKFS_ABORTED, which lets f_mkfs try the next type.
            bool bigger_helps = fat32 ? nclst > 0x0FFFFFF5 : nclst >= 4085;
            if (m->au == 0 && bigger_helps && !smaller_au_helps) {
                au *= 2;
                continue;
            }
            return FAT_MKFS_ABORTED;
        }
        // Write the FATs, the root directory, then the boot sector(s).
        uint32_t fatbase = m->b_vol + rsv;
        fat_result_t res = zero_sects(m, m->b_vol + 1, rsv - 1);
        for (uint32_t i = 0; res == FAT_OK && i < m->n_fat; i++) {
            // Zero entries mean free clusters; the first sector is then rewritten with the
            // reserved entries.
            res = zero_sects(m, fatbase + i * fsz, fsz);
            if (res == FAT_OK) {
                memset(m->buf, 0, ss);
                if (type == FAT_TYPE_FAT32) {
                    st32(m->buf, 0x0FFFFFF8);
                    st32(m->buf + 4, 0x0FFFFFFF);
                    // Entry 2 ends the root directory's chain, which is the single cluster 2.
                    st32(m->buf + 8, 0x0FFFFFFF);
                } else if (type == FAT_TYPE_FAT16) {
                    // Two 16-bit entries in one store: 0xFFF8 with the media byte, then 0xFFFF.
                    st32(m->buf, 0xFFFFFFF8);
                } else {
                    // Bytes F8 FF FF hold two 12-bit entries, 0xFF8 and 0xFFF.
                    st32(m->buf, 0x00FFFFF8);
                }
                res = write_sects(m, fatbase + i * fsz, m->buf, 1);
            }
        }
        uint32_t database = fatbase + m->n_fat * fsz + root_sects;
        if (res == FAT_OK) {
            // The FAT32 root is the first data cluster; the FAT12/16 root is the fixed area
            // between the FATs and the data. Stale bytes in either would read as directory
            // entries.
            res = type == FAT_TYPE_FAT32 ? zero_sects(m, database, au) : zero_sects(m, fatbase + m->n_fat * fsz, root_sects);
        }
        if (res != FAT_OK) {
            return res;
        }
        uint8_t *b = m->buf;
        if (type == FAT_TYPE_FAT32) {
            // FSInfo and its backup.
            memset(b, 0, ss);
            st32(b, 0x41615252);
            st32(b + 484, 0x61417272);
            // Free cluster count: all but the root directory's cluster.
            st32(b + 488, nclst - 1);
            st32(b + 492, 2);
            st32(b + 508, 0xAA550000);
            res = write_sects(m, m->b_vol + 1, b, 1);
            if (res == FAT_OK) {
                // The backup pair mirrors the primary: boot sector at 6 and FSInfo at 7, as at 0
                // and 1. Both lie within the 32 reserved sectors.
                res = write_sects(m, m->b_vol + 7, b, 1);
            }
            if (res != FAT_OK) {
                return res;
            }
        }
        fat_boot_common(m, b, au, rsv, n_root);
        if (type == FAT_TYPE_FAT32) {
            b[0] = 0xEB;
            // The jump lands at 2 + 0x58 = 90, where boot_code puts its bytes; the two offsets
            // must change together.
            b[1] = 0x58;
            b[2] = 0x90;
            // The 16-bit FAT size at offset 22 stays zero, which sends readers to this 32-bit
            // field.
            st32(b + 36, fsz);
            st32(b + 44, 2);
            st16(b + 48, 1);
            st16(b + 50, 6);
            b[64] = 0x80;
            // Tells readers that the serial number, label and type string that follow are present.
            b[66] = 0x29;
            st32(b + 67, m->vsn);
            memcpy(b + 71, "NO NAME    ", 11);
            memcpy(b + 82, "FAT32   ", 8);
            boot_code(b, 90);
            res = write_sects(m, m->b_vol + 6, b, 1);
        } else {
            b[0] = 0xEB;
            // Jumps to 2 + 0x3C = 62, the offset given to boot_code below.
            b[1] = 0x3C;
            b[2] = 0x90;
            st16(b + 22, (uint16_t)fsz);
            b[36] = 0x80;
            b[38] = 0x29;
            st32(b + 39, m->vsn);
            memcpy(b + 43, "NO NAME    ", 11);
            memcpy(b + 54, type == FAT_TYPE_FAT12 ? "FAT12   " : "FAT16   ", 8);
            boot_code(b, 62);
        }
        if (res == FAT_OK) {
            res = write_sects(m, m->b_vol, b, 1);
        }
        *type_out = type;
        return res;
    }
}

// Rotates the sum right by one bit and adds the next byte: sum 1 and byte 2 give 0x80000002. Pass
// the result back in to continue over several sectors. With first set it skips the volume flags
// (106, 107) and percent in use (112), which change while the volume is in use and must not upset
// the checksum.
static uint32_t boot_sum(uint32_t sum, const uint8_t *p, uint32_t n, bool first) {
    for (uint32_t i = 0; i < n; i++) {
        if (first && (i == 106 || i == 107 || i == 112)) {
            continue;
        }
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + p[i];
    }
    return sum;
}

// Places two 12-sector boot regions, one FAT, then the cluster heap holding bitmap, up-case table
// and root directory in that order. FAT_MKFS_ABORTED is returned before the first write, so
// another type can still be tried; FAT_INVALID_PARAMETER ends the format.
static fat_result_t make_exfat(mkfs_ctx_t *m) {
    uint32_t ss = m->ss;
    uint32_t shift = 0;
    while ((1u << shift) < ss) {
        shift++;
    }
    uint64_t bytes = (uint64_t)m->sz_vol * ss;
    uint32_t au = m->au;
    if (au == 0) {
        uint32_t cb = bytes < 256ull << 20 ? 4096 : bytes < 32ull << 30 ? 32768 : 131072;
        au = cb / ss ? cb / ss : 1;
    }
    uint32_t cshift = 0;
    while ((1u << cshift) < au) {
        cshift++;
    }
    // The shifts add up to the log2 of the cluster size in bytes, so 25 caps it at 32 MiB. Sectors
    // of 512 bytes (9) allow up to 65536 per cluster (16).
    if ((1u << cshift) != au || shift + cshift > 25) {
        return FAT_INVALID_PARAMETER;
    }
    // Offsets here are relative to the volume and aligned as such; the first 24 sectors belong to
    // the boot regions.
    uint32_t fat_ofs = align_up(24, m->align);
    uint32_t heap_align = m->align > au ? m->align : au;
    uint32_t nclst = m->sz_vol / au;
    uint32_t fat_len = 0;
    uint32_t heap_ofs = 0;
    // The first count ignores the space taken by the FAT and so is too high. The FAT sized from it
    // covers the smaller count that remains, and the second pass stops.
    for (int pass = 0; pass < 64; pass++) {
        uint32_t need = (uint32_t)((((uint64_t)nclst + 2) * 4 + ss - 1) / ss);
        if (pass > 0 && need <= fat_len) {
            break;
        }
        fat_len = need;
        heap_ofs = align_up(fat_ofs + fat_len, heap_align);
        if (heap_ofs >= m->sz_vol) {
            return FAT_MKFS_ABORTED;
        }
        nclst = (m->sz_vol - heap_ofs) / au;
    }
    uint32_t cbytes = au * ss;
    uint32_t bitmap_bytes = (nclst + 7) / 8;
    uint32_t nb = (bitmap_bytes + cbytes - 1) / cbytes;
    uint32_t up_units = fat_upcase_table(nullptr, 0, 0);
    uint32_t nu = (up_units * 2 + cbytes - 1) / cbytes;
    // The bitmap, the up-case table and one cluster for the root directory. The test below also
    // demands at least one free cluster.
    uint32_t used = nb + nu + 1;
    if (nclst < used + 1 || nclst >= 0x0FFFFFF0) {
        return FAT_MKFS_ABORTED;
    }
    uint32_t base = m->b_vol;
    uint32_t heap = base + heap_ofs;
    // Heap clusters are numbered from 2. With one cluster each, the bitmap is at 2, the table at 3
    // and the root at 4.
    uint32_t up_clust = 2 + nb;
    uint32_t root_clust = up_clust + nu;
    // FAT: the media entries, then one chain each for the bitmap, the
    // up-case table and the root directory.
    fat_result_t res = zero_sects(m, base + 24, heap_ofs - 24);
    uint32_t per = ss / 4;
    // Only FAT sectors with entries in use are rewritten; the rest keep the zeros just written,
    // which mean free.
    for (uint32_t c = 0; res == FAT_OK && c < used + 2; c += per) {
        memset(m->buf, 0, ss);
        for (uint32_t i = 0; i < per && c + i < used + 2; i++) {
            uint32_t cl = c + i;
            uint32_t v;
            if (cl == 0) {
                v = 0xFFFFFFF8;
            } else if (cl == 1 || cl == 1 + nb || cl == 1 + nb + nu || cl == 1 + used) {
                v = 0xFFFFFFFF;
            } else {
                v = cl + 1;
            }
            st32(m->buf + i * 4, v);
        }
        res = write_sects(m, base + fat_ofs + c / per, m->buf, 1);
    }
    // Allocation bitmap.
    for (uint32_t s = 0; res == FAT_OK && s < nb * au; s++) {
        memset(m->buf, 0, ss);
        uint32_t first_bit = s * ss * 8;
        // Bit 0 stands for cluster 2, so the first used bits cover exactly the clusters laid out
        // here: 3 in use give a first byte of 0x07.
        for (uint32_t bit = first_bit; bit < used && bit < first_bit + ss * 8; bit++) {
            m->buf[(bit - first_bit) / 8] |= (uint8_t)(1u << (bit % 8));
        }
        res = write_sects(m, heap + s, m->buf, 1);
    }
    // Up-case table.
    uint32_t up_sum = 0;
    for (uint32_t s = 0; res == FAT_OK && s < nu * au; s++) {
        memset(m->buf, 0, ss);
        uint16_t units[FAT_MAX_SS / 2];
        uint32_t first = s * ss / 2;
        // Sectors past the end of the table get a count of 0 and are written as zeros to fill out
        // the cluster.
        uint32_t count = first < up_units ? up_units - first : 0;
        if (count > ss / 2) {
            count = ss / 2;
        }
        fat_upcase_table(units, first, count);
        for (uint32_t i = 0; i < count; i++) {
            st16(m->buf + i * 2, units[i]);
        }
        // Sums the table's own bytes and not the padding, matching the length stored in its
        // directory entry.
        up_sum = boot_sum(up_sum, m->buf, count * 2, false);
        res = write_sects(m, heap + (up_clust - 2) * au + s, m->buf, 1);
    }
    // Root directory: the bitmap and up-case entries.
    if (res == FAT_OK) {
        // A zero entry type marks the end of the directory, so the whole cluster is cleared before
        // its first sector is filled.
        res = zero_sects(m, heap + (root_clust - 2) * au, au);
    }
    if (res == FAT_OK) {
        memset(m->buf, 0, ss);
        uint8_t *e = m->buf;
        e[0] = XDIR_BITMAP;
        st32(e + 20, 2);
        st64(e + 24, bitmap_bytes);
        e += 32;
        e[0] = XDIR_UPCASE;
        st32(e + 4, up_sum);
        st32(e + 20, up_clust);
        st64(e + 24, (uint64_t)up_units * 2);
        res = write_sects(m, heap + (root_clust - 2) * au, m->buf, 1);
    }
    // Boot regions, backup first: sectors 0-11 and 12-23.
    for (int region = 1; res == FAT_OK && region >= 0; region--) {
        // Starts afresh per region; both regions have the same contents and so the same checksum.
        uint32_t sum = 0;
        uint32_t at = base + (uint32_t)region * 12;
        for (uint32_t s = 0; res == FAT_OK && s < 12; s++) {
            uint8_t *b = m->buf;
            memset(b, 0, ss);
            if (s == 0) {
                b[0] = 0xEB;
                b[1] = 0x76;
                b[2] = 0x90;
                memcpy(b + 3, "EXFAT   ", 8);
                st64(b + 64, m->b_vol);
                st64(b + 72, m->sz_vol);
                st32(b + 80, fat_ofs);
                st32(b + 84, fat_len);
                st32(b + 88, heap_ofs);
                st32(b + 92, nclst);
                st32(b + 96, root_clust);
                st32(b + 100, m->vsn);
                st16(b + 104, 0x0100);
                b[108] = (uint8_t)shift;
                b[109] = (uint8_t)cshift;
                b[110] = 1;
                b[111] = 0x80;
                // Percent of clusters in use, rounded down: 3 of 1000 gives 0.
                b[112] = (uint8_t)((uint64_t)used * 100 / nclst);
                boot_code(b, 120);
                st16(b + 510, 0xAA55);
            } else if (s <= 8) {
                st32(b + ss - 4, 0xAA550000);
            }
            // Sectors 0 to 10 are summed, and sector 11 is filled with the result repeated in each
            // 32-bit word. Sectors 9 and 10 are zero but still count.
            if (s < 11) {
                sum = boot_sum(sum, b, ss, s == 0);
            } else {
                for (uint32_t i = 0; i < ss; i += 4) {
                    st32(b + i, sum);
                }
            }
            res = write_sects(m, at + s, b, 1);
        }
    }
    return res;
}

// Packs a sector number as the cylinder, head and sector of a partition entry. Sector 2048 is
// cylinder 0, head 32, sector 33, since sectors count from 1. Beyond cylinder 1023 the field
// cannot hold the address and gets the marker FE FF FF.
static void chs(uint8_t *p, uint32_t lba) {
    uint32_t cyl = lba / (255 * 63);
    if (cyl > 1023) {
        p[0] = 0xFE;
        p[1] = 0xFF;
        p[2] = 0xFF;
        return;
    }
    uint32_t head = lba / 63 % 255;
    uint32_t sect = lba % 63 + 1;
    p[0] = (uint8_t)head;
    // The top two bits of the 10-bit cylinder share this byte with the 6-bit sector.
    p[1] = (uint8_t)(sect | (cyl >> 8) << 6);
    p[2] = (uint8_t)cyl;
}

// Replaces sector 0 with a table of one entry, leaving the other three empty. The type byte
// depends on the format just made, so this runs after the layout has succeeded.
static fat_result_t write_mbr(mkfs_ctx_t *m, uint8_t type) {
    uint8_t sys;
    switch (type) {
    case FAT_TYPE_FAT12:
        sys = 0x01;
        break;
    case FAT_TYPE_FAT16:
        sys = m->sz_vol < 0x10000 ? 0x04 : 0x06;
        break;
    case FAT_TYPE_FAT32:
        sys = 0x0C;
        break;
    default:
        // exFAT.
        sys = 0x07;
        break;
    }
    uint8_t *b = m->buf;
    memset(b, 0, m->ss);
    uint8_t *e = b + 446;
    chs(e + 1, m->b_vol);
    e[4] = sys;
    chs(e + 5, m->b_vol + m->sz_vol - 1);
    st32(e + 8, m->b_vol);
    st32(e + 12, m->sz_vol);
    st16(b + 510, 0xAA55);
    return write_sects(m, 0, b, 1);
}

// Formats the volume fs refers to; a null opt means defaults throughout. Once the lock is held,
// all exits go through fat_leave.
fat_result_t f_mkfs(fat_fs_t *fs, const fat_mkfs_parm_t *opt, void *work, uint32_t len) {
    fat_result_t res = fat_lock_volume(fs);
    if (res != FAT_OK) {
        return res;
    }
    // Whatever was mounted is gone after this.
    uint8_t stat;
    res = fat_reset_volume(fs, &stat);
    if (res != FAT_OK) {
        return fat_leave(fs, res);
    }
    if (fat_disk_protected(fs, stat)) {
        return fat_leave(fs, FAT_WRITE_PROTECTED);
    }
    uint16_t ss = 0;
    if (fat_disk_ioctl(fs, FAT_IOCTL_SECTOR_SIZE, &ss) != FAT_DISK_OK) {
        return fat_leave(fs, FAT_DISK_ERR);
    }
    // The code below relies on a power of two for its divisions and shifts.
    if (ss < FAT_MIN_SS || ss > FAT_MAX_SS || (ss & (ss - 1)) != 0) {
        return fat_leave(fs, FAT_INVALID_PARAMETER);
    }
    mkfs_ctx_t m = {};
    m.fs = fs;
    m.ss = ss;
    if (work != nullptr) {
        if (len < ss) {
            return fat_leave(fs, FAT_NOT_ENOUGH_CORE);
        }
        m.buf = (uint8_t *)work;
        // A trailing part sector is ignored: 5000 bytes at 512 give 9 sectors. A larger area only
        // means fewer writes when zeroing.
        m.buf_sects = len / ss;
    } else {
        m.buf = fs->win;
        m.buf_sects = 1;
    }
    uint8_t fmt = opt != nullptr ? opt->fmt : (uint8_t)FAT_FORMAT_ANY;
    uint8_t want = fmt & FAT_FORMAT_ANY;
    if (want == 0) {
        want = FAT_FORMAT_ANY;
    }
    m.n_fat = (opt != nullptr && opt->n_fat == 1) ? 1 : 2;
    m.n_root = (opt != nullptr && opt->n_root != 0) ? opt->n_root : 512;
    // Root entries take 32 bytes, so the count must fill whole sectors: multiples of 16 at 512
    // bytes.
    if (m.n_root > 32768 || m.n_root % (ss / 32) != 0) {
        return fat_leave(fs, FAT_INVALID_PARAMETER);
    }
    if (opt != nullptr && opt->au_size != 0) {
        uint32_t au = opt->au_size;
        // Bytes, up to exFAT's 32 MiB. make_fat turns down more than 32 KiB with FAT_MKFS_ABORTED,
        // so a larger size passes on to exFAT if that is allowed.
        if ((au & (au - 1)) != 0 || au < ss || au > 32u << 20) {
            return fat_leave(fs, FAT_INVALID_PARAMETER);
        }
        m.au = au / ss;
    }
    uint32_t align = opt != nullptr ? opt->align : 0;
    if (align == 0 && (fat_disk_ioctl(fs, FAT_IOCTL_ERASE_BLOCK, &align) != FAT_DISK_OK)) {
        align = 1;
    }
    // An unusable alignment, from the caller or the device, is dropped rather than refused.
    if (align == 0 || align > 32768 || (align & (align - 1)) != 0) {
        align = 1;
    }
    m.align = align;
    bool new_table = false;
    // An existing partition supplies the bounds, and sector 0 is read but not rewritten.
    if (fs->part != 0) {
        if (fs->part > 4) {
            return fat_leave(fs, FAT_INVALID_DRIVE);
        }
        if (fat_disk_read(fs, m.buf, 0, 1) != FAT_DISK_OK) {
            return fat_leave(fs, FAT_DISK_ERR);
        }
        const uint8_t *e = m.buf + 446 + (fs->part - 1) * 16;
        if (ld16(m.buf + 510) != 0xAA55 || e[4] == 0 || ld32(e + 8) == 0 || ld32(e + 12) == 0) {
            return fat_leave(fs, FAT_MKFS_ABORTED);
        }
        m.b_vol = ld32(e + 8);
        m.sz_vol = ld32(e + 12);
    } else {
        uint32_t count = 0;
        if (fat_disk_ioctl(fs, FAT_IOCTL_SECTOR_COUNT, &count) != FAT_DISK_OK) {
            return fat_leave(fs, FAT_DISK_ERR);
        }
        if (fmt & FAT_FORMAT_SFD) {
            m.b_vol = 0;
        } else {
            m.b_vol = count >= 0x20000 ? 2048 : 63;
            // Moves the start up to the alignment: 63 with align 8 becomes 64.
            m.b_vol = align_up(m.b_vol, align);
            new_table = true;
        }
        // Keeps the subtraction below from wrapping on a device smaller than the partition's
        // start.
        if (count <= m.b_vol) {
            return fat_leave(fs, FAT_MKFS_ABORTED);
        }
        m.sz_vol = count - m.b_vol;
    }
    if (m.sz_vol < 128) {
        return fat_leave(fs, FAT_MKFS_ABORTED);
    }
    // Without a device clock the time is constant, so equal sizes then get equal serial numbers.
    m.vsn = fat_time(fs) ^ (m.sz_vol * 2654435761u);
    // Candidate types, most fitting first.
    uint64_t bytes = (uint64_t)m.sz_vol * ss;
    uint8_t order[4];
    int n = 0;
    // Slots 0 to 2 hold the types preferred for this size, 3 and 4 the larger fallbacks; the loop
    // drops repeats and types not wanted. With all types allowed, 1 GiB gives FAT32, FAT12/16,
    // exFAT, and 100 MiB gives FAT12/16, FAT32, exFAT.
    uint8_t prefs[5] = {0, 0, 0, FAT_FORMAT_FAT32, FAT_FORMAT_EXFAT};
    if ((want & FAT_FORMAT_EXFAT) && (want == FAT_FORMAT_EXFAT || bytes >= 64ull << 30)) {
        prefs[0] = FAT_FORMAT_EXFAT;
    }
    if ((want & FAT_FORMAT_FAT32) && (!(want & FAT_FORMAT_FAT) || bytes >= 512ull << 20)) {
        prefs[1] = FAT_FORMAT_FAT32;
    }
    prefs[2] = want & FAT_FORMAT_FAT;
    for (int i = 0; i < 5; i++) {
        uint8_t t = prefs[i];
        bool dup = false;
        for (int k = 0; k < n; k++) {
            dup = dup || order[k] == t;
        }
        if (t != 0 && (want & t) != 0 && !dup) {
            order[n++] = t;
        }
    }
    res = FAT_MKFS_ABORTED;
    uint8_t type = FAT_TYPE_NONE;
    // Only a layout that does not fit moves on to the next type; a disk error or bad parameter
    // stops here.
    for (int i = 0; i < n && res == FAT_MKFS_ABORTED; i++) {
        if (order[i] == FAT_FORMAT_EXFAT) {
            res = make_exfat(&m);
            type = FAT_TYPE_EXFAT;
        } else {
            res = make_fat(&m, order[i], &type);
        }
    }
    if (res == FAT_OK && new_table) {
        res = write_mbr(&m, type);
    }
    // Success is reported only after the device has accepted the sync.
    if (res == FAT_OK && fat_disk_ioctl(fs, FAT_IOCTL_SYNC, nullptr) != FAT_DISK_OK) {
        res = FAT_DISK_ERR;
    }
    return fat_leave(fs, res);
}
