// usb_cdc.Serial: a USB CDC-ACM serial port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Sets the boundary between the Python-facing Serial type and the code that drives the port. The
// port struct is only declared, so users of this header can pass pointers to it but cannot depend
// on its layout or size.
struct usb_cdc_serial_obj_t;
extern const qn_obj_type_t usb_cdc_serial_type;

// Returns the number of bytes stored in data, which the callers accept as fewer than len.
size_t common_hal_usb_cdc_serial_read(usb_cdc_serial_obj_t *self, uint8_t *data, size_t len, int *errcode);
size_t common_hal_usb_cdc_serial_write(usb_cdc_serial_obj_t *self, const uint8_t *data, size_t len, int *errcode);
uint32_t common_hal_usb_cdc_serial_get_in_waiting(usb_cdc_serial_obj_t *self);
uint32_t common_hal_usb_cdc_serial_get_out_waiting(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_reset_input_buffer(usb_cdc_serial_obj_t *self);
uint32_t common_hal_usb_cdc_serial_reset_output_buffer(usb_cdc_serial_obj_t *self);
bool common_hal_usb_cdc_serial_get_connected(usb_cdc_serial_obj_t *self);
// Timeouts in seconds; negative means wait for ever.
qn_float_t common_hal_usb_cdc_serial_get_timeout(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_set_timeout(usb_cdc_serial_obj_t *self, qn_float_t timeout);
qn_float_t common_hal_usb_cdc_serial_get_write_timeout(usb_cdc_serial_obj_t *self);
void common_hal_usb_cdc_serial_set_write_timeout(usb_cdc_serial_obj_t *self, qn_float_t timeout);
