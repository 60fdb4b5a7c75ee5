// The stand-in of the administrator-rights launch: pkexec with the tool and
// its arguments as a vector, false when pkexec is not there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/authorization.h"
#include "tests/support/temp_dir.h"

namespace {

// PATH replaced for the object's life.
class PathOverride {
public:
    explicit PathOverride(const std::string& value) {
        const char* old = std::getenv("PATH");
        hadPath_ = old != nullptr;
        if (hadPath_) saved_ = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~PathOverride() {
        if (hadPath_) {
            ::setenv("PATH", saved_.c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    bool hadPath_ = false;
    std::string saved_;
};

TEST(Authorization, StartsPkexecWithTheVectorOrAnswersFalse) {
    TempDir dir("zyndo-pkexec");
    {
        PathOverride path(dir.path());
        EXPECT_FALSE(startWithAdminRights("/opt/setup", nullptr)) << "no pkexec on PATH";
    }
    const std::string recorded = dir.file("args");
    writeWholeFile(dir.file("pkexec"), "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + recorded + ".part\n/bin/mv " + recorded +
                                           ".part " + recorded + "\n");
    ::chmod(dir.file("pkexec").c_str(), 0755);
    PathOverride path(dir.path());
    const char* const arguments[] = {"-fileTree=/a b", "it's", "-child", nullptr};
    ASSERT_TRUE(startWithAdminRights("/opt/setup", arguments));
    // The tool runs on its own; wait for what it recorded.
    for (int i = 0; i < 250 && ::access(recorded.c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The tool itself first, as pkexec's prompt names it.
    EXPECT_EQ(readWholeFile(recorded), "/opt/setup\n-fileTree=/a b\nit's\n-child\n");
}

TEST(Authorization, TheElevatedEnvironmentKeepsTheDisplayTheLocaleAndTheOriginalUserOnly) {
    ::setenv("ZYNDO_INSTALL_ORIGINAL_UID", "1000", 1);
    ::setenv("DISPLAY", ":7", 1);
    ::setenv("LC_TIME", "C", 1);
    ::setenv("LD_PRELOAD", "/tmp/evil.so", 1);
    ::setenv("ZZ_TRAP", "1", 1);
    // A switch of the installer's own that the caller set.
    ::setenv("ZYNDO_INSTALLER_LOCK_HELD", "1", 1);
    PathOverride path("/home/user/bin:/usr/bin");
    const std::vector<std::string> entries = elevatedEnvironment();
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("ZZ_TRAP");
    ::unsetenv("ZYNDO_INSTALLER_LOCK_HELD");
    auto has = [&](const std::string& entry) {
        for (const std::string& e : entries) {
            if (e == entry) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("ZYNDO_INSTALL_ORIGINAL_UID=1000"));
    EXPECT_TRUE(has("DISPLAY=:7"));
    EXPECT_TRUE(has("LC_TIME=C"));
    EXPECT_TRUE(has(std::string("PATH=") + kElevatedPath));
    for (const std::string& entry : entries) {
        EXPECT_TRUE(entry.rfind("LD_", 0) != 0 && entry.rfind("ZZ_", 0) != 0 && entry != "PATH=/home/user/bin:/usr/bin" &&
                    entry.rfind("ZYNDO_INSTALLER_", 0) != 0)
            << entry;
    }
}

}  // namespace
