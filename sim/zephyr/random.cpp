/*
 * Fills a buffer with random bytes from the host's kernel, asking again after short or interrupted
 * reads until it is full.
 */
#include <zephyr/random/random.h>

#include <cerrno>
#include <sys/random.h>

int sys_csrand_get(void *dst, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = getrandom((char *)dst + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -5;
        }
        done += (size_t)n;
    }
    return 0;
}
