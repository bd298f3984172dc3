// usb_cdc: console and data (the ports made at USB start, or None), Serial,
// enable and disable (for the next USB start).
#include "shared-bindings/usb_cdc/__init__.h"

#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

static qn_obj_t port_or_none(usb_cdc_serial_obj_t *port) {
    return port != nullptr ? (qn_obj_t)port : qn_const_none;
}

static qn_obj_t usb_cdc_enable(size_t n_args, const qn_obj_t *pos_args, qn_map_t *kw_args) {
    enum { ARG_console, ARG_data };
    static const qn_arg_t allowed_args[] = {
        {QN_QSTR_console, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = true}},
        {QN_QSTR_data, QN_ARG_KW_ONLY | QN_ARG_BOOL, {.u_bool = false}},
    };
    qn_arg_val_t args[2];
    qn_arg_parse_all(n_args, pos_args, kw_args, 2, allowed_args, args);
    common_hal_usb_cdc_enable(args[ARG_console].u_bool, args[ARG_data].u_bool);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

static qn_obj_t usb_cdc_disable() {
    common_hal_usb_cdc_disable();
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

// console and data are looked up when asked for: the ports are made once
// USB starts, after the module table is fixed.
static qn_obj_t usb_cdc_getattr(qn_obj_t name) {
    qstr attr = qn_obj_str_get_qstr(name);
    if (attr == QN_QSTR_console) {
        return port_or_none(usb_cdc_console());
    }
    if (attr == QN_QSTR_data) {
        return port_or_none(usb_cdc_data());
    }
    qn_raise_msg_varg(&qn_type_AttributeError, QN_ERROR_TEXT("module '%q' has no attribute '%q'"), QN_QSTR_usb_cdc,
                      attr);
}
static QN_DEFINE_CONST_FUN_OBJ_1(usb_cdc_getattr_obj, usb_cdc_getattr);

static const qn_map_elem_t usb_cdc_module_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_usb_cdc)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_Serial), &usb_cdc_serial_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_enable), &usb_cdc_enable_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_disable), &usb_cdc_disable_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___getattr__), &usb_cdc_getattr_obj),
};
static QN_DEFINE_CONST_DICT(usb_cdc_module_globals, usb_cdc_module_globals_table);

QN_DEFINE_CONST_MODULE(usb_cdc_module, usb_cdc_module_globals);
QN_REGISTER_MODULE(QN_QSTR_usb_cdc, usb_cdc_module);
