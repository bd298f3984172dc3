// The firmware's entry on the simulated board.
#include "py/gc.h"
#include "py/print.h"
#include "py/runtime.h"
#include "ports/zephyr/supervisor/port.h"

int main(int argc, char **argv) {
    port_heap_init();
    qn_printf(&qn_plat_print, "Korvane on simulated MIMXRT1170-EVK\n");
    return 0;
}
