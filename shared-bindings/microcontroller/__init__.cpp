// The microcontroller module and its Processor, RunMode and ResetReason.
#include "shared-bindings/microcontroller/__init__.h"

#include <cmath>

#include "py/objarray.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

// RunMode and ResetReason.

static HW_ENUM_MEMBER(runmode_uf2, mcu_runmode_type, QN_QSTR_microcontroller, QN_QSTR_RunMode, QN_QSTR_UF2,
                      RUNMODE_UF2);
// Members and their type point at each other: each member holds the type's address, and the type's
// locals list the members. The extern declaration in the header lets the members come first.
static HW_ENUM_MEMBER(runmode_normal, mcu_runmode_type, QN_QSTR_microcontroller, QN_QSTR_RunMode, QN_QSTR_NORMAL,
                      RUNMODE_NORMAL);
static HW_ENUM_MEMBER(runmode_safe_mode, mcu_runmode_type, QN_QSTR_microcontroller, QN_QSTR_RunMode,
                      QN_QSTR_SAFE_MODE, RUNMODE_SAFE_MODE);
static HW_ENUM_MEMBER(runmode_bootloader, mcu_runmode_type, QN_QSTR_microcontroller, QN_QSTR_RunMode,
                      QN_QSTR_BOOTLOADER, RUNMODE_BOOTLOADER);
// These rows make the members class attributes, so RunMode.UF2 finds runmode_uf2. A member without
// a row here could not be reached from a script by name.
static const qn_map_elem_t runmode_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_UF2), &runmode_uf2),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_NORMAL), &runmode_normal),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_SAFE_MODE), &runmode_safe_mode),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_BOOTLOADER), &runmode_bootloader),
};
static QN_DEFINE_CONST_DICT(runmode_locals, runmode_locals_table);
// No make_new slot is given, so the type offers scripts no constructor; its members are the
// constants above. Printing goes through hw_enum_print, which gives for example
// microcontroller.RunMode.UF2.
QN_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, QN_QSTR_RunMode, QN_TYPE_FLAG_NONE, print, hw_enum_print,
                         locals_dict, &runmode_locals);

// Fixes the type, module and class for the reset reasons, leaving the object's identifier, member
// name and value. The name is still passed as a full QN_QSTR_ constant, because the build looks
// for those written out.
#define RESET_REASON(id, name, value) \
    static HW_ENUM_MEMBER(id, mcu_reset_reason_type, QN_QSTR_microcontroller, QN_QSTR_ResetReason, name, value)
RESET_REASON(reason_power_on, QN_QSTR_POWER_ON, RESET_REASON_POWER_ON);
RESET_REASON(reason_brownout, QN_QSTR_BROWNOUT, RESET_REASON_BROWNOUT);
RESET_REASON(reason_software, QN_QSTR_SOFTWARE, RESET_REASON_SOFTWARE);
RESET_REASON(reason_deep_sleep_alarm, QN_QSTR_DEEP_SLEEP_ALARM, RESET_REASON_DEEP_SLEEP_ALARM);
RESET_REASON(reason_reset_pin, QN_QSTR_RESET_PIN, RESET_REASON_RESET_PIN);
RESET_REASON(reason_watchdog, QN_QSTR_WATCHDOG, RESET_REASON_WATCHDOG);
RESET_REASON(reason_unknown, QN_QSTR_UNKNOWN, RESET_REASON_UNKNOWN);
RESET_REASON(reason_rescue_debug, QN_QSTR_RESCUE_DEBUG, RESET_REASON_RESCUE_DEBUG);
// Serves lookup by name, as in ResetReason.WATCHDOG; the reset_reasons list below serves lookup by
// value. A new reason needs an entry in both.
static const qn_map_elem_t reset_reason_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_POWER_ON), &reason_power_on),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_BROWNOUT), &reason_brownout),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_SOFTWARE), &reason_software),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_DEEP_SLEEP_ALARM), &reason_deep_sleep_alarm),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_RESET_PIN), &reason_reset_pin),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_WATCHDOG), &reason_watchdog),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_UNKNOWN), &reason_unknown),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_RESCUE_DEBUG), &reason_rescue_debug),
};
static QN_DEFINE_CONST_DICT(reset_reason_locals, reset_reason_locals_table);
QN_DEFINE_CONST_OBJ_TYPE(mcu_reset_reason_type, QN_QSTR_ResetReason, QN_TYPE_FLAG_NONE, print, hw_enum_print,
                         locals_dict, &reset_reason_locals);
// Searched by hw_enum_member, which compares the stored values, so the order does not matter. The
// closing nullptr is what stops the search and must stay last.
static const hw_enum_obj_t *const reset_reasons[] = {
    &reason_power_on, &reason_brownout, &reason_software, &reason_deep_sleep_alarm, &reason_reset_pin,
    &reason_watchdog, &reason_unknown, &reason_rescue_debug, nullptr,
};

// Processor: one constant object, microcontroller.cpu.

// A reading the hardware cannot give (NaN) reads as None.
static qn_obj_t float_or_none(float value) {
    // NaN compares unequal even to itself, so isnan is needed here and a plain == would not find
    // it.
    return std::isnan(value) ? qn_const_none : qn_obj_new_float(value);
}

static qn_obj_t processor_get_frequency(qn_obj_t self) {
    (void)self;
    // The unsigned conversion keeps the result positive over the whole uint32_t range, even from
    // 2147483648 up, where a signed 32-bit value would turn negative.
    return qn_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}
static QN_DEFINE_CONST_FUN_OBJ_1(processor_get_frequency_obj, processor_get_frequency);
// Getter, setter and deleter in that order; None for the last two makes the property read-only.
// The other Processor properties are built the same way.
static QN_DEFINE_CONST_PROPERTY(processor_frequency_obj, &processor_get_frequency_obj, qn_const_none, qn_const_none);

static qn_obj_t processor_get_voltage(qn_obj_t self) {
    (void)self;
    // The hardware is asked again on each read and nothing is kept here, so two reads in a row may
    // differ.
    return float_or_none(common_hal_mcu_processor_get_voltage());
}
static QN_DEFINE_CONST_FUN_OBJ_1(processor_get_voltage_obj, processor_get_voltage);
static QN_DEFINE_CONST_PROPERTY(processor_voltage_obj, &processor_get_voltage_obj, qn_const_none, qn_const_none);

static qn_obj_t processor_get_temperature(qn_obj_t self) {
    (void)self;
    return float_or_none(common_hal_mcu_processor_get_temperature());
}
static QN_DEFINE_CONST_FUN_OBJ_1(processor_get_temperature_obj, processor_get_temperature);
static QN_DEFINE_CONST_PROPERTY(processor_temperature_obj, &processor_get_temperature_obj, qn_const_none,
                                qn_const_none);

static qn_obj_t processor_get_uid(qn_obj_t self) {
    (void)self;
    // The array has the full fixed length from the header, which the fill function relies on.
    // Since raw_id is a local array and not a pointer, sizeof below gives 32.
    uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw_id);
    return qn_obj_new_bytearray(sizeof raw_id, raw_id);
}
static QN_DEFINE_CONST_FUN_OBJ_1(processor_get_uid_obj, processor_get_uid);
static QN_DEFINE_CONST_PROPERTY(processor_uid_obj, &processor_get_uid_obj, qn_const_none, qn_const_none);

static qn_obj_t processor_get_reset_reason(qn_obj_t self) {
    (void)self;
    // Turns the C value into its constant member object. The same reason gives the same object
    // each time, so scripts can compare with "is"; a value missing from the list would read as
    // None.
    return hw_enum_member(reset_reasons, common_hal_mcu_processor_get_reset_reason());
}
static QN_DEFINE_CONST_FUN_OBJ_1(processor_get_reset_reason_obj, processor_get_reset_reason);
static QN_DEFINE_CONST_PROPERTY(processor_reset_reason_obj, &processor_get_reset_reason_obj, qn_const_none,
                                qn_const_none);

static const qn_map_elem_t processor_locals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_frequency), &processor_frequency_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_reset_reason), &processor_reset_reason_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_temperature), &processor_temperature_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_uid), &processor_uid_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_voltage), &processor_voltage_obj),
};
static QN_DEFINE_CONST_DICT(processor_locals, processor_locals_table);
// The special accessors flag goes with the property objects in the locals: attribute lookup has to
// run their getters rather than hand back the property itself. RunMode and ResetReason hold plain
// constants and do without it.
QN_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, QN_QSTR_Processor, QN_TYPE_FLAG_SPECIAL_ACCESSORS, locals_dict,
                         &processor_locals);
// Holds nothing but its type, since the getters ignore self and ask the hardware layer. That lets
// it be a constant.
static const qn_obj_base_t processor_obj = {&mcu_processor_type};

// The module's functions.

static qn_obj_t mcu_delay_us(qn_obj_t delay) {
    common_hal_mcu_delay_us((uint32_t)qn_obj_get_int(delay));
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

// Calls nest, so a script that disables twice must enable twice before interrupts run again.
static qn_obj_t mcu_disable_interrupts(void) {
    common_hal_mcu_disable_interrupts();
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

// Must pair with an earlier disable; one call too many ends in a reset into safe mode, not in an
// exception.
static qn_obj_t mcu_enable_interrupts(void) {
    common_hal_mcu_enable_interrupts();
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

static qn_obj_t mcu_on_next_reset(qn_obj_t run_mode) {
    // Has to come before the cast below, which reads value straight from the object. A plain
    // integer such as 2 is refused, although RUNMODE_SAFE_MODE has that value.
    if (!qn_obj_is_type(run_mode, &mcu_runmode_type)) {
        qn_arg_error_invalid(QN_QSTR_run_mode);
    }
    // Only safe mode can be asked for on this board; the other modes start
    // the board as usual.
    if (((const hw_enum_obj_t *)run_mode)->value == RUNMODE_SAFE_MODE) {
        // Only files the request with the supervisor; the script runs on, and the board does not
        // restart here.
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

// What the drive holds in its write-back cache reaches the flash first.
static qn_obj_t mcu_reset(void) {
    filesystem_flush();
    // Declared noreturn, which is why this function has no return statement despite its object
    // return type.
    common_hal_mcu_reset();
}
static QN_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// Wraps the port's table of pins as a module object. It is not registered below and is reached as
// the attribute microcontroller.pin, distinct from Pin, the type.
QN_DEFINE_CONST_MODULE(mcu_pin_module, mcu_pin_globals);

// The module's attributes. nvm and watchdog are present but None, so a script can test them for
// None instead of catching an AttributeError. cpu is the one Processor object, while Processor is
// its type.
static const qn_map_elem_t mcu_globals_table[] = {
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR_microcontroller)),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_cpu), &processor_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_delay_us), &mcu_delay_us_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_disable_interrupts), &mcu_disable_interrupts_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_enable_interrupts), &mcu_enable_interrupts_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_on_next_reset), &mcu_on_next_reset_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_reset), &mcu_reset_obj),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_nvm), qn_const_none),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_watchdog), qn_const_none),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_ResetReason), &mcu_reset_reason_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_RunMode), &mcu_runmode_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_Pin), &mcu_pin_type),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_pin), &mcu_pin_module),
    QN_ROM_MAP_ELEM(QN_OBJ_NEW_QSTR(QN_QSTR_Processor), &mcu_processor_type),
};
static QN_DEFINE_CONST_DICT(mcu_globals, mcu_globals_table);
QN_DEFINE_CONST_MODULE(qn_module_microcontroller, mcu_globals);
// Ties the module object to the name that import looks up.
QN_REGISTER_MODULE(QN_QSTR_microcontroller, qn_module_microcontroller);
