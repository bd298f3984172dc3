// The bus devices' logic: locking, probing and the calls on the bus.
#include "shared-module/zorbin_bus_device/bus_device.h"

#include "py/runtime.h"
#include "py/state.h"

#define DEFAULT_END ((qn_int_t)INT32_MAX)

bool zorbin_bus_device_lock(qn_obj_t bus, bool raise_pending) {
    qn_obj_t try_lock[2];
    qn_load_method(bus, QN_QSTR_try_lock, try_lock);
    while (!qn_obj_is_true(qn_call_method_n_kw(0, 0, try_lock))) {
        if (QN_STATE_THREAD(qn_pending_exception) != QN_OBJ_NULL && !raise_pending) {
            return false;
        }
        qn_handle_pending(raise_pending);
    }
    return true;
}

void zorbin_bus_device_unlock(qn_obj_t bus) {
    qn_obj_t unlock[2];
    qn_load_method(bus, QN_QSTR_unlock, unlock);
    qn_call_method_n_kw(0, 0, unlock);
}

void common_hal_zorbin_bus_device_i2cdevice_construct(zorbin_bus_device_i2cdevice_obj_t *self, qn_obj_t i2c,
                                                      uint8_t address, bool probe) {
    self->i2c = i2c;
    self->device_address = address;
    if (!probe) {
        return;
    }
    zorbin_bus_device_lock(i2c, true);
    qn_obj_t call[3];
    qn_load_method(i2c, QN_QSTR_probe, call);
    call[2] = QN_OBJ_NEW_SMALL_INT(address);
    // The bus is unlocked again whatever the probe does.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        zorbin_bus_device_unlock(i2c);
        nlr_jump(nlr.ret_val);
    }
    bool found = qn_obj_is_true(qn_call_method_n_kw(1, 0, call));
    nlr_pop();
    zorbin_bus_device_unlock(i2c);
    if (!found) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("No I2C device at address: 0x%x"), address);
    }
}

void zorbin_bus_device_i2c_call(zorbin_bus_device_i2cdevice_obj_t *self, qstr method, size_t n_buffers,
                                const qn_obj_t *buffers, size_t n_ranges, const qstr *names, const qn_int_t *values) {
    // self, method, address, up to two buffers, up to four keyword pairs.
    qn_obj_t call[2 + 1 + 2 + 8];
    qn_load_method(self->i2c, method, call);
    size_t n = 2;
    call[n++] = QN_OBJ_NEW_SMALL_INT(self->device_address);
    for (size_t i = 0; i < n_buffers; i++) {
        call[n++] = buffers[i];
    }
    size_t n_kw = 0;
    for (size_t i = 0; i < n_ranges; i++) {
        bool is_end = (i % 2) == 1;
        if (is_end && values[i] == DEFAULT_END) {
            continue;
        }
        call[n++] = QN_OBJ_NEW_QSTR(names[i]);
        call[n++] = qn_obj_new_int(values[i]);
        n_kw++;
    }
    qn_call_method_n_kw(1 + n_buffers, n_kw, call);
}

void common_hal_zorbin_bus_device_spidevice_construct(zorbin_bus_device_spidevice_obj_t *self, qn_obj_t spi,
                                                      qn_obj_t chip_select, bool cs_active_value, uint32_t baudrate,
                                                      uint8_t polarity, uint8_t phase, uint8_t extra_clocks) {
    self->spi = spi;
    self->chip_select = chip_select;
    self->cs_active_value = cs_active_value;
    self->baudrate = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->extra_clocks = extra_clocks;
    if (chip_select != qn_const_none) {
        // Inactive from the start, so that it never selects its device
        // while another one on the bus is in use.
        qn_obj_t call[4];
        qn_load_method(chip_select, QN_QSTR_switch_to_output, call);
        call[2] = QN_OBJ_NEW_QSTR(QN_QSTR_value);
        call[3] = qn_obj_new_bool(!cs_active_value);
        qn_call_method_n_kw(0, 1, call);
    }
}

qn_obj_t common_hal_zorbin_bus_device_spidevice_enter(zorbin_bus_device_spidevice_obj_t *self) {
    zorbin_bus_device_lock(self->spi, true);
    qn_obj_t call[2 + 8];
    qn_load_method(self->spi, QN_QSTR_configure, call);
    const qstr names[] = {QN_QSTR_baudrate, QN_QSTR_polarity, QN_QSTR_phase, QN_QSTR_bits};
    const qn_int_t values[] = {(qn_int_t)self->baudrate, self->polarity, self->phase, 8};
    for (size_t i = 0; i < 4; i++) {
        call[2 + 2 * i] = QN_OBJ_NEW_QSTR(names[i]);
        call[3 + 2 * i] = qn_obj_new_int(values[i]);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        zorbin_bus_device_unlock(self->spi);
        nlr_jump(nlr.ret_val);
    }
    qn_call_method_n_kw(0, 4, call);
    if (self->chip_select != qn_const_none) {
        qn_store_attr(self->chip_select, QN_QSTR_value, qn_obj_new_bool(self->cs_active_value));
    }
    nlr_pop();
    return self->spi;
}

void common_hal_zorbin_bus_device_spidevice_exit(zorbin_bus_device_spidevice_obj_t *self) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        zorbin_bus_device_unlock(self->spi);
        nlr_jump(nlr.ret_val);
    }
    if (self->chip_select != qn_const_none) {
        qn_store_attr(self->chip_select, QN_QSTR_value, qn_obj_new_bool(!self->cs_active_value));
    }
    if (self->extra_clocks > 0) {
        uint8_t ones = 0xFF;
        qn_obj_t call[3];
        qn_load_method(self->spi, QN_QSTR_write, call);
        call[2] = qn_obj_new_bytes(&ones, 1);
        for (int i = 0; i < (self->extra_clocks + 7) / 8; i++) {
            qn_call_method_n_kw(1, 0, call);
        }
    }
    nlr_pop();
    zorbin_bus_device_unlock(self->spi);
}
