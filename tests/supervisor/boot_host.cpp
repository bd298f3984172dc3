// A host program that boots the simulated board's firmware with its console
// on standard input and output, for the supervisor's transcript tests:
//   korvane-boot-host DRIVE_FOLDER
// The folder stands for the board's drive.
#include <cstdio>
#include <unistd.h>

#include "sim/host/app_entry.h"

int main(int argc, char **argv) {
    if (argc != 2 || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: korvane-boot-host DRIVE_FOLDER\n");
        return 2;
    }
    char *boot_argv[] = {argv[0], nullptr};
    return zephyr_app_main(1, boot_argv);
}
