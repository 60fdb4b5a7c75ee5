// GenericError / InstallerError formatting and the FailedOperationsList.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "installer/core/installer_errors.h"
#include "tests/support/test_ui.h"

namespace {

// Records the log lines ("text|flush", "<null>" for no text) and keep-alives.
class RecordingUI : public TestUI {
public:
    void showSplashScreen(SplashImageData, int32_t, int32_t) override {}
    ErrorChain createExitConfirmationControls() override { return {}; }
    void processEvents() override {}
    int32_t setProgress(int32_t) override { return 0; }
    // Counted so that a test can compare the number of keep-alive calls with the number of
    // messages shown.
    int32_t keepAlive() override {
        ++keepAlives;
        return 0;
    }
    int32_t addLogLine(const char* text, bool flush) override {
        // A std::string must not be built from a null pointer, so null text is swapped for a
        // marker first.
        lines.push_back(std::string(text ? text : "<null>") + (flush ? "|flush" : ""));
        return 0;
    }
    std::vector<std::string> lines;
    int keepAlives = 0;
};

}  // namespace

TEST(GenericError, FormatsAndCutsTheMessage) {
    GenericError plain("ERROR: %s %d", "code", 7);
    EXPECT_STREQ(plain.getMessage(), "ERROR: code 7");

    // The 5000 characters must stay above kMaxMessageLength: substr returns the whole string when
    // the limit is larger, and the check would then pass without any cut.
    const std::string longText(5000, 'x');
    GenericError cut("%s", longText.c_str());
    EXPECT_EQ(std::string(cut.getMessage()), longText.substr(0, GenericError::kMaxMessageLength));
}

TEST(GenericError, InstallerErrorIsCaughtAsGenericError) {
    std::string caught;
    try {
        throw InstallerError("Failed %s", "revert");
    } catch (const GenericError& error) {
        // The text is copied because the exception object is gone once the handler ends.
        caught = error.getMessage();
    }
    EXPECT_EQ(caught, "Failed revert");
}

TEST(FailedOperationsList, KeepsMessagesInOrderAcrossGrowth) {
    FailedOperationsList list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.get(0), nullptr);
    // Null adds no entry, whereas the empty string in CutsLongMessages does.
    list.add(nullptr);
    EXPECT_EQ(list.count(), 0);
    // Each message is a temporary that dies with its statement, so the list has to keep its own
    // copy.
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
    EXPECT_EQ(std::string(list.get(0)), longText.substr(0, 1559));
    EXPECT_STREQ(list.get(1), "");
}

TEST(FailedOperationsList, ShowAllFlushesTheFirstAndEvery32ndMessage) {
    FailedOperationsList list;
    list.showAll(nullptr, "ignored without a UI");

    RecordingUI empty;
    list.showAll(&empty, "Failures:");
    // An empty list still gives the heading and the closing flushed line without text.
    EXPECT_EQ(empty.lines, (std::vector<std::string>{"Failures:", "<null>|flush"}));

    for (int i = 0; i < 34; ++i) list.add(("m" + std::to_string(i)).c_str());
    RecordingUI ui;
    list.showAll(&ui, nullptr);
    // With no heading, 34 messages plus the closing line make 35. Indices 0 and 32 are flushed,
    // being multiples of 32.
    ASSERT_EQ(ui.lines.size(), 35u);
    EXPECT_EQ(ui.lines[0], "m0|flush");
    EXPECT_EQ(ui.lines[1], "m1");
    EXPECT_EQ(ui.lines[32], "m32|flush");
    EXPECT_EQ(ui.lines[33], "m33");
    EXPECT_EQ(ui.lines[34], "<null>|flush");
    // One keep-alive per message; the closing line adds none.
    EXPECT_EQ(ui.keepAlives, 34);
}
