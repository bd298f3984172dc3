// sdcardio.SDCard: argument checks and error texts.
#include "shared-bindings/sdcardio/SDCard.h"

#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-module/sdcardio/sdcard_protocol.h"

static qn_obj_t sdcardio_sdcard_make_new(const qn_obj_type_t *type, size_t n_args, size_t n_kw,
                                         const qn_obj_t *args) {
    (void)type;
    enum { ARG_spi, ARG_cs, ARG_baudrate };
    static const qn_arg_t allowed[] = {
        {QN_QSTR_spi, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_cs, QN_ARG_REQUIRED | QN_ARG_OBJ, {.u_obj = QN_OBJ_NULL}},
        {QN_QSTR_baudrate, QN_ARG_INT, {.u_int = 8000000}},
    };
    qn_arg_val_t v[3];
    qn_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed, v);
    qn_obj_t spi = qn_arg_validate_type(v[ARG_spi].u_obj, &busio_spi_type, QN_QSTR_spi);
    qn_int_t baudrate = qn_arg_validate_int_min(v[ARG_baudrate].u_int, 1, QN_QSTR_baudrate);
    // A DigitalInOut is used as it is; for a pin the card makes its own.
    qn_obj_t cs = v[ARG_cs].u_obj;
    bool own_cs = !qn_obj_is_type(cs, &digitalio_digitalinout_type);
    digitalio_digitalinout_obj_t *line = own_cs ? digitalinout_protocol_from_pin(cs, QN_QSTR_cs, false, false)
                                                : QN_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(cs);
    if (common_hal_digitalio_digitalinout_deinited(line)) {
        qn_raise_ValueError(
            QN_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return common_hal_sdcardio_sdcard_construct(QN_OBJ_TO_PTR<busio_spi_obj_t>(spi), line, own_cs,
                                                (uint32_t)baudrate);
}

static sdcardio_sdcard_obj_t *live_self(qn_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = QN_OBJ_TO_PTR<sdcardio_sdcard_obj_t>(self_in);
    if (common_hal_sdcardio_sdcard_deinited(self)) {
        qn_raise_ValueError(
            QN_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return self;
}

static void check_result(int result) {
    if (result < 0) {
        qn_raise_OSError(-result);
    }
}

static qn_obj_t sdcardio_sdcard_count(qn_obj_t self_in) {
    return qn_obj_new_int_from_uint(common_hal_sdcardio_sdcard_get_blockcount(live_self(self_in)));
}
static QN_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_count_obj, sdcardio_sdcard_count);

static qn_obj_t sdcardio_sdcard_deinit(qn_obj_t self_in) {
    common_hal_sdcardio_sdcard_deinit(QN_OBJ_TO_PTR<sdcardio_sdcard_obj_t>(self_in));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_deinit_obj, sdcardio_sdcard_deinit);

static qn_buffer_info_t block_buffer(qn_obj_t buf, qn_uint_t flags) {
    qn_buffer_info_t info;
    qn_get_buffer_raise(buf, &info, flags);
    if (info.len % SDCARD_BLOCK_SIZE != 0) {
        qn_raise_ValueError_varg(QN_ERROR_TEXT("Buffer must be a multiple of %d bytes"), SDCARD_BLOCK_SIZE);
    }
    return info;
}

static qn_obj_t sdcardio_sdcard_readblocks(qn_obj_t self_in, qn_obj_t start_block, qn_obj_t buf) {
    sdcardio_sdcard_obj_t *self = live_self(self_in);
    uint32_t start = (uint32_t)qn_obj_get_int(start_block);
    qn_buffer_info_t info = block_buffer(buf, QN_BUFFER_WRITE);
    check_result(common_hal_sdcardio_sdcard_readblocks(self, start, (uint8_t *)info.buf,
                                                       (uint32_t)(info.len / SDCARD_BLOCK_SIZE)));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_readblocks_obj, sdcardio_sdcard_readblocks);

static qn_obj_t sdcardio_sdcard_writeblocks(qn_obj_t self_in, qn_obj_t start_block, qn_obj_t buf) {
    sdcardio_sdcard_obj_t *self = live_self(self_in);
    uint32_t start = (uint32_t)qn_obj_get_int(start_block);
    qn_buffer_info_t info = block_buffer(buf, QN_BUFFER_READ);
    check_result(common_hal_sdcardio_sdcard_writeblocks(self, start, (const uint8_t *)info.buf,
                                                        (uint32_t)(info.len / SDCARD_BLOCK_SIZE)));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_writeblocks_obj, sdcardio_sdcard_writeblocks);

static qn_obj_t sdcardio_sdcard_sync(qn_obj_t self_in) {
    check_result(common_hal_sdcardio_sdcard_sync(live_self(self_in)));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_sync_obj, sdcardio_sdcard_sync);

// The block-device protocol of Python volumes: the native answers, with
// None for a command the card does not handle and 0 for a successful sync.
static qn_obj_t sdcardio_sdcard_ioctl(qn_obj_t self_in, qn_obj_t cmd_in, qn_obj_t arg_in) {
    sdcardio_sdcard_obj_t *self = live_self(self_in);
    uint32_t cmd = (uint32_t)qn_obj_get_int(cmd_in);
    uint32_t answer;
    if (!sdcardio_sdcard_native_ioctl(self, cmd, (uint32_t)qn_obj_get_int(arg_in), &answer)) {
        return qn_const_none;
    }
    if (cmd == 2 || cmd == 3) {
        return QN_OBJ_NEW_SMALL_INT(answer ? 0 : -5);
    }
    return qn_obj_new_int_from_uint(answer);
}
static QN_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_ioctl_obj, sdcardio_sdcard_ioctl);

static const qn_map_elem_t sdcardio_sdcard_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_count), &sdcardio_sdcard_count_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_deinit), &sdcardio_sdcard_deinit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___del__), &sdcardio_sdcard_deinit_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_readblocks), &sdcardio_sdcard_readblocks_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_writeblocks), &sdcardio_sdcard_writeblocks_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_sync), &sdcardio_sdcard_sync_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ioctl), &sdcardio_sdcard_ioctl_obj),
};
static QN_DEFINE_CONST_DICT(sdcardio_sdcard_locals, sdcardio_sdcard_locals_table);

QN_DEFINE_CONST_OBJ_TYPE(sdcardio_sdcard_type, QN_QSTR_SDCard, QN_TYPE_FLAG_NONE,
    make_new, sdcardio_sdcard_make_new,
    locals_dict, &sdcardio_sdcard_locals);
