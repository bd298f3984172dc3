// Throughput of the internal drive: a 1 MiB file written afresh, read back
// in 4 KiB chunks and written back over itself, through the FAT layer, the
// page cache and the NOR flash model, in host time, with the flash erases
// and programs each pass costs.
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

constexpr uint32_t FILE_BYTES = 1024 * 1024;

struct pass_t {
    const char *name;
    uint8_t mode;
    bool writing;
};

void report(const char *name, double seconds, const sim_flash_counters_t &before, bool writing) {
    sim_flash_counters_t after = sim_flash_counters();
    double mib = FILE_BYTES / (1024.0 * 1024.0);
    printf("%-22s %8.2f MB/s  %6llu erases  %6llu programs", name, FILE_BYTES / seconds / 1e6,
           (unsigned long long)(after.erases - before.erases), (unsigned long long)(after.programs - before.programs));
    if (writing) {
        printf("  %6.0f erases per MiB written", (after.erases - before.erases) / mib);
    }
    printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t chunk = argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 0) : 4096;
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
        data[i] = (uint8_t)(i * 2654435761u >> 24);
    }
    std::vector<uint8_t> buf(chunk);
    const pass_t passes[] = {
        {"write to erased flash", FAT_WRITE | FAT_CREATE_ALWAYS, true},
        {"read", FAT_READ, false},
        {"write back over it", FAT_WRITE | FAT_OPEN_EXISTING, true},
        {"read again", FAT_READ, false},
    };
    printf("1 MiB file in %u-byte chunks\n", (unsigned)chunk);
    for (const pass_t &pass : passes) {
        sim_flash_counters_t before = sim_flash_counters();
        auto start = std::chrono::steady_clock::now();
        fat_file_t fp;
        if (f_open(fs, &fp, "/bench.bin", pass.mode) != FAT_OK) {
            fprintf(stderr, "%s: open failed\n", pass.name);
            return 1;
        }
        for (uint32_t done = 0; done < FILE_BYTES; done += chunk) {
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
    return 0;
}
