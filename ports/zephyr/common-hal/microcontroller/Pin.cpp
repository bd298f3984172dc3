// The Pin type: pins print by their board name when the board has one.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/objmodule.h"
#include "py/print.h"
#include "py/runtime.h"

// Prints a pin by searching the board module's table for the pin object and, if it is not there,
// the microcontroller pin table; the key it is found under is its name. Claiming and resetting do
// nothing, so no record of pin use is kept here.
static qstr name_in(const qn_obj_dict_t *table, qn_obj_t pin) {
    for (size_t i = 0; i < table->map.used; i++) {
        // Pins match by object identity, so a pin listed under two names prints with the one that
        // comes first in the table.
        if (table->map.table[i].value == pin) {
            return qn_obj_qstr_value(table->map.table[i].key);
        }
    }
    return QN_QSTRnull;
}

static void mcu_pin_print(const qn_print_t *print, qn_obj_t self, qn_print_kind_t kind) {
    (void)kind;
    qstr name = name_in(&board_module_globals, self);
    if (name != QN_QSTRnull) {
        qn_printf(print, "%q.%q", QN_QSTR_board, name);
    } else {
        qn_printf(print, "%q.%q.%q", QN_QSTR_microcontroller, QN_QSTR_pin, name_in(&mcu_pin_globals, self));
    }
}

QN_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, QN_QSTR_Pin, QN_TYPE_FLAG_NONE, print, mcu_pin_print);

// No pin of this board is ever reserved.
bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin) {
    (void)pin;
    return true;
}

void common_hal_mcu_pin_claim(const mcu_pin_obj_t *pin) { (void)pin; }

void common_hal_never_reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }

void common_hal_reset_pin(const mcu_pin_obj_t *pin) { (void)pin; }
