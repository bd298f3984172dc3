// The board's bus singletons on its device-tree controllers.
#include "shared-bindings/busio/board_buses.h"

#include <cstring>

#include "py/qnhal.h"
#include "py/runtime.h"

#include "ports/zephyr/common-hal/busio/I2C.h"
#include "ports/zephyr/common-hal/busio/SPI.h"
#include "ports/zephyr/common-hal/busio/UART.h"

// Creates the board's I2C, SPI and UART objects on first request and hands out the same ones
// afterwards. Each creator allocates a record in port memory, zeroes it, sets its type, binds it
// to its device-tree controller and only then publishes it in a static pointer. The reset function
// works on those same pointers to drop locks that are still held.
DEVICE_DT_DECLARE(lpi2c5);
DEVICE_DT_DECLARE(lpspi1);
DEVICE_DT_DECLARE(lpuart1);

// Port memory is not scanned by the collector: these records hold no
// heap objects.
static busio_i2c_obj_t *board_i2c;
static busio_spi_obj_t *board_spi;
static busio_uart_obj_t *board_uart;

qn_obj_t common_hal_board_create_i2c(void) {
    if (board_i2c == nullptr) {
        busio_i2c_obj_t *self = (busio_i2c_obj_t *)port_malloc(sizeof(busio_i2c_obj_t), false);
        if (self == nullptr) {
            // Raising does not return, so the code below can rely on a non-null record.
            qn_raise_msg(&qn_type_MemoryError, nullptr);
        }
        memset(self, 0, sizeof *self);
        self->base.type = &busio_i2c_type;
        common_hal_busio_i2c_construct_from_device(self, DEVICE_DT_GET(DT_NODELABEL(lpi2c5)));
        // Stored last, so the pointer is non-null only for a fully constructed record.
        board_i2c = self;
    }
    return QN_OBJ_FROM_PTR(board_i2c);
}

qn_obj_t common_hal_board_create_spi(void) {
    if (board_spi == nullptr) {
        busio_spi_obj_t *self = (busio_spi_obj_t *)port_malloc(sizeof(busio_spi_obj_t), false);
        if (self == nullptr) {
            qn_raise_msg(&qn_type_MemoryError, nullptr);
        }
        memset(self, 0, sizeof *self);
        self->base.type = &busio_spi_type;
        common_hal_busio_spi_construct_from_device(self, DEVICE_DT_GET(DT_NODELABEL(lpspi1)));
        board_spi = self;
    }
    // A program may have deinitialised it; the next one gets it back.
    if (common_hal_busio_spi_deinited(board_spi)) {
        // The record is rebuilt in place: its address and type stay the same, while the lock, the
        // signal and both configurations return to their starting state, at 100000 Hz.
        common_hal_busio_spi_construct_from_device(board_spi, DEVICE_DT_GET(DT_NODELABEL(lpspi1)));
    }
    return QN_OBJ_FROM_PTR(board_spi);
}

qn_obj_t common_hal_board_create_uart(void) {
    if (board_uart == nullptr) {
        busio_uart_obj_t *self = (busio_uart_obj_t *)port_malloc(sizeof(busio_uart_obj_t), false);
        if (self == nullptr) {
            qn_raise_msg(&qn_type_MemoryError, nullptr);
        }
        memset(self, 0, sizeof *self);
        self->base.type = &busio_uart_type;
        // Construction fails only when the 128-byte receive buffer cannot be allocated. The record
        // is freed before raising because nothing else points to it yet.
        if (!common_hal_busio_uart_construct_from_device(self, DEVICE_DT_GET(DT_NODELABEL(lpuart1)), 128)) {
            port_free(self);
            qn_raise_msg(&qn_type_MemoryError, nullptr);
        }
        board_uart = self;
    }
    return QN_OBJ_FROM_PTR(board_uart);
}

// Buses that were never created are skipped, and existing ones stay allocated and bound. The UART
// record has no lock to release.
void common_hal_board_reset_buses(void) {
    if (board_i2c != nullptr) {
        common_hal_busio_i2c_unlock(board_i2c);
    }
    if (board_spi != nullptr) {
        common_hal_busio_spi_unlock(board_spi);
    }
}
