// board.I2C() and board.SPI().
#include "shared-bindings/busio/board_buses.h"

#include "py/runtime.h"

// Exposes the board's I2C and SPI objects as functions without arguments; both pass the port's
// result through checked, which turns a null object into MemoryError and returns the rest
// unchanged.
static qn_obj_t checked(qn_obj_t bus) {
    if (bus == QN_OBJ_NULL) {
        qn_raise_msg(&qn_type_MemoryError, nullptr);
    }
    return bus;
}

static qn_obj_t board_i2c(void) { return checked(common_hal_board_create_i2c()); }
const qn_obj_fun_builtin_fixed_t board_i2c_obj = {{&qn_type_fun_builtin_0}, {._0 = board_i2c}};

static qn_obj_t board_spi(void) { return checked(common_hal_board_create_spi()); }
const qn_obj_fun_builtin_fixed_t board_spi_obj = {{&qn_type_fun_builtin_0}, {._0 = board_spi}};
