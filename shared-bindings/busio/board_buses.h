// The board's ready-made bus objects behind board.I2C(), board.SPI() and
// board.UART() (the hardware UART, with a 128-byte receive buffer).
// Each is made on first call from the board's controller, in port memory
// with its type set by hand (it holds no heap objects), so that it stays
// valid in later runs; the same object is returned afterwards.  Raises
// MemoryError when port memory is exhausted.
#pragma once

#include "py/obj.h"

qn_obj_t common_hal_board_create_i2c(void);
qn_obj_t common_hal_board_create_spi(void);
qn_obj_t common_hal_board_create_uart(void);
// At the end of a run: a lock a program left held is released, so that the
// next run can take the bus.
void common_hal_board_reset_buses(void);
