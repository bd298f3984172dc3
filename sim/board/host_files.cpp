/*
 * Loads a whole host file into a heap block that doubles whenever a read fills it, so the size
 * need not be known beforehand.
 */
#include "sim/board/host_files.h"

#include <cstdio>
#include <zephyr/kernel.h>

bool sim_host_read_file(const char *path, char **data, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    size_t alloc = 4096, used = 0;
    char *buf = (char *)k_malloc(alloc);
    while (buf != nullptr) {
        size_t n = fread(buf + used, 1, alloc - used, f);
        used += n;
        // A short read means end of file or an error; ferror below tells which.
        if (used < alloc) {
            break;
        }
        alloc *= 2;
        char *bigger = (char *)k_realloc(buf, alloc);
        if (bigger == nullptr) {
            k_free(buf);
            buf = nullptr;
        }
        buf = bigger;
    }
    bool ok = buf != nullptr && !ferror(f);
    fclose(f);
    if (!ok) {
        k_free(buf);
        return false;
    }
    *data = buf;
    *len = used;
    return true;
}
