// Throughput of the internal drive: a 1 MiB file written afresh, read back
// in 4 KiB chunks and written back over itself, through the FAT layer, the
// page cache and the NOR flash model, in host time, with the flash erases
// and programs each pass costs.  Then the drive is filled up (many small
// files in directories, and one that takes the rest) and the start-up
// mount, with its check of the volume, is timed.
//
//     cmake --build build --target korvane_bench_flash
//     build/tests/korvane_bench_flash [CHUNK_BYTES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ports/zephyr/supervisor/port.h"
#include "sim/board/nor_flash.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"

namespace {

// Measures the drive in two stages. main opens the simulated flash and the heap, mounts the volume
// and runs the passes in order over one file, taking a counter snapshot and a clock reading before
// a pass and handing the differences to report. The second stage works on the same volume with
// that file still on it: fill_drive uses up the space, then fill_and_time_mount repeats the
// start-up on the full drive. A failed step ends the program with a non-zero exit code.
constexpr uint32_t FILE_BYTES = 1024 * 1024;

struct pass_t {
    const char *name;
    uint8_t mode;
    // Picks f_write or f_read in main, and whether report adds the erases per MiB.
    bool writing;
};

// The cost of a pass is the counters now less the snapshot taken before it. The rate counts a
// megabyte as 1e6 bytes, so a pass of 0.5 s shows 2.10 MB/s.
void report(const char *name, double seconds, const sim_flash_counters_t &before, bool writing) {
    sim_flash_counters_t after = sim_flash_counters();
    // This is 1.0 at the present FILE_BYTES; dividing by it keeps the per-MiB figure right if the
    // file size changes.
    double mib = FILE_BYTES / (1024.0 * 1024.0);
    printf("%-22s %8.2f MB/s  %6llu erases  %6llu programs", name, FILE_BYTES / seconds / 1e6,
           (unsigned long long)(after.erases - before.erases), (unsigned long long)(after.programs - before.programs));
    if (writing) {
        printf("  %6.0f erases per MiB written", (after.erases - before.erases) / mib);
    }
    printf("\n");
}

// Writes files until the volume is full.
bool fill_drive(fat_fs_t *fs) {
    std::vector<uint8_t> block(2500, 0x5A);
    // The longest path, "/dir7/a file with a long name 39.txt", takes 37 bytes with its
    // terminator.
    char path[40];
    // 8 directories of 40 files make 320 files and 800000 bytes of data.
    for (int d = 0; d < 8; d++) {
        snprintf(path, sizeof path, "/dir%d", d);
        if (f_mkdir(fs, path) != FAT_OK) {
            return false;
        }
        for (int i = 0; i < 40; i++) {
            snprintf(path, sizeof path, "/dir%d/a file with a long name %d.txt", d, i);
            fat_file_t fp;
            uint32_t moved;
            if (f_open(fs, &fp, path, FAT_WRITE | FAT_CREATE_ALWAYS) != FAT_OK ||
                f_write(&fp, block.data(), (uint32_t)block.size(), &moved) != FAT_OK || f_close(&fp) != FAT_OK) {
                return false;
            }
        }
    }
    fat_file_t fp;
    if (f_open(fs, &fp, "/rest.bin", FAT_WRITE | FAT_CREATE_ALWAYS) != FAT_OK) {
        return false;
    }
    // Starting at the block size lets the loop begin. A full volume shows as FAT_OK with fewer
    // bytes moved, so a short write ends the loop, while an error code fails the fill.
    uint32_t moved = block.size();
    while (moved == block.size()) {
        if (f_write(&fp, block.data(), (uint32_t)block.size(), &moved) != FAT_OK) {
            return false;
        }
    }
    // Flushing here keeps the fill's cached writes out of the start-up figures measured next.
    return f_close(&fp) == FAT_OK && supervisor_flash_flush() == 0;
}

bool fill_and_time_mount(void) {
    if (!fill_drive(&filesystem_korvane()->fatfs)) {
        fprintf(stderr, "filling the drive failed\n");
        return false;
    }
    uint32_t free_clusters = 0;
    f_getfree(&filesystem_korvane()->fatfs, &free_clusters);
    const int rounds = 50;
    sim_flash_counters_t before = sim_flash_counters();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
        if (!filesystem_init(false, false)) {
            fprintf(stderr, "the full drive did not mount\n");
            return false;
        }
    }
    std::chrono::duration<double> with_check = std::chrono::steady_clock::now() - start;
    // Read before the bare mounts begin, so the erases and programs printed belong to the
    // filesystem_init rounds alone.
    sim_flash_counters_t after = sim_flash_counters();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
        if (f_mount(&filesystem_korvane()->fatfs) != FAT_OK) {
            return false;
        }
    }
    std::chrono::duration<double> bare = std::chrono::steady_clock::now() - start;
    printf("full drive (%u clusters free): filesystem_init %.3f ms, of which the mount alone %.3f ms; "
           "%llu erases and %llu programs in %d starts\n",
           (unsigned)free_clusters, with_check.count() * 1e3 / rounds, bare.count() * 1e3 / rounds,
           (unsigned long long)(after.erases - before.erases), (unsigned long long)(after.programs - before.programs),
           rounds);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t chunk = argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 0) : 4096;
    // A chunk of 0 would keep the transfer loop from advancing; it is also what strtoul gives for
    // text that is not a number.
    if (chunk == 0 || chunk > FILE_BYTES) {
        fprintf(stderr, "usage: korvane_bench_flash [CHUNK_BYTES]\n");
        return 2;
    }
    sim_flash_open_memory();
    port_heap_init();
    if (!filesystem_init(true, false) || filesystem_korvane() == nullptr) {
        fprintf(stderr, "the drive did not mount\n");
        return 1;
    }
    fat_fs_t *fs = &filesystem_korvane()->fatfs;
    std::vector<uint8_t> data(FILE_BYTES);
    for (uint32_t i = 0; i < FILE_BYTES; i++) {
        // The top byte of a 32-bit product that wraps: i = 0, 1, 2 give 0x00, 0x9E, 0x3C. The
        // pattern varies with the offset, so data read from the wrong place is likely to fail the
        // comparison.
        data[i] = (uint8_t)(i * 2654435761u >> 24);
    }
    std::vector<uint8_t> buf(chunk);
    // The order matters: the first pass creates the file that the others open, and the third
    // writes the same bytes again, so both reads compare against data.
    const pass_t passes[] = {
        {"write to erased flash", FAT_WRITE | FAT_CREATE_ALWAYS, true},
        {"read", FAT_READ, false},
        {"write back over it", FAT_WRITE | FAT_OPEN_EXISTING, true},
        {"read again", FAT_READ, false},
    };
    printf("1 MiB file in %u-byte chunks\n", (unsigned)chunk);
    for (const pass_t &pass : passes) {
        sim_flash_counters_t before = sim_flash_counters();
        // Started before the open, so opening, closing and flushing count towards the pass.
        auto start = std::chrono::steady_clock::now();
        fat_file_t fp;
        if (f_open(fs, &fp, "/bench.bin", pass.mode) != FAT_OK) {
            fprintf(stderr, "%s: open failed\n", pass.name);
            return 1;
        }
        for (uint32_t done = 0; done < FILE_BYTES; done += chunk) {
            // The last chunk may be short: with 3000-byte chunks, 349 full ones leave 1576 bytes.
            uint32_t n = FILE_BYTES - done < chunk ? FILE_BYTES - done : chunk, moved = 0;
            fat_result_t res = pass.writing ? f_write(&fp, data.data() + done, n, &moved) : f_read(&fp, buf.data(), n, &moved);
            if (res != FAT_OK || moved != n) {
                fprintf(stderr, "%s: failed at %u\n", pass.name, (unsigned)done);
                return 1;
            }
            if (!pass.writing && memcmp(buf.data(), data.data() + done, n) != 0) {
                fprintf(stderr, "%s: wrong data at %u\n", pass.name, (unsigned)done);
                return 1;
            }
        }
        // Closing syncs the file; the flush puts the last cached page in
        // flash, as the drive's countdown would a second later.
        if (f_close(&fp) != FAT_OK || supervisor_flash_flush() != 0) {
            fprintf(stderr, "%s: close failed\n", pass.name);
            return 1;
        }
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        report(pass.name, seconds.count(), before, pass.writing);
    }
    return fill_and_time_mount() ? 0 : 1;
}
