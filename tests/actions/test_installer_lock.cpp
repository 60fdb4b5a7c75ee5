// The installer lock beside the registry of installations: held by one
// process at a time, shared only with the programs the holder waits for,
// through the descriptor they inherit. Each case's second installer is this
// test program run again as a child (InstallerLockChild below), which
// answers by its exit status whether it got the lock without waiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "installer/actions/installs_registry.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kChildRegistry = "ZYNDO_TEST_LOCK_CHILD_REGISTRY";

// The child's side: takes the lock of the registry it is given without
// waiting; exit status 0 when it got it, 1 when it did not.
TEST(InstallerLockChild, TakesTheLock) {
    const char* registry = std::getenv(kChildRegistry);
    if (registry == nullptr) GTEST_SKIP() << "only run as the child of another case";
    std::string reason;
    std::_Exit(lockInstallations(registry, 0, reason) ? 0 : 1);
}

// Runs this program as the child with `flags` and an environment of the
// registry's path, this process's ZYNDO_INSTALLER_LOCK_FD (the holder's
// variable reaches every child) and `extra` ("NAME=value", replacing); its
// exit status.
int32_t runChild(const std::string& registry, int32_t flags, const std::vector<std::string>& extra = {}) {
    const char* named = std::getenv("ZYNDO_INSTALLER_LOCK_FD");
    std::map<std::string, std::string> variables = {{kChildRegistry, registry},
                                                    {"ZYNDO_INSTALLER_LOCK_FD", named != nullptr ? named : ""}};
    for (const std::string& entry : extra) {
        const size_t equals = entry.find('=');
        variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    ZUtils::ProcessOptions options;
    for (const auto& [name, value] : variables) {
        ZUtils::EnvOverride entry;
        entry.name = RefString(name.c_str());
        entry.value = RefString(value.c_str());
        options.envEntries.push_back(entry);
    }
    const RefString filter("--gtest_filter=InstallerLockChild.TakesTheLock");
    ZUtils::Process process;
    ErrorChain err;
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    if (!process.create(self, flags, std::span<const RefString>(&filter, 1), &options, nullptr, err)) return -1;
    process.wait(-1);
    int32_t code = -1;
    if (!process.getExitCode(code, err)) return -1;
    return code;
}

TEST(InstallerLock, IsSharedOnlyWithAChildThatInheritsItsDescriptor) {
    TempDir dir("zyndo-lock");
    const std::string registry = dir.file("zyndo_installs");
    std::string reason;
    ASSERT_TRUE(lockInstallations(registry.c_str(), 0, reason)) << reason;
    // A second call of the holder answers at once.
    ASSERT_TRUE(lockInstallations(registry.c_str(), 0, reason)) << reason;
    const char* named = std::getenv("ZYNDO_INSTALLER_LOCK_FD");
    ASSERT_NE(named, nullptr);
    ASSERT_NE(std::string(named), "");

    struct Case {
        const char* label;
        int32_t flags;
        std::vector<std::string> extra;
        int32_t expected;  // 0 shares the lock, 1 is refused
    };
    const Case cases[] = {
        {"inherits the descriptor", ZUtils::kProcessInheritDescriptor, {}, 0},
        // Only told the number: the descriptor is closed at its exec.
        {"told the number only", 0, {}, 1},
        {"the old mark", 0, {"ZYNDO_INSTALLER_LOCK_HELD=1"}, 1},
        // Standard input, a descriptor that is no lock file.
        {"another descriptor", ZUtils::kProcessInheritDescriptor, {"ZYNDO_INSTALLER_LOCK_FD=0"}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runChild(registry, c.flags, c.extra), c.expected) << c.label;
    }
}

}  // namespace
