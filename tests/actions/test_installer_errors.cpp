// GenericError / InstallerError formatting and the FailedOperationsList.
#include <gtest/gtest.h>

#include <string>

#include "installer/actions/installer_errors.h"

// Checks the printf-style messages of the two exception types and the indexed texts of
// FailedOperationsList. Both cut a text that exceeds their limit instead of failing.
TEST(GenericError, FormatsAndCutsTheMessage) {
    GenericError plain("ERROR: %s %d", "code", 7);
    EXPECT_STREQ(plain.getMessage(), "ERROR: code 7");

    const std::string longText(5000, 'x');
    GenericError cut("%s", longText.c_str());
    EXPECT_EQ(std::string(cut.getMessage()), longText.substr(0, GenericError::kMaxMessageLength));
}

TEST(GenericError, InstallerErrorIsCaughtAsGenericError) {
    std::string caught;
    try {
        throw InstallerError("Failed %s", "revert");
    } catch (const GenericError& error) {
        caught = error.getMessage();
    }
    EXPECT_EQ(caught, "Failed revert");
}

TEST(FailedOperationsList, KeepsMessagesInOrderAcrossGrowth) {
    FailedOperationsList list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.get(0), nullptr);
    list.add(nullptr);
    EXPECT_EQ(list.count(), 0);
    // Each text is a temporary that dies at the end of the statement, so the list has to hold
    // copies for the comparison below to succeed.
    for (int i = 0; i < 70; ++i) list.add(("FAILED to copy " + std::to_string(i)).c_str());
    ASSERT_EQ(list.count(), 70);
    for (int i = 0; i < 70; ++i) EXPECT_EQ(std::string(list.get(i)), "FAILED to copy " + std::to_string(i));
    EXPECT_EQ(list.get(70), nullptr);
    EXPECT_EQ(list.get(-1), nullptr);
}

TEST(FailedOperationsList, CutsLongMessages) {
    FailedOperationsList list;
    const std::string longText(2000, 'm');
    list.add(longText.c_str());
    list.add("");
    ASSERT_EQ(list.count(), 2);
    // At most 1559 characters are kept, so the last 441 of 2000 are dropped. An empty message is a
    // real entry, unlike a null one.
    EXPECT_EQ(std::string(list.get(0)), longText.substr(0, 1559));
    EXPECT_STREQ(list.get(1), "");
}
