// The background queue.  Adding may happen at interrupt level; running
// happens on the main thread only, one whole queue at a time, so that a
// callback that adds itself again runs once per run.
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "supervisor/shared/port_services.h"

static background_callback_t *volatile callback_head;
static background_callback_t *volatile callback_tail;
static volatile int background_prevention_count;

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    if (cb->prev != nullptr || callback_head == cb) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    } else {
        callback_head = cb;
    }
    callback_tail = cb;
    qn_background_pending = true;
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

bool background_callback_pending(void) {
    return callback_head != nullptr;
}

void background_callback_run_all(void) {
    if (callback_head == nullptr) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count != 0) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    background_prevention_count = 1;
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        if (fun != nullptr) {
            fun(data);
        }
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    background_prevention_count = background_prevention_count - 1;
    // Work queued by a callback, or while one ran, waits for the next poll,
    // which a nested poll during the run took the flag from.
    if (callback_head != nullptr) {
        qn_background_pending = true;
    }
    common_hal_mcu_enable_interrupts();
}

void background_callback_prevent(void) {
    common_hal_mcu_disable_interrupts();
    background_prevention_count = background_prevention_count + 1;
    common_hal_mcu_enable_interrupts();
}

void background_callback_allow(void) {
    common_hal_mcu_disable_interrupts();
    background_prevention_count = background_prevention_count - 1;
    // Work queued while running it was prevented waits for the next poll.
    if (callback_head != nullptr) {
        qn_background_pending = true;
    }
    common_hal_mcu_enable_interrupts();
}

// Drops the records that die with the heap: those on it and those whose
// data is on it.
void background_callback_reset(void) {
    common_hal_mcu_disable_interrupts();
    background_callback_t *cb = callback_head;
    background_callback_t *kept_tail = nullptr;
    callback_head = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        if (gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data)) {
            cb->next = nullptr;
            cb->prev = nullptr;
        } else {
            cb->prev = kept_tail;
            cb->next = nullptr;
            if (kept_tail != nullptr) {
                kept_tail->next = cb;
            } else {
                callback_head = cb;
            }
            kept_tail = cb;
        }
        cb = next;
    }
    callback_tail = kept_tail;
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

void background_callback_gc_collect(void) {
    for (background_callback_t *cb = callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}
