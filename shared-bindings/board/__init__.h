// The board module: silkscreen names for pins, and the board's buses.
#pragma once

#include "py/obj.h"

// A bus of the board (board.I2C(), board.UART(), board.I2SOUT()): made on
// the first call and the same object on every later call, in this run and
// in every later one.  Its object word is kept outside the collected heap,
// so the object must be too: the maker allocates it with the port allocator
// (port_malloc, type set by hand) and it holds no heap objects.  A bus
// module that cannot meet that keeps its own object and clears it at
// teardown instead.
struct board_bus_t {
    qn_obj_t (*make)(void);
    qn_obj_t object;
};

// The bus's object, made on first use.
qn_obj_t board_bus_get(board_bus_t *bus);

// Hooks for the bus modules: each makes its bus over the board's Zephyr
// device (LPI2C5, LPSPI1, LPUART1 with a 128-byte receive buffer, SAI1), as
// above.
// Until a module provides one, the board module's own version raises
// NotImplementedError; the module that implements the bus replaces the
// definition in ports/zephyr/common-hal/board/buses.cpp.
qn_obj_t board_make_i2c(void);
qn_obj_t board_make_spi(void);
qn_obj_t board_make_uart(void);
qn_obj_t board_make_i2sout(void);
