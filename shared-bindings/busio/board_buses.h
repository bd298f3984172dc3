// The board's ready-made bus objects: board.I2C() and board.SPI().  Each
// is made on first call from the board's controller, in port memory so that
// it stays valid in later runs, and the same object is returned afterwards.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

extern const qn_obj_fun_builtin_fixed_t board_i2c_obj;
extern const qn_obj_fun_builtin_fixed_t board_spi_obj;

// The objects, made from the controllers the port names.
qn_obj_t common_hal_board_create_i2c(void);
qn_obj_t common_hal_board_create_spi(void);
// At the end of a run: a lock a program left held is released, so that the
// next run can take the bus.
void common_hal_board_reset_buses(void);
