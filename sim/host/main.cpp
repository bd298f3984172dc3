// The simulated board's host program.
//
//   korvane run FILE [--pystack BYTES] [--heap BYTES]
// runs FILE on the board in a fresh interpreter instance and exits with its
// status: 0 when it ends normally, 1 after an uncaught exception, 130 after
// a keyboard interrupt.  The command line is checked here, on the host; the
// firmware gets it as its boot arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/host/app_entry.h"

namespace {

constexpr int EXIT_USAGE = 2;

const char USAGE[] =
    "usage: korvane run FILE [--pystack BYTES] [--heap BYTES]\n"
    "\n"
    "Runs FILE on the simulated board, as the board runs code.py.\n"
    "  --pystack BYTES  frame stack size (256 to 1048576; default 2048)\n"
    "  --heap BYTES     first heap area size (1024 to 67043328; default 8192)\n";

struct size_option_t {
    const char *name;
    unsigned long min;
    unsigned long max;
};

const size_option_t SIZE_OPTIONS[] = {
    {"--pystack", 256, 1024 * 1024},
    // The board's SDRAM less the firmware image's data.
    {"--heap", 1024, 0x4000000 - 0x10000},
};

int usage_error(const char *format, const char *detail) {
    fprintf(stderr, "korvane: ");
    fprintf(stderr, format, detail);
    fprintf(stderr, "\n%s", USAGE);
    return EXIT_USAGE;
}

// Checks "run FILE [options]"; returns 0 when the board may start.
int check_run_arguments(int argc, char **argv) {
    if (argc < 3) {
        return usage_error("%s", "run needs a FILE");
    }
    for (int i = 3; i < argc; i += 2) {
        const size_option_t *option = nullptr;
        for (const size_option_t &candidate : SIZE_OPTIONS) {
            if (strcmp(argv[i], candidate.name) == 0) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            return usage_error("unknown option '%s'", argv[i]);
        }
        if (i + 1 >= argc) {
            return usage_error("%s needs a value", argv[i]);
        }
        char *end;
        errno = 0;
        unsigned long value = strtoul(argv[i + 1], &end, 0);
        if (argv[i + 1][0] == '\0' || argv[i + 1][0] == '-' || *end != '\0' || errno != 0 || value < option->min ||
            value > option->max) {
            fprintf(stderr, "korvane: %s must be a number of bytes from %lu to %lu, not '%s'\n", option->name,
                    option->min, option->max, argv[i + 1]);
            return EXIT_USAGE;
        }
    }
    struct stat info;
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "korvane: can't open '%s': %s\n", argv[2], strerror(errno));
        return EXIT_USAGE;
    }
    bool is_dir = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    close(fd);
    if (is_dir) {
        fprintf(stderr, "korvane: '%s' is a directory\n", argv[2]);
        return EXIT_USAGE;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "run") == 0) {
        if (argc >= 3 && (strcmp(argv[2], "--help") == 0 || strcmp(argv[2], "-h") == 0)) {
            fputs(USAGE, stdout);
            return 0;
        }
        int status = check_run_arguments(argc, argv);
        if (status != 0) {
            return status;
        }
        // The folder holding FILE is the board's drive, so that the modules
        // beside it and its lib folder import as on the board.
        char *slash = strrchr(argv[2], '/');
        if (slash != nullptr) {
            *slash = '\0';
            if (chdir(argv[2][0] == '\0' ? "/" : argv[2]) != 0) {
                fprintf(stderr, "korvane: can't enter the folder of '%s': %s\n", slash + 1, strerror(errno));
                return EXIT_USAGE;
            }
            argv[2] = slash + 1;
        }
        return zephyr_app_main(argc, argv);
    }
    if (argc >= 2 && argv[1][0] != '-') {
        return usage_error("unknown command '%s'", argv[1]);
    }
    fprintf(stderr, "korvane: booting the simulated board is not built yet; use: korvane run FILE\n");
    return 1;
}
