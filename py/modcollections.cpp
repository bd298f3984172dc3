// The collections module.
#include "py/objcontainer.h"
#include "py/objfun.h"
#include "py/objnamedtuple.h"

// Publishes the OrderedDict and deque types and the namedtuple object under the name collections:
// the constant table is wrapped in a dict, the dict in a module object, and that object is
// registered as extensible.
static const qn_map_elem_t collections_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_collections)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_OrderedDict), &qn_type_ordereddict),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_deque), &qn_type_deque),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_namedtuple), &qn_namedtuple_obj),
};
static QN_DEFINE_CONST_DICT(collections_globals, collections_globals_table);

QN_DEFINE_CONST_MODULE(qn_module_collections, collections_globals);
QN_REGISTER_EXTENSIBLE_MODULE(QN_QSTR_collections, qn_module_collections);
