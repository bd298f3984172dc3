// Work queued for the main thread: run while the interpreter polls and
// while the console waits.  Records are owned by their users.
#pragma once

typedef void (*background_callback_fun)(void *data);

struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
void background_callback_add_core(background_callback_t *cb);
void background_callback_run_all(void);
void background_callback_prevent(void);
void background_callback_allow(void);
void background_callback_reset(void);
void background_callback_gc_collect(void);
// Whether any callback is queued.
bool background_callback_pending(void);
