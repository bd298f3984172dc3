// The console byte that interrupts running code.
#pragma once

// -1 while no code runs: then Ctrl-C is an ordinary byte.
extern volatile int qn_interrupt_char;

void qn_hal_set_interrupt_char(int c);
