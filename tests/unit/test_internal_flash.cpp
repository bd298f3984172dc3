// The internal drive's block device over the NOR flash model: the virtual
// disk's boot record, the one-page write-back cache and what it costs in
// erases, failed write-backs, the scratch-page cache, and rewrites cut short
// by a power failure.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "ports/zephyr/supervisor/internal_flash.h"
#include "py/failalloc.h"
#include "sim/board/nor_flash.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"

namespace {

constexpr uint32_t PARTITION = 0xE20000;
constexpr uint32_t PAGE = 4096;

std::vector<std::string> violations;
jmp_buf power_cut_jump;

void record_violation(const char *message) { violations.push_back(message); }

[[noreturn]] void cut_power(void) { longjmp(power_cut_jump, 1); }

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> block(FLASH_BLOCK_SIZE);
    for (size_t i = 0; i < block.size(); i++) {
        block[i] = (uint8_t)(seed * 31 + i * 7 + (i >> 8));
    }
    // Never all erase value, so that the block goes through the cache.
    block[0] = (uint8_t)(seed | 1) == 0xFF ? 0x00 : (uint8_t)(seed | 1);
    return block;
}

std::vector<uint8_t> raw(uint32_t offset, size_t len) {
    std::vector<uint8_t> data(len);
    sim_flash_read(PARTITION + offset, data.data(), len);
    return data;
}

class InternalFlashTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim_flash_open_memory();
        sim_flash_reset_counters();
        sim_flash_set_violation_handler(record_violation);
        violations.clear();
        port_internal_flash_deinit();
        supervisor_flash_init();
    }
    void TearDown() override {
        EXPECT_EQ(violations, std::vector<std::string>{});
        sim_flash_inject(SIM_FLASH_FAULT_NONE, 0);
        sim_flash_set_violation_handler(nullptr);
        sim_flash_set_power_cut_handler(nullptr);
        port_internal_flash_deinit();
    }
    // Virtual-disk block numbers: flash block n is disk block n + 1.
    static int write(uint32_t disk_block, const std::vector<uint8_t> &data) {
        return flash_disk_write(data.data(), disk_block, 1);
    }
    static std::vector<uint8_t> read(uint32_t disk_block) {
        std::vector<uint8_t> data(FLASH_BLOCK_SIZE);
        EXPECT_EQ(flash_disk_read(data.data(), disk_block, 1), 0);
        return data;
    }
    // Fills every block of flash page `page` directly (the blocks are
    // erased, so this costs no erase).
    static void fill_page(uint32_t page, uint8_t seed) {
        for (uint32_t i = 0; i < 8; i++) {
            ASSERT_EQ(write(page * 8 + i + 1, pattern((uint8_t)(seed + i))), 0);
        }
    }
};

TEST_F(InternalFlashTest, BootRecordAndTheWritesThatTouchIt) {
    EXPECT_EQ(supervisor_flash_get_block_count(), 3832u);
    EXPECT_EQ(flash_disk_block_count(), 3833u);
    std::vector<uint8_t> mbr = read(0);
    const uint8_t entry[16] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0xF8, 0x0E, 0, 0};
    EXPECT_EQ(memcmp(mbr.data() + 446, entry, 16), 0);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    for (size_t i : {size_t(0), size_t(445), size_t(462), size_t(509)}) {
        EXPECT_EQ(mbr[i], 0) << i;
    }
    // A read from block 0 on goes on into the flash.
    std::vector<uint8_t> two(2 * FLASH_BLOCK_SIZE);
    ASSERT_EQ(write(1, pattern(5)), 0);
    ASSERT_EQ(flash_disk_read(two.data(), 0, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(two.begin() + FLASH_BLOCK_SIZE, two.end()), pattern(5));

    uint64_t programs = sim_flash_counters().programs;
    EXPECT_EQ(flash_disk_write(two.data(), 0, 1), 0);
    EXPECT_EQ(flash_disk_write(two.data(), 0, 2), 1);
    // Outside the disk, or running past its end: refused before anything
    // is written.
    EXPECT_EQ(flash_disk_write(two.data(), 3833, 1), 1);
    EXPECT_EQ(flash_disk_write(two.data(), 3832, 2), 1);
    EXPECT_EQ(sim_flash_counters().programs, programs);
    EXPECT_EQ(flash_disk_read(two.data(), 3833, 1), 1);
    EXPECT_EQ(flash_disk_read(two.data(), 3832, 1), 0);
}

TEST_F(InternalFlashTest, EightWritesToOnePageCostOneErase) {
    fill_page(10, 1);
    EXPECT_EQ(sim_flash_counters().erases, 0u);
    for (uint32_t i = 0; i < 8; i++) {
        ASSERT_EQ(write(10 * 8 + i + 1, pattern((uint8_t)(100 + i))), 0);
    }
    // Cached: the flash still holds the old page, reads see the new one.
    EXPECT_EQ(raw(10 * PAGE, FLASH_BLOCK_SIZE), pattern(1));
    EXPECT_EQ(read(10 * 8 + 5), pattern(104));
    ASSERT_EQ(supervisor_flash_flush(), 0);
    supervisor_flash_release_cache();
    EXPECT_EQ(sim_flash_page_erases((PARTITION + 10 * PAGE) / PAGE), 1u);
    for (uint32_t i = 0; i < 8; i++) {
        EXPECT_EQ(raw(10 * PAGE + i * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE), pattern((uint8_t)(100 + i))) << i;
    }
    // The journal's copy costs one erase of the scratch page besides.
    EXPECT_EQ(sim_flash_counters().erases, 2u);
}

TEST_F(InternalFlashTest, AWriteToAnotherPageWritesTheFirstBack) {
    fill_page(3, 1);
    fill_page(7, 20);
    ASSERT_EQ(write(3 * 8 + 2, pattern(50)), 0);
    ASSERT_EQ(write(7 * 8 + 5, pattern(60)), 0);
    EXPECT_EQ(sim_flash_page_erases((PARTITION + 3 * PAGE) / PAGE), 1u);
    EXPECT_EQ(sim_flash_page_erases((PARTITION + 7 * PAGE) / PAGE), 0u);
    EXPECT_EQ(raw(3 * PAGE + FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE), pattern(50));
    // Only the second page is cached; the flush rewrites it once.
    ASSERT_EQ(supervisor_flash_flush(), 0);
    ASSERT_EQ(supervisor_flash_flush(), 0);
    EXPECT_EQ(sim_flash_page_erases((PARTITION + 7 * PAGE) / PAGE), 1u);
    EXPECT_EQ(raw(7 * PAGE + 4 * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE), pattern(60));
    EXPECT_EQ(raw(7 * PAGE + 3 * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE), pattern(23));
}

TEST_F(InternalFlashTest, AFailedWriteBackKeepsTheDataAndReportsIt) {
    fill_page(4, 1);
    ASSERT_EQ(write(4 * 8 + 1, pattern(77)), 0);
    // The erase of the page fails (after the scratch copy's programs).
    for (uint64_t n = 1; n <= 12; n++) {
        SCOPED_TRACE(n);
        sim_flash_inject(SIM_FLASH_FAULT_FAIL, n);
        int result = supervisor_flash_flush();
        sim_flash_inject(SIM_FLASH_FAULT_NONE, 0);
        EXPECT_EQ(read(4 * 8 + 1), pattern(77));
        if (result == 0) {
            break;
        }
        EXPECT_TRUE(filesystem_dirty_get());
    }
    ASSERT_EQ(supervisor_flash_flush(), 0);
    EXPECT_FALSE(filesystem_dirty_get());
    EXPECT_EQ(raw(4 * PAGE, FLASH_BLOCK_SIZE), pattern(77));
    EXPECT_EQ(raw(4 * PAGE + FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE), pattern(2));
}

TEST_F(InternalFlashTest, TheTickFlushesASecondAfterTheFirstWrite) {
    fill_page(12, 1);
    filesystem_flush();
    ASSERT_EQ(write(12 * 8 + 1, pattern(33)), 0);
    EXPECT_TRUE(filesystem_dirty_get());
    for (int ms = 0; ms < 999; ms++) {
        filesystem_tick();
    }
    filesystem_background();
    EXPECT_TRUE(filesystem_dirty_get());
    EXPECT_EQ(sim_flash_page_erases((PARTITION + 12 * PAGE) / PAGE), 0u);
    filesystem_tick();
    filesystem_background();
    EXPECT_FALSE(filesystem_dirty_get());
    EXPECT_EQ(sim_flash_page_erases((PARTITION + 12 * PAGE) / PAGE), 1u);
    EXPECT_EQ(raw(12 * PAGE, FLASH_BLOCK_SIZE), pattern(33));
}

// A power cut at each erase and program of a rewrite leaves, after the next
// start, the page either as it was or as it was to become.
TEST_F(InternalFlashTest, APowerCutDuringARewriteLeavesTheOldPageOrTheNew) {
    // Kept in memory: the cut returns here through longjmp.
    volatile bool saw_new = false, saw_old = false;
    for (uint64_t n = 1;; n++) {
        SCOPED_TRACE(n);
        sim_flash_open_memory();
        port_internal_flash_deinit();
        supervisor_flash_init();
        fill_page(6, 1);
        for (uint32_t i = 0; i < 8; i += 3) {
            ASSERT_EQ(write(6 * 8 + i + 1, pattern((uint8_t)(90 + i))), 0);
        }
        sim_flash_set_power_cut_handler(cut_power);
        sim_flash_inject(SIM_FLASH_FAULT_POWER_CUT, n);
        bool cut = setjmp(power_cut_jump) != 0;
        if (!cut) {
            ASSERT_EQ(supervisor_flash_flush(), 0);
        }
        sim_flash_inject(SIM_FLASH_FAULT_NONE, 0);
        port_internal_flash_deinit();
        supervisor_flash_init();
        bool is_new = true, is_old = true;
        for (uint32_t i = 0; i < 8; i++) {
            std::vector<uint8_t> block = raw(6 * PAGE + i * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE);
            is_new &= block == (i % 3 == 0 ? pattern((uint8_t)(90 + i)) : pattern((uint8_t)(1 + i)));
            is_old &= block == pattern((uint8_t)(1 + i));
        }
        EXPECT_TRUE(is_new || is_old);
        saw_new = saw_new || is_new;
        saw_old = saw_old || is_old;
        if (!cut) {
            break;
        }
    }
    EXPECT_TRUE(saw_old);
    EXPECT_TRUE(saw_new);
}

#if QUARN_DEBUG_FAIL_ALLOC
TEST_F(InternalFlashTest, TheScratchPageCacheNeverProgramsABlockTwice) {
    fill_page(9, 1);
    fill_page(11, 40);
    // The cache table cannot be had: the scratch page is the cache.
    qn_fail_alloc_arm(QN_FAIL_ALLOC_PORT, 1);
    ASSERT_EQ(write(9 * 8 + 2, pattern(70)), 0);
    ASSERT_EQ(write(9 * 8 + 2, pattern(71)), 0);
    ASSERT_EQ(write(9 * 8 + 3, pattern(72)), 0);
    EXPECT_EQ(read(9 * 8 + 2), pattern(71));
    ASSERT_EQ(supervisor_flash_flush(), 0);
    // After a write-back the same page and the next one are cached again.
    ASSERT_EQ(write(9 * 8 + 3, pattern(73)), 0);
    qn_fail_alloc_arm(QN_FAIL_ALLOC_PORT, 0);
    ASSERT_EQ(supervisor_flash_flush(), 0);
    EXPECT_EQ(raw(9 * PAGE + FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE), pattern(71));
    EXPECT_EQ(raw(9 * PAGE + 2 * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE), pattern(73));
    EXPECT_EQ(raw(9 * PAGE + 3 * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE), pattern(4));
}
#endif

// What an update cut short leaves (a cluster allocated in the first FAT
// only, with no entry yet) is mended by the next mount, and mounting again
// and again (erase_filesystem mounts a second time) keeps working.
TEST_F(InternalFlashTest, EachMountRepairsTheDriveAndMountsRepeat) {
    ASSERT_TRUE(filesystem_init(true, false));
    fat_fs_t *fs = &filesystem_korvane()->fatfs;
    uint32_t fat_block = fs->fatbase;
    uint32_t lost = fs->n_fatent - 2;
    uint8_t block[FLASH_BLOCK_SIZE];
    ASSERT_EQ(flash_disk_read(block, fat_block + lost * 3 / 2 / FLASH_BLOCK_SIZE, 1), 0);
    uint32_t at = lost * 3 / 2 % FLASH_BLOCK_SIZE;
    ASSERT_LT(at + 1, FLASH_BLOCK_SIZE);
    ASSERT_EQ(fs->fs_type, FAT_TYPE_FAT12);
    if (lost & 1) {
        block[at] |= 0xF0;
        block[at + 1] = 0xFF;
    } else {
        block[at] = 0xFF;
        block[at + 1] |= 0x0F;
    }
    ASSERT_EQ(flash_disk_write(block, fat_block + lost * 3 / 2 / FLASH_BLOCK_SIZE, 1), 0);
    ASSERT_EQ(supervisor_flash_flush(), 0);
    std::vector<uint8_t> work(fs->ssize + 2 * ((fs->n_fatent + 7) / 8));
    fat_check_report_t report;
    ASSERT_EQ(f_mount(fs), FAT_OK);
    ASSERT_EQ(f_check(fs, false, work.data(), (uint32_t)work.size(), &report), FAT_OK);
    EXPECT_EQ(report.lost_clusters, 1u);
    EXPECT_EQ(report.fat_copies_differ, 1u);
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(filesystem_init(false, false)) << "mount " << i;
        fs = &filesystem_korvane()->fatfs;
        ASSERT_EQ(f_check(fs, false, work.data(), (uint32_t)work.size(), &report), FAT_OK);
        EXPECT_EQ(report.problems, 0u);
    }
    // The default files are all still there.
    EXPECT_EQ(report.files, 7u);
    EXPECT_EQ(report.dirs, 3u);
}

TEST(NorFlashModel, RefusesWhatNorFlashCannotDo) {
    sim_flash_open_memory();
    sim_flash_set_violation_handler(record_violation);
    violations.clear();
    const uint8_t zero = 0x00, ones = 0xFF;
    EXPECT_EQ(sim_flash_program(100, &zero, 1), 0);
    EXPECT_NE(sim_flash_program(100, &zero, 1), 0);
    EXPECT_NE(sim_flash_program(100, &ones, 1), 0);
    EXPECT_NE(sim_flash_erase(4096 + 512, 4096), 0);
    EXPECT_EQ(violations.size(), 3u);
    EXPECT_EQ(sim_flash_erase(0, 4096), 0);
    EXPECT_EQ(sim_flash_program(100, &zero, 1), 0);
    EXPECT_NE(sim_flash_program(SIM_FLASH_SIZE - 1, &zero, 2), 0);
    sim_flash_set_violation_handler(nullptr);
}

}  // namespace
