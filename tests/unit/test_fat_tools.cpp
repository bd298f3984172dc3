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

}  // namespace
