// The functions of the gc module.
#pragma once

#include "py/obj.h"

qn_obj_t qn_modgc_collect();
qn_obj_t qn_modgc_disable();
qn_obj_t qn_modgc_enable();
qn_obj_t qn_modgc_isenabled();
qn_obj_t qn_modgc_mem_free();
qn_obj_t qn_modgc_mem_alloc();
