// The board module; the port's board definition holds its table.
#include "shared-bindings/board/__init__.h"

#include "py/objmodule.h"
#include "shared-bindings/microcontroller/Pin.h"

QN_DEFINE_CONST_MODULE(qn_module_board, board_module_globals);
QN_REGISTER_MODULE(QN_QSTR_board, qn_module_board);
