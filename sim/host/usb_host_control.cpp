// The drive's control-socket commands, served by the host's FAT instance.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sim/host/usb_host.h"
#include "sim/host/usb_host_control.h"

// The largest file put sends: far more than the drive holds.
constexpr size_t MAX_PUT = 16 * 1024 * 1024;

// Moves exactly size bytes into out, taking pending first and then reading fd. A read can bring
// more than was asked for, and the surplus stays in pending for whatever follows: with 10 bytes
// pending and size 4, nothing is read and 6 bytes remain. At end of input or on a read error it
// returns false and leaves out unchanged.
static bool read_exactly(int fd, std::string *pending, size_t size, std::string *out) {
    char buffer[4096];
    while (pending->size() < size) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        pending->append(buffer, (size_t)n);
    }
    *out = pending->substr(0, size);
    pending->erase(0, size);
    return true;
}

// An empty problem means success. The ok text brings its own leading space, so " 3" gives "ok 3"
// and an empty one gives a bare "ok".
static std::string answer(const std::string &problem, const std::string &ok) {
    return problem.empty() ? "ok" + ok + "\n" : "error " + problem + "\n";
}

bool usb_host_serve(int fd, const std::string &line, std::string *pending, std::string *reply) {
    std::istringstream words(line);
    std::string usb, command;
    words >> usb >> command;
    // This test comes before anything is read from fd or pending, so a line left to other commands
    // costs them nothing.
    if (usb != "usb" || (command != "ls" && command != "get" && command != "put" && command != "rm" &&
                         command != "fsck")) {
        return false;
    }
    std::string rest;
    // Skips the blanks before the argument but keeps those inside it, so "usb get my file.txt"
    // asks for "my file.txt".
    std::getline(words >> std::ws, rest);
    if (command == "ls") {
        std::string listing;
        std::string problem = usb_host_ls(rest.empty() ? "/" : rest, &listing);
        // The client reads until it has seen this many line feeds, so the count has to match the
        // listing sent after it.
        size_t lines = (size_t)std::count(listing.begin(), listing.end(), '\n');
        *reply = answer(problem, " " + std::to_string(lines)) + (problem.empty() ? listing : "");
    } else if (command == "get") {
        std::string content;
        std::string problem = usb_host_get(rest, &content);
        *reply = answer(problem, " " + std::to_string(content.size())) + (problem.empty() ? content : "");
    } else if (command == "put") {
        char *end;
        errno = 0;
        // Parsing stops at the first character that is no digit: "12 a b.txt" gives size 12 and
        // path "a b.txt". If no blank follows the number directly, the path stays empty and is
        // refused below.
        unsigned long size = strtoul(rest.c_str(), &end, 10);
        std::string path = *end == ' ' ? end + 1 : "";
        if (end == rest.c_str() || errno != 0 || size > MAX_PUT || path.empty()) {
            *reply = "error usb put SIZE PATH, SIZE at most " + std::to_string(MAX_PUT) + "\n";
            return true;
        }
        std::string content;
        // The whole file is gathered before usb_host_put runs, so a connection that ends early
        // leaves the drive untouched.
        if (!read_exactly(fd, pending, size, &content)) {
            *reply = "error the file ended early\n";
            return true;
        }
        *reply = answer(usb_host_put(path, content), "");
    } else if (command == "rm") {
        *reply = answer(usb_host_rm(rest), "");
    } else {
        std::string report;
        std::string problem = usb_host_fsck(&report);
        *reply = answer(problem, " " + report);
    }
    return true;
}

static int fail(const std::string &message) {
    fprintf(stderr, "korvane usb: %s\n", message.c_str());
    return 1;
}

// One write may take only part of the data, so done advances by what was taken and the rest is
// offered again.
static bool send_all(int fd, const std::string &data) {
    for (size_t done = 0; done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

// The reply's first line, and then as many bytes as it announces when
// with_body says the number after "ok" counts bytes (get) or lines (ls).
static bool receive(int fd, std::string *status, std::string *body, char kind) {
    std::string data;
    char buffer[4096];
    size_t eol;
    // The read that completes the first line may already hold the start of the body; those bytes
    // stay in data after the line is cut off.
    while ((eol = data.find('\n')) == std::string::npos) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, (size_t)n);
    }
    *status = data.substr(0, eol);
    data.erase(0, eol + 1);
    // Errors, a bare "ok" and kind 0 have no counted body, so waiting for more here could block.
    if (status->compare(0, 3, "ok ") != 0 || kind == 0) {
        return true;
    }
    unsigned long count = strtoul(status->c_str() + 3, nullptr, 10);
    for (;;) {
        // 'b' compares bytes, as a file may hold line feeds of its own; 'l' counts line feeds. A
        // count of 0 is complete at once, without another read.
        bool complete = kind == 'b' ? data.size() >= count
                                    : (size_t)std::count(data.begin(), data.end(), '\n') >= count;
        if (complete) {
            break;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, (size_t)n);
    }
    *body = data;
    return true;
}

// Builds the request from the arguments first, so a usage error or an unreadable local file is
// reported before a connection is made. One request line, with the payload right behind it for
// put, then gets one reply.
int usb_host_client(const char *socket_path, int argc, char **argv) {
    static const char usage[] = "usage: korvane --control PATH usb ls [DRIVE-PATH] | get DRIVE-PATH [FILE] | "
                                "put FILE DRIVE-PATH | rm DRIVE-PATH | fsck";
    if (argc < 1) {
        return fail(usage);
    }
    std::string command = argv[0];
    std::string request, payload;
    char kind = 0;
    const char *output = nullptr;
    if (command == "ls" && argc <= 2) {
        request = "usb ls " + std::string(argc == 2 ? argv[1] : "/");
        kind = 'l';
    } else if (command == "get" && (argc == 2 || argc == 3)) {
        request = "usb get " + std::string(argv[1]);
        output = argc == 3 ? argv[2] : nullptr;
        kind = 'b';
    } else if (command == "put" && argc == 3) {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            return fail(std::string("can't read '") + argv[1] + "': " + strerror(errno));
        }
        payload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The size precedes the path because the server takes the rest of the line as the path.
        request = "usb put " + std::to_string(payload.size()) + " " + argv[2];
    } else if (command == "rm" && argc == 2) {
        request = "usb rm " + std::string(argv[1]);
    } else if (command == "fsck" && argc == 1) {
        request = "usb fsck";
    } else {
        return fail(usage);
    }
    // A line feed would end the request early, and the server would take the remainder for
    // something else.
    if (request.find('\n') != std::string::npos) {
        return fail("a drive path cannot hold a line break");
    }
    if (socket_path == nullptr) {
        return fail("needs the running board's control socket (--control PATH)");
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, since strcpy also stores the terminating zero.
    if (strlen(socket_path) >= sizeof address.sun_path) {
        return fail("control socket path too long");
    }
    strcpy(address.sun_path, socket_path);
    if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
        return fail(std::string("can't reach the board at ") + socket_path + ": " + strerror(errno));
    }
    std::string status, body;
    if (!send_all(fd, request + "\n" + payload) || !receive(fd, &status, &body, kind)) {
        close(fd);
        return fail("the board closed the control socket");
    }
    close(fd);
    if (status.compare(0, 6, "error ") == 0) {
        return fail(status.substr(6));
    }
    if (command == "fsck") {
        printf("%s\n", status.substr(3).c_str());
    } else if (output != nullptr) {
        std::ofstream out(output, std::ios::binary);
        out << body;
        // A failed open leaves the stream in its failed state as well, so this one test covers
        // both.
        if (!out) {
            return fail(std::string("can't write '") + output + "'");
        }
    } else {
        // The length is passed explicitly because a file may contain zero bytes.
        fwrite(body.data(), 1, body.size(), stdout);
    }
    return 0;
}
