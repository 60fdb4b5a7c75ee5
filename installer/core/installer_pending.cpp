// Placeholders of Installer bodies that other parts of the engine supply:
// the file modification and plain copy of the installing run. Each one
// refuses its work, so that the object is complete before those bodies
// exist. Whoever writes the real body removes its placeholder here.
#include "installer/core/installer.h"

bool Installer::modifyFile(const char*, const char*, int32_t, char* record, int32_t recordSize, InstallerUI*) {
    if (record != nullptr && recordSize > 0) record[0] = '\0';
    logLine("ERROR: modifyFile is not available in this build");
    return false;
}

bool Installer::undoFileModification(const char*, InstallerUI*) {
    logLine("ERROR: undoFileModification is not available in this build");
    return false;
}

bool Installer::copyFile(const char*, const char*) {
    logLine("ERROR: copyFile is not available in this build");
    return false;
}
