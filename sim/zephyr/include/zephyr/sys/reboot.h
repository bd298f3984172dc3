#pragma once

#define SYS_REBOOT_WARM 0
#define SYS_REBOOT_COLD 1

// A host process cannot restart itself the way the board does, so the
// stand-in flushes its output and ends the process with this status, which
// tests and scripts can tell apart from a normal exit or a crash.
#define SIM_REBOOT_EXIT_STATUS 3

[[noreturn]] void sys_reboot(int type);
