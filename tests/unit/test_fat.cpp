// The FAT library's interface: result codes, formatting choices, sector
// sizes, partitions, names and short aliases, paths, open modes and locks,
// seeking and fast seek, labels, time stamps and two threads on one volume.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/fat/fat.h"
#include "lib/fat/fat_internal.h"
#include "tests/unit/test_fat_disk.h"

namespace {

// Formats file systems on RAM disks and checks, call by call, the result codes and what ends up on
// the volume. Most tests build a volume_t, which formats and mounts in its constructor, and assert
// its result before going on; tests about partitions, unusual devices or formatting itself set up
// the disk and fat_fs_t by hand and unmount them at the end. Tests on FatTypes run once per row of
// all_types. Faults are staged by changing fields of the disk between calls, and file contents are
// compared with patterns rebuilt from a size and a seed.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    return test_pattern(n, seed);
}

// A freshly formatted volume on a RAM disk.
struct volume_t {
    test_disk_t disk;
    fat_fs_t fs;
    // Formats without a partition table, so the file system starts at sector 0, and mounts if that
    // worked. The 512-byte buffer can hold one sector just for the smallest sector size; for
    // larger ones a null buffer is passed instead. A refused format is not fatal here, because
    // some tests expect it and read result.
    volume_t(uint8_t fmt, uint64_t bytes, uint32_t ss = 512, uint32_t au = 0) : disk(ss, bytes) {
        test_fs_init(&fs, &disk);
        fat_mkfs_parm_t opt = {};
        opt.fmt = (uint8_t)(fmt | FAT_FORMAT_SFD);
        opt.au_size = au;
        uint8_t work[512];
        result = f_mkfs(&fs, &opt, ss == 512 ? work : nullptr, sizeof work);
        if (result == FAT_OK) {
            result = f_mount(&fs);
        }
    }
    // Runs before disk and fs are destroyed, and also after a failed format or mount.
    // UnmountDeletesTheLock relies on this call.
    ~volume_t() { f_unmount(&fs); }
    // FAT_OK means that both steps succeeded; otherwise it is the code of the step that failed.
    fat_result_t result;
};

// One row of the parameterised tests: fmt is what f_mkfs is asked for, type is what fs_type must
// say after mounting.
struct type_case_t {
    const char *name;
    uint8_t fmt;
    uint64_t bytes;
    uint8_t type;
};

// The sizes must suit the types. FAT32 needs at least 65525 clusters: 40 MiB is 81920 sectors of
// 512 bytes, enough at one sector a cluster but not at two.
const type_case_t all_types[] = {
    {"fat12", FAT_FORMAT_FAT12, 2 << 20, FAT_TYPE_FAT12},
    {"fat16", FAT_FORMAT_FAT16, 24 << 20, FAT_TYPE_FAT16},
    {"fat32", FAT_FORMAT_FAT32, 40 << 20, FAT_TYPE_FAT32},
    {"exfat", FAT_FORMAT_EXFAT, 8 << 20, FAT_TYPE_EXFAT},
};

class FatTypes : public testing::TestWithParam<type_case_t> {};

// The row's name becomes the test's suffix, as in All/FatTypes.LabelsAndTimeStamps/fat12, so it
// must be unique and made of characters gtest accepts in names.
INSTANTIATE_TEST_SUITE_P(All, FatTypes, testing::ValuesIn(all_types),
                         [](const testing::TestParamInfo<type_case_t> &info) { return std::string(info.param.name); });

TEST(FatInterface, ResultCodesHaveTheirFixedNumbers) {
    // The position in this list is the expected number, so the order is the test itself:
    // FAT_LOCKED, for instance, must be 16.
    const fat_result_t codes[] = {FAT_OK, FAT_DISK_ERR, FAT_INT_ERR, FAT_NOT_READY, FAT_NO_FILE, FAT_NO_PATH,
                                  FAT_INVALID_NAME, FAT_DENIED, FAT_EXIST, FAT_INVALID_OBJECT,
                                  FAT_WRITE_PROTECTED, FAT_INVALID_DRIVE, FAT_NOT_ENABLED, FAT_NO_FILESYSTEM,
                                  FAT_MKFS_ABORTED, FAT_TIMEOUT, FAT_LOCKED, FAT_NOT_ENOUGH_CORE,
                                  FAT_TOO_MANY_OPEN_FILES, FAT_INVALID_PARAMETER};
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ((int)codes[i], i);
    }
}

TEST_P(FatTypes, FormatsMountsAndKeepsFilesAcrossRemounts) {
    const type_case_t &t = GetParam();
    volume_t v(t.fmt, t.bytes);
    ASSERT_EQ(v.result, FAT_OK);
    EXPECT_EQ(v.fs.fs_type, t.type);
    std::vector<uint8_t> big = pattern(100000, 1);
    ASSERT_EQ(test_put(&v.fs, "/big.bin", big), FAT_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/dir"), FAT_OK);
    ASSERT_EQ(test_put(&v.fs, "/dir/A file with a long name.txt", pattern(10, 2)), FAT_OK);
    // Mounting again makes the lookups below start from what is on the disk, so anything left
    // unwritten would show.
    ASSERT_EQ(f_mount(&v.fs), FAT_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(test_get(&v.fs, "/big.bin", &back), FAT_OK);
    EXPECT_EQ(back, big);
    ASSERT_EQ(test_get(&v.fs, "/DIR/a file with a LONG name.TXT", &back), FAT_OK);
    EXPECT_EQ(back, pattern(10, 2));
    uint32_t free_before;
    ASSERT_EQ(f_getfree(&v.fs, &free_before), FAT_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/big.bin"), FAT_OK);
    uint32_t free_after;
    ASSERT_EQ(f_getfree(&v.fs, &free_after), FAT_OK);
    uint32_t cb = v.fs.csize * v.fs.ssize;
    // The file's size rounded up to whole clusters: with clusters of 2048 bytes, 100000 bytes take
    // 49. The directory entry's removal must not change the free count.
    EXPECT_EQ(free_after - free_before, (100000 + cb - 1) / cb);
    // A fresh count from the allocation table agrees with the kept one.
    ASSERT_EQ(f_mount(&v.fs), FAT_OK);
    // FAT32 is left out because the format keeps a free count on the disk, so the number after a
    // mount need not come from counting the table.
    if (t.type != FAT_TYPE_FAT32) {
        uint32_t counted;
        ASSERT_EQ(f_getfree(&v.fs, &counted), FAT_OK);
        EXPECT_EQ(counted, free_after);
    }
}

TEST(FatFormat, ChoosesTheTypeBySizeAndRefusesUnsuitableVolumes) {
    // The limits are cluster counts: FAT16 needs 4085 and FAT32 65525. Even at one sector a
    // cluster, 1 MiB gives at most 2048 and 16 MiB at most 32768, so both requests must be
    // refused. At 36 MiB either type is allowed, and the row fixes that FAT16 is preferred.
    struct {
        uint8_t fmt;
        uint64_t bytes;
        fat_result_t result;
        uint8_t type;
    } cases[] = {
        // The board's drive: any type allowed gives FAT12.
        {FAT_FORMAT_ANY, 1961984, FAT_OK, FAT_TYPE_FAT12},
        {FAT_FORMAT_ANY, 30 << 20, FAT_OK, FAT_TYPE_FAT16},
        {FAT_FORMAT_FAT, 4 << 20, FAT_OK, FAT_TYPE_FAT16},
        {FAT_FORMAT_FAT12, 4 << 20, FAT_OK, FAT_TYPE_FAT12},
        {FAT_FORMAT_FAT16, 4 << 20, FAT_OK, FAT_TYPE_FAT16},
        // Too small for FAT16's cluster count, too small for FAT32's.
        {FAT_FORMAT_FAT16, 1 << 20, FAT_MKFS_ABORTED, FAT_TYPE_NONE},
        {FAT_FORMAT_FAT32, 16 << 20, FAT_MKFS_ABORTED, FAT_TYPE_NONE},
        {FAT_FORMAT_FAT | FAT_FORMAT_FAT32, 36 << 20, FAT_OK, FAT_TYPE_FAT16},
        {FAT_FORMAT_EXFAT, 2 << 20, FAT_OK, FAT_TYPE_EXFAT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "fmt " << (int)c.fmt << " bytes " << c.bytes);
        volume_t v(c.fmt, c.bytes);
        EXPECT_EQ(v.result, c.result);
        // After a refusal there is no volume, so the type in those rows is not compared.
        if (c.result == FAT_OK) {
            EXPECT_EQ(v.fs.fs_type, c.type);
        }
    }
}

TEST(FatFormat, FallsBackToFat32WhenFat16CannotHoldTheVolume) {
    // The volume glue asks for FAT12/16 without a table and then FAT32.
    test_disk_t disk(512, 0);
    // Setting the sector count by hand makes the device report this size while its data stays
    // empty. Spread over FAT16's 65524 clusters it would need more than 80 sectors in each, so the
    // next power of two would be 128; the refusal below shows the library does not go that far.
    disk.sectors = 0x500000;  // 2.5 GiB, never touched beyond the layout
    disk.data.resize(0);
    fat_fs_t fs;
    test_fs_init(&fs, &disk);
    fat_mkfs_parm_t opt = {FAT_FORMAT_FAT | FAT_FORMAT_SFD, 0, 0, 0, 0};
    // Only the size matters here, so the device refuses every write.
    disk.write_budget = 0;
    // The two codes tell how far the format got. FAT_MKFS_ABORTED comes from choosing the layout,
    // before a write is tried; FAT_DISK_ERR for FAT32 means the layout was accepted and the first
    // write failed.
    EXPECT_EQ(f_mkfs(&fs, &opt, nullptr, 0), FAT_MKFS_ABORTED);
    opt.fmt = FAT_FORMAT_FAT32 | FAT_FORMAT_SFD;
    EXPECT_EQ(f_mkfs(&fs, &opt, nullptr, 0), FAT_DISK_ERR);
    f_unmount(&fs);
}

TEST_P(FatTypes, EverySupportedSectorSizeWorks) {
    const type_case_t &t = GetParam();
    for (uint32_t ss : {512u, 1024u, 2048u, 4096u}) {
        SCOPED_TRACE(ss);
        // FAT32 volumes grow with the sector size to keep the cluster count: at 4096 bytes, 40 MiB
        // becomes 320 MiB, which is again 81920 sectors. Without this the larger sizes would fall
        // below FAT32's minimum.
        uint64_t bytes = t.bytes * (t.type == FAT_TYPE_FAT32 && ss > 512 ? ss / 512 : 1);
        volume_t v(t.fmt, bytes, ss);
        ASSERT_EQ(v.result, FAT_OK);
        EXPECT_EQ(v.fs.ssize, ss);
        // Three whole sectors and 17 bytes more, so that both full and partial sectors are read
        // and written; for 1024-byte sectors that is 3089 bytes.
        std::vector<uint8_t> data = pattern(3 * ss + 17, ss);
        ASSERT_EQ(test_put(&v.fs, "/x.bin", data), FAT_OK);
        ASSERT_EQ(f_mount(&v.fs), FAT_OK);
        std::vector<uint8_t> back;
        ASSERT_EQ(test_get(&v.fs, "/x.bin", &back), FAT_OK);
        EXPECT_EQ(back, data);
    }
}

TEST(FatMount, RefusesSectorSizesItCannotHold) {
    // One value below the smallest size, one that is not a power of two and one above the largest.
    // The volume is first formatted properly, so the reported size is the sole reason for the
    // refusals.
    for (uint32_t reported : {256u, 3000u, 8192u}) {
        SCOPED_TRACE(reported);
        volume_t v(FAT_FORMAT_FAT12, 2 << 20);
        ASSERT_EQ(v.result, FAT_OK);
        v.disk.reported_ss = reported;
        EXPECT_EQ(f_mount(&v.fs), FAT_NO_FILESYSTEM);
        fat_mkfs_parm_t opt = {FAT_FORMAT_ANY, 0, 0, 0, 0};
        EXPECT_EQ(f_mkfs(&v.fs, &opt, nullptr, 0), FAT_INVALID_PARAMETER);
    }
}

TEST(FatMount, ReportsDeviceStates) {
    volume_t v(FAT_FORMAT_FAT12, 2 << 20);
    ASSERT_EQ(v.result, FAT_OK);
    fat_info_t info;
    v.disk.noinit = true;
    EXPECT_EQ(f_mount(&v.fs), FAT_NOT_READY);
    v.disk.noinit = false;
    ASSERT_EQ(f_mount(&v.fs), FAT_OK);
    // Set on a mounted volume and without mounting again, so the refusals show that the device's
    // state is looked at during later calls too.
    v.disk.protect = true;
    EXPECT_EQ(f_mkdir(&v.fs, "/d"), FAT_WRITE_PROTECTED);
    fat_file_t f;
    EXPECT_EQ(f_open(&v.fs, &f, "/n", FAT_WRITE | FAT_CREATE_NEW), FAT_WRITE_PROTECTED);
    // Reading still works under write protection, and the refused open left no entry behind.
    EXPECT_EQ(f_stat(&v.fs, "/n", &info), FAT_NO_FILE);
    v.disk.protect = false;
    // The volume has no partition table, so sector 0 is its boot sector and wiping it leaves
    // nothing to recognise.
    std::fill(v.disk.data.begin(), v.disk.data.begin() + 512, 0);
    EXPECT_EQ(f_mount(&v.fs), FAT_NO_FILESYSTEM);
    // A zeroed fat_fs_t has no device functions behind it, which is reported differently from a
    // device that is not ready.
    fat_fs_t none = {};
    EXPECT_EQ(f_mount(&none), FAT_NOT_ENABLED);
    // A partition table has four entries, so 7 is a bad number. A valid number without a partition
    // gives FAT_NO_FILESYSTEM instead, as the next test shows.
    v.fs.part = 7;
    EXPECT_EQ(f_mount(&v.fs), FAT_INVALID_DRIVE);
}

TEST(FatMount, UsesAPartitionWhoseTableCannotBeWritten) {
    // The board's drive: a synthesised table in sector 0 (writes to it are
    // dropped) and the file system in partition 1 behind it.
    test_disk_t disk(512, 2 << 20);
    // Partition 1 starts right after the table: of the disk's 4096 sectors it gets the 4095 from
    // sector 1 on. The table goes in before the disk starts to drop writes to it.
    test_write_mbr(&disk, 1, disk.sectors - 1);
    disk.mbr_read_only = true;
    fat_fs_t fs;
    test_fs_init(&fs, &disk, 1);
    uint8_t work[512];
    fat_mkfs_parm_t opt = {FAT_FORMAT_ANY, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs(&fs, &opt, work, sizeof work), FAT_OK);
    // There is no f_mount between the format and this call, so the volume has to become usable on
    // first access.
    ASSERT_EQ(f_setlabel(&fs, "KORVANE"), FAT_OK);
    EXPECT_EQ(fs.volbase, 1u);
    EXPECT_EQ(fs.fs_type, FAT_TYPE_FAT12);
    ASSERT_EQ(test_put(&fs, "/code.py", {'p'}), FAT_OK);
    // Found again both through partition 1 and by the automatic search.
    for (uint8_t part : {1, 0}) {
        fat_fs_t again;
        test_fs_init(&again, &disk, part);
        ASSERT_EQ(f_mount(&again), FAT_OK);
        char label[FAT_LABEL_BUF];
        ASSERT_EQ(f_getlabel(&again, label, nullptr), FAT_OK);
        EXPECT_STREQ(label, "KORVANE");
        fat_info_t info;
        EXPECT_EQ(f_stat(&again, "code.py", &info), FAT_OK);
        f_unmount(&again);
    }
    // The table has no partition 2. Mounting finds no file system there, and formatting must stop
    // instead of making room for one.
    fat_fs_t missing;
    test_fs_init(&missing, &disk, 2);
    EXPECT_EQ(f_mount(&missing), FAT_NO_FILESYSTEM);
    EXPECT_EQ(f_mkfs(&missing, &opt, work, sizeof work), FAT_MKFS_ABORTED);
    f_unmount(&missing);
    f_unmount(&fs);
}

TEST(FatFormat, WritesAPartitionTableUnlessAskedNotTo) {
    test_disk_t disk(512, 8 << 20);
    fat_fs_t fs;
    test_fs_init(&fs, &disk);
    fat_mkfs_parm_t opt = {FAT_FORMAT_FAT, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs(&fs, &opt, nullptr, 0), FAT_OK);
    ASSERT_EQ(f_mount(&fs), FAT_OK);
    // Offsets from the standard partition table: the signature begins at byte 510, the first entry
    // at 446, and its type byte is 4 further on. Type 0x04 is FAT16 with fewer than 65536 sectors,
    // which fits this disk's 16384.
    EXPECT_EQ(disk.data[510], 0x55);
    EXPECT_EQ(fs.fs_type, FAT_TYPE_FAT16);
    EXPECT_EQ(disk.data[446 + 4], 0x04);
    // The volume begins at sector 63, the traditional start of the second track, and not at sector
    // 0 as with FAT_FORMAT_SFD.
    EXPECT_EQ(fs.volbase, 63u);
    f_unmount(&fs);
}

TEST(FatFormat, NeedsAWorkBufferOfOneSector) {
    test_disk_t disk(512, 2 << 20);
    fat_fs_t fs;
    test_fs_init(&fs, &disk);
    // Half a sector. Passing no buffer is accepted in other tests, so what is refused is a given
    // buffer that is too short.
    uint8_t work[256];
    fat_mkfs_parm_t opt = {FAT_FORMAT_ANY, 0, 0, 0, 0};
    EXPECT_EQ(f_mkfs(&fs, &opt, work, sizeof work), FAT_NOT_ENOUGH_CORE);
    f_unmount(&fs);
}

TEST_P(FatTypes, NamesCompareWithoutCaseAndRoundTripInUtf8) {
    volume_t v(GetParam().fmt, GetParam().bytes);
    ASSERT_EQ(v.result, FAT_OK);
    // Covers characters of two, three and four UTF-8 bytes, the last of which takes two UTF-16
    // units on the disk, and a name of exactly 255 characters, the longest allowed.
    const std::string names[] = {"Ünïcödé фаил.txt", "日本語のファイル名", "emoji \xF0\x9F\x98\x80.bin",
                                 std::string(255, 'n')};
    for (const std::string &name : names) {
        const char *n = name.c_str();
        std::string path = std::string("/") + n;
        ASSERT_EQ(test_put(&v.fs, path.c_str(), pattern(5, 3)), FAT_OK) << n;
        fat_info_t info;
        ASSERT_EQ(f_stat(&v.fs, path.c_str(), &info), FAT_OK) << n;
        EXPECT_STREQ(info.fname, n);
    }
    fat_info_t info;
    // Case is ignored beyond ASCII as well, here for accented Latin and Cyrillic letters.
    EXPECT_EQ(f_stat(&v.fs, "/üNÏCÖDÉ ФАИЛ.TXT", &info), FAT_OK);
    std::string too_long = "/" + std::string(256, 'n');
    fat_file_t f;
    EXPECT_EQ(f_open(&v.fs, &f, too_long.c_str(), FAT_WRITE | FAT_CREATE_NEW), FAT_INVALID_NAME);
    // Besides the reserved characters, the list has a control character and 0xC3 alone, a UTF-8
    // lead byte without its second byte.
    for (const char *bad : {"/a*b", "/a?b", "/a:b", "/a<b", "/a|b", "/a\"b", "/\x01", "/\xC3"}) {
        EXPECT_EQ(f_open(&v.fs, &f, bad, FAT_WRITE | FAT_CREATE_NEW), FAT_INVALID_NAME) << bad;
    }
    // Trailing dots and spaces are not part of a name.
    ASSERT_EQ(test_put(&v.fs, "/trail. .", {1}), FAT_OK);
    EXPECT_EQ(f_stat(&v.fs, "/trail", &info), FAT_OK);
    EXPECT_STREQ(info.fname, "trail");
}

TEST(FatNames, ShortAliasesFollowThePublishedRules) {
    volume_t v(FAT_FORMAT_FAT16, 8 << 20);
    ASSERT_EQ(v.result, FAT_OK);
    // The order of the rows matters: the second long file name gets ~2 because the row before it
    // has taken ALONGF~1.TXT. Rows without an alias fit 8.3 with one case in each part, so
    // readme2.txt needs no long entry, while Mixed.Txt does. A tail is added once characters are
    // dropped, cut or replaced, as in XY~1.Z, EXTENS~1.HTM and A_B_C~1.TXT.
    struct {
        const char *name;
        const char *alt;  // "" when the short name is the only name
        const char *shown;
    } cases[] = {
        {"README.TXT", "", "README.TXT"},
        {"readme2.txt", "", "readme2.txt"},
        {"Mixed.Txt", "MIXED.TXT", "Mixed.Txt"},
        {"A long file name.txt", "ALONGF~1.TXT", "A long file name.txt"},
        {"A long file name too.txt", "ALONGF~2.TXT", "A long file name too.txt"},
        {"x.y.z", "XY~1.Z", "x.y.z"},
        {".profile", "PROFIL~1", ".profile"},
        {"a+b=c.txt", "A_B_C~1.TXT", "a+b=c.txt"},
        {"extension.html", "EXTENS~1.HTM", "extension.html"},
    };
    for (const auto &c : cases) {
        std::string path = std::string("/") + c.name;
        ASSERT_EQ(test_put(&v.fs, path.c_str(), {1}), FAT_OK) << c.name;
        fat_info_t info;
        ASSERT_EQ(f_stat(&v.fs, path.c_str(), &info), FAT_OK) << c.name;
        EXPECT_STREQ(info.altname, c.alt) << c.name;
        EXPECT_STREQ(info.fname, c.shown) << c.name;
        if (c.alt[0] != 0) {
            // The alias names the same file.
            std::string alias = std::string("/") + c.alt;
            // Opening by alias must still report the long name in fname.
            EXPECT_EQ(f_stat(&v.fs, alias.c_str(), &info), FAT_OK) << c.alt;
            EXPECT_STREQ(info.fname, c.shown);
        }
    }
    // Past the fourth numeric tail, aliases take a hash of the long name.
    for (int i = 0; i < 12; i++) {
        std::string path = "/Many similar names " + std::to_string(i) + ".dat";
        ASSERT_EQ(test_put(&v.fs, path.c_str(), {1}), FAT_OK) << path;
    }
    fat_info_t info;
    ASSERT_EQ(f_stat(&v.fs, "/Many similar names 11.dat", &info), FAT_OK);
    // The digits after the first two letters depend on the hash, so just the fixed parts of the
    // alias are checked.
    EXPECT_EQ(std::string(info.altname).substr(0, 2), "MA");
    EXPECT_NE(std::string(info.altname).find("~"), std::string::npos);
}

TEST_P(FatTypes, RelativePathsFollowTheCurrentDirectory) {
    volume_t v(GetParam().fmt, GetParam().bytes);
    ASSERT_EQ(v.result, FAT_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/Top"), FAT_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/top/Inner Dir"), FAT_OK);
    // The path is given in another case on purpose: f_getcwd must return the names as they were
    // created, not as they were typed.
    ASSERT_EQ(f_chdir(&v.fs, "/TOP/inner dir"), FAT_OK);
    char cwd[64];
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FAT_OK);
    EXPECT_STREQ(cwd, "/Top/Inner Dir");
    ASSERT_EQ(test_put(&v.fs, "here.txt", {7}), FAT_OK);
    fat_info_t info;
    EXPECT_EQ(f_stat(&v.fs, "/Top/Inner Dir/here.txt", &info), FAT_OK);
    EXPECT_EQ(f_stat(&v.fs, "../Inner Dir/./here.txt", &info), FAT_OK);
    // One step more than the directory's depth of two: going up from the root stays in the root.
    EXPECT_EQ(f_stat(&v.fs, "../../../Top", &info), FAT_OK);
    ASSERT_EQ(f_chdir(&v.fs, ".."), FAT_OK);
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FAT_OK);
    EXPECT_STREQ(cwd, "/Top");
    // The path /Top needs five bytes with its terminator, so four are one too few.
    char tiny[4];
    EXPECT_EQ(f_getcwd(&v.fs, tiny, sizeof tiny), FAT_NOT_ENOUGH_CORE);
    EXPECT_EQ(f_chdir(&v.fs, "Inner Dir/here.txt"), FAT_NO_PATH);
    EXPECT_EQ(f_chdir(&v.fs, "missing"), FAT_NO_PATH);
    EXPECT_EQ(f_stat(&v.fs, "missing/x", &info), FAT_NO_PATH);
    // The current directory cannot be removed; moving it moves the text.
    ASSERT_EQ(f_chdir(&v.fs, "Inner Dir"), FAT_OK);
    ASSERT_EQ(f_unlink(&v.fs, "here.txt"), FAT_OK);
    // The file in it was deleted just before, so the directory is empty and the refusal comes from
    // its being the current one.
    EXPECT_EQ(f_unlink(&v.fs, "/Top/Inner Dir"), FAT_DENIED);
    ASSERT_EQ(f_rename(&v.fs, "/Top", "/Moved"), FAT_OK);
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FAT_OK);
    EXPECT_STREQ(cwd, "/Moved/Inner Dir");
    ASSERT_EQ(f_chdir(&v.fs, "/"), FAT_OK);
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FAT_OK);
    EXPECT_STREQ(cwd, "/");
}

TEST_P(FatTypes, DirectoriesMoveWithTheirContents) {
    volume_t v(GetParam().fmt, GetParam().bytes);
    ASSERT_EQ(v.result, FAT_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a"), FAT_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/b"), FAT_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/b/c"), FAT_OK);
    ASSERT_EQ(test_put(&v.fs, "/b/c/f", pattern(700, 4)), FAT_OK);
    ASSERT_EQ(f_rename(&v.fs, "/b", "/a/b2"), FAT_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(test_get(&v.fs, "/a/b2/c/f", &back), FAT_OK);
    EXPECT_EQ(back, pattern(700, 4));
    fat_info_t info;
    EXPECT_EQ(f_stat(&v.fs, "/b", &info), FAT_NO_FILE);
    // Into itself, onto an existing name, from nowhere.
    EXPECT_EQ(f_rename(&v.fs, "/a", "/a/b2/c/a"), FAT_DENIED);
    EXPECT_EQ(f_rename(&v.fs, "/a", "/a/x"), FAT_DENIED);
    EXPECT_EQ(f_rename(&v.fs, "/a/b2", "/a"), FAT_EXIST);
    EXPECT_EQ(f_rename(&v.fs, "/nothing", "/x"), FAT_NO_FILE);
    // A change of case renames in place.
    ASSERT_EQ(f_rename(&v.fs, "/a", "/A"), FAT_OK);
    // Found by the old spelling, since case is ignored, but shown with the new one.
    ASSERT_EQ(f_stat(&v.fs, "/a", &info), FAT_OK);
    EXPECT_STREQ(info.fname, "A");
    // Directories must be empty to go.
    EXPECT_EQ(f_unlink(&v.fs, "/A/b2"), FAT_DENIED);
    // Removal goes from the inside out, because a directory that still has entries is refused.
    ASSERT_EQ(f_unlink(&v.fs, "/A/b2/c/f"), FAT_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/A/b2/c"), FAT_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/A/b2"), FAT_OK);
    EXPECT_EQ(f_mkdir(&v.fs, "/A"), FAT_EXIST);
    // The root has no name of its own, so calls that need a named entry refuse it; f_open and
    // f_stat do the same in later tests.
    EXPECT_EQ(f_unlink(&v.fs, "/"), FAT_INVALID_NAME);
}

TEST_P(FatTypes, OpenModesAndTheTableOfOpenObjects) {
    volume_t v(GetParam().fmt, GetParam().bytes);
    ASSERT_EQ(v.result, FAT_OK);
    fat_file_t a, b;
    EXPECT_EQ(f_open(&v.fs, &a, "/f", FAT_READ), FAT_NO_FILE);
    ASSERT_EQ(f_open(&v.fs, &a, "/f", FAT_WRITE | FAT_CREATE_NEW), FAT_OK);
    // An object open for writing shuts out readers, deletion and renaming, even from the same
    // thread.
    EXPECT_EQ(f_open(&v.fs, &b, "/f", FAT_READ), FAT_LOCKED);
    EXPECT_EQ(f_unlink(&v.fs, "/f"), FAT_LOCKED);
    EXPECT_EQ(f_rename(&v.fs, "/f", "/g"), FAT_LOCKED);
    uint32_t n;
    // The object was opened without FAT_READ. The null buffer is harmless as long as the refusal
    // comes before the transfer.
    EXPECT_EQ(f_read(&a, nullptr, 1, &n), FAT_DENIED);
    ASSERT_EQ(f_write(&a, "hello", 5, &n), FAT_OK);
    ASSERT_EQ(f_close(&a), FAT_OK);
    EXPECT_EQ(f_close(&a), FAT_INVALID_OBJECT);
    EXPECT_EQ(f_open(&v.fs, &a, "/f", FAT_WRITE | FAT_CREATE_NEW), FAT_EXIST);
    // Readers share; a writer waits for them.
    ASSERT_EQ(f_open(&v.fs, &a, "/f", FAT_READ), FAT_OK);
    ASSERT_EQ(f_open(&v.fs, &b, "/f", FAT_READ), FAT_OK);
    EXPECT_EQ(f_write(&a, "x", 1, &n), FAT_DENIED);
    fat_file_t w;
    EXPECT_EQ(f_open(&v.fs, &w, "/f", FAT_WRITE), FAT_LOCKED);
    f_close(&a);
    f_close(&b);
    ASSERT_EQ(f_open(&v.fs, &a, "/f", FAT_WRITE | FAT_OPEN_APPEND), FAT_OK);
    // Appending starts at the end of the five bytes written above.
    EXPECT_EQ(f_tell(&a), 5u);
    ASSERT_EQ(f_write(&a, "!", 1, &n), FAT_OK);
    f_close(&a);
    std::vector<uint8_t> back;
    ASSERT_EQ(test_get(&v.fs, "/f", &back), FAT_OK);
    EXPECT_EQ(std::string(back.begin(), back.end()), "hello!");
    ASSERT_EQ(f_open(&v.fs, &a, "/f", FAT_WRITE | FAT_CREATE_ALWAYS), FAT_OK);
    EXPECT_EQ(f_size(&a), 0u);
    f_close(&a);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FAT_OK);
    // A directory is not a file to read, hence FAT_NO_FILE; with FAT_OPEN_ALWAYS the name is
    // already taken, hence FAT_DENIED.
    EXPECT_EQ(f_open(&v.fs, &a, "/d", FAT_READ), FAT_NO_FILE);
    EXPECT_EQ(f_open(&v.fs, &a, "/d", FAT_WRITE | FAT_OPEN_ALWAYS), FAT_DENIED);
    EXPECT_EQ(f_open(&v.fs, &a, "/", FAT_READ), FAT_INVALID_NAME);
    // The table holds a fixed number of objects.
    fat_file_t files[FAT_MAX_OPEN];
    // The earlier objects must be closed by now, or the table would fill before the loop ends.
    for (int i = 0; i < FAT_MAX_OPEN; i++) {
        std::string p = "/many" + std::to_string(i);
        ASSERT_EQ(f_open(&v.fs, &files[i], p.c_str(), FAT_WRITE | FAT_CREATE_NEW), FAT_OK);
    }
    EXPECT_EQ(f_open(&v.fs, &a, "/one more", FAT_WRITE | FAT_CREATE_NEW), FAT_TOO_MANY_OPEN_FILES);
    fat_dir_t dir;
    // Open directories take their places in the same table as files.
    EXPECT_EQ(f_opendir(&v.fs, &dir, "/d"), FAT_TOO_MANY_OPEN_FILES);
    fat_info_t info;
    // The table is checked before the file is created, so the refused open leaves no entry.
    EXPECT_EQ(f_stat(&v.fs, "/one more", &info), FAT_NO_FILE);
    for (auto &f : files) {
        f_close(&f);
    }
    // Remounting makes open objects stale.
    ASSERT_EQ(f_open(&v.fs, &a, "/f", FAT_READ), FAT_OK);
    ASSERT_EQ(f_mount(&v.fs), FAT_OK);
    // Even a read of zero bytes checks the object first, so a stale one is noticed without a
    // transfer.
    EXPECT_EQ(f_read(&a, nullptr, 0, &n), FAT_INVALID_OBJECT);
}

TEST_P(FatTypes, SeeksBeyondTheEndGrowOnlyByWriting) {
    volume_t v(GetParam().fmt, GetParam().bytes);
    ASSERT_EQ(v.result, FAT_OK);
    ASSERT_EQ(test_put(&v.fs, "/f", pattern(100, 5)), FAT_OK);
    fat_file_t f;
    uint32_t n;
    uint8_t buf[16];
    ASSERT_EQ(f_open(&v.fs, &f, "/f", FAT_READ), FAT_OK);
    // A file opened for reading may be positioned past its end: the position moves, the size stays
    // at 100 and reads return no bytes.
    ASSERT_EQ(f_lseek(&f, 5000), FAT_OK);
    EXPECT_EQ(f_tell(&f), 5000u);
    ASSERT_EQ(f_read(&f, buf, sizeof buf, &n), FAT_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f_size(&f), 100u);
    EXPECT_EQ(f_lseek(&f, -1), FAT_INVALID_PARAMETER);
    f_close(&f);
    ASSERT_EQ(f_open(&v.fs, &f, "/f", FAT_READ | FAT_WRITE), FAT_OK);
    ASSERT_EQ(f_lseek(&f, 3000), FAT_OK);
    EXPECT_EQ(f_size(&f), 100u);
    // The write first has to fill the gap from 100 to 2999 with zeros, then stores three bytes at
    // 3000, which makes the size 3003.
    ASSERT_EQ(f_write(&f, "end", 3, &n), FAT_OK);
    EXPECT_EQ(f_size(&f), 3003u);
    f_close(&f);
    std::vector<uint8_t> back;
    ASSERT_EQ(test_get(&v.fs, "/f", &back), FAT_OK);
    std::vector<uint8_t> want = pattern(100, 5);
    // Builds the expected file the same way: 100 pattern bytes, zeros up to 3000, then the three
    // letters.
    want.resize(3000, 0);
    want.insert(want.end(), {'e', 'n', 'd'});
    EXPECT_EQ(back, want);
    // Truncating at a position beyond the end extends with zeros too.
    ASSERT_EQ(f_open(&v.fs, &f, "/f", FAT_WRITE), FAT_OK);
    ASSERT_EQ(f_lseek(&f, 10000), FAT_OK);
    ASSERT_EQ(f_truncate(&f), FAT_OK);
    EXPECT_EQ(f_size(&f), 10000u);
    ASSERT_EQ(f_lseek(&f, 50), FAT_OK);
    ASSERT_EQ(f_truncate(&f), FAT_OK);
    f_close(&f);
    ASSERT_EQ(test_get(&v.fs, "/f", &back), FAT_OK);
    want.resize(50);
    EXPECT_EQ(back, want);
}

TEST(FatFile, ZeroFillNeverShowsFreedData) {
    volume_t v(FAT_FORMAT_FAT16, 8 << 20);
    ASSERT_EQ(v.result, FAT_OK);
    // Leaves non-zero bytes in clusters that are then freed, so a gap that was extended without
    // being cleared would show 0xFF.
    std::vector<uint8_t> ones(20000, 0xFF);
    ASSERT_EQ(test_put(&v.fs, "/old", ones), FAT_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/old"), FAT_OK);
    fat_file_t f;
    uint32_t n;
    ASSERT_EQ(f_open(&v.fs, &f, "/new", FAT_WRITE | FAT_CREATE_NEW), FAT_OK);
    // One byte written at 19999 gives 20000 bytes, of which the first 19999 come from the zero
    // fill.
    ASSERT_EQ(f_lseek(&f, 19999), FAT_OK);
    ASSERT_EQ(f_write(&f, "z", 1, &n), FAT_OK);
    f_close(&f);
    std::vector<uint8_t> back;
    ASSERT_EQ(test_get(&v.fs, "/new", &back), FAT_OK);
    std::vector<uint8_t> want(20000, 0);
    want[19999] = 'z';
    EXPECT_EQ(back, want);
}

TEST_P(FatTypes, FastSeekMapsFragmentedFiles) {
    volume_t v(GetParam().fmt, GetParam().bytes);
    ASSERT_EQ(v.result, FAT_OK);
    uint32_t cb = v.fs.csize * v.fs.ssize;
    // Interleave two files so that each is fragmented.
    fat_file_t a, b;
    uint32_t n;
    ASSERT_EQ(f_open(&v.fs, &a, "/a", FAT_WRITE | FAT_CREATE_NEW), FAT_OK);
    ASSERT_EQ(f_open(&v.fs, &b, "/b", FAT_WRITE | FAT_CREATE_NEW), FAT_OK);
    std::vector<uint8_t> data = pattern(cb * 6, 6);
    // Writing one cluster to each file in turn keeps the clusters of /a apart, so its chain has
    // six fragments. The contents of /b do not matter.
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(f_write(&a, data.data() + i * cb, cb, &n), FAT_OK);
        ASSERT_EQ(f_write(&b, data.data(), cb, &n), FAT_OK);
    }
    f_close(&a);
    f_close(&b);
    ASSERT_EQ(f_open(&v.fs, &a, "/a", FAT_READ), FAT_OK);
    // The first entry states the table's length in entries. Two cannot hold a map, and the library
    // answers by storing the length it needs: 1 for the length itself, two for each of the six
    // fragments and 1 for the closing zero, 14 in all.
    uint32_t small[2] = {2, 0};
    a.cltbl = small;
    EXPECT_EQ(f_lseek(&a, FAT_CREATE_LINKMAP), FAT_NOT_ENOUGH_CORE);
    EXPECT_EQ(small[0], 1u + 6 * 2 + 1);
    std::vector<uint32_t> table(small[0]);
    table[0] = small[0];
    a.cltbl = table.data();
    ASSERT_EQ(f_lseek(&a, FAT_CREATE_LINKMAP), FAT_OK);
    EXPECT_EQ(table.back(), 0u);
    // Reads anywhere through the map agree with the data written.
    for (uint64_t pos : {(uint64_t)cb * 5 + 3, (uint64_t)1, (uint64_t)cb * 2 - 1, (uint64_t)cb * 3}) {
        // The positions jump back and forth. The one at two clusters less a byte matters most: its
        // eight bytes are one from the second cluster and seven from the third, which lie apart on
        // the disk.
        ASSERT_EQ(f_lseek(&a, (int64_t)pos), FAT_OK);
        uint8_t buf[8];
        ASSERT_EQ(f_read(&a, buf, sizeof buf, &n), FAT_OK);
        size_t want = std::min<size_t>(8, data.size() - pos);
        ASSERT_EQ(n, want);
        EXPECT_EQ(0, memcmp(buf, data.data() + pos, want)) << pos;
    }
    // Without a table the request for a map has nowhere to write and is a bad parameter.
    a.cltbl = nullptr;
    EXPECT_EQ(f_lseek(&a, FAT_CREATE_LINKMAP), FAT_INVALID_PARAMETER);
    f_close(&a);
}

TEST_P(FatTypes, LabelsAndTimeStamps) {
    volume_t v(GetParam().fmt, GetParam().bytes);
    ASSERT_EQ(v.result, FAT_OK);
    char label[FAT_LABEL_BUF];
    uint32_t vsn = 0;
    ASSERT_EQ(f_getlabel(&v.fs, label, &vsn), FAT_OK);
    EXPECT_STREQ(label, "");
    EXPECT_NE(vsn, 0u);
    ASSERT_EQ(f_setlabel(&v.fs, "korvane"), FAT_OK);
    ASSERT_EQ(f_mount(&v.fs), FAT_OK);
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FAT_OK);
    // FAT keeps labels in upper case, while exFAT keeps them as given.
    EXPECT_STREQ(label, v.fs.fs_type == FAT_TYPE_EXFAT ? "korvane" : "KORVANE");
    // Twelve characters, one more than a label can have.
    EXPECT_EQ(f_setlabel(&v.fs, "TWELVE CHARS"), FAT_INVALID_NAME);
    ASSERT_EQ(f_setlabel(&v.fs, ""), FAT_OK);
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FAT_OK);
    EXPECT_STREQ(label, "");
    ASSERT_EQ(test_put(&v.fs, "/t", {1}), FAT_OK);
    fat_info_t info;
    ASSERT_EQ(f_stat(&v.fs, "/t", &info), FAT_OK);
    // A packed stamp holds the date in its upper 16 bits and the time in the lower 16.
    EXPECT_EQ(info.fdate, (uint16_t)(test_fattime(nullptr) >> 16));
    EXPECT_EQ(info.ftime, (uint16_t)test_fattime(nullptr));
    EXPECT_EQ(info.fattrib, FAT_ATTR_ARCHIVE);
    // Dates pack years since 1980, month and day, and times pack hours, minutes and seconds
    // halved. This is 2001-02-03 (21, 2, 3, or 10819) at 04:05:06, whose six seconds are stored as
    // 3.
    info.fdate = (uint16_t)((2001 - 1980) << 9 | 2 << 5 | 3);
    info.ftime = (uint16_t)(4 << 11 | 5 << 5 | 3);
    ASSERT_EQ(f_utime(&v.fs, "/t", &info), FAT_OK);
    fat_info_t again;
    ASSERT_EQ(f_stat(&v.fs, "/t", &again), FAT_OK);
    EXPECT_EQ(again.fdate, info.fdate);
    EXPECT_EQ(again.ftime, info.ftime);
    EXPECT_EQ(f_stat(&v.fs, "/", &info), FAT_INVALID_NAME);
}

TEST_P(FatTypes, ListingSkipsDotEntriesAndRewinds) {
    volume_t v(GetParam().fmt, GetParam().bytes);
    ASSERT_EQ(v.result, FAT_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FAT_OK);
    // Enough names to take several clusters of a directory.
    for (int i = 0; i < 150; i++) {
        std::string p = "/d/entry number " + std::to_string(i);
        ASSERT_EQ(test_put(&v.fs, p.c_str(), {}), FAT_OK);
    }
    fat_dir_t dir;
    ASSERT_EQ(f_opendir(&v.fs, &dir, "/d"), FAT_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/d"), FAT_LOCKED);
    // The second pass must count the same 150 entries: f_readdir with a null info rewinds the
    // directory at the end of the first.
    for (int pass = 0; pass < 2; pass++) {
        int count = 0;
        fat_info_t info;
        for (;;) {
            ASSERT_EQ(f_readdir(&dir, &info), FAT_OK);
            // The end of the listing is not an error: the call returns FAT_OK with an empty name.
            if (info.fname[0] == 0) {
                break;
            }
            EXPECT_NE(info.fname[0], '.');
            count++;
        }
        EXPECT_EQ(count, 150);
        ASSERT_EQ(f_readdir(&dir, nullptr), FAT_OK);
    }
    ASSERT_EQ(f_closedir(&dir), FAT_OK);
    EXPECT_EQ(f_opendir(&v.fs, &dir, "/d/entry number 1"), FAT_NO_PATH);
    EXPECT_EQ(f_opendir(&v.fs, &dir, "/nothing"), FAT_NO_PATH);
}

TEST_P(FatTypes, AFullVolumeGivesShortWrites) {
    const type_case_t &t = GetParam();
    // FAT12 and exFAT shrink to 1 MiB to fill up faster. FAT16 and FAT32 keep their sizes, since
    // they need a minimum number of clusters.
    volume_t v(t.fmt, t.type == FAT_TYPE_FAT12 || t.type == FAT_TYPE_EXFAT ? 1 << 20 : t.bytes);
    ASSERT_EQ(v.result, FAT_OK);
    fat_file_t f;
    ASSERT_EQ(f_open(&v.fs, &f, "/fill", FAT_WRITE | FAT_CREATE_NEW), FAT_OK);
    std::vector<uint8_t> chunk(1 << 16, 0xA5);
    uint64_t total = 0;
    for (;;) {
        uint32_t n;
        // Running out of space is not reported as an error. The call succeeds and n, being less
        // than what was asked for, tells how much fitted.
        ASSERT_EQ(f_write(&f, chunk.data(), (uint32_t)chunk.size(), &n), FAT_OK);
        total += n;
        if (n < chunk.size()) {
            break;
        }
    }
    ASSERT_EQ(f_close(&f), FAT_OK);
    uint32_t free_clusters;
    ASSERT_EQ(f_getfree(&v.fs, &free_clusters), FAT_OK);
    EXPECT_EQ(free_clusters, 0u);
    // The last write must use up the final cluster completely, so the total is a whole number of
    // clusters.
    EXPECT_EQ(total % (v.fs.csize * v.fs.ssize), 0u);
    // A new directory needs a cluster for its entries, and there is none until the file is
    // deleted.
    EXPECT_EQ(f_mkdir(&v.fs, "/no room"), FAT_DENIED);
    ASSERT_EQ(f_unlink(&v.fs, "/fill"), FAT_OK);
    EXPECT_EQ(f_mkdir(&v.fs, "/room"), FAT_OK);
}

TEST(FatFile, DeviceErrorsStickToTheFile) {
    volume_t v(FAT_FORMAT_FAT12, 2 << 20);
    ASSERT_EQ(v.result, FAT_OK);
    ASSERT_EQ(test_put(&v.fs, "/f", pattern(5000, 7)), FAT_OK);
    fat_file_t f;
    ASSERT_EQ(f_open(&v.fs, &f, "/f", FAT_READ), FAT_OK);
    // The count of reads so far is the number of the next one, so the very next access to the
    // device fails.
    v.disk.read_fail_at = (int64_t)v.disk.reads;
    uint8_t buf[4096];
    uint32_t n;
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &n), FAT_DISK_ERR);
    v.disk.read_fail_at = -1;
    // The device works again, yet the read fails: the object remembers its error. Closing it still
    // succeeds.
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &n), FAT_DISK_ERR);
    EXPECT_EQ(f_close(&f), FAT_OK);
}

TEST(FatThreads, TwoThreadsShareAVolume) {
    volume_t v(FAT_FORMAT_FAT16, 16 << 20);
    ASSERT_EQ(v.result, FAT_OK);
    // Each thread works on names of its own and checks its own data, so the volume's shared state
    // is what is under test. Errors leave through failure, which the main thread reads after
    // joining.
    auto worker = [&v](int id, fat_result_t *failure) {
        *failure = FAT_OK;
        for (int i = 0; i < 40 && *failure == FAT_OK; i++) {
            std::string p = "/t" + std::to_string(id) + "_" + std::to_string(i);
            std::vector<uint8_t> data = pattern(1000 + i * 37, (uint32_t)(id * 100 + i));
            fat_result_t res = test_put(&v.fs, p.c_str(), data);
            std::vector<uint8_t> back;
            if (res == FAT_OK) {
                res = test_get(&v.fs, p.c_str(), &back);
            }
            if (res == FAT_OK && back != data) {
                // Differing data has no result code from the library, so this one stands in for it
                // and makes the test fail.
                res = FAT_INT_ERR;
            }
            // Deleting every third file frees clusters for either thread to use again while the
            // other is allocating.
            if (res == FAT_OK && i % 3 == 0) {
                res = f_unlink(&v.fs, p.c_str());
            }
            *failure = res;
        }
    };
    fat_result_t r1, r2;
    std::thread t1(worker, 1, &r1);
    std::thread t2(worker, 2, &r2);
    t1.join();
    t2.join();
    EXPECT_EQ(r1, FAT_OK);
    EXPECT_EQ(r2, FAT_OK);
}

TEST(FatThreads, AHeldLockTimesOut) {
    volume_t v(FAT_FORMAT_FAT12, 2 << 20);
    ASSERT_EQ(v.result, FAT_OK);
    int saved = test_lock_timeout_ms;
    test_lock_timeout_ms = 20;
    // The test's own thread holds the lock and keeps it until the other thread has been joined, so
    // f_stat cannot get in and must give up after the 20 ms set above.
    ASSERT_TRUE(test_disk_ops.lock_take(v.fs.lock));
    fat_result_t res = FAT_OK;
    std::thread other([&] {
        fat_info_t info;
        res = f_stat(&v.fs, "/x", &info);
    });
    other.join();
    test_disk_ops.lock_give(v.fs.lock);
    // The timeout is shared by the other tests, so it is put back before the result is checked.
    test_lock_timeout_ms = saved;
    EXPECT_EQ(res, FAT_TIMEOUT);
}

TEST(FatMount, UnmountDeletesTheLock) {
    int before = test_locks_alive;
    {
        volume_t v(FAT_FORMAT_FAT12, 2 << 20);
        ASSERT_EQ(v.result, FAT_OK);
        // Formatting and mounting together leave a single lock, not one for each step.
        EXPECT_EQ(test_locks_alive, before + 1);
    }
    EXPECT_EQ(test_locks_alive, before);
}

// Counts the reads of both devices that use counted_read; the test compares differences, not
// totals.
int plain_reads = 0;

fat_disk_result_t counted_read(void *drive, uint8_t *buf, uint32_t sector, uint32_t count) {
    plain_reads++;
    return test_disk_ops.read(drive, buf, sector, count);
}

// Each volume calls only its own device's functions: one with locks and a
// clock, one without either (stamps fall back to 1980-01-01) and one with
// no write function, which is read-only.
TEST(FatMount, VolumesOnDevicesWithDifferentFunctionsWorkSideBySide) {
    const fat_disk_t plain = {counted_read, test_disk_ops.write, test_disk_ops.ioctl, nullptr,
                              nullptr, nullptr, nullptr, nullptr};
    const fat_disk_t read_only = {counted_read, nullptr, test_disk_ops.ioctl, nullptr,
                                  nullptr, nullptr, nullptr, nullptr};
    volume_t full(FAT_FORMAT_FAT12, 2 << 20);
    ASSERT_EQ(full.result, FAT_OK);
    test_disk_t plain_disk(512, 8 << 20), ro_disk(512, 8 << 20);
    fat_fs_t plain_fs, ro_fs;
    fat_fs_init(&plain_fs, &plain, &plain_disk, 0);
    fat_mkfs_parm_t opt = {FAT_FORMAT_EXFAT | FAT_FORMAT_SFD, 0, 0, 0, 0};
    ASSERT_EQ(f_mkfs(&plain_fs, &opt, nullptr, 0), FAT_OK);
    ASSERT_EQ(test_put(&plain_fs, "/p.txt", pattern(700, 1)), FAT_OK);
    // A device without a write function cannot be formatted, so it gets a copy of the finished
    // volume.
    ro_disk.data = plain_disk.data;
    fat_fs_init(&ro_fs, &read_only, &ro_disk, 0);
    ASSERT_EQ(f_mount(&ro_fs), FAT_OK);
    ASSERT_EQ(test_put(&full.fs, "/f.txt", pattern(300, 2)), FAT_OK);

    EXPECT_NE(full.fs.lock, nullptr);
    EXPECT_EQ(plain_fs.lock, nullptr);
    EXPECT_EQ(ro_fs.lock, nullptr);
    fat_info_t info;
    ASSERT_EQ(f_stat(&plain_fs, "/p.txt", &info), FAT_OK);
    // Year 0 since 1980, month 1 and day 1: the value 33.
    EXPECT_EQ(info.fdate, (1 << 5) | 1);
    EXPECT_EQ(info.ftime, 0);
    ASSERT_EQ(f_stat(&full.fs, "/f.txt", &info), FAT_OK);
    EXPECT_EQ(info.fdate, (uint16_t)(test_fattime(nullptr) >> 16));

    // Taken just before the read-only volume is read: its own counter must rise while the other
    // device's stays where it is.
    int reads = plain_reads;
    uint64_t full_reads = full.disk.reads;
    std::vector<uint8_t> back;
    ASSERT_EQ(test_get(&ro_fs, "/p.txt", &back), FAT_OK);
    EXPECT_EQ(back, pattern(700, 1));
    EXPECT_GT(plain_reads, reads);
    EXPECT_EQ(full.disk.reads, full_reads);
    fat_file_t f;
    EXPECT_EQ(f_open(&ro_fs, &f, "/new.txt", FAT_WRITE | FAT_CREATE_NEW), FAT_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&ro_fs, "/d"), FAT_WRITE_PROTECTED);
    EXPECT_EQ(f_mkfs(&ro_fs, &opt, nullptr, 0), FAT_WRITE_PROTECTED);
    // The refused open, mkdir and format must not have changed a byte of the image.
    EXPECT_EQ(ro_disk.data, plain_disk.data);
    f_unmount(&plain_fs);
    f_unmount(&ro_fs);
}

// Chains that loop back on themselves: every call ends with an error or a
// result within a bounded number of reads.
TEST_P(FatTypes, LoopingChainsEndInErrors) {
    const type_case_t &t = GetParam();
    // Clusters of 512 bytes make the chains long: the 5000 bytes of /f take ten clusters, and the
    // directory spans several.
    volume_t v(t.fmt, t.bytes, 512, 512);
    ASSERT_EQ(v.result, FAT_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FAT_OK);
    for (int i = 0; i < 40; i++) {
        std::string p = "/d/a name long enough for several entries " + std::to_string(i);
        ASSERT_EQ(test_put(&v.fs, p.c_str(), {}), FAT_OK);
    }
    ASSERT_EQ(test_put(&v.fs, "/f", pattern(5000, 9)), FAT_OK);
    fat_dir_t dir;
    ASSERT_EQ(f_opendir(&v.fs, &dir, "/d"), FAT_OK);
    uint32_t dir_first = dir.obj.sclust;
    f_closedir(&dir);
    fat_file_t f;
    ASSERT_EQ(f_open(&v.fs, &f, "/f", FAT_READ), FAT_OK);
    uint32_t file_first = f.obj.sclust;
    f_close(&f);
    // Point the last cluster of each chain (and the root's first) back at
    // an earlier one.
    auto loop_chain = [&](uint32_t first, uint32_t target) {
        fat_obj_t obj = {};
        obj.fs = &v.fs;
        uint32_t c = first;
        // Walks to the last cluster and redirects it: 5, 6, 7, end with target 5 becomes 5, 6, 7,
        // 5. Clusters are numbered from 2, so a smaller value means the chain could not be
        // followed.
        for (uint32_t n; (n = fat_get(&obj, c)) != FAT_CLUST_EOC; c = n) {
            ASSERT_GE(n, 2u);
        }
        ASSERT_EQ(fat_put(&v.fs, c, target), FAT_OK);
    };
    // No end mark either: every free entry becomes a deleted one.
    auto unmark_end = [&](uint32_t first) {
        fat_obj_t obj = {};
        obj.fs = &v.fs;
        for (uint32_t c = first; c != FAT_CLUST_EOC; c = fat_get(&obj, c)) {
            ASSERT_GE(c, 2u);
            for (uint32_t s = 0; s < v.fs.csize; s++) {
                ASSERT_EQ(fat_move_window(&v.fs, fat_clust2sect(&v.fs, c) + s), FAT_OK);
                // Directory entries are 32 bytes, and a first byte of 0 marks the end. 0xE5 marks
                // a deleted entry on FAT; on exFAT 0x05 is a file entry with its in-use bit
                // cleared.
                for (uint32_t e = 0; e < v.fs.ssize; e += 32) {
                    if (v.fs.win[e] == 0) {
                        v.fs.win[e] = t.type == FAT_TYPE_EXFAT ? 0x05 : 0xE5;
                        // Marks the window as changed, so that it is written back when another
                        // sector is loaded. The last one has to wait for fat_sync_window below.
                        v.fs.wflag = 1;
                    }
                }
            }
        }
    };
    // Has to come before loop_chain: it follows the chain to its end mark, which is gone once the
    // chain loops.
    unmark_end(dir_first);
    // On FAT32 and exFAT the root is a cluster chain that starts at dirbase. On FAT12 and FAT16 it
    // is a fixed area without a chain to bend.
    if (t.type >= FAT_TYPE_FAT32) {
        unmark_end(v.fs.dirbase);
    }
    loop_chain(dir_first, dir_first);
    loop_chain(file_first, file_first);
    if (t.type >= FAT_TYPE_FAT32) {
        loop_chain(v.fs.dirbase, v.fs.dirbase);
    }
    ASSERT_EQ(fat_sync_window(&v.fs), FAT_OK);
    ASSERT_EQ(f_mount(&v.fs), FAT_OK);
    // A budget for the calls below together, counted from the reads already made. Exhausting it
    // sets a flag, checked at the end, instead of letting an endless walk hang the test.
    v.disk.read_limit = v.disk.reads + 200000;
    fat_info_t info;
    EXPECT_NE(f_stat(&v.fs, "/d/missing", &info), FAT_OK);
    EXPECT_NE(f_stat(&v.fs, "/missing", &info), FAT_OK);
    // A free entry may be found before the loop closes; either way it ends.
    test_put(&v.fs, "/d/new", {1});
    if (f_opendir(&v.fs, &dir, "/d") == FAT_OK) {
        // Either an error or an empty name may end the listing; the cap on i keeps the test itself
        // from looping forever.
        for (int i = 0; i < 100000 && f_readdir(&dir, &info) == FAT_OK && info.fname[0] != 0; i++) {
        }
        f_closedir(&dir);
    }
    std::vector<uint8_t> back;
    // The result is ignored on purpose: the file's size limits the read even when its chain does
    // not end.
    test_get(&v.fs, "/f", &back);
    EXPECT_NE(f_unlink(&v.fs, "/f"), FAT_OK);
    EXPECT_FALSE(v.disk.read_limit_hit);
}

}  // namespace
