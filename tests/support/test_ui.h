// Minimal user interfaces for tests that drive the installer without a
// window: TestUI answers the questions every UI must answer and does nothing
// else; LogUI also keeps the log lines it is given.
#pragma once

#include <string>
#include <vector>

#include "installer/core/installer_ui.h"

class TestUI : public InstallerUI {
public:
    explicit TestUI(bool gui = false) : gui_(gui) {}
    bool isGUI() override { return gui_; }
    RefString getPlatformName() override { return RefString("test"); }
    void setExitCode(int32_t) override {}
    void showMessage(const char*, const char*, int32_t, int32_t) override {}

private:
    bool gui_;
};

// Keeps every log line; a null line is kept as an empty one.
class LogUI : public TestUI {
public:
    using TestUI::TestUI;
    int32_t addLogLine(const char* text, bool) override {
        lines.push_back(text != nullptr ? text : "");
        return 0;
    }
    std::vector<std::string> lines;
};
