// The board module's bus entries, until the board's pin table joins them.
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/busio/board_buses.h"

static QN_DEFINE_CONST_FUN_OBJ_0(board_i2c_bus_obj, common_hal_board_create_i2c);
static QN_DEFINE_CONST_FUN_OBJ_0(board_spi_bus_obj, common_hal_board_create_spi);

static const qn_map_elem_t board_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_board)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_I2C), &board_i2c_bus_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_SPI), &board_spi_bus_obj),
};
static QN_DEFINE_CONST_DICT(board_globals, board_globals_table);
QN_DEFINE_CONST_MODULE(board_module, board_globals);
QN_REGISTER_MODULE(QN_QSTR_board, board_module);
