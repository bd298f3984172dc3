// The simulated board's host program.
//
//   korvane [OPTIONS]                 boots the board
//   korvane [OPTIONS] run FILE [ARGS]  runs FILE as the board runs code.py
//
// The command line is checked here, on the host; the firmware gets it as
// its boot arguments.  Options and commands are the rows of the tables
// below: a new option is one row and, when it needs one, a function that
// applies its value.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/board/board_state.h"
#include "sim/board/nor_flash.h"
#include "sim/host/app_entry.h"
#include "sim/host/drive.h"
#include "sim/host/host.h"
#include "sim/host/usb_host_control.h"
#include "sim/zephyr/fs_host.h"
#include "sim/zephyr/sim_console.h"
#include "sim/zephyr/sim_kernel.h"
#include "sim/zephyr/sim_log.h"

// Turns the command line into host_settings, sim_board_config and a few static variables, then
// starts the board in this same process. main takes the options before a command word and then
// boots, hands over to run_command, or acts as a client of a listening board for usb. Both ways to
// a board fill boot_arguments and end in start_board. take_option finds an argument's row in
// OPTIONS and calls its function, which stores the value or answers with a reason. Parsing comes
// first because the console, flash and services read the settings it leaves.
host_settings_t host_settings;

// Shared by errors in the command line and in the files it names. take_option returns it negated,
// so that an error can't be confused with its 0 and 1.
static constexpr int EXIT_USAGE = 2;

// Bits, not plain numbers: a row's set of commands is tested with &, so FOR_ALL (3) matches a boot
// as well as a run.
enum : unsigned {
    FOR_BOOT = 1,
    FOR_RUN = 2,
    FOR_ALL = FOR_BOOT | FOR_RUN,
};

// Each returns null when the value is good, else the reason it is not.
typedef const char *(*apply_option_t)(const char *value);

// One option's entry. A reason returned by apply is printed between the option's name and the
// rejected value, as in "--clock must be real or virtual, not 'fast'", so it has to read on from
// the name and carry no full stop.
struct option_row_t {
    const char *name;
    // Null for an option without a value.
    const char *value_name;
    // The FOR_ bits of the commands that accept the option. A row with exactly FOR_BOOT is also
    // remembered in boot_only_option when used.
    unsigned commands;
    apply_option_t apply;
    const char *help;
};

// Static because size_value returns a pointer into it, which take_option prints after the call has
// ended. The next bad size overwrites it.
static std::string limit_message;
// A boot option seen before the command, which "run" refuses.
static const char *boot_only_option;

// Base 0 lets strtoul take decimal, 0x hexadecimal and leading-zero octal, so 2048 and 0x800 are
// the same size. Both limits are included, and *out keeps its former value when the text is
// refused.
static const char *size_value(const char *value, unsigned long min, unsigned long max, size_t *out) {
    char *end;
    errno = 0;
    unsigned long n = strtoul(value, &end, 0);
    // strtoul would accept a minus sign and wrap the number, so the sign is refused here. *end
    // catches trailing text such as "8k", and errno a number too large for the type.
    if (value[0] == '\0' || value[0] == '-' || *end != '\0' || errno != 0 || n < min || n > max) {
        limit_message = "must be a number of bytes from " + std::to_string(min) + " to " + std::to_string(max);
        return limit_message.c_str();
    }
    *out = n;
    return nullptr;
}

static const char *apply_pystack(const char *value) {
    return size_value(value, 256, 1024 * 1024, &host_settings.pystack_size);
}

// The board's SDRAM less the firmware image's data.
static const char *apply_heap(const char *value) {
    // The upper limit works out at 67043328 bytes.
    return size_value(value, 1024, 0x4000000 - 0x10000, &host_settings.heap_size);
}

static const char *apply_console(const char *value) {
    if (strcmp(value, "stdio") == 0) {
        host_settings.console_pty = false;
        return nullptr;
    }
    // Comparing four characters lets "pty:LINK" through while "ptyx" is refused.
    if (strcmp(value, "pty") == 0 || strncmp(value, "pty:", 4) == 0) {
        host_settings.console_pty = true;
        // For plain "pty" value[3] is the terminating zero, which selects the default link. For
        // "pty:board" the link is "board", a pointer into the argument itself.
        host_settings.console_link = value[3] == ':' ? value + 4 : "korvane-console";
        return nullptr;
    }
    return "must be stdio, pty or pty:LINK";
}

// Takes two digits for each byte: "00ff" stores 0x00 and 0xff and sets uid_length to 2. The length
// is checked before the loop, which keeps the index i / 2 inside the uid array.
static const char *apply_uid(const char *value) {
    size_t length = strlen(value);
    if (length == 0 || length % 2 != 0 || length > 2 * sizeof sim_board_config.uid) {
        return "must be 2 to 64 hexadecimal digits, an even number";
    }
    for (size_t i = 0; i < length; i += 2) {
        char byte[3] = {value[i], value[i + 1], 0};
        char *end;
        unsigned long n = strtoul(byte, &end, 16);
        // strtoul skips a leading space and accepts a sign, so "+f" would pass as one digit. These
        // first characters are refused by hand, and *end catches a second character that is no
        // digit.
        if (*end != '\0' || byte[0] == '-' || byte[0] == '+' || byte[0] == ' ') {
            return "must be 2 to 64 hexadecimal digits, an even number";
        }
        sim_board_config.uid[i / 2] = (uint8_t)n;
    }
    sim_board_config.uid_length = length / 2;
    return nullptr;
}

static const char *apply_clock(const char *value) {
    if (strcmp(value, "real") == 0) {
        host_settings.virtual_clock = false;
    } else if (strcmp(value, "virtual") == 0) {
        host_settings.virtual_clock = true;
    } else {
        return "must be real or virtual";
    }
    return nullptr;
}

// Opens the log while the options are still being parsed, so a bad path ends the start before a
// board exists.
static const char *apply_log(const char *value) {
    return sim_log_open(value) ? nullptr : "names a file that cannot be written";
}

// Insists on a regular file, so a folder or a device is refused even when it is readable. Only the
// pointer is kept; it points into argv, which lasts as long as the process.
static const char *apply_readable_file(const char *value, const char **out) {
    struct stat info;
    if (stat(value, &info) != 0 || !S_ISREG(info.st_mode) || access(value, R_OK) != 0) {
        return "must name a readable file";
    }
    *out = value;
    return nullptr;
}

static const char *apply_world(const char *value) { return apply_readable_file(value, &host_settings.world_path); }

static const char *apply_control(const char *value) {
    host_settings.control_path = value;
    return nullptr;
}

static const char *drive_folder;
static const char *drive_image;

static const char *apply_drive(const char *value) {
    drive_folder = value;
    return nullptr;
}

static const char *apply_drive_image(const char *value) {
    drive_image = value;
    return nullptr;
}

// The flash image, and the retained memory's file beside it.
static std::string flash_path;
// Static so that the text behind the pointer given to sim_board_config stays valid after
// open_flash returns.
static std::string retained_path;

static const char *apply_flash(const char *value) {
    flash_path = value;
    return nullptr;
}

static const char *apply_flash_inject(const char *value) {
    return sim_flash_inject_text(value) ? nullptr : "must be fail:N or cut:N, N from 1";
}

// Maps the flash image (created erased on first use); without one the
// flash lives in memory for this start only.
static bool open_flash(void) {
    // An empty path is no error. run_command calls this only with a path set, and a boot fills in
    // its default name first.
    if (flash_path.empty()) {
        return true;
    }
    std::string error;
    if (!sim_flash_open(flash_path.c_str(), &error)) {
        fprintf(stderr, "korvane: --flash %s\n", error.c_str());
        return false;
    }
    // For board.img the retained memory goes to board.img.retained. The name is set only once the
    // flash has opened.
    retained_path = flash_path + ".retained";
    sim_board_config.retained_path = retained_path.c_str();
    return true;
}

// take_option searches these rows by exact name, and print_usage lists them in this order. The
// defaults in the help texts are plain text: those of --pystack and --heap have to be kept equal
// to the values main sets.
static const option_row_t OPTIONS[] = {
    {"--console", "stdio|pty[:LINK]", FOR_BOOT, apply_console,
     "the board's console: this terminal (raw; Ctrl-] quits) or a new pseudo-terminal, whose path is printed "
     "and linked from LINK (default korvane-console)"},
    {"--uid", "HEX", FOR_ALL, apply_uid, "the board's unique identity, up to 32 bytes"},
    {"--clock", "real|virtual", FOR_ALL, apply_clock,
     "real time (default), or virtual time that jumps ahead whenever the board waits"},
    {"--log", "FILE", FOR_ALL, apply_log, "append the board's own log (printk, logging) to FILE"},
    {"--world", "FILE", FOR_ALL, apply_world, "wire simulated parts to pins, one a line: name, button, drive, invert, encoder"},
    {"--control", "PATH", FOR_ALL, apply_control,
     "listen on a Unix socket for test commands (reset, power-cycle, usb, pin, encoder, led, pin-log)"},
    {"--drive", "DIR", FOR_BOOT, apply_drive,
     "show the board's drive in the folder DIR (through FUSE), as a computer shows it over USB"},
    {"--drive-image", "FILE", FOR_BOOT, apply_drive_image,
     "show the board's raw USB disk (boot record and volume) as the file FILE (through FUSE)"},
    {"--flash", "FILE", FOR_ALL, apply_flash,
     "the board's 16 MiB flash image, created erased when missing (boot default korvane-flash.img); run "
     "takes FILE from its drive instead of the host folder"},
    {"--flash-inject", "fail:N|cut:N", FOR_ALL, apply_flash_inject,
     "make the N-th flash erase or program fail, or cut the power during it"},
    {"--pystack", "BYTES", FOR_RUN, apply_pystack, "frame stack size (default 2048)"},
    {"--heap", "BYTES", FOR_RUN, apply_heap, "first heap area size (default 8192)"},
};

struct command_row_t {
    const char *name;
    unsigned kind;
    const char *usage;
    const char *help;
};

// These rows feed the usage text only; main picks the command by comparing names itself, so a new
// command needs a branch there too. run has to stay first, because print_usage takes its help from
// COMMANDS[0].
static const command_row_t COMMANDS[] = {
    {"run", FOR_RUN, "run [OPTIONS] FILE [OPTIONS] [[--] ARG...]",
     "run FILE as the board runs code.py (its folder stands for the drive) and exit with its status: 0, 1 "
     "after an uncaught exception, 130 after Ctrl-C, or the code of SystemExit"},
    {"usb", FOR_BOOT, "usb ls [PATH] | get PATH [FILE] | put FILE PATH | rm PATH | fsck",
     "the drive of the board listening on --control PATH, as a computer sees it over USB"},
};

// kind is a set of FOR_ bits. Exactly FOR_RUN gives the text for run; any other value gives the
// general text with the command list. main passes both bits, so its --help shows the options of
// run as well.
static void print_usage(FILE *out, unsigned kind) {
    if (kind == FOR_RUN) {
        fprintf(out, "usage: korvane run [OPTIONS] FILE [OPTIONS] [[--] ARG...]\n\n%s\n\noptions:\n",
                COMMANDS[0].help);
    } else {
        fprintf(out, "usage: korvane [OPTIONS] [COMMAND ...]\n\n"
                     "Boots the simulated MIMXRT1170-EVK board, or runs a command on it.\n\ncommands:\n");
        for (const command_row_t &command : COMMANDS) {
            fprintf(out, "  %s\n      %s\n", command.usage, command.help);
        }
        fprintf(out, "\noptions:\n");
    }
    for (const option_row_t &option : OPTIONS) {
        if (option.commands & kind) {
            fprintf(out, "  %s%s%s\n      %s\n", option.name, option.value_name ? " " : "",
                    option.value_name ? option.value_name : "", option.help);
        }
    }
    fprintf(out, "  --help\n      show this text\n");
}

// Reports on standard error and returns the exit status, so that a caller can report and leave in
// one statement.
static int usage_error(unsigned kind, const std::string &message) {
    fprintf(stderr, "korvane: %s\n(korvane%s --help shows the usage)\n", message.c_str(),
            kind == FOR_RUN ? " run" : "");
    return EXIT_USAGE;
}

static bool is_help(const char *arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

// Applies the option at argv[*i] if the table has it for this kind of
// command: 1 when applied, 0 when the table lacks it, or EXIT_USAGE's
// negative after reporting a bad value.
static int take_option(int argc, char **argv, int *i, unsigned kind) {
    const char *arg = argv[*i];
    const char *equals = strchr(arg, '=');
    // The name ends at the equals sign when there is one. "--flash=a.img" gives length 7, which
    // matches --flash but not --flash-inject, whose first seven characters are the same.
    size_t name_length = equals ? (size_t)(equals - arg) : strlen(arg);
    for (const option_row_t &option : OPTIONS) {
        if (strlen(option.name) != name_length || strncmp(option.name, arg, name_length) != 0) {
            continue;
        }
        // The name is known but belongs to the other command, which earns a clearer message than
        // "unknown option".
        if (!(option.commands & kind)) {
            usage_error(kind, std::string(option.name) + (kind == FOR_RUN ? " is not an option of run"
                                                                          : " belongs to the run command"));
            return -EXIT_USAGE;
        }
        const char *value = nullptr;
        if (option.value_name != nullptr) {
            if (equals != nullptr) {
                value = equals + 1;
            } else if (*i + 1 < argc) {
                // Moves the caller's index onto the value, so that its loop goes on behind it. The
                // next argument is taken whatever it looks like, even with a leading dash.
                value = argv[++*i];
            } else {
                usage_error(kind, std::string(option.name) + " needs a value (" + option.value_name + ")");
                return -EXIT_USAGE;
            }
        }
        // At this point nobody knows whether "run" will follow, so the option is applied and its
        // name kept for main to refuse later.
        if (option.commands == FOR_BOOT) {
            boot_only_option = option.name;
        }
        const char *problem = option.apply(value);
        if (problem != nullptr) {
            fprintf(stderr, "korvane: %s %s, not '%s'\n", option.name, problem, value ? value : "");
            return -EXIT_USAGE;
        }
        return 1;
    }
    return 0;
}

// Opens the file on the host first, so that a wrong name is reported before a board starts.
// Returns 0 or the exit status, after printing the reason.
static int check_program_file(const char *path) {
    struct stat info;
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "korvane: can't open '%s': %s\n", path, strerror(errno));
        return EXIT_USAGE;
    }
    bool is_dir = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    char probe;
    // A read of zero bytes asks whether reading works without consuming anything. It is skipped
    // for a directory, which has its own message.
    bool readable = is_dir || read(fd, &probe, 0) == 0;
    // Saved because close may change errno before the message is printed.
    int read_errno = errno;
    close(fd);
    if (is_dir) {
        fprintf(stderr, "korvane: '%s' is a directory\n", path);
        return EXIT_USAGE;
    }
    if (!readable) {
        fprintf(stderr, "korvane: can't read '%s': %s\n", path, strerror(read_errno));
        return EXIT_USAGE;
    }
    return 0;
}

// Static because boot_argv points into these strings while the firmware runs. Changing the vector
// after start_board has filled boot_argv would leave those pointers dangling.
static std::vector<std::string> boot_arguments;
static std::vector<char *> boot_argv;

static int start_board(void) {
    sim_clock_set_mode(host_settings.virtual_clock ? SIM_CLOCK_VIRTUAL : SIM_CLOCK_REAL);
    boot_argv.clear();
    for (std::string &arg : boot_arguments) {
        boot_argv.push_back(arg.data());
    }
    // argv conventionally ends in a null pointer. The count passed below is taken from
    // boot_arguments and so leaves it out.
    boot_argv.push_back(nullptr);
    return zephyr_app_main((int)boot_arguments.size(), boot_argv.data());
}

// Parses what follows "run", starts the board on FILE and returns the exit status, or -1 after
// showing the help, which main turns into 0. Options may stand on either side of FILE. In "run
// --heap 4096 a.py --clock virtual x --log y" the program's arguments start at x, so --log y goes
// to the program.
static int run_command(int argc, char **argv, int i) {
    const char *file = nullptr;
    // Starts at argc, which means no program arguments unless the loop finds some.
    int program_args = argc;
    for (; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0) {
            if (file == nullptr) {
                return usage_error(FOR_RUN, "run needs a FILE");
            }
            program_args = i + 1;
            break;
        }
        // Help is recognised only before FILE. After it, these spellings go through the option
        // lookup like other words with a dash.
        if (is_help(argv[i]) && file == nullptr) {
            print_usage(stdout, FOR_RUN);
            return -1;
        }
        // A lone "-" is not an option here; it counts as FILE or as the first program argument.
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            int taken = take_option(argc, argv, &i, FOR_RUN);
            if (taken < 0) {
                return -taken;
            }
            if (taken == 0) {
                return usage_error(FOR_RUN, std::string("unknown option '") + argv[i] + "'");
            }
            continue;
        }
        if (file != nullptr) {
            // The program's own arguments begin here.
            program_args = i;
            break;
        }
        file = argv[i];
    }
    if (file == nullptr) {
        return usage_error(FOR_RUN, "run needs a FILE");
    }
    std::string path = file;
    if (!flash_path.empty()) {
        // FILE is on the flash image's drive.
        if (!open_flash()) {
            return EXIT_USAGE;
        }
    } else {
        int status = check_program_file(file);
        if (status != 0) {
            return status;
        }
        // The folder holding FILE is the board's drive, so that the modules
        // beside it and its lib folder import as on the board.
        std::string folder = ".";
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            // "apps/blink.py" becomes folder "apps" and path "blink.py". "/blink.py" needs the
            // special case, since the part before its slash is empty. Without a slash the folder
            // stays ".".
            folder = slash == 0 ? "/" : path.substr(0, slash);
            path = path.substr(slash + 1);
        }
        if (!sim_fs_mount_host_folder(folder.c_str())) {
            fprintf(stderr, "korvane: can't open the folder of '%s': %s\n", file, strerror(errno));
            return EXIT_USAGE;
        }
    }
    // Set before the board starts, because reboot_handler reads it to choose between ending the
    // run and restarting.
    host_settings.running_program = true;
    sim_console_set_mode(SIM_CONSOLE_PROGRAM, 0, 1);
    // The firmware gets both sizes spelled out, defaults included, and the "--" divides them from
    // the program's own arguments.
    boot_arguments = {"korvane", "run", path, "--pystack", std::to_string(host_settings.pystack_size),
                      "--heap", std::to_string(host_settings.heap_size), "--"};
    for (int k = program_args; k < argc; k++) {
        boot_arguments.push_back(argv[k]);
    }
    host_start_services();
    int result = start_board();
    host_stop_services();
    return result;
}

char **host_argv;

int main(int argc, char **argv) {
    host_argv = argv;
    // Set before parsing, so that --pystack and --heap can replace them.
    host_settings.pystack_size = 2048;
    host_settings.heap_size = 8192;
    int i = 1;
    for (; i < argc; i++) {
        if (is_help(argv[i])) {
            print_usage(stdout, FOR_BOOT | FOR_ALL);
            return 0;
        }
        // The first argument without a dash is the command. Values of options don't get here, as
        // take_option has already stepped over them.
        if (argv[i][0] != '-') {
            break;
        }
        int taken = take_option(argc, argv, &i, FOR_BOOT);
        if (taken < 0) {
            return -taken;
        }
        if (taken == 0) {
            return usage_error(FOR_BOOT, std::string("unknown option '") + argv[i] + "'");
        }
    }
    if (i < argc) {
        if (strcmp(argv[i], "run") == 0) {
            if (boot_only_option != nullptr) {
                return usage_error(FOR_RUN, std::string(boot_only_option) + " is not an option of run");
            }
            int status = run_command(argc, argv, i + 1);
            return status < 0 ? 0 : status;
        }
        if (strcmp(argv[i], "usb") == 0) {
            // Runs before the console, flash and services are touched, as this process starts no
            // board of its own. The control path is null unless --control came before the command.
            return usb_host_client(host_settings.control_path, argc - i - 1, argv + i + 1);
        }
        return usage_error(FOR_BOOT, std::string("unknown command '") + argv[i] + "'");
    }
    if (host_open_console() != 0) {
        return 1;
    }
    // The default name applies only to a boot. In a run an empty path selects the host folder as
    // the drive.
    if (flash_path.empty()) {
        flash_path = "korvane-flash.img";
    }
    if (!open_flash()) {
        return 1;
    }
    boot_arguments = {"korvane"};
    host_start_services();
    if (drive_folder != nullptr) {
        drive_mount_folder(drive_folder);
    }
    if (drive_image != nullptr) {
        drive_mount_image(drive_image);
    }
    int result = start_board();
    // Doesn't return, and runs the stop hooks that a plain return from main would leave out.
    host_stop_board(result);
}
