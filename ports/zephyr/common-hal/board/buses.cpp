// The board's buses as board.I2C(), board.SPI(), board.UART() and
// board.I2SOUT().  The
// bus modules replace the makers below with their own (see
// shared-bindings/board/__init__.h for what a maker must do).
#include "ports/zephyr/common-hal/board/buses.h"
#include "shared-bindings/board/__init__.h"

#include "py/runtime.h"
#include "shared-bindings/busio/board_buses.h"

// Serves each no-argument bus function from a static slot that pairs a maker with the object it
// produced. The first call runs the maker and stores its result; later calls return the stored
// object without running the maker again. A maker that raises leaves the slot null, so the next
// call tries once more.
qn_obj_t board_bus_get(board_bus_t *bus) {
    if (bus->object == QN_OBJ_NULL) {
        bus->object = bus->make();
    }
    return bus->object;
}

// Being declared as never returning lets board_make_i2sout end in this call without a return
// value.
QN_NORETURN static void not_built(qstr bus) {
    qn_raise_NotImplementedError_varg(QN_ERROR_TEXT("%q not available"), bus);
}

qn_obj_t board_make_i2c(void) { return common_hal_board_create_i2c(); }

qn_obj_t board_make_spi(void) { return common_hal_board_create_spi(); }

qn_obj_t board_make_uart(void) { return common_hal_board_create_uart(); }

qn_obj_t board_make_i2sout(void) { not_built(QN_QSTR_I2SOUT); }

// The slots start empty, so no bus is created until its function is first called.
static board_bus_t board_i2c_bus = {board_make_i2c, QN_OBJ_NULL};
static board_bus_t board_spi_bus = {board_make_spi, QN_OBJ_NULL};
static board_bus_t board_uart_bus = {board_make_uart, QN_OBJ_NULL};
static board_bus_t board_i2sout_bus = {board_make_i2sout, QN_OBJ_NULL};

static qn_obj_t board_i2c(void) { return board_bus_get(&board_i2c_bus); }
QN_DEFINE_CONST_FUN_OBJ_0(board_i2c_obj, board_i2c);

static qn_obj_t board_spi(void) { return board_bus_get(&board_spi_bus); }
QN_DEFINE_CONST_FUN_OBJ_0(board_spi_obj, board_spi);

static qn_obj_t board_uart(void) { return board_bus_get(&board_uart_bus); }
QN_DEFINE_CONST_FUN_OBJ_0(board_uart_obj, board_uart);

static qn_obj_t board_i2sout(void) { return board_bus_get(&board_i2sout_bus); }
QN_DEFINE_CONST_FUN_OBJ_0(board_i2sout_obj, board_i2sout);
