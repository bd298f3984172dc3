// The board module's bus functions, for the board's table.
#pragma once

#include "py/objfun.h"

extern const qn_obj_fun_builtin_fixed_t board_i2c_obj;
extern const qn_obj_fun_builtin_fixed_t board_spi_obj;
extern const qn_obj_fun_builtin_fixed_t board_uart_obj;
extern const qn_obj_fun_builtin_fixed_t board_i2sout_obj;
