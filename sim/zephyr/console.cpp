#include <zephyr/console/console.h>

#include <unistd.h>

int console_init(void) {
    return 0;
}

ssize_t console_write(void *dummy, const void *buf, size_t size) {
    const char *p = (const char *)buf;
    size_t left = size;
    while (left > 0) {
        ssize_t n = write(1, p, left);
        if (n <= 0) {
            return -1;
        }
        p += n;
        left -= (size_t)n;
    }
    return (ssize_t)size;
}

int console_getchar(void) {
    unsigned char c;
    return read(0, &c, 1) == 1 ? c : -1;
}
