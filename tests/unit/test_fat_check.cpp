// The FAT layer's check and repair: flaws planted in a volume's FAT and
// directories are found (each in its own count), the verdict agrees with
// the independent checker's, and the repair leaves a volume it finds clean
// with every file the flaw did not touch intact.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/fat/fat.h"
#include "tests/unit/test_fat_disk.h"

namespace {

// One volume shape to run the flaws on. The name becomes the suffix of the test's name, so it may
// hold only letters, digits and underscores.
struct kind_t {
    const char *name;
    uint8_t fmt;
    uint64_t bytes;
};

// The order matters in one place: WorkMemoryOpenFilesAndExfat takes kinds[0] as its FAT volume.
const kind_t kinds[] = {
    {"fat12", FAT_FORMAT_FAT12, 2 << 20},
    {"fat16", FAT_FORMAT_FAT16, 8 << 20},
    {"fat32", FAT_FORMAT_FAT32, 36 << 20},
};

// Where a file's entry and chain are.
struct where_t {
    // The sector counts from the start of the disk image and ofs is a byte offset inside it, the
    // pair that at() takes.
    uint32_t sect;
    uint32_t ofs;
    uint32_t first;
};

struct volume_t {
    // at() edits these bytes directly, without passing through fs, so the test sets fs up again
    // once a flaw is planted.
    test_disk_t disk;
    fat_fs_t fs;
    uint32_t cb = 0;
    std::vector<uint8_t> work;

    explicit volume_t(const kind_t &k) : disk(512, k.bytes) {
        test_fs_init(&fs, &disk);
        fat_mkfs_parm_t opt = {};
        // FAT_FORMAT_SFD leaves out the partition table, so the saved image is a bare volume that
        // fsck.fat can read from its first byte.
        opt.fmt = (uint8_t)(k.fmt | FAT_FORMAT_SFD);
        uint8_t buf[512];
        EXPECT_EQ(f_mkfs(&fs, &opt, buf, sizeof buf), FAT_OK);
        EXPECT_EQ(f_mount(&fs), FAT_OK);
        cb = fs.csize * fs.ssize;
        // One sector plus two bits for each FAT entry, each set of bits rounded up to whole bytes.
        // With 4085 entries and 512-byte sectors this is 512 + 2 * 511 = 1534 bytes. fs.ssize and
        // fs.n_fatent are read here, so the mount must come first.
        work.resize(fs.ssize + 2 * ((fs.n_fatent + 7) / 8));
    }
    ~volume_t() { f_unmount(&fs); }

    // Opening the file lets the FAT layer find the entry and first cluster. It must be closed
    // again, since a repair is refused while a file is open.
    where_t where(const char *path) {
        fat_file_t f;
        EXPECT_EQ(f_open(&fs, &f, path, FAT_READ), FAT_OK) << path;
        where_t w = {f.dir_sect, f.dir_index, (uint32_t)f.obj.sclust};
        f_close(&f);
        return w;
    }
    uint8_t *at(uint32_t sect, uint32_t ofs) { return disk.data.data() + (size_t)sect * fs.ssize + ofs; }
    uint8_t *entry(const where_t &w) { return at(w.sect, w.ofs); }

    uint32_t get(uint32_t c, uint32_t copy = 0) {
        const uint8_t *f = at(fs.fatbase + copy * fs.fsize, 0);
        switch (fs.fs_type) {
        case FAT_TYPE_FAT12: {
            // Two 12-bit entries share three bytes. Cluster 4 starts at byte 6 and takes the low
            // 12 bits of bytes 6 and 7; cluster 5 starts at byte 7 and takes the high 12 bits of
            // bytes 7 and 8.
            uint32_t v = f[c + c / 2] | f[c + c / 2 + 1] << 8;
            return (c & 1) ? v >> 4 : v & 0xFFF;
        }
        case FAT_TYPE_FAT16:
            return f[c * 2] | f[c * 2 + 1] << 8;
        default:
            // The top four bits of a FAT32 entry are reserved and not part of the link. The last
            // byte is cast before the shift because shifting it as an int could reach the sign
            // bit.
            return (f[c * 4] | f[c * 4 + 1] << 8 | f[c * 4 + 2] << 16 | (uint32_t)f[c * 4 + 3] << 24) & 0x0FFFFFFF;
        }
    }
    // Sets a FAT entry in one copy, or in every copy (copy -1).
    void set(uint32_t c, uint32_t v, int copy = -1) {
        for (uint32_t k = 0; k < fs.n_fats; k++) {
            if (copy >= 0 && k != (uint32_t)copy) {
                continue;
            }
            uint8_t *f = at(fs.fatbase + k * fs.fsize, 0);
            switch (fs.fs_type) {
            case FAT_TYPE_FAT12: {
                uint8_t *p = f + c + c / 2;
                if (c & 1) {
                    // An odd cluster shares its first byte with the cluster before it, whose bits
                    // are the low nibble and must survive. Writing 0xABC puts C in the high nibble
                    // of p[0] and 0xAB in p[1].
                    p[0] = (uint8_t)((p[0] & 0x0F) | (v << 4));
                    p[1] = (uint8_t)(v >> 4);
                } else {
                    p[0] = (uint8_t)v;
                    // An even cluster shares its second byte with the cluster after it, so the
                    // high nibble is kept.
                    p[1] = (uint8_t)((p[1] & 0xF0) | ((v >> 8) & 0x0F));
                }
                break;
            }
            case FAT_TYPE_FAT16:
                f[c * 2] = (uint8_t)v;
                f[c * 2 + 1] = (uint8_t)(v >> 8);
                break;
            default:
                // All 32 bits are written, the reserved four included; the values planted here
                // leave those at zero.
                for (int i = 0; i < 4; i++) {
                    f[c * 4 + i] = (uint8_t)(v >> (8 * i));
                }
                break;
            }
        }
    }
    // The first root entry whose short name starts with prefix.
    uint8_t *root_entry(const char *prefix) {
        // On FAT32 dirbase is a cluster number, and the data area starts at cluster 2, so dirbase
        // 2 gives the sector fs.database itself. On FAT12 and FAT16 dirbase is already a sector.
        uint32_t sect = fs.fs_type == FAT_TYPE_FAT32 ? fs.database + (fs.dirbase - 2) * fs.csize : fs.dirbase;
        for (uint8_t *e = at(sect, 0); e[0] != 0; e += 32) {
            if (memcmp(e, prefix, strlen(prefix)) == 0) {
                return e;
            }
        }
        ADD_FAILURE() << "no root entry " << prefix;
        return at(sect, 0);
    }
    uint32_t eoc() const { return fs.fs_type == FAT_TYPE_FAT12 ? 0xFFF : fs.fs_type == FAT_TYPE_FAT16 ? 0xFFFF : 0x0FFFFFFF; }
    // Follows links in the first FAT copy until a value is no longer a cluster number. A chain
    // that loops would never end, so call it before bending the chain in question.
    uint32_t last(uint32_t c) {
        while (get(c) >= 2 && get(c) < fs.n_fatent) {
            c = get(c);
        }
        return c;
    }
    // A free cluster far from the files.
    uint32_t spare() const { return fs.n_fatent - 3; }

    fat_result_t check(bool repair, fat_check_report_t *rep) {
        return f_check(&fs, repair, work.data(), (uint32_t)work.size(), rep);
    }
    // The independent checker's exit status, 0 for a clean volume.
    int fsck(std::string *out) {
        // fsck.fat works on a file, so the image is saved for the run and removed afterwards. With
        // -n it only reports, and the disk in memory stays as it is.
        std::string path = test_disk_save(disk, "check");
        int rc = test_run("fsck.fat -n " + path, out);
        std::remove(path.c_str());
        return rc;
    }
};

// Length and seed both come from the path's length, so the expected content can be rebuilt at any
// time. "/a.txt" has 6 characters and gives 4200 bytes; b.txt and c.txt get the same bytes.
std::vector<uint8_t> content_of(const char *path) { return test_pattern(std::string(path).size() * 700, (uint32_t)strlen(path)); }

// The test expects five files, or four when one entry is deleted, so a change to this list changes
// those numbers too.
const char *const files[] = {"/a.txt", "/b.txt", "/c.txt", "/sub/d.txt", "/sub/a long name of a file.txt"};

struct plant_t {
    const char *name;
    // Runs on a mounted volume that already holds the directories and all the files.
    void (*plant)(volume_t &v);
    // The counts that must be non-zero.
    std::vector<uint32_t fat_check_report_t::*> counts;
    // Files the flaw reaches, which need not come back whole.
    std::vector<const char *> touched;
    bool fat32_only;
};

// b.txt's last cluster is linked to a.txt's second, so a.txt must span at least two clusters.
// b.txt's own data lies before the false link, which is why both files must still come back whole.
void cross_link(volume_t &v) { v.set(v.last(v.where("/b.txt").first), v.get(v.where("/a.txt").first)); }
// A chain of one cluster, properly ended, that no directory entry points to.
void lost_cluster(volume_t &v) { v.set(v.spare(), v.eoc()); }
// Only the second copy is changed, so the first, which get() reads, still holds the whole chain.
void copies_differ(volume_t &v) { v.set(v.where("/a.txt").first, 0, 1); }

const plant_t plants[] = {
    {"nothing", [](volume_t &) {}, {}, {}, false},
    {"copies differ", copies_differ, {&fat_check_report_t::fat_copies_differ}, {}, false},
    {"lost cluster", lost_cluster, {&fat_check_report_t::lost_clusters}, {}, false},
    {"cross-link", cross_link, {&fat_check_report_t::cross_links}, {}, false},
    {"cross-link, lost cluster and copies differ",
     [](volume_t &v) {
         cross_link(v);
         lost_cluster(v);
         copies_differ(v);
     },
     {&fat_check_report_t::cross_links, &fat_check_report_t::lost_clusters, &fat_check_report_t::fat_copies_differ},
     {},
     false},
    {"size beyond the chain",
     [](volume_t &v) {
         uint8_t *e = v.entry(v.where("/a.txt"));
         // With 512-byte clusters, 4200 / 512 is 8, and 8 + 4 gives a size of 6144 bytes, while
         // the chain has 9 clusters, or 4608 bytes.
         uint32_t size = ((uint32_t)content_of("/a.txt").size() / v.cb + 4) * v.cb;
         memcpy(e + 28, &size, 4);
     },
     {&fat_check_report_t::size_mismatches},
     {"/a.txt"},
     false},
    {"chain beyond the size",
     [](volume_t &v) {
         // The extra cluster is hung on after the file's data, so the content must survive the
         // repair.
         v.set(v.last(v.where("/c.txt").first), v.spare());
         v.set(v.spare(), v.eoc());
     },
     {&fat_check_report_t::size_mismatches},
     {},
     false},
    {"entry at a free cluster", [](volume_t &v) { v.set(v.where("/c.txt").first, 0); },
     {&fat_check_report_t::bad_chains}, {"/c.txt"}, false},
    {"two entries share a chain",
     [](volume_t &v) {
         where_t c = v.where("/c.txt");
         uint8_t *e = v.entry(c);
         // The slot after the root's last entry.
         uint8_t *free_slot = e;
         while (free_slot[0] != 0) {
             free_slot += 32;
         }
         // The copy keeps the first cluster and the size; only the 11-byte name differs, so both
         // entries claim the same clusters.
         memcpy(free_slot, e, 32);
         memcpy(free_slot, "CC      TXT", 11);
     },
     {&fat_check_report_t::cross_links},
     {},
     false},
    {"directory without clusters",
     [](volume_t &v) {
         // The short name made from "a long directory name" starts with ALONGD. Clearing both
         // halves of the first cluster, at bytes 20 and 26, also leaves the directory's cluster
         // without an owner, hence the two counts expected.
         uint8_t *e = v.root_entry("ALONGD");
         memset(e + 20, 0, 2);
         memset(e + 26, 0, 2);
     },
     {&fat_check_report_t::bad_entries, &fat_check_report_t::lost_clusters},
     {},
     false},
    {"long name without its entry", [](volume_t &v) { v.entry(v.where("/sub/a long name of a file.txt"))[0] = 0xE5; },
     {&fat_check_report_t::orphan_names}, {"/sub/a long name of a file.txt"}, false},
    {"'..' names another directory",
     [](volume_t &v) {
         // d.txt's entry lives in sub's first sector, after "." and "..".
         uint8_t *dotdot = v.at(v.where("/sub/d.txt").sect, 32);
         // The parent of /sub is the root, which a ".." entry names as cluster 0, so any file's
         // first cluster is wrong here.
         uint32_t other = v.where("/a.txt").first;
         dotdot[26] = (uint8_t)other;
         dotdot[27] = (uint8_t)(other >> 8);
     },
     {&fat_check_report_t::bad_entries},
     {},
     false},
    {"free count summary wrong",
     [](volume_t &v) {
         // Byte 488 of this sector starts the free cluster count. Flipping a bit is certain to
         // change it, whatever it was.
         uint8_t *fsi = v.at(v.fs.fsi_sect, 488);
         fsi[0] ^= 0x10;
     },
     {&fat_check_report_t::free_count_wrong},
     {},
     true},
};


class FatCheck : public testing::TestWithParam<kind_t> {};

INSTANTIATE_TEST_SUITE_P(All, FatCheck, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<kind_t> &info) { return std::string(info.param.name); });

TEST_P(FatCheck, FindsPlantedFlawsAsTheIndependentCheckerDoesAndRepairsThem) {
    const kind_t &k = GetParam();
    if (!test_have_tool("fsck.fat")) {
        GTEST_SKIP() << "fsck.fat is not installed";
    }
    for (const plant_t &p : plants) {
        SCOPED_TRACE(p.name);
        // Each flaw gets a newly formatted volume, so no flaw or repair carries over to the next.
        volume_t v(k);
        if (p.fat32_only && v.fs.fs_type != FAT_TYPE_FAT32) {
            continue;
        }
        ASSERT_EQ(f_mkdir(&v.fs, "/sub"), FAT_OK);
        ASSERT_EQ(f_mkdir(&v.fs, "/a long directory name"), FAT_OK);
        for (const char *f : files) {
            ASSERT_EQ(test_put(&v.fs, f, content_of(f)), FAT_OK) << f;
        }
        p.plant(v);
        // The volume is read afresh, as after a start.
        test_fs_init(&v.fs, &v.disk);
        ASSERT_EQ(f_mount(&v.fs), FAT_OK);
        std::string out;
        int verdict = v.fsck(&out);
        fat_check_report_t rep;
        ASSERT_EQ(v.check(false, &rep), FAT_OK);
        EXPECT_TRUE(rep.checked);
        EXPECT_EQ(rep.problems != 0, verdict != 0) << out;
        for (auto count : p.counts) {
            EXPECT_NE(rep.*count, 0u) << out;
        }
        // A long name whose entry is gone names no file.
        EXPECT_EQ(rep.files, strcmp(p.name, "long name without its entry") == 0 ? 4u : 5u);
        // Reporting changed nothing.
        EXPECT_EQ(v.fsck(&out) != 0, verdict != 0);

        ASSERT_EQ(v.check(true, &rep), FAT_OK);
        // A repairing run reports the problems it found, not those left, so the count must still
        // match the verdict from before.
        EXPECT_EQ(rep.problems != 0, verdict != 0);
        EXPECT_EQ(v.fsck(&out), 0) << out;
        ASSERT_EQ(v.check(false, &rep), FAT_OK);
        EXPECT_EQ(rep.problems, 0u);
        uint32_t free_clusters = 0;
        // Starting afresh drops what fs held in memory, so the free count is taken from the
        // repaired disk.
        test_fs_init(&v.fs, &v.disk);
        ASSERT_EQ(f_getfree(&v.fs, &free_clusters), FAT_OK);
        EXPECT_EQ(free_clusters, rep.free_clusters);
        for (const char *f : files) {
            bool touched = false;
            for (const char *t : p.touched) {
                touched = touched || strcmp(t, f) == 0;
            }
            std::vector<uint8_t> back;
            if (!touched) {
                ASSERT_EQ(test_get(&v.fs, f, &back), FAT_OK) << f;
                EXPECT_EQ(back, content_of(f)) << f;
            }
        }
        // The repaired volume takes new work.
        ASSERT_EQ(test_put(&v.fs, "/after.bin", std::vector<uint8_t>(3 * v.cb, 7)), FAT_OK);
        EXPECT_EQ(v.fsck(&out), 0) << out;
    }
}

// The drive's own shape: 3832 sectors, whatever format the kit picks,
// filled to the last cluster.
TEST(FatCheckLimits, AFullVolumeIsClean) {
    test_disk_t disk(512, 3832 * 512);
    fat_fs_t fs;
    test_fs_init(&fs, &disk);
    fat_mkfs_parm_t opt = {FAT_FORMAT_ANY | FAT_FORMAT_SFD, 0, 0, 0, 0};
    uint8_t buf[512];
    ASSERT_EQ(f_mkfs(&fs, &opt, buf, sizeof buf), FAT_OK);
    ASSERT_EQ(f_mkdir(&fs, "/dir"), FAT_OK);
    // Each name has 25 or 26 characters and takes two long-name slots and a short entry, 96 bytes.
    // With "." and ".." the directory reaches 3904 bytes, so it has to grow past its first
    // sectors.
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(test_put(&fs, ("/dir/a file with a long name " + std::to_string(i)).c_str(),
                           std::vector<uint8_t>(2500, 1)),
                  FAT_OK);
    }
    fat_file_t f;
    ASSERT_EQ(f_open(&fs, &f, "/rest", FAT_WRITE | FAT_CREATE_ALWAYS), FAT_OK);
    uint32_t n = 1;
    // A full volume is no error for f_write: it returns FAT_OK with fewer bytes written, and
    // finally none, which ends the loop.
    while (n != 0) {
        ASSERT_EQ(f_write(&f, buf, sizeof buf, &n), FAT_OK);
    }
    ASSERT_EQ(f_close(&f), FAT_OK);
    std::vector<uint8_t> work(fs.ssize + 2 * ((fs.n_fatent + 7) / 8));
    fat_check_report_t rep;
    ASSERT_EQ(f_check(&fs, false, work.data(), (uint32_t)work.size(), &rep), FAT_OK);
    EXPECT_EQ(rep.problems, 0u);
    EXPECT_EQ(rep.free_clusters, 0u);
    // The repair has no free cluster to draw on here, and the volume must still mount and pass
    // fsck.fat afterwards.
    ASSERT_EQ(f_check(&fs, true, work.data(), (uint32_t)work.size(), &rep), FAT_OK);
    test_fs_init(&fs, &disk);
    EXPECT_EQ(f_mount(&fs), FAT_OK);
    std::string out;
    std::string path = test_disk_save(disk, "full");
    EXPECT_EQ(test_run("fsck.fat -n " + path, &out), 0) << out;
    std::remove(path.c_str());
    f_unmount(&fs);
}

TEST(FatCheckLimits, WorkMemoryOpenFilesAndExfat) {
    volume_t v(kinds[0]);
    ASSERT_EQ(test_put(&v.fs, "/x", std::vector<uint8_t>(100, 1)), FAT_OK);
    fat_check_report_t rep;
    // One byte too few is refused, yet the report still tells how much is needed.
    EXPECT_EQ(f_check(&v.fs, false, v.work.data(), (uint32_t)v.work.size() - 1, &rep), FAT_NOT_ENOUGH_CORE);
    EXPECT_EQ(rep.work_needed, v.work.size());
    fat_file_t f;
    ASSERT_EQ(f_open(&v.fs, &f, "/x", FAT_READ), FAT_OK);
    // An open file blocks a repair even when it is open only for reading, while a check that just
    // reports may go on.
    EXPECT_EQ(v.check(true, &rep), FAT_LOCKED);
    EXPECT_EQ(v.check(false, &rep), FAT_OK);
    f_close(&f);
    EXPECT_EQ(v.check(true, &rep), FAT_OK);
    EXPECT_EQ(rep.problems, 0u);
    EXPECT_EQ(rep.files, 1u);
    // Counts the file's size, not the clusters it occupies.
    EXPECT_EQ(rep.bytes, 100u);

    test_disk_t disk(512, 6 << 20);
    fat_fs_t fs;
    test_fs_init(&fs, &disk);
    fat_mkfs_parm_t opt = {FAT_FORMAT_EXFAT | FAT_FORMAT_SFD, 0, 0, 0, 0};
    uint8_t buf[512];
    ASSERT_EQ(f_mkfs(&fs, &opt, buf, sizeof buf), FAT_OK);
    // exFAT is passed over with FAT_OK, even without work memory, so a caller must look at checked
    // before trusting a count of zero problems.
    EXPECT_EQ(f_check(&fs, true, nullptr, 0, &rep), FAT_OK);
    EXPECT_FALSE(rep.checked);
    f_unmount(&fs);
}

}  // namespace
