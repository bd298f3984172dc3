// The drive's commands on the control socket, and the "korvane usb"
// command that sends them to a running board:
//
//   usb ls [PATH]          ok N, then N lines "d NAME" / "f SIZE NAME"
//   usb get PATH           ok SIZE, then SIZE bytes
//   usb put SIZE PATH      SIZE bytes follow the line; ok
//   usb rm PATH            ok
//   usb fsck               ok REPORT
//
// A path is the rest of the line.  Failures answer "error REASON".
#pragma once

#include <string>

// Answers a usb drive command read from fd (true), or leaves the line to
// the other commands (false).  pending holds what was read after the line.
bool usb_host_serve(int fd, const std::string &line, std::string *pending, std::string *reply);

// korvane usb COMMAND ...: the exit status.
int usb_host_client(const char *socket_path, int argc, char **argv);
