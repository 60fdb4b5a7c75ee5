// Placeholders of Installer bodies that other parts of the engine supply:
// the predefined variables. Each one refuses its work (the predefined
// variables answer "not predefined"), so that the object is complete before
// those bodies exist. Whoever writes the real body removes its placeholder here.
#include "installer/core/installer.h"

int32_t Installer::getPredefinedVariable(const char*, char*, int32_t) { return 2; }
