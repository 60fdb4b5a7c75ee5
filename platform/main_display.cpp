/*
 * Looks for a display through two environment variables; one set to an empty string counts as
 * unset.
 */
#include "platform/main_display.h"

#include <cstdlib>

bool hasMainDisplay() {
#ifdef ZYNDO_WITH_GUI
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
#else
    return false;
#endif
}
