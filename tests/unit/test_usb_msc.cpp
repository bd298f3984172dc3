// The drive through the mass-storage path, with a RAM disk in place of the
// internal flash: the host's own FAT code writes over USB and the board's
// volume sees it; write protection, claims and failing writes reach the
// host as a computer would see them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zephyr/kernel.h>
#include <zephyr/storage/disk_access.h>

#include "extmod/vfs_fat.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "ports/zephyr/supervisor/usb.h"
#include "sim/host/usb_host.h"
#include "sim/board/board_state.h"
#include "sim/zephyr/sim_usb.h"
#include "sim/zephyr/sim_usb_msc.h"
#include "supervisor/shared/usb_msc.h"
#include "tests/unit/vm_fixture.h"

#if !__has_include("supervisor/shared/reload.h")
// The supervisor's reload is not in this tree yet: count what the disk
// asks of it.
namespace {
int reload_triggers;
bool reload_suspended;
}  // namespace
void autoreload_trigger(void) { reload_triggers++; }
void autoreload_suspend(uint32_t) { reload_suspended = true; }
void autoreload_resume(uint32_t) { reload_suspended = false; }
#define COUNTING_RELOADS 1
#endif

namespace {

constexpr uint32_t DISK_BLOCKS = 2048;

// A RAM disk laid out as the board's virtual disk: a boot record in block
// 0 with one FAT partition from block 1.
struct ram_disk_t {
    std::vector<uint8_t> data = std::vector<uint8_t>(DISK_BLOCKS * 512);
    bool fail_writes = false;
    struct k_mutex mutex;
};

ram_disk_t *ram;

int ram_read(void *self, uint8_t *dest, uint32_t block, uint32_t count) {
    ram_disk_t *d = (ram_disk_t *)self;
    if ((uint64_t)block + count > DISK_BLOCKS) {
        return 1;
    }
    k_mutex_lock(&d->mutex, K_FOREVER);
    memcpy(dest, d->data.data() + (size_t)block * 512, (size_t)count * 512);
    k_mutex_unlock(&d->mutex);
    return 0;
}

int ram_write(void *self, const uint8_t *src, uint32_t block, uint32_t count) {
    ram_disk_t *d = (ram_disk_t *)self;
    if ((uint64_t)block + count > DISK_BLOCKS || d->fail_writes) {
        return 1;
    }
    k_mutex_lock(&d->mutex, K_FOREVER);
    memcpy(d->data.data() + (size_t)block * 512, src, (size_t)count * 512);
    k_mutex_unlock(&d->mutex);
    return 0;
}

bool ram_ioctl(void *, uint32_t cmd, uint32_t, uint32_t *out) {
    *out = 0;
    switch (cmd) {
        case BLOCKDEV_IOCTL_INIT:
        case BLOCKDEV_IOCTL_DEINIT:
        case BLOCKDEV_IOCTL_SYNC:
            return true;
        case BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = DISK_BLOCKS;
            return true;
        case BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = 512;
            return true;
        default:
            return false;
    }
}

bool lock_create(void *, fat_lock_t *lock) {
    struct k_mutex *m = new struct k_mutex;
    k_mutex_init(m);
    *lock = m;
    return true;
}
bool lock_take(fat_lock_t lock) { return k_mutex_lock((struct k_mutex *)lock, K_MSEC(1000)) == 0; }
void lock_give(fat_lock_t lock) { k_mutex_unlock((struct k_mutex *)lock); }
void lock_delete(fat_lock_t lock) { delete (struct k_mutex *)lock; }

const fat_disk_t locked_disk = {qn_vfs_fat_disk_read, qn_vfs_fat_disk_write, qn_vfs_fat_disk_ioctl,
                                qn_vfs_fat_get_fattime, lock_create, lock_take, lock_give, lock_delete};

class UsbMscTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        ram = new ram_disk_t;
        k_mutex_init(&ram->mutex);
        uint8_t *mbr = ram->data.data();
        mbr[446 + 4] = 0x06;
        uint32_t first = 1, count = DISK_BLOCKS - 1;
        memcpy(mbr + 446 + 8, &first, 4);
        memcpy(mbr + 446 + 12, &count, 4);
        mbr[510] = 0x55, mbr[511] = 0xAA;
        vfs_ = new fs_user_mount_t{};
        qn_vfs_fat_init_native(vfs_, &locked_disk, 1);
        qn_vfs_blockdev_init_native(&vfs_->blockdev, ram, ram_read, ram_write, ram_ioctl);
        vfs_->blockdev.flags |= BLOCKDEV_NATIVE | BLOCKDEV_HAS_IOCTL;
        fat_mkfs_parm_t opt = {FAT_FORMAT_ANY, 0, 0, 0, 0};
        ASSERT_EQ(FAT_OK, f_mkfs(&vfs_->fatfs, &opt, nullptr, 0));
        ASSERT_EQ(FAT_OK, f_mount(&vfs_->fatfs));
        // The drive as before boot.py: the host writes, Python reads.
        vfs_->blockdev.flags |= BLOCKDEV_USB_WRITABLE | BLOCKDEV_CONCURRENT_PROTECTED;
        usb_msc_set_volume(vfs_);
        usb_msc_init();
        // The device as at start-up, attached to the host.
        sim_usb_reset();
        usb_init();
        // The stack reports the cable from its own context.
        for (int i = 0; i < 1000 && !sim_usb_attached(); i++) {
            k_msleep(1);
        }
        ASSERT_TRUE(sim_usb_attached());
    }

    void TearDown() override {
        usb_msc_set_volume(nullptr);
        f_unmount(&vfs_->fatfs);
        delete vfs_;
        delete ram;
        VmTest::TearDown();
    }

    // What Python code reads through the board's own volume.
    std::string board_read(const char *path) {
        fat_file_t fp;
        if (f_open(&vfs_->fatfs, &fp, path, FAT_READ) != FAT_OK) {
            return "<missing>";
        }
        std::string content(f_size(&fp), '\0');
        uint32_t got = 0;
        f_read(&fp, content.data(), (uint32_t)content.size(), &got);
        f_close(&fp);
        content.resize(got);
        return content;
    }

    fs_user_mount_t *vfs_ = nullptr;
    std::string listing_;
};

TEST_F(UsbMscTest, HostWritesReachTheBoardsVolume) {
    EXPECT_EQ("<missing>", board_read("/code.py"));
    ASSERT_EQ("", usb_host_put("/code.py", "print('one')\n"));
    EXPECT_EQ("print('one')\n", board_read("/code.py"));
    // A rewrite of the same file: the board's window still holds the
    // directory sector it read last, which must not bring the old entry
    // (and its old size) back.
    std::string longer(3000, 'x');
    ASSERT_EQ("", usb_host_put("/code.py", longer));
    EXPECT_EQ(longer, board_read("/code.py"));
    std::string listing;
    ASSERT_EQ("", usb_host_ls("/", &listing));
    EXPECT_EQ("f 3000 code.py\n", listing);
    ASSERT_EQ("", usb_host_mkdir("/lib"));
    ASSERT_EQ("", usb_host_put("/lib/m.py", "x = 1\n"));
    ASSERT_EQ("", usb_host_rename("/lib/m.py", "/lib/n.py"));
    ASSERT_EQ("", usb_host_rm("/code.py"));
    EXPECT_EQ("<missing>", board_read("/code.py"));
    EXPECT_EQ("x = 1\n", board_read("/lib/n.py"));
    std::string report;
    ASSERT_EQ("", usb_host_fsck(&report));
    EXPECT_EQ(0u, report.find("1 files, 1 directories, 6 bytes"));
}

TEST_F(UsbMscTest, WindowTakesEveryBlockOfAMultiBlockWrite) {
    // The board's window holds the first sector of its root directory; the
    // host rewrites it as the middle block of a three-block write.
    board_read("/nothing");
    uint32_t sector = vfs_->fatfs.winsect;
    ASSERT_GT(sector, 1u);
    std::string blocks(3 * 512, '\0');
    for (size_t i = 0; i < blocks.size(); i++) {
        blocks[i] = (char)(i / 512 + 1);
    }
    ASSERT_EQ("", usb_host_disk_write((uint64_t)(sector - 1) * 512, blocks));
    EXPECT_EQ(sector, vfs_->fatfs.winsect);
    EXPECT_EQ(0, memcmp(vfs_->fatfs.win, blocks.data() + 512, 512));
}

TEST_F(UsbMscTest, WriteProtectionAndTheHostsClaim) {
    // The program has the drive writable: the host may read but not write.
    vfs_->blockdev.flags &= (uint16_t)~BLOCKDEV_USB_WRITABLE;
    EXPECT_TRUE(filesystem_is_writable_by_python(vfs_));
    EXPECT_EQ(DISK_STATUS_WR_PROTECT, sim_usb_msc_status());
    EXPECT_EQ("drive is write-protected", usb_host_put("/a.txt", "a"));
    EXPECT_EQ(-30, sim_usb_msc_write(10, 1, (const uint8_t *)std::string(512, 'z').data()));
    std::string listing;
    EXPECT_EQ("", usb_host_ls("/", &listing));
    EXPECT_FALSE(vfs_->blockdev.flags & BLOCKDEV_LOCKED);

    // The host has it: its first query claims the volume, and
    // storage.remount is refused until the claim is given up.
    vfs_->blockdev.flags |= BLOCKDEV_USB_WRITABLE;
    EXPECT_EQ(DISK_STATUS_OK, sim_usb_msc_status());
    EXPECT_TRUE(vfs_->blockdev.flags & BLOCKDEV_LOCKED);
    EXPECT_FALSE(filesystem_is_writable_by_python(vfs_));
    qn_vfs_mount_t root = {"/", 1, (qn_obj_t)vfs_, nullptr};
    qn_vfs_reset(&root);
    qn_obj_t storage = qn_module_get_builtin(QN_QSTR_storage, false);
    qn_obj_t remount = qn_load_attr(storage, QN_QSTR_remount);
    qn_obj_t args[2] = {QN_OBJ_NEW_QSTR(QN_QSTR__slash_), qn_const_false};
    qn_obj_t raised = catch_raise([&] { qn_call_function_n_kw(remount, 2, 0, args); });
    ASSERT_NE(QN_OBJ_NULL, raised);
    EXPECT_TRUE(qn_obj_exception_match(raised, &qn_type_RuntimeError));
    qn_vfs_reset(nullptr);
}

TEST_F(UsbMscTest, FailuresReachTheHost) {
    ASSERT_EQ("", usb_host_put("/keep.txt", "kept"));
    ram->fail_writes = true;
    EXPECT_EQ("disk error", usb_host_put("/lost.txt", std::string(5000, 'l')));
    EXPECT_EQ(-5, sim_usb_msc_write(DISK_BLOCKS - 1, 2, (const uint8_t *)std::string(1024, 'z').data()));
    ram->fail_writes = false;
    // Blocks beyond the disk are refused for reading and writing alike.
    std::string two(1024, '\0');
    EXPECT_EQ(-5, sim_usb_msc_read(DISK_BLOCKS - 1, 2, (uint8_t *)two.data()));
    EXPECT_EQ(-5, sim_usb_msc_write(DISK_BLOCKS, 1, (const uint8_t *)two.data()));
    EXPECT_EQ("kept", board_read("/keep.txt"));
    uint32_t count = 0, size = 0;
    EXPECT_EQ(0, sim_usb_msc_capacity(&count, &size));
    EXPECT_EQ(DISK_BLOCKS, count);
    EXPECT_EQ(512u, size);
    // Without a volume the host sees no medium; without the cable, no
    // device at all.
    usb_msc_set_volume(nullptr);
    EXPECT_EQ(DISK_STATUS_NOMEDIA, sim_usb_msc_status());
    sim_usb_set_vbus(false);
    for (int i = 0; i < 1000 && sim_usb_attached(); i++) {
        k_msleep(1);
    }
    EXPECT_EQ(-19, sim_usb_msc_status());
    EXPECT_EQ("drive not ready", usb_host_ls("/", &listing_));
    sim_usb_set_vbus(true);
}

#ifdef COUNTING_RELOADS
TEST_F(UsbMscTest, HostWritesTriggerOneReloadAtTheirSync) {
    reload_triggers = 0;
    reload_suspended = false;
    std::string listing;
    ASSERT_EQ("", usb_host_ls("/", &listing));
    EXPECT_EQ(0, reload_triggers);
    ASSERT_EQ("", usb_host_put("/code.py", "print(2)\n"));
    EXPECT_GE(reload_triggers, 1);
    // The host's sync after its writes lifted the hold on reloading.
    EXPECT_FALSE(reload_suspended);
}
#endif

}  // namespace
