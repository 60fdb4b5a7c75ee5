// UninstallOverrides: which variables of the new installation reach the
// uninstall of an application, one table of descriptions.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "foundation/console.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/revert.h"
#include "tests/support/capture_console.h"
#include "tests/support/temp_dir.h"

namespace {

// One row: the XML to apply and what must hold in the uninstall's variables and on the console
// afterwards.
struct OverrideCase {
    const char* label;
    // Inserted as it stands inside the Installation element, so it may hold several elements or be
    // empty.
    const char* overrides;  // the UninstallOverrides elements
    // Only the names listed are compared; a variable left out of a row is not checked.
    std::map<std::string, std::string> expected;  // the uninstall's variables afterwards
    // Null is a check too: the console must then not contain "WARNING" at all.
    const char* warning;    // a console text expected, or null for none
};

// The rows rely on the values set in the test. The uninstall starts with PORT "1" and OLDDIR
// "/old"; the new installation has PORT "8080", NEWDIR "/new", an empty EMPTY and OLDDIR "/never".
// So "8080" or "/new" in a row means a value was carried over, while "1" or "/old" means the
// uninstall kept its own.
const OverrideCase kCases[] = {
    {"without From the same name is copied", "<UninstallOverrides><Variable>PORT</Variable></UninstallOverrides>",
     {{"PORT", "8080"}, {"OLDDIR", "/old"}}, nullptr},
    {"From names the source", "<UninstallOverrides><Variable From=\"NEWDIR\">OLDDIR</Variable></UninstallOverrides>",
     {{"PORT", "1"}, {"OLDDIR", "/new"}}, nullptr},
    {"an AppList of other applications leaves this one alone",
     "<UninstallOverrides><Variable AppList=\"Other App;Third\">PORT</Variable></UninstallOverrides>",
     {{"PORT", "1"}}, nullptr},
    {"AppList compares ignoring case",
     "<UninstallOverrides><Variable AppList=\"Other App;demo APP\">PORT</Variable></UninstallOverrides>",
     {{"PORT", "8080"}}, nullptr},
    {"an empty AppList applies to none",
     "<UninstallOverrides><Variable AppList=\"\">PORT</Variable></UninstallOverrides>", {{"PORT", "1"}}, nullptr},
    {"a predefined source is refused",
     "<UninstallOverrides><Variable From=\"INSTALLER_DIR\">OLDDIR</Variable></UninstallOverrides>",
     {{"OLDDIR", "/old"}}, "WARNING: Trying to override uninstall variable with a predefined one INSTALLER_DIR"},
    {"an environment source is refused",
     "<UninstallOverrides><Variable From=\"$PATH\">OLDDIR</Variable></UninstallOverrides>", {{"OLDDIR", "/old"}},
     "WARNING: Trying to override uninstall variable with a predefined one $PATH"},
    {"an unknown source is refused",
     "<UninstallOverrides><Variable From=\"NOSUCH\">OLDDIR</Variable></UninstallOverrides>", {{"OLDDIR", "/old"}},
     "WARNING: Trying to override uninstall variable with nonexisting variable name NOSUCH"},
    {"two overrides of one target: the later wins",
     "<UninstallOverrides><Variable From=\"NEWDIR\">OLDDIR</Variable></UninstallOverrides>"
     "<UninstallOverrides><Variable From=\"PORT\">OLDDIR</Variable></UninstallOverrides>",
     {{"OLDDIR", "8080"}}, nullptr},
    {"a false element condition skips the element",
     "<UninstallOverrides Condition=\"[PORT] == 1\"><Variable>PORT</Variable></UninstallOverrides>",
     {{"PORT", "1"}}, nullptr},
    {"a false child condition skips the child only",
     "<UninstallOverrides><Variable Condition=\"0\">PORT</Variable>"
     "<Variable From=\"NEWDIR\">OLDDIR</Variable></UninstallOverrides>",
     {{"PORT", "1"}, {"OLDDIR", "/new"}}, nullptr},
    {"other tags are skipped, the tag name ignores case",
     "<UninstallOverrides><Value>PORT</Value><VARIABLE From=\"NEWDIR\">OLDDIR</VARIABLE></UninstallOverrides>",
     {{"PORT", "1"}, {"OLDDIR", "/new"}}, nullptr},
    {"an empty source value is handed on", "<UninstallOverrides><Variable From=\"EMPTY\">PORT</Variable></UninstallOverrides>",
     {{"PORT", ""}}, nullptr},
    {"elements elsewhere in the document do not count", "", {{"PORT", "1"}, {"OLDDIR", "/old"}}, nullptr},
};

// Each row gets two fresh installers: `installer` holds the description and the new values, `sub`
// stands for the uninstall that receives them. Nothing set by one row can reach the next.
TEST(UninstallOverrides, Table) {
    for (const OverrideCase& c : kCases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string registry = dir.file("zyndo_installs");
        CaptureConsole console;
        // Both installers are given a registry path inside this row's temporary directory instead
        // of the default one.
        LinuxInstaller installer(0, 0, 1, registry.c_str());
        LinuxInstaller sub(0, 0, 1, registry.c_str());
        ErrorChain err;
        ASSERT_TRUE(installer.variables.init("HostInstallation", &installer, &console, err));
        ASSERT_TRUE(sub.variables.init("HostInstallation", &sub, &console, err));
        installer.setLogConsole(&console, 0);
        // Adds a second UninstallOverrides outside Installation to every row. It names OLDDIR
        // without From, so if it were applied, OLDDIR would become "/never", which no row expects.
        // The last row has no overrides of its own and tests just this.
        const std::string xml = std::string("<ZyndoGroupInstallation><ProductDesc><Fullname>New</Fullname></ProductDesc>"
                                            "<Installation>") +
                                c.overrides +
                                "</Installation><UninstallOverrides><Variable>OLDDIR</Variable></UninstallOverrides>"
                                "</ZyndoGroupInstallation>";
        ASSERT_TRUE(installer.description.ParseBuffer(xml, -1, 0, err));
        installer.variables.setValue("PORT", "8080");
        installer.variables.setValue("NEWDIR", "/new");
        installer.variables.setValue("EMPTY", "");
        installer.variables.setValue("OLDDIR", "/never");
        // These differ from the new installation's values, so that a copied variable can be told
        // from an untouched one.
        sub.variables.setValue("PORT", "1");
        sub.variables.setValue("OLDDIR", "/old");

        // The name is what AppList is matched against: "Other App;demo APP" applies to it, "Other
        // App;Third" does not.
        applyUninstallOverrides(installer, sub, "Demo App");

        for (const auto& [name, value] : c.expected) {
            RefString actual;
            sub.variables.getValueString(name.c_str(), actual);
            EXPECT_EQ(actual.str(), value) << name;
        }
        // A refused source must be reported as well as leave the variable unchanged, and a row
        // that expects no warning fails on an unexpected one.
        if (c.warning != nullptr)
            EXPECT_NE(console.captured.find(c.warning), std::string::npos) << console.captured;
        else
            EXPECT_EQ(console.captured.find("WARNING"), std::string::npos) << console.captured;
    }
}

}  // namespace
