// A platform installer over a description given as text, with a console that
// keeps what it logs, for the tests of the dialog parsers, the colour theme,
// the control variables and the localisation.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/xml.h"
#include "installer/actions/linux_installer.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/temp_dir.h"

class DescriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorChain err;
        ASSERT_TRUE(installer_.variables.init("HostInstallation", &installer_, &console_, err));
        installer_.setLogConsole(&console_, 0);
    }

    // Parses `xml` as the installer's description (strict, as the payload's).
    void load(const std::string& xml) {
        ErrorChain err;
        ASSERT_TRUE(installer_.description.ParseBuffer(xml, -1, kXmlStrictAll, err))
            << (err ? err.head()->message : "");
    }

    // `load`, then the dialogs of "Dialogs"; the result of readDialogs.
    int32_t loadDialogs(const std::string& xml) {
        load(xml);
        return installer_.readDialogs(0);
    }

    // Wraps dialog elements into a whole description.
    static std::string withDialogs(const std::string& dialogs, const std::string& extra = {}) {
        return "<ZyndoGroupInstallation><ProductDesc/>" + extra + "<Dialogs>" + dialogs +
               "</Dialogs></ZyndoGroupInstallation>";
    }

    DialogDescription& dialog(int32_t d) { return installer_.dialogs[d]; }

    TempDir dir_{"zyndo-dialogs"};
    MemoryConsole console_;
    LinuxInstaller installer_{0, 0, 0, dir_.file("registry").c_str()};
};
