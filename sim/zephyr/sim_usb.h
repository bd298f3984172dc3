// The USB device stand-in as the host sees it: what the firmware built,
// what a host would enumerate, the cable, and failures on demand.
#pragma once

#include <string>

// What a host reads from the device while it is attached (enabled with
// VBUS present), one descriptor a line; empty while detached.
std::string sim_usb_host_view(void);
// The calls the firmware made on the stack, one a line, since the last
// reset of the stand-in.
std::string sim_usb_calls(void);
bool sim_usb_attached(void);
// The nth call from now of the named stack function ("usbd_init", ...)
// fails with the error; for tests.
void sim_usb_fail_nth(const char *function, int nth, int error);
// Forgets everything the firmware built, as a reset of the controller does.
void sim_usb_reset(void);
// Whether the controller reports VBUS changes (it does unless a test says
// otherwise).
void sim_usb_set_vbus_detection(bool detects);

// CDC-ACM ports 0 and 1 and the hardware UART on the host: the bytes the
// port takes in come from in_fd, what it sends goes to out_fd.  A port
// without a host end drops what it sends.
void sim_uart_set_host(const struct device *dev, int in_fd, int out_fd);
// Called when the host end of a CDC-ACM port appears as the device is
// attached (the host program opens a pseudo-terminal for the data port).
void sim_usb_set_port_opener(void (*opener)(int port));
