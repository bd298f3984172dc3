/*
 * Stores the interrupting byte, starting at -1, which no byte value equals.
 */
#include "shared/runtime/interrupt_char.h"

volatile int qn_interrupt_char = -1;

void qn_hal_set_interrupt_char(int c) {
    qn_interrupt_char = c;
}
