#include "app/Application.h"

// The one entry of the window module, found by name when the executable loads it.
extern "C" __attribute__((visibility("default"))) int tempolin_window_main(int argc, char **argv)
{
    return runApplication(argc, argv);
}
