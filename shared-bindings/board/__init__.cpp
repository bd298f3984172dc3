// The board module's bus entries.  The pin names join this table when the
// pin objects exist.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/busio/board_buses.h"

static const qn_map_elem_t board_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_board)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_I2C), &board_i2c_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_SPI), &board_spi_obj),
};
static QN_DEFINE_CONST_DICT(board_globals, board_globals_table);
QN_DEFINE_CONST_MODULE(board_module, board_globals);
QN_REGISTER_MODULE(QN_QSTR_board, board_module);
