// The status bar: the running file and the last result in the terminal's
// title.
#pragma once

#include "py/obj.h"

void supervisor_status_bar_init(void);
void supervisor_status_bar_update(void);
void supervisor_status_bar_request_update(bool force);
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
void supervisor_status_bar_clear(void);

// The Python face: supervisor.status_bar's switches.
bool supervisor_status_bar_get_console(void);
void supervisor_status_bar_set_console(bool enabled);
bool supervisor_status_bar_get_display(void);
void supervisor_status_bar_set_display(bool enabled);
extern bool supervisor_status_bar_updated;
