// An installer over a description given as text, with a console that keeps
// what it logs, for the tests of the dialog parsers, the colour theme, the
// control variables, the localisation and the command-line overrides. The
// core's tests use the InstallerDouble; tests of a layer above give the
// platform class (DescriptionTestOf<...>), constructed from the path of a
// registry of installations in the test's temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/xml.h"
#include "tests/core/installer_double.h"
#include "tests/core/variable_test_support.h"
#include "tests/support/temp_dir.h"

template <typename InstallerType>
class DescriptionTestOf : public ::testing::Test {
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

    // Hands `arguments` to the installer as its command line.
    void setArguments(const std::vector<std::string>& arguments) {
        std::vector<RefString> list;
        for (const std::string& argument : arguments) list.emplace_back(argument.c_str());
        ASSERT_EQ(commandLine_.parse(list), 0);
        installer_.setCommandLine(&commandLine_);
    }

    std::string value(const char* name) {
        RefString text;
        installer_.variables.getValueString(name, text);
        return text.str();
    }
    bool declared(const char* name) {
        return installer_.variables.getValue(name, nullptr, 0) == VariableLookupResult::FoundOwn;
    }

    TempDir dir_{"zyndo-dialogs"};
    MemoryConsole console_;
    InstallerType installer_{dir_.file("registry")};
    CommandLine commandLine_;
};

// The installer core's own tests.
struct CoreTestInstaller : InstallerDouble {
    explicit CoreTestInstaller(const std::string& /*registry*/) {}
};
using DescriptionTest = DescriptionTestOf<CoreTestInstaller>;
