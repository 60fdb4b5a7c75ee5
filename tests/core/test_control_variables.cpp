// Control variables and excluded variables: role names, INFO and WARNING
// lines, the built-in exclusions, validation and password fields,
// "InstallerExcludeVariables", and Temporary variables before and after the
// default values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/dialog_test_support.h"

namespace {

// Loads small XML descriptions, reads the control variables and the exclusion list from them, and
// checks names, messages and flags. Dialogs are loaded first where a test needs them, because
// validation and password fields add entries of their own. The list is compared as pairs of name
// and flags, in which 1 stands for the action log, 2 for the answers file and 3 for both.
// Temporary variables enter the list when it is read, or later through a separate call that can be
// repeated. The dump is checked for masked password values.
class ControlVariables : public DescriptionTest {
protected:
    std::vector<std::pair<std::string, int32_t>> exclusions() const {
        std::vector<std::pair<std::string, int32_t>> list;
        for (const ExcludedVariable& entry : installer_.excludedVariables) list.emplace_back(entry.name.str(), entry.flags);
        return list;
    }
    std::string dump() {
        // Without this, messages from loading would be part of the returned text.
        console_.clear();
        installer_.variables.dumpVariables();
        return console_.text();
    }
};

using Exclusions = std::vector<std::pair<std::string, int32_t>>;

TEST_F(ControlVariables, WithoutTheElement) {
    load("<ZyndoGroupInstallation><Localization/></ZyndoGroupInstallation>");
    // Seeds a name to show that a description without the element leaves existing names alone
    // instead of clearing them. The return value 1 tells this case from a successful read, which
    // gives 0.
    std::strcpy(installer_.controlVariableNames[kRoleInstallError], "KEPT");
    EXPECT_EQ(installer_.readControlVariables(), 1);
    EXPECT_STREQ(installer_.getControlVariableName(kRoleInstallError), "KEPT");
    EXPECT_EQ(console_.text(), "");
}

TEST_F(ControlVariables, RoleNamesAndMessages) {
    const std::string longName(250, 'n');
    // Covers an empty element, a tag in the wrong case and a name of 250 characters, of which 199
    // are kept.
    load(R"(<ZyndoGroupInstallation><InstallerControlVariables>
              <InstallError></InstallError><ShouldUninstall>SHOULD</ShouldUninstall>
              <installerlanguage>WRONG_CASE</installerlanguage>
              <CleanupLogFile>)" + longName + R"(</CleanupLogFile>
            </InstallerControlVariables></ZyndoGroupInstallation>)");
    EXPECT_EQ(installer_.readControlVariables(), 0);
    EXPECT_STREQ(installer_.getControlVariableName(kRoleShouldUninstall), "SHOULD");
    EXPECT_STREQ(installer_.getControlVariableName(kRoleInstallError), "");
    EXPECT_STREQ(installer_.getControlVariableName(kRoleInstallerLanguage), "");  // tags compare exactly
    EXPECT_EQ(std::string(installer_.getControlVariableName(kRoleCleanupLogFile)), longName.substr(0, 199));
    // An element that is present but empty gets a WARNING, while an absent one gets at most an
    // INFO line.
    EXPECT_EQ(console_.count("WARNING: Missing tag data for variable specifier in the installation template. "
                             "(tag InstallError)"),
              1);
    const char* always[] = {"PreviousInstallation", "CustomizeSettings", "ProgressDetails", "UninstallError",
                            "DlgCondition"};
    for (const char* tag : always)
        EXPECT_EQ(console_.count(std::string("INFO: Missing control variable specifier in the installation template. "
                                             "(tag ") + tag + ")"),
                  1)
            << tag;
    // Conditional notes: nothing they depend on is in this description.
    for (const char* tag : {"LegacyInstallation", "ExternalLegacyInstallation", "InstallationsCount",
                            "InstallerLanguage"})
        EXPECT_EQ(console_.count(std::string("(tag ") + tag + ")"), 0) << tag;
    // Together with the five tags matched one by one above, this total shows that no other INFO
    // line was printed.
    EXPECT_EQ(console_.count("INFO:"), 5);

    // With the elements they depend on, the conditional notes appear.
    installer_.description = PXML();
    console_.clear();
    load(R"(<ZyndoGroupInstallation><ProductDesc><LegacyApplication/><ExternalLegacyApplication/></ProductDesc>
            <InstallationCleanup/><Localization/><InstallerControlVariables/></ZyndoGroupInstallation>)");
    EXPECT_EQ(installer_.readControlVariables(), 0);
    // The element is now empty, so the tags supplied before are missing too: the 5 unconditional
    // notes, the 4 conditional ones and the 3 for InstallError, ShouldUninstall and CleanupLogFile
    // make 12.
    EXPECT_EQ(console_.count("INFO:"), 12);
}

TEST_F(ControlVariables, Exclusions) {
    // The password field and the V element without text must add no entry. "password" in lower
    // case and fields inside sub-dialogs count like the others. ExcludeFrom is a list separated by
    // semicolons and ignores case: "Log;CONFIG" gives 1 + 2 = 3, and a missing attribute also
    // gives 3.
    ASSERT_EQ(loadDialogs(withDialogs(R"(
        <A><Field Type="EditBox" ValidationVariable="VALID_A">NAME</Field>
           <Field Type="Password">PASS</Field><Field Type="Password"/></A>
        <B Special="HasSubDialogs"><SubDialogs><S>
           <Field Type="password" ValidationVariable="VALID_S">SUB_PASS</Field></S></SubDialogs></B>)",
                                      R"(<InstallerControlVariables>
          <PreviousInstallation>PREV</PreviousInstallation><LegacyInstallation>LEGACY</LegacyInstallation>
          <ProgressDetails>DETAILS</ProgressDetails><InstallError>ERR</InstallError>
          <UninstallError>UERR</UninstallError><CustomizeSettings>CUSTOM</CustomizeSettings>
          <DlgCondition>DLGCOND</DlgCondition><ExternalLegacyInstallation>EXT</ExternalLegacyInstallation>
          <InstallationsCount>COUNT</InstallationsCount><ShouldUninstall>SHOULD</ShouldUninstall>
        </InstallerControlVariables>
        <InstallerExcludeVariables>
          <V>ALL</V><V ExcludeFrom="Log;CONFIG">BOTH</V><V ExcludeFrom="log;all;config">ALL2</V>
          <V ExcludeFrom="log">LOGONLY</V><V ExcludeFrom="none">NONE</V><V><X/></V>
        </InstallerExcludeVariables>)")),
              0);
    installer_.variables.setVariable("TEMP", "t", nullptr, VariableFlags::Temporary, nullptr);
    // CUSTOM is also the name given to CustomizeSettings, which sets up the double entry checked
    // below.
    installer_.variables.setVariable("CUSTOM", "c", nullptr, VariableFlags::Temporary, nullptr);
    // Must come before the exclusions are read, because the list starts with the role names found
    // by this call.
    ASSERT_EQ(installer_.readControlVariables(), 0);
    installer_.readExcludeVariables();

    // Entries are grouped by kind, not by place in the document: roles, validation variables,
    // passwords, then the declared names. VALID_S therefore precedes PASS although its field comes
    // later. SHOULD is missing because that role adds no entry, and "none" still creates one, with
    // flags 0.
    Exclusions expected = {
        {"PREV", 2},   {"LEGACY", 2},   {"DETAILS", 3},   {"ERR", 2},       {"UERR", 2},
        {"CUSTOM", 3}, {"DLGCOND", 3},  {"EXT", 2},       {"COUNT", 3},     {"VALID_A", 3},
        {"VALID_S", 3}, {"PASS", 3},    {"SUB_PASS", 3},  {"ALL", 3},       {"BOTH", 3},
        {"ALL2", 3},   {"LOGONLY", 1},  {"NONE", 0},
    };
    Exclusions actual = exclusions();
    // Has to be fatal: with a shorter list the iterator arithmetic below would run past the end.
    ASSERT_EQ(actual.size(), expected.size() + 2) << ::testing::PrintToString(actual);
    EXPECT_EQ(Exclusions(actual.begin(), actual.begin() + static_cast<long>(expected.size())), expected);
    // The Temporary ones come last, in table order: a role that is also
    // Temporary has two entries.
    Exclusions temporary(actual.begin() + static_cast<long>(expected.size()), actual.end());
    // Sorted so that the comparison does not depend on the order of the variable table.
    std::sort(temporary.begin(), temporary.end());
    EXPECT_EQ(temporary, (Exclusions{{"CUSTOM", 3}, {"TEMP", 3}}));

    // Validation variables are "1" right away.
    EXPECT_EQ(valueOf(installer_.variables, "VALID_A"), "1");
    EXPECT_EQ(valueOf(installer_.variables, "VALID_S"), "1");

    EXPECT_TRUE(installer_.isVariableExcluded("PASS", kExcludeFromActionLog));
    EXPECT_TRUE(installer_.isVariableExcluded("SUB_PASS", kExcludeFromAnswersFile));
    EXPECT_TRUE(installer_.isVariableExcluded("LOGONLY", kExcludeFromActionLog));
    EXPECT_FALSE(installer_.isVariableExcluded("LOGONLY", kExcludeFromAnswersFile));
    // Being listed is not enough. The entry's flags must share a bit with the requested ones, and
    // 0 shares none.
    EXPECT_FALSE(installer_.isVariableExcluded("NONE", kExcludeFromActionLog | kExcludeFromAnswersFile));
    EXPECT_FALSE(installer_.isVariableExcluded("pass", kExcludeFromActionLog));  // names are case-sensitive
    EXPECT_FALSE(installer_.isVariableExcluded("NAME", kExcludeFromActionLog));
}

TEST_F(ControlVariables, PasswordValuesAreMaskedInTheDump) {
    ASSERT_EQ(loadDialogs(withDialogs(R"(<A><Field Type="Password">PASS</Field><Field Type="EditBox">USER</Field></A>)")),
              0);
    // The default value is as secret as the value itself, so neither may appear in the dump.
    installer_.variables.setVariable("PASS", "s3cret-value", nullptr, 0, "default-secret");
    installer_.variables.setVariable("USER", "alice", nullptr, 0, nullptr);
    installer_.readExcludeVariables();
    const std::string text = dump();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("default-secret"), std::string::npos) << text;
    // The mask is eight asterisks for a value of twelve characters, so it does not reveal the
    // length.
    EXPECT_NE(text.find("[PASS] = \"********\""), std::string::npos) << text;
    EXPECT_NE(text.find("[USER] = \"alice\""), std::string::npos) << text;

    // An uninstaller that takes over the variables keeps the mask.
    VariableManager copy;
    // The copy receives the mask from the source variables; it never reads an exclusion list
    // itself.
    copy.copyFrom(installer_.variables, nullptr, &console_);
    console_.clear();
    copy.dumpVariables();
    EXPECT_EQ(console_.text().find("s3cret"), std::string::npos) << console_.text();
}

TEST_F(ControlVariables, TemporaryVariablesDeclaredAfterTheListAreExcluded) {
    load("<ZyndoGroupInstallation><InstallerExcludeVariables><V>EARLY</V></InstallerExcludeVariables>"
         "</ZyndoGroupInstallation>");
    installer_.variables.setVariable("EARLY", "e", nullptr, VariableFlags::Temporary, nullptr);
    installer_.readExcludeVariables();
    // Reading the list does not merge duplicates: EARLY appears once as a declared name and once
    // as a Temporary variable.
    ASSERT_EQ(exclusions(), (Exclusions{{"EARLY", 3}, {"EARLY", 3}}));

    // The default values declare TOKEN as Temporary after the list was built.
    installer_.variables.setVariable("TOKEN", "abc", nullptr, VariableFlags::Temporary, nullptr);
    installer_.variables.setVariable("PLAIN", "p", nullptr, 0, nullptr);
    EXPECT_TRUE(installer_.isVariableExcluded("TOKEN", kExcludeFromActionLog));  // the flag is tested live
    EXPECT_FALSE(installer_.isVariableExcluded("PLAIN", kExcludeFromActionLog));
    installer_.excludeTemporaryVariables();
    installer_.excludeTemporaryVariables();  // idempotent
    // Names already listed are skipped, so EARLY gains no third entry and the second call adds
    // nothing for TOKEN.
    EXPECT_EQ(exclusions(), (Exclusions{{"EARLY", 3}, {"EARLY", 3}, {"TOKEN", 3}}));
}

}  // namespace
