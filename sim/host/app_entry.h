// The firmware's entry as the stand-in calls it.  On the host the program's
// own main belongs to the simulated board, so the application's main is
// built under this name (see the top CMakeLists.txt).
#pragma once

int zephyr_app_main(int argc, char **argv);
