// The console UI's dialog loop, pages, pager and fields.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/console_fields.h"
#include "app/console_ui.h"
#include "app/input_provider.h"
#include "app/installation_controller.h"
#include "foundation/charset.h"
#include "foundation/system_info.h"
#include "installer/core/dialog_model.h"
#include "installer/core/installer.h"
#include "installer/core/variable_manager.h"
#include "text/markdown.h"
#include "text/plain_text_translator.h"
#include "text/rtf_renderer.h"

namespace {

// The last page shown and how many of its static elements were shown, so
// that a page shown again does not print its first texts twice.
struct PageMemory {
    // Starts at -1, which stands for no page yet: the first page (0, -1) has the same subDialog
    // value but another dialog number, so it counts as new.
    int32_t dialog = -1;
    int32_t subDialog = -1;
    // The index to resume at, one past the last element shown: with elements 0 and 2 shown and 1
    // hidden by its condition it is 3.
    int32_t shown = 0;
} gPageMemory;

// Looks for `entry` as a whole, case-sensitive item of the ';'-separated list. Comparing lengths
// first keeps "IgnoreQuiet" (11 characters) from matching "IgnoreQuietly" (13). An empty list
// gives false; `details` must not be null.
bool hasDetail(const char* details, const char* entry) {
    const size_t length = std::strlen(entry);
    for (const char* at = details; *at != '\0';) {
        const char* end = std::strchr(at, ';');
        const size_t partLength = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
        if (partLength == length && std::strncmp(at, entry, length) == 0) return true;
        if (end == nullptr) break;
        at = end + 1;
    }
    return false;
}

// nanosleep wants a nanosecond part below one second, so 1500 ms is split into 1 s and 500000000
// ns. A signal can end the pause early, which suits a caller that polls in a loop.
void sleepMilliseconds(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

}  // namespace

// An interactive provider that stopped answering (CTRL-C confirmed, end of
// input); the unattended one is never active and never ends.
bool inputEnded(InputProvider* provider) {
    // The cast to User tells the interactive provider from the unattended one, whose isActive
    // alone would look like ended input. No provider at all also gives false.
    return provider != nullptr && dynamic_cast<User*>(provider) != nullptr && !provider->isActive();
}

bool ConsoleUI::exitRequested() { return controller_ != nullptr && controller_->isExitRequested(); }

// The order matters: an exit request, or input that ended before the run completed, counts as
// failure even with ignoreErrors_, which masks only failures the controller recorded.
bool ConsoleUI::runFailed() {
    if (controller_ == nullptr) return false;
    if (controller_->isExitRequested()) return true;
    if (inputEnded(provider_.get()) && !controller_->isRunComplete()) return true;
    return controller_->hasFailed() && ignoreErrors_ == 0;
}

// Drives the controller until an exit request, a finished sequence or a non-zero result of next,
// which becomes the return value. Without controller or installer nothing starts and the result is
// -1.
int32_t ConsoleUI::startUI() {
    if (controller_ == nullptr || installer_ == nullptr) return -1;
    controller_->start();
    int32_t result = 0;
    while (!controller_->isExitRequested()) {
        if (result != 0 || controller_->isFinished()) break;
        // End of input ends the run: nothing more can be answered. Before
        // the installing run completed it is a cancel, and takes back what
        // the run already changed; after it the remaining pages take their
        // defaults, so that a finished installation stays finished.
        if (inputEnded(provider_.get()) && !controller_->isRunComplete()) {
            controller_->acceptCancel();
            break;
        }
        const DialogPosition position = controller_->getPosition();
        const DialogDescription* dialog = installer_->getDialog(position.dialog, position.subDialog);
        // An automated page waits, polling every 100 ms, until its condition gives 1. A condition
        // that gives 2 beforehand skips the wait.
        if (dialog != nullptr && controller_->checkDialogCondition() != 2 && (dialog->special & kDialogAutomated) != 0) {
            while (controller_->checkDialogCondition() != 1 && !controller_->isExitRequested()) sleepMilliseconds(100);
            if (controller_->isExitRequested()) break;
        }
        result = controller_->next(1);
    }
    return result;
}

// Tells the provider whether the run failed. A non-zero exit code counts only once it was set, so
// an untouched exitCode_ can't turn a good run into a failure.
int32_t ConsoleUI::finishUI() {
    if (progressLineActive_) endProgressLine();
    if (provider_) provider_->finish(runFailed() || (exitCodeSet_ && exitCode_ != 0));
    return 0;
}

// True only when the cancel is accepted. While the installer is in state 1 or 5 no branch
// confirms, whatever message is configured; the branches differ in what the user gets to read.
bool ConsoleUI::confirmCancel() {
    if (!provider_ || installer_ == nullptr) return false;
    const int32_t state = installer_->getInstallerState();
    int32_t skip = 0;
    const RefString message = installer_->getAbortMessage(state, skip);
    const bool running = state == 1 || state == 5;
    bool confirmed;
    if (!running && controller_ != nullptr && controller_->isRunComplete()) {
        // Nothing is cancelled any more: like the end of input, CTRL-C
        // closes the remaining questions, which take their defaults.
        std::fputs(uninstallMode_ != 0 ? "\n[CTRL-C] The uninstall is complete: the remaining pages take their defaults."
                                       : "\n[CTRL-C] The installation is complete: the remaining pages take their defaults.",
                   stdout);
        std::fputc('\n', stdout);
        // Closes the input although the answer is false: startUI then sees ended input together
        // with a complete run, and goes on through the remaining pages instead of cancelling.
        provider_->abort();
        std::fflush(stdout);
        return false;
    } else if (skip > 0) {
        // A positive `skip` suppresses the output but not the state check.
        confirmed = !running;
    } else if (!message.empty() && message.c_str()[0] != '\0') {
        std::fputs(message.c_str(), stdout);
        // The branch has already excluded an empty message, which back() needs.
        if (message.view().back() != '\n') std::fputc('\n', stdout);
        confirmed = !running;
    } else if (state == 1) {
        std::fputs("\n[CTRL-C] The installation is running and can not be aborted!", stdout);
        std::fputc('\n', stdout);
        confirmed = false;
    } else if (state == 5) {
        std::fputs("\n[CTRL-C] The installer is busy and cannot be interrupted", stdout);
        std::fputc('\n', stdout);
        confirmed = false;
    } else {
        std::fputs("\n[CTRL-C] Aborting installation...", stdout);
        std::fputc('\n', stdout);
        confirmed = true;
    }
    // Ending the input here is what lets inputEnded report the cancel to the page loops and to
    // startUI.
    if (confirmed) provider_->abort();
    std::fflush(stdout);
    return confirmed;
}

// Prints the elements not shown yet, then asks the fields. Only the last page is remembered: going
// from page A to B and back prints A's texts again, while showing A twice in a row prints them
// once but asks its fields both times.
int32_t ConsoleUI::showSubDialog(int32_t d, int32_t s) {
    if (installer_ == nullptr) return 0;
    if (gPageMemory.dialog != d || gPageMemory.subDialog != s) gPageMemory = {d, s, 0};
    const DialogDescription* dialog = installer_->getDialog(d, s);
    // A page with a condition of its own shows its texts even in a quiet run.
    const bool withCondition = dialog != nullptr && dialog->dlgCondition.get() != nullptr;
    VariableManager* variables = installer_->getVariableManager();
    const int32_t count = installer_->getStaticElementCount(d, s);
    for (int32_t k = gPageMemory.shown; k < count && !exitRequested(); ++k) {
        SharedHandle<StaticElementDescription> handle = installer_->getStaticElement(d, k, s);
        const StaticElementDescription* element = handle.get();
        if (element == nullptr) continue;
        const bool ignoreQuiet = hasDetail(element->details, "IgnoreQuiet");
        const bool markdown = hasDetail(element->details, "ZyndoMarkdown");
        // An element without a condition counts as 1, the one value that every text type below
        // accepts.
        const int32_t condition = element->condition[0] != '\0' ? variables->evaluateCondition(element->condition) : 1;
        switch (element->type) {
            case kStaticText: {
                if (quiet_ != 0 && !withCondition) break;
                if (condition == 0) break;
                // endProgressLine clears the flag, so its value is saved here and put back after
                // printing; otherwise later status texts would be printed as if no progress were
                // running.
                const bool wasActive = progressLineActive_;
                if (progressLineActive_) endProgressLine();
                RefString expanded;
                // A failed expansion prints an empty line, not the unexpanded text.
                if (variables->expandToString(element->text, expanded, false) == 0) expanded = RefString("");
                StringBuffer line(256);
                line.appendFiltered(expanded.empty() ? "" : expanded.c_str(), textChars() | whitespaceChars(), '\0');
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
                progressLineActive_ = wasActive;
                gPageMemory.shown = k + 1;
                break;
            }
            case kStaticRichEditText:
            case kStaticHtmlEditText:
            case kStaticPlainEditText: {
                const bool rich = element->type == kStaticRichEditText;
                // Rich text is shown for any non-zero condition, HTML and plain texts only for
                // exactly 1. The latter two also need the ZyndoMarkdown detail, since there is no
                // other display for them here.
                if (rich ? condition == 0 : condition != 1) break;
                if (!rich && !markdown) break;
                if (quiet_ != 0 && !ignoreQuiet && !withCondition) break;
                // Pauses before the long text so that what is already on the screen can be read
                // first. The user may cancel at this prompt, so the exit and input checks have to
                // follow it.
                if (provider_) provider_->waitForEnter("Press Enter to continue...");
                if (exitRequested() || inputEnded(provider_.get())) break;
                const bool wasActive = progressLineActive_;
                if (progressLineActive_) endProgressLine();
                ErrorChain err;
                int64_t size = 0;
                std::unique_ptr<char[]> data;
                installer_->GetAliasData(err, element->text != nullptr ? element->text : "", size, data);
                if (!err && data) {
                    // Built with the explicit size, so the loaded data needs no terminating zero.
                    // The displays take a C string and therefore read up to the first zero byte.
                    std::string text(data.get(), static_cast<size_t>(size));
                    if (markdown) {
                        showMarkdown(text.c_str(), ignoreQuiet);
                    } else {
                        showRtf(text.c_str(), ignoreQuiet);
                    }
                }
                progressLineActive_ = wasActive;
                // Set even when the data could not be loaded, so a failed text is not tried again
                // when the page is shown again.
                gPageMemory.shown = k + 1;
                break;
            }
            default:
                if (quiet_ == 0) gPageMemory.shown = k + 1;
                break;
        }
    }
    if (!exitRequested()) askFields(d, s);
    return 0;
}

void ConsoleUI::showMarkdown(const char* text, bool ignoreQuiet) {
    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    int32_t columns = 0;
    int32_t rows = 0;
    if (!getTerminalSize(columns, rows)) columns = 0;
    // Leaves two columns free but never goes below 80: an unknown size or 82 columns gives 80, 83
    // gives 81 and 120 gives 118.
    const uint32_t width = columns < 83 ? 80 : static_cast<uint32_t>(columns - 2);
    InstallerPlainTextTranslator translator(plainTextOptionWord1(0x1e, ' ', '-', '=', '-', '|', '+'),
                                            plainTextOptionWord2(2, width));
    // Rendered while parsed; a text that fails is not shown.
    if (parser.parseAndTranslate(text, translator).status != 0) return;
    // The text comes from the translator's buffer, so it is paged while the translator still
    // exists.
    const char* output = translator.getOutputBuffer();
    page(output != nullptr ? output : "", ignoreQuiet);
}

void ConsoleUI::showRtf(const char* text, bool ignoreQuiet) {
    int32_t columns = 80;
    int32_t rows = 24;
    // Sets both defaults again, because a failed query may have changed them.
    if (!getTerminalSize(columns, rows)) {
        columns = 80;
        rows = 24;
    }
    RtfTextRenderer renderer;
    renderer.init();
    const char* output = renderer.render(text, 2, columns - 2);
    if (output != nullptr) page(output, ignoreQuiet);
    // Freed only after paging, which still reads the rendered text.
    renderer.freeBuffer();
}

// Collects the text in pageBuffer_ and writes it in pages of rows - 2 lines, 22 on a terminal of
// 24 rows. Lines are counted by newline, not by how they wrap.
void ConsoleUI::page(const char* text, bool ignoreQuiet) {
    if (exitRequested()) return;
    pageBuffer_.clear();
    int32_t columns = 0;
    int32_t rows = 0;
    // Without a usable terminal size, as when output goes to a file, the text is written in one
    // piece with no prompts.
    if (!getTerminalSize(columns, rows) || rows <= 2) {
        std::fputs(text, stdout);
        std::fflush(stdout);
        return;
    }
    bool paging = true;
    int32_t lines = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        pageBuffer_.append(std::string_view(at, 1));
        // Once paging is off, the rest only gathers in the buffer and is written after the loop.
        if (!paging || *at != '\n') continue;
        if (++lines < rows - 2) continue;
        lines = 0;
        // A quiet run does not stop at page ends: the count restarts, the buffer keeps growing,
        // and the whole text comes out after the loop.
        if (quiet_ != 0 && !ignoreQuiet) continue;
        std::fputs(pageBuffer_.c_str(), stdout);
        pageBuffer_.clear();
        if (provider_) provider_->waitForEnter("\nPress ENTER for the next page...");
        // The rest of the text is dropped; the buffer is already empty for the next call.
        if (exitRequested() || inputEnded(provider_.get())) return;
        std::fputs("\n\n\n", stdout);
        // Measured again after each page, so a window resized at the prompt sets the length of the
        // next page.
        if (!getTerminalSize(columns, rows) || rows <= 2) paging = false;
    }
    std::fputs(pageBuffer_.c_str(), stdout);
    pageBuffer_.clear();
    // The closing prompt only when the last page holds lines of its own.
    if (paging && lines > 0 && (quiet_ == 0 || ignoreQuiet) && provider_) {
        provider_->waitForEnter("\nPress ENTER for the next page...");
        std::fputs("\n\n\n", stdout);
    }
    std::fflush(stdout);
}

// Asks the fields in page order. Consecutive summary lines are gathered and shown before the next
// field of another type, so two InstallParameters, an EditBox and a third InstallParameter give
// one text of two lines, the question, then the last line.
int32_t ConsoleUI::askFields(int32_t d, int32_t s) {
    if (!provider_ || installer_ == nullptr) return -1;
    const int32_t count = installer_->getFieldCount(d, s);
    // The summary lines of a page are shown together, acknowledged once; a
    // quiet run does not show them (they ask nothing).
    std::string summary;
    const auto showSummary = [&]() {
        // After input ended the gathered lines are dropped, since nobody can acknowledge them.
        if (!summary.empty() && !inputEnded(provider_.get())) provider_->showText(summary.c_str());
        summary.clear();
    };
    for (int32_t k = 0; k < count && !exitRequested(); ++k) {
        SharedHandle<FieldDescription> handle = installer_->getField(d, k, s);
        const FieldDescription* field = handle.get();
        if (field == nullptr) continue;
        if (field->type == kFieldInstallParameter) {
            const std::string line = quiet_ != 0 ? "" : ConsoleInterface::summaryLine(*field, *installer_);
            // The separator goes in front of every line but the first, so the text has no trailing
            // newline.
            if (!line.empty()) summary += (summary.empty() ? "" : "\n") + line;
            continue;
        }
        showSummary();
        std::unique_ptr<ConsoleInterface::ConsoleField> console = ConsoleInterface::makeConsoleField(field->type);
        if (!console) continue;
        // ask comes first in the test: a field that wrote nothing can't start triggers. They run
        // before the loop fetches the next field, so that field is read after their changes.
        if (console->ask(*field, *provider_, *installer_) &&
            (installer_->getDialogDependencies(field->variable, d, s) & kUpdateFields) != 0 && controller_ != nullptr) {
            controller_->evaluateTriggers(kTriggerOnDynamic, {d, s}, nullptr);
        }
        if (inputEnded(provider_.get())) break;
    }
    // Shows the lines that no later field flushed.
    if (!exitRequested()) showSummary();
    return 0;
}
