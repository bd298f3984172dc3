// The sdcardio module: SDCard.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/sdcardio/SDCard.h"

static const qn_map_elem_t sdcardio_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_sdcardio)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_SDCard), &sdcardio_sdcard_type),
};
static QN_DEFINE_CONST_DICT(sdcardio_globals, sdcardio_globals_table);
QN_DEFINE_CONST_MODULE(sdcardio_module, sdcardio_globals);
QN_REGISTER_MODULE(QN_QSTR_sdcardio, sdcardio_module);
