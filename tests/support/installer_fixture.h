// A fixture with a Linux installer over a temporary directory, logging into a
// console that keeps what it is given, and the registry of installations in a
// file of that directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "installer/actions/linux_installer.h"
#include "tests/support/capture_console.h"
#include "tests/support/temp_dir.h"

class InstallerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorChain err;
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 0);
    }

    // Writes `xml` as the description in the temporary directory and opens
    // that directory as the installer's payload tree.
    void openTree(const std::string& xml) {
        writeWholeFile(dir_.file("zyndo_install.xml"), xml);
        ErrorChain err;
        installer_.initFileManager(err, dir_.path().c_str(), 0, 0, kInitDirectoryTree, nullptr);
        ASSERT_FALSE(err) << err.head()->message;
    }

    TempDir dir_;
    CaptureConsole console_;
    LinuxInstaller installer_{0, 0, 0, dir_.file("registry").c_str()};
};
