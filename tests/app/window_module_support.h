// The window module the build made and the installer executable without
// the copy of it that it carries, for the tests of how the module is found.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/graphical_module.h"
#include "tests/support/temp_dir.h"

// The module file the build appended to the installer, beside it.
inline std::string builtGraphicalModule(const std::string& installer) {
    return installer.substr(0, installer.rfind('/')) + "/" + kGraphicalModuleName;
}

// The place of the module carried by the executable file at `path` (which
// carries no payload); false when it carries none.
inline bool carriedModuleOf(const std::string& path, EmbeddedModule& module) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info = {};
    std::string reason;
    const bool found = ::fstat(fd, &info) == 0 && findEmbeddedGraphicalModule(fd, info.st_size, module, reason);
    ::close(fd);
    return found;
}

// Writes to `to` the executable `installer` cut before the module it
// carries, mode 0755: an installer that carries no module, as a developer's
// build without the appending step would be.
inline void writeInstallerWithoutModule(const std::string& installer, const std::string& to) {
    EmbeddedModule module;
    ASSERT_TRUE(carriedModuleOf(installer, module)) << installer << " carries no window module";
    const std::string bytes = readWholeFile(installer);
    writeWholeFile(to, bytes.substr(0, static_cast<size_t>(module.offset)));
    ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
}
