// The description fixture of tests/core/dialog_test_support.h over the
// platform class, for the tests of the actions and the layers above that
// need what LinuxInstaller does (the registry of installations, programs,
// system changes). Its registry of installations is a file in the test's
// temporary directory (dir_.file("registry")).
#pragma once

#include <string>

#include "installer/actions/linux_installer.h"
#include "tests/core/dialog_test_support.h"

// The platform class over the registry of installations at `registry`.
struct RegistryInstaller : LinuxInstaller {
    explicit RegistryInstaller(const std::string& registry) : LinuxInstaller(0, 0, 0, registry.c_str()) {}
};

using PlatformDescriptionTest = DescriptionTestOf<RegistryInstaller>;
