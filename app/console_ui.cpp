/*
 * Prints the installer's status, log lines, messages and questions on the terminal, and passes on
 * a CTRL-C that arrived while work was running. The whole run happens inside run on the calling
 * thread, so the progress, status, log and keep-alive calls each check for a signal before their
 * quiet test. beginProgress and endProgressLine share a flag that holds back status output while a
 * progress line is open. Questions go to the provider, except in a quiet run, which confirms them.
 */
#include "app/console_ui.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/signals.h"
#include "foundation/console.h"

ConsoleUI::ConsoleUI(int32_t uninstallMode, int32_t ignoreErrors, int32_t quiet)
    : GenericUI(uninstallMode, ignoreErrors), quiet_(quiet), pageBuffer_(1024) {}

// Returns only when the routine has finished; a null routine counts as -1. finalExitCode then
// turns the result into the exit code.
int32_t ConsoleUI::run(StartRoutine routine, UserInterfaceContext* context, InstallationController*) {
    const int32_t result = routine != nullptr ? routine(context) : -1;
    return finalExitCode(result);
}

int32_t ConsoleUI::showDialog(int32_t d) {
    if (d == 0 && quiet_ == 0) {
        std::fputs("*******************************\n", stdout);
        std::fputs(uninstallMode_ != 0 ? "* Zyndo Group uninstaller     *\n" : "* Zyndo Group installer       *\n", stdout);
        std::fputs("*******************************\n", stdout);
        std::fflush(stdout);
    }
    return showSubDialog(d, -1);
}

// The flag is cleared before the quiet test, so the state stays right even when nothing is
// printed. 78 blanks between two carriage returns wipe the line.
void ConsoleUI::endProgressLine() {
    progressLineActive_ = false;
    if (quiet_ != 0) return;
    std::fputc('\r', stdout);
    for (int i = 0; i < 78; ++i) std::fputc(' ', stdout);
    std::fputc('\r', stdout);
    std::fflush(stdout);
    std::fputc('\n', stdout);
}

int32_t ConsoleUI::setProgress(int32_t percent) {
    progress_ = percent;
    processSignalIfPending();
    return 0;
}

void ConsoleUI::processEvents() { processPendingSignal(); }

int32_t ConsoleUI::keepAlive() {
    processSignalIfPending();
    return 0;
}

int32_t ConsoleUI::setStatusText(const char* text) {
    processSignalIfPending();
    if (quiet_ != 0) return 0;
    const char* source = text != nullptr ? text : "";
    size_t length = std::strlen(source);
    // Keeps one byte for the terminator: of a 400-character text the first 303 stay. The newline
    // test below looks at the text after this cut.
    if (length > sizeof statusText_ - 1) length = sizeof statusText_ - 1;
    std::memcpy(statusText_, source, length);
    statusText_[length] = '\0';
    if (length > 0 && statusText_[length - 1] == '\n') statusText_[length - 1] = '\0';
    if (!progressLineActive_) {
        std::printf("%s\n", statusText_);
        std::fflush(stdout);
    }
    return 0;
}

int32_t ConsoleUI::addLogLine(const char* text, bool flush) {
    processSignalIfPending();
    if (quiet_ != 0) return 0;
    // A null text prints nothing but can still flush.
    if (text != nullptr) {
        std::fputs(text, stdout);
        std::fputc('\n', stdout);
    }
    // The loops ask for a flush every 32 lines and at their end: a run of
    // many files does not write each line on its own.
    if (flush) std::fflush(stdout);
    return 0;
}

bool ConsoleUI::askQuestion(const char* text, int32_t kind) {
    if (text == nullptr || text[0] == '\0') return false;
    // Comes before the provider test, so a quiet run confirms without one, and for information
    // texts too.
    if (quiet_ != 0) return true;
    if (!provider_) return false;
    std::fputc('\n', stdout);
    // An aborted question (-1) is no confirmation.
    if (kind == kQuestionYesNo) return provider_->askYesNo(text, 0, "yes", "no", false, false) == 0;
    // Answer 0 is still "yes"; only the preselected answer moves to 1, "no".
    if (kind == kQuestionYesNoDefaultNo) return provider_->askYesNo(text, 1, "yes", "no", false, false) == 0;
    if (kind == kQuestionOkCancel) return provider_->askYesNo(text, 0, "OK", "Cancel", true, true) == 0;
    if (kind == kQuestionInformation) {
        provider_->showText(text);
        return false;
    }
    return true;
}

int32_t ConsoleUI::beginProgress() {
    progressLineActive_ = true;
    return 0;
}

int32_t ConsoleUI::endProgress() {
    endProgressLine();
    return 0;
}

void ConsoleUI::showMessage(const char* text, const char* title, int32_t type, int32_t flags) {
    if (text == nullptr || text[0] == '\0') return;
    static const char* const kDefaultTitles[] = {"Zyndo Installer Information", "Zyndo Installer Warning",
                                                 "Zyndo Installer Error"};
    const char* shown = title;
    // A default title fills in only for types 0 to 2 and without kMessageNoDefaultTitle. Type 5
    // without a title therefore prints the bare text, and with its own title gets no colour.
    if ((shown == nullptr || shown[0] == '\0') && (flags & kMessageNoDefaultTitle) == 0) {
        shown = type >= 0 && type <= 2 ? kDefaultTitles[type] : nullptr;
    }
    std::string output;
    if (shown != nullptr && shown[0] != '\0') {
        static const char* const kColours[] = {"\33[0;32m", "\33[0;33m", "\33[0;31m"};
        output += type >= 0 && type <= 2 ? kColours[type] : "\33[0m";
        output += "[";
        output += shown;
        output += "]\33[0m\n";
    }
    output += text;
    output += "\n";
    // The text is passed as an argument, not as the format, so a percent sign in it is printed as
    // it is.
    printToConsole(consoleColourWanted(), "%s", output.c_str());
    std::fflush(stdout);
}
