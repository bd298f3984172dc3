// FAT volumes on the simulated SD card through the SD protocol: an image
// made and filled by mkfs.fat and mcopy reads correctly on each card kind,
// and a volume formatted and filled through the card passes fsck.fat.
#include <string>
#include <vector>

#include "lib/fat/fat.h"
#include "tests/unit/sdcard_fixture.h"
#include "tests/unit/test_fat_disk.h"

namespace {

using sim::SdKind;

// Puts a FAT volume on the simulated card by wrapping the bench's read, write and sync in the
// table of callbacks that the FAT library calls. The bench travels as the untyped drive pointer
// given to fat_fs_init, and each callback casts it back. One test fills the image with host tools
// first, then initialises the card and reads through the driver; the other formats and fills
// through the driver, then has host tools judge the same file at b.path. The two sides take turns
// on that file.
SdCardBench *bench(void *drive) {
    return (SdCardBench *)drive;
}

// The bench takes the sector before the buffer, the callback the other way round. A nonzero result
// of either kind, EIO or time-out, becomes the one FAT_DISK_ERROR.
fat_disk_result_t card_read(void *drive, uint8_t *buf, uint32_t sector, uint32_t count) {
    return bench(drive)->read(sector, buf, count) == 0 ? FAT_DISK_OK : FAT_DISK_ERROR;
}

fat_disk_result_t card_write(void *drive, const uint8_t *buf, uint32_t sector, uint32_t count) {
    return bench(drive)->write(sector, buf, count) == 0 ? FAT_DISK_OK : FAT_DISK_ERROR;
}

fat_disk_result_t card_ioctl(void *drive, uint8_t cmd, void *buf) {
    switch (cmd) {
        case FAT_IOCTL_SYNC:
            return bench(drive)->sync() == 0 ? FAT_DISK_OK : FAT_DISK_ERROR;
        // The count comes from the driver's state, so init() has to succeed before a volume is
        // formatted or mounted.
        case FAT_IOCTL_SECTOR_COUNT:
            *(uint32_t *)buf = bench(drive)->state.sectors;
            return FAT_DISK_OK;
        case FAT_IOCTL_SECTOR_SIZE:
            *(uint16_t *)buf = 512;
            return FAT_DISK_OK;
        case FAT_IOCTL_ERASE_BLOCK:
            *(uint32_t *)buf = 1;
            return FAT_DISK_OK;
        // Neither request reaches the card: the tests bring it up with init() themselves
        // beforehand.
        case FAT_IOCTL_INIT:
        case FAT_IOCTL_STATUS:
            *(uint8_t *)buf = 0;
            return FAT_DISK_OK;
        default:
            return FAT_DISK_PARERR;
    }
}

const fat_disk_t card_ops = {card_read, card_write, card_ioctl, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr uint64_t MiB = 1024 * 1024;

TEST(SdCardFat, ImageFromMkfsAndMcopyReads) {
    if (!test_have_tool("mkfs.fat") || !test_have_tool("mcopy")) {
        GTEST_SKIP() << "mkfs.fat or mcopy missing";
    }
    for (SdKind kind : {SdKind::V1, SdKind::V2Standard, SdKind::HighCapacity}) {
        SdCardBench b(kind, 16 * MiB);
        std::string host = b.path + ".data";
        // The seed differs by card kind, so data of another kind cannot pass for this one's. 70000
        // bytes fill 136 sectors and 368 bytes of the next, which also covers a partly used last
        // sector.
        std::vector<uint8_t> content = test_pattern(70000, (uint32_t)kind + 1);
        {
            FILE *f = fopen(host.c_str(), "wb");
            fwrite(content.data(), 1, content.size(), f);
            fclose(f);
        }
        std::string out;
        ASSERT_EQ(test_run("PATH=$PATH:/usr/sbin:/sbin mkfs.fat -F 16 " + b.path, &out), 0) << out;
        ASSERT_EQ(test_run("mmd -i " + b.path + " ::/logs && mcopy -i " + b.path + " " + host + " \"::/logs/Data File.bin\"",
                           &out), 0)
            << out;
        unlink(host.c_str());
        ASSERT_EQ(b.init(), SDCARD_INIT_OK);
        fat_fs_t fs = {};
        fat_fs_init(&fs, &card_ops, &b, 0);
        ASSERT_EQ(f_mount(&fs), FAT_OK);
        std::vector<uint8_t> back;
        ASSERT_EQ(test_get(&fs, "/logs/Data File.bin", &back), FAT_OK);
        EXPECT_EQ(back, content);
        f_unmount(&fs);
    }
}

TEST(SdCardFat, VolumeFormattedOnTheCardPassesFsck) {
    if (!test_have_tool("fsck.fat") || !test_have_tool("mtype")) {
        GTEST_SKIP() << "fsck.fat or mtype missing";
    }
    for (SdKind kind : {SdKind::V2Standard, SdKind::HighCapacity}) {
        SdCardBench b(kind, 40 * MiB);
        ASSERT_EQ(b.init(), SDCARD_INIT_OK);
        fat_fs_t fs = {};
        fat_fs_init(&fs, &card_ops, &b, 0);
        std::vector<uint8_t> work(4096);
        // The host tools below are given the whole image file, so the volume has to begin at
        // sector 0, without a partition table.
        fat_mkfs_parm_t opt = {FAT_FORMAT_FAT | FAT_FORMAT_SFD, 0, 0, 0, 0};
        ASSERT_EQ(f_mkfs(&fs, &opt, work.data(), (uint32_t)work.size()), FAT_OK);
        ASSERT_EQ(f_mount(&fs), FAT_OK);
        ASSERT_EQ(f_mkdir(&fs, "/dir"), FAT_OK);
        std::vector<uint8_t> big = test_pattern(300000, 7);
        ASSERT_EQ(test_put(&fs, "/dir/big.bin", big), FAT_OK);
        ASSERT_EQ(test_put(&fs, "/note.txt", std::vector<uint8_t>({'h', 'i', '\n'})), FAT_OK);
        ASSERT_EQ(f_unmount(&fs), FAT_OK);
        // Consecutive writes leave a multi-block write open on the card; sync() closes it before
        // fsck.fat looks at the image.
        ASSERT_EQ(b.sync(), 0);
        EXPECT_FALSE(b.state.in_cmd25);
        std::string out;
        EXPECT_EQ(test_run("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n " + b.path, &out), 0) << out;
        out.clear();
        EXPECT_EQ(test_run("mtype -i " + b.path + " ::/note.txt", &out), 0);
        EXPECT_EQ(out, "hi\n");
        std::string copy = b.path + ".out";
        ASSERT_EQ(test_run("mcopy -n -i " + b.path + " ::/dir/big.bin " + copy, &out), 0) << out;
        test_disk_t d = test_disk_load(copy, 1);
        unlink(copy.c_str());
        EXPECT_EQ(d.data, big);
    }
}

}  // namespace
