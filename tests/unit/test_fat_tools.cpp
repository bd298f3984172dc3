// Volumes made by the independent tools at the edges our own formatter never
// reaches: FAT12/16/32 exactly at the cluster counts that decide the type,
// and exFAT files that another driver stored contiguously, then grown,
// appended to at a cluster boundary and truncated by us.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/fat/fat.h"
#include "tests/unit/test_fat_disk.h"

namespace {

uint32_t ld16le(const uint8_t *p) {
    return (uint32_t)(p[0] | p[1] << 8);
}

uint32_t ld32le(const uint8_t *p) {
    return ld16le(p) | ld16le(p + 2) << 16;
}

// Clusters of the FAT volume whose boot sector is b.
uint32_t cluster_count(const uint8_t *b) {
    uint32_t bps = ld16le(b + 11), spc = b[13], rsvd = ld16le(b + 14), nroot = ld16le(b + 17);
    uint32_t fatsz = ld16le(b + 22) ? ld16le(b + 22) : ld32le(b + 36);
    uint32_t total = ld16le(b + 19) ? ld16le(b + 19) : ld32le(b + 32);
    return (total - rsvd - b[16] * fatsz - (nroot * 32 + bps - 1) / bps) / spc;
}

std::string temp_name(const char *tag) {
    const char *dir = getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/korvane_fat_tools_" + std::to_string(getpid()) + "_" + tag;
}

// An image from mkfs.fat with exactly want clusters of one sector.  Where
// mkfs.fat will not go that low for the type, the smallest volume it makes
// loses its last clusters from the total sector count, which keeps the FAT
// large enough and the volume valid.
bool make_with_mkfs(int bits, uint32_t want, const std::string &path, std::string *why) {
    uint32_t sectors = want + (bits == 12 ? 57 : bits == 16 ? (want < 10000 ? 67 : 545) : 1056);
    uint32_t last_ok = 0, last_count = 0;
    for (int tries = 0; tries < 60; tries++) {
        if (truncate(path.c_str(), 0) != 0 || truncate(path.c_str(), (off_t)sectors * 512) != 0) {
            std::ofstream(path).close();
            if (truncate(path.c_str(), (off_t)sectors * 512) != 0) {
                *why = "cannot make " + path;
                return false;
            }
        }
        std::string cmd = "mkfs.fat -a -F " + std::to_string(bits) + " -s 1 -S 512 " + path;
        if (test_run("PATH=$PATH:/usr/sbin:/sbin " + cmd, nullptr) != 0) {
            if (last_ok != 0 && last_count > want) {
                break;
            }
            sectors += 8;
            continue;
        }
        uint8_t b[512];
        FILE *f = fopen(path.c_str(), "rb");
        bool got = f != nullptr && fread(b, 1, sizeof b, f) == sizeof b;
        if (f != nullptr) {
            fclose(f);
        }
        if (!got) {
            *why = "cannot read " + path;
            return false;
        }
        uint32_t count = cluster_count(b);
        if (count == want) {
            return true;
        }
        last_ok = sectors;
        last_count = count;
        int32_t step = (int32_t)want - (int32_t)count;
        sectors += step > 8 ? 8 : step < -8 ? -8 : step;
    }
    if (last_ok == 0 || last_count < want) {
        *why = "mkfs.fat made no volume near " + std::to_string(want) + " clusters";
        return false;
    }
    std::string cmd = "mkfs.fat -a -F " + std::to_string(bits) + " -s 1 -S 512 " + path;
    if (truncate(path.c_str(), (off_t)last_ok * 512) != 0 || test_run("PATH=$PATH:/usr/sbin:/sbin " + cmd, nullptr)) {
        *why = "mkfs.fat failed";
        return false;
    }
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t b[512];
    f.read((char *)b, sizeof b);
    uint32_t total = (ld16le(b + 19) ? ld16le(b + 19) : ld32le(b + 32)) - (last_count - want);
    if (ld16le(b + 19)) {
        b[19] = (uint8_t)total;
        b[20] = (uint8_t)(total >> 8);
    } else {
        for (int i = 0; i < 4; i++) {
            b[32 + i] = (uint8_t)(total >> (8 * i));
        }
    }
    f.seekp(0);
    f.write((const char *)b, sizeof b);
    f.close();
    return truncate(path.c_str(), (off_t)total * 512) == 0;
}

struct boundary_case_t {
    const char *name;
    int mkfs_bits;
    uint32_t clusters;
    uint8_t type;
};

const boundary_case_t boundary_cases[] = {
    {"fat12_4084", 12, 4084, FAT_TYPE_FAT12},
    {"fat16_4085", 16, 4085, FAT_TYPE_FAT16},
    {"fat16_65524", 16, 65524, FAT_TYPE_FAT16},
    {"fat32_65525", 32, 65525, FAT_TYPE_FAT32},
};

class FatTypeBoundary : public testing::TestWithParam<boundary_case_t> {};

INSTANTIATE_TEST_SUITE_P(All, FatTypeBoundary, testing::ValuesIn(boundary_cases),
                         [](const testing::TestParamInfo<boundary_case_t> &i) { return std::string(i.param.name); });

// The type follows the cluster count alone, so one cluster either side of
// 4085 and 65525 decides how every FAT entry is read and written.
TEST_P(FatTypeBoundary, TypeFreeCountAndWritesAtTheClusterCountThatDecidesTheType) {
    const boundary_case_t &c = GetParam();
    if (!test_have_tool("mkfs.fat") || !test_have_tool("fsck.fat")) {
        GTEST_SKIP() << "mkfs.fat and fsck.fat are not installed";
    }
    std::string path = temp_name(c.name), why;
    ASSERT_TRUE(make_with_mkfs(c.mkfs_bits, c.clusters, path, &why)) << why;
    test_disk_t disk = test_disk_load(path, 512);
    fat_fs_t fs;
    test_fs_init(&fs, &disk);
    ASSERT_EQ(f_mount(&fs), FAT_OK);
    EXPECT_EQ(fs.fs_type, c.type);
    EXPECT_EQ(fs.n_fatent - 2, c.clusters);
    uint32_t free_before = 0;
    ASSERT_EQ(f_getfree(&fs, &free_before), FAT_OK);
    // FAT32 keeps its root directory in a cluster.
    EXPECT_EQ(free_before, c.clusters - (c.type == FAT_TYPE_FAT32 ? 1 : 0));

    // A directory and a file, then a second file that fills the volume, so
    // the entries up to the last cluster are written.
    ASSERT_EQ(f_mkdir(&fs, "/dir"), FAT_OK);
    std::vector<uint8_t> small = test_pattern(3000, 1);
    ASSERT_EQ(test_put(&fs, "/dir/small.bin", small), FAT_OK);
    fat_file_t f;
    ASSERT_EQ(f_open(&fs, &f, "/fill.bin", FAT_WRITE | FAT_CREATE_ALWAYS), FAT_OK);
    std::vector<uint8_t> chunk = test_pattern(64 * 512, 2);
    uint64_t filled = 0;
    for (;;) {
        uint32_t done = 0;
        ASSERT_EQ(f_write(&f, chunk.data(), (uint32_t)chunk.size(), &done), FAT_OK);
        filled += done;
        if (done < chunk.size()) {
            break;
        }
    }
    ASSERT_EQ(f_close(&f), FAT_OK);
    uint32_t free_after = 1;
    ASSERT_EQ(f_getfree(&fs, &free_after), FAT_OK);
    EXPECT_EQ(free_after, 0u);
    EXPECT_EQ(filled / 512, (uint64_t)free_before - 1 - 6);
    ASSERT_EQ(f_unmount(&fs), FAT_OK);

    std::string saved = test_disk_save(disk, c.name);
    std::string out;
    EXPECT_EQ(test_run("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n " + saved, &out), 0) << out;
    std::remove(saved.c_str());
    std::remove(path.c_str());

    // Read back after a fresh mount: the type and the data are as written.
    test_fs_init(&fs, &disk);
    ASSERT_EQ(f_mount(&fs), FAT_OK);
    EXPECT_EQ(fs.fs_type, c.type);
    std::vector<uint8_t> back;
    ASSERT_EQ(test_get(&fs, "/dir/small.bin", &back), FAT_OK);
    EXPECT_EQ(back, small);
    ASSERT_EQ(test_get(&fs, "/fill.bin", &back), FAT_OK);
    ASSERT_EQ(back.size(), filled);
    for (uint64_t i = 0; i < filled; i += chunk.size()) {
        ASSERT_EQ(memcmp(back.data() + i, chunk.data(), (size_t)std::min<uint64_t>(chunk.size(), filled - i)), 0);
    }
    f_unmount(&fs);
}

// Runs a shell script with the exFAT image mounted at mnt through a loop
// device and the FUSE driver.
int with_fuse_mount(const std::string &img, const std::string &mnt, const std::string &script, std::string *out) {
    std::string cmd = "set -e; PATH=$PATH:/usr/sbin:/sbin; mkdir -p " + mnt + "; L=$(losetup -f --show " + img +
                      "); trap 'umount " + mnt + " 2>/dev/null; losetup -d $L' EXIT; mount.exfat-fuse $L " + mnt +
                      "; " + script;
    return test_run(cmd, out);
}

bool can_mount_exfat() {
    return geteuid() == 0 && access("/dev/fuse", F_OK) == 0 && test_have_tool("mount.exfat-fuse") &&
           test_have_tool("losetup") && test_have_tool("mkfs.exfat") && test_have_tool("fsck.exfat");
}

void write_host_file(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream(path, std::ios::binary).write((const char *)data.data(), (std::streamsize)data.size());
}

std::vector<uint8_t> read_host_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An 8 MiB exFAT image of 4 KiB clusters from mkfs.exfat, holding files
// (paths to contents, at most one folder deep) copied in by the FUSE driver.
bool make_with_fuse(const std::map<std::string, std::vector<uint8_t>> &files, const std::string &img,
                    const std::string &mnt, const std::string &src, std::string *out) {
    if (test_run("rm -rf " + src + " && mkdir -p " + src + " && rm -f " + img + " && truncate -s 8M " + img +
                     " && PATH=$PATH:/usr/sbin:/sbin mkfs.exfat -c 4K " + img,
                 out) != 0) {
        return false;
    }
    std::string cp;
    for (const auto &[name, data] : files) {
        size_t slash = name.find('/');
        if (slash != std::string::npos) {
            std::string dir = name.substr(0, slash);
            test_run("mkdir -p " + src + "/" + dir, nullptr);
            cp += "mkdir -p " + mnt + "/" + dir + "; ";
        }
        write_host_file(src + "/" + name, data);
        cp += "cp " + src + "/" + name + " " + mnt + "/" + name + "; sync; ";
    }
    return with_fuse_mount(img, mnt, cp, out) == 0;
}

// Files the FUSE driver stores without a FAT chain: their clusters are one
// run that only the directory entry records.  Growing one past its run,
// where the next cluster belongs to another file, must give it a chain (or
// move it); cutting one must free exactly the clusters past the new end.
TEST(FatExfatContiguous, GrowAppendAtAClusterBoundaryAndTruncateFilesAnotherDriverStoredContiguously) {
    if (!can_mount_exfat()) {
        GTEST_SKIP() << "cannot mount exFAT here (needs root, /dev/fuse, losetup and exfat-fuse)";
    }
    const uint32_t cl = 4096;
    std::string img = temp_name("contig.img"), mnt = temp_name("contig.mnt"), src = temp_name("contig.src");
    std::map<std::string, std::vector<uint8_t>> files = {
        {"a.bin", test_pattern(3 * cl, 11)},      // ends at a cluster boundary, b.bin follows it
        {"b.bin", test_pattern(5 * cl, 12)},
        {"c.bin", test_pattern(2 * cl + 1808, 13)},
        {"d.bin", test_pattern(2 * cl, 14)},      // free clusters follow it
        {"e.bin", test_pattern(3 * cl, 15)},
        {"f.bin", test_pattern(2 * cl, 16)},
        {"sub/g.bin", test_pattern(100, 17)},     // a directory of one cluster, grown by us
    };
    std::string out;
    ASSERT_TRUE(make_with_fuse(files, img, mnt, src, &out)) << out;

    test_disk_t disk = test_disk_load(img, 512);
    fat_fs_t fs;
    test_fs_init(&fs, &disk);
    ASSERT_EQ(f_mount(&fs), FAT_OK);
    ASSERT_EQ(fs.fs_type, FAT_TYPE_EXFAT);
    for (const auto &[name, data] : files) {
        fat_file_t f;
        ASSERT_EQ(f_open(&fs, &f, ("/" + name).c_str(), FAT_READ), FAT_OK);
        EXPECT_TRUE(f.obj.stat & 2) << name << " is not stored contiguously; the test proves nothing";
        f_close(&f);
    }
    auto append = [&](const char *name, const std::vector<uint8_t> &more) {
        fat_file_t f;
        ASSERT_EQ(f_open(&fs, &f, name, FAT_WRITE | FAT_OPEN_APPEND), FAT_OK);
        uint32_t done = 0;
        ASSERT_EQ(f_write(&f, more.data(), (uint32_t)more.size(), &done), FAT_OK);
        ASSERT_EQ(done, more.size());
        ASSERT_EQ(f_close(&f), FAT_OK);
        std::vector<uint8_t> &d = files[name + 1];
        d.insert(d.end(), more.begin(), more.end());
    };
    // Appends at the exact end of the run, twice over for a.bin.
    append("/a.bin", test_pattern(100, 21));
    append("/a.bin", test_pattern(cl - 100 + cl, 22));
    append("/d.bin", test_pattern(cl + 7, 23));
    // Growing by seeking past the end: the gap reads as zeros.
    {
        fat_file_t f;
        ASSERT_EQ(f_open(&fs, &f, "/b.bin", FAT_WRITE | FAT_READ), FAT_OK);
        ASSERT_EQ(f_lseek(&f, 5 * cl + 5000), FAT_OK);
        uint32_t done = 0;
        ASSERT_EQ(f_write(&f, "tail", 4, &done), FAT_OK);
        ASSERT_EQ(f_close(&f), FAT_OK);
        files["b.bin"].resize(5 * cl + 5000, 0);
        files["b.bin"].insert(files["b.bin"].end(), {'t', 'a', 'i', 'l'});
    }
    // Cut to one cluster, then grown again across the freed clusters.
    {
        fat_file_t f;
        ASSERT_EQ(f_open(&fs, &f, "/c.bin", FAT_WRITE | FAT_READ), FAT_OK);
        ASSERT_EQ(f_lseek(&f, cl), FAT_OK);
        ASSERT_EQ(f_truncate(&f), FAT_OK);
        ASSERT_EQ(f_close(&f), FAT_OK);
        files["c.bin"].resize(cl);
    }
    append("/c.bin", test_pattern(5000, 24));
    // Cut to nothing, and to the middle of a cluster.
    for (auto [name, keep] : {std::pair<const char *, uint32_t>{"e.bin", 0}, {"f.bin", cl + cl / 2}}) {
        fat_file_t f;
        ASSERT_EQ(f_open(&fs, &f, (std::string("/") + name).c_str(), FAT_WRITE), FAT_OK);
        ASSERT_EQ(f_lseek(&f, keep), FAT_OK);
        ASSERT_EQ(f_truncate(&f), FAT_OK);
        ASSERT_EQ(f_close(&f), FAT_OK);
        files[name].resize(keep);
    }
    // Enough entries to take the directory past its one cluster.
    for (int i = 0; i < 60; i++) {
        std::string name = "sub/entry " + std::to_string(i) + ".txt";
        files[name] = test_pattern((size_t)i, 100 + (uint32_t)i);
        ASSERT_EQ(test_put(&fs, ("/" + name).c_str(), files[name]), FAT_OK) << name;
    }
    for (const auto &[name, data] : files) {
        std::vector<uint8_t> back;
        ASSERT_EQ(test_get(&fs, ("/" + name).c_str(), &back), FAT_OK) << name;
        EXPECT_EQ(back, data) << name << " read back through us";
    }
    ASSERT_EQ(f_unmount(&fs), FAT_OK);

    std::string saved = test_disk_save(disk, "contig");
    EXPECT_EQ(test_run("PATH=$PATH:/usr/sbin:/sbin fsck.exfat -n " + saved, &out), 0) << out;
    std::string readback = "rm -rf " + src + "/out; cp -r " + mnt + " " + src + "/out";
    ASSERT_EQ(with_fuse_mount(saved, mnt, readback, &out), 0) << out;
    for (const auto &[name, data] : files) {
        EXPECT_EQ(read_host_file(src + "/out/" + name), data) << name << " read back through the FUSE driver";
    }
    EXPECT_EQ(test_run("test $(ls " + src + "/out/sub | wc -l) -eq 61", nullptr), 0);
    test_run("rm -rf " + src + " " + mnt + " " + img + " " + saved, nullptr);
}

// Cutting a contiguous file to nothing once left its entry marked
// contiguous with no cluster, which fsck.exfat reports as corruption and the
// FUSE driver refuses to mount.
TEST(FatExfatContiguous, TruncatingAContiguousFileToNothingClearsItsContiguousFlag) {
    if (!can_mount_exfat()) {
        GTEST_SKIP() << "cannot mount exFAT here (needs root, /dev/fuse, losetup and exfat-fuse)";
    }
    std::string img = temp_name("empty.img"), mnt = temp_name("empty.mnt"), src = temp_name("empty.src"), out;
    ASSERT_TRUE(make_with_fuse({{"one.bin", test_pattern(3 * 4096, 5)}}, img, mnt, src, &out)) << out;
    test_disk_t disk = test_disk_load(img, 512);
    fat_fs_t fs;
    test_fs_init(&fs, &disk);
    fat_file_t f;
    ASSERT_EQ(f_open(&fs, &f, "/one.bin", FAT_WRITE), FAT_OK);
    ASSERT_TRUE(f.obj.stat & 2);
    ASSERT_EQ(f_truncate(&f), FAT_OK);
    ASSERT_EQ(f_close(&f), FAT_OK);
    ASSERT_EQ(f_unmount(&fs), FAT_OK);
    std::string saved = test_disk_save(disk, "empty");
    EXPECT_EQ(test_run("PATH=$PATH:/usr/sbin:/sbin fsck.exfat -n " + saved, &out), 0) << out;
    EXPECT_EQ(with_fuse_mount(saved, mnt, "test -f " + mnt + "/one.bin && ! test -s " + mnt + "/one.bin", &out), 0)
        << out;
    test_run("rm -rf " + src + " " + mnt + " " + img + " " + saved, nullptr);
}

}  // namespace
