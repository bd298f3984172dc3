// The status bar in the terminal's title: the running file (or REPL), its
// state and the version.
#include "supervisor/shared/status_bar.h"

#include "py/builtin.h"
#include "py/print.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/run_state.h"
#include "supervisor/shared/serial.h"

// Set by each update that is actually written. An update made while suspended leaves it unchanged.
bool supervisor_status_bar_updated;

static bool _suspended;
// Remembers a forced request until an update is written, so a request made during a suspension is
// not lost.
static bool _forced_dirty;
static bool _console = true;
static bool _display = true;
static bool _ever_written;
static background_callback_t status_bar_background_cb;

// Redraws only for a forced request. The unforced request made by resume therefore draws nothing
// unless a forced one was left waiting.
static void status_bar_background(void *unused) {
    if (!_suspended && _forced_dirty) {
        supervisor_status_bar_update();
    }
}

void supervisor_status_bar_init(void) {
    _suspended = false;
    _forced_dirty = false;
}

void supervisor_status_bar_update(void) {
    if (_suspended) {
        // Suspended, the update becomes a forced request. The callback skips it until resume
        // queues the callback again.
        supervisor_status_bar_request_update(true);
        return;
    }
    _forced_dirty = false;
    supervisor_status_bar_updated = true;
    _ever_written = true;
    // The former switch states are kept and put back below, so that muting one output for the
    // title does not outlast it.
    bool console_was = serial_console_write_disable(!_console || !serial_connected());
    bool display_was = serial_display_write_disable(!_display);
    // The title is status, not output: it stays out of the boot output.
    vstr_t *capture = boot_output;
    boot_output = nullptr;
    // Opens the escape sequence that sets a terminal's title. Whatever is printed before the
    // closing ESC backslash becomes title text, so nothing else may be written in between.
    qn_hal_stdout_tx_str("\x1b]0;\xf0\x9f\x90\x8d");
    supervisor_execution_status();
    qn_printf(&qn_plat_print, " | %s", KORVANE_VERSION_STRING);
    qn_hal_stdout_tx_str("\x1b\\");
    boot_output = capture;
    serial_console_write_disable(console_was);
    serial_display_write_disable(display_was);
}

void supervisor_status_bar_request_update(bool force) {
    _forced_dirty = _forced_dirty || force;
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

void supervisor_status_bar_suspend(void) {
    _suspended = true;
}

void supervisor_status_bar_resume(void) {
    _suspended = false;
    supervisor_status_bar_request_update(false);
}

void supervisor_status_bar_clear(void) {
    if (!_suspended) {
        qn_hal_stdout_tx_str("\x1b]0;\x1b\\");
    }
}

bool supervisor_status_bar_get_console(void) {
    return _console;
}

void supervisor_status_bar_set_console(bool enabled) {
    if (enabled == _console) {
        return;
    }
    // The old title must go before the console is switched off, because the update below then
    // skips the console and would leave it showing.
    if (_ever_written) {
        supervisor_status_bar_clear();
    }
    _console = enabled;
    supervisor_status_bar_update();
}

bool supervisor_status_bar_get_display(void) {
    return _display;
}

void supervisor_status_bar_set_display(bool enabled) {
    if (enabled == _display) {
        return;
    }
    _display = enabled;
    supervisor_status_bar_update();
}
