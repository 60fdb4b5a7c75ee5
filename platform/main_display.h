// Whether the machine has a main display, which makes the graphical UI the
// default. On macOS the CoreGraphics main display; here true only when the
// graphical UI is built in (ZYNDO_WITH_GUI) and DISPLAY or WAYLAND_DISPLAY
// is set.
#pragma once

bool hasMainDisplay();
