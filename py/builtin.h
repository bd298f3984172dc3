// The built-in functions, the iterator types behind enumerate, filter, map,
// reversed and zip, and the core modules sys, gc, quarn and math.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objmodule.h"

// The release of the firmware, as sys.implementation and the banners give it.
#define KORVANE_VERSION_MAJOR 1
#define KORVANE_VERSION_MINOR 0
#define KORVANE_VERSION_MICRO 0
#define KORVANE_VERSION_STRING "1.0.0"
// The language level the dialect reports in sys.version and version_info.
#define QUARN_LANGUAGE_VERSION_STRING "3.4.0"
#define KORVANE_MACHINE_NAME "MIMXRT1170-EVK with mimxrt1176"
// The precompiled-module format version and flags (sys.implementation._qnb).
#define QUARN_QNB_FORMAT_WORD 774

// The build date as "YYYY-MM-DD", taken from the compiler's date.
extern const char *const korvane_build_date;

// The iterator types.
extern const qn_obj_type_t qn_type_enumerate;
extern const qn_obj_type_t qn_type_filter;
extern const qn_obj_type_t qn_type_map;
extern const qn_obj_type_t qn_type_reversed;
extern const qn_obj_type_t qn_type_zip;

// The built-in function objects defined with the builtins module.
extern const qn_obj_fun_builtin_fixed_t qn_builtin_abs_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_all_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_any_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_bin_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_callable_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_chr_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_delattr_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_dir_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_divmod_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_getattr_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_setattr_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_globals_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_hasattr_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_hash_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_help_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_hex_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_id_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_input_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_iter_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_len_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_locals_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_max_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_min_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_next_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_oct_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_ord_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_pow_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_print_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin_repr_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_round_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_sorted_obj;
extern const qn_obj_fun_builtin_var_t qn_builtin_sum_obj;
extern const qn_obj_fun_builtin_fixed_t qn_builtin___repl_print___obj;

// The core modules; the module tables register them.
extern const qn_obj_module_t qn_module_sys;
extern const qn_obj_module_t qn_module_gc;
extern const qn_obj_module_t qn_module_quarn;
extern const qn_obj_module_t qn_module_math;

// The attributes of sys that are not in its read-only table (sys.path): a
// load fills dest[0]; a store (dest[0] is the sentinel, dest[1] the value)
// sets dest[0] to null when it was taken.  The module type hands sys's
// misses and stores here.
void qn_module_sys_attr(qstr attr, qn_obj_t *dest);

// The console streams sys.stdin, sys.stdout and sys.stderr.
extern const qn_obj_type_t qn_type_console_stream;
struct qn_obj_console_stream_t {
    qn_obj_base_t base;
    int fd;
};
extern const qn_obj_console_stream_t qn_sys_stdin_obj;
extern const qn_obj_console_stream_t qn_sys_stdout_obj;
extern const qn_obj_console_stream_t qn_sys_stderr_obj;

// Reads one line from the console (without its end): Ctrl-C raises
// KeyboardInterrupt, Ctrl-D on an empty line raises EOFError.
qn_obj_t qn_console_read_line();
