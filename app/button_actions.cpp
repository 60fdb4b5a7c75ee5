// Button actions (button_actions.h).
#include "app/button_actions.h"

#include <strings.h>

#include <string>

#include "app/installation_controller.h"
#include "installer/core/installer_ui.h"
#include "foundation/containers.h"
#include "foundation/text_utils.h"
#include "installer/actions/program_launch.h"
#include "installer/actions/run_actions.h"
#include "installer/core/dialog_model.h"
#include "installer/core/installer.h"

namespace {

// The view need not end in a null, so the lengths are compared first; that keeps strncasecmp
// within the view.
bool equalsIgnoringCase(std::string_view a, const char* b) {
    const size_t length = std::strlen(b);
    return a.size() == length && strncasecmp(a.data(), b, length) == 0;
}

// A text equal to the prefix passes too, so "Run:" alone is a Run action with an empty tag, which
// the dispatcher logs.
bool startsIgnoringCase(std::string_view text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return text.size() >= length && strncasecmp(text.data(), prefix, length) == 0;
}

}  // namespace

// Tries whole keywords first, then the two prefixes, then the shape of an assignment. Nothing is
// trimmed, so "Cancel " with a trailing space comes out as Malformed.
ButtonActionKind classifyButtonAction(std::string_view part, std::string_view& argument) {
    // Cleared first so that a keyword leaves no text from an earlier call in the caller's
    // variable.
    argument = {};
    struct Keyword {
        const char* text;
        ButtonActionKind kind;
    };
    static constexpr Keyword kKeywords[] = {
        {"Cancel", ButtonActionKind::Cancel},
        {"Help", ButtonActionKind::Help},
        {"EvalTriggers", ButtonActionKind::EvalTriggers},
        {"Iconize", ButtonActionKind::Iconize},
        {"ConfirmExit", ButtonActionKind::ConfirmExit},
        {"ReturnFromExit", ButtonActionKind::ReturnFromExit},
        {"ExitConfirmed", ButtonActionKind::ExitConfirmed},
        {"SelectLanguage", ButtonActionKind::SelectLanguage},
    };
    for (const Keyword& keyword : kKeywords) {
        if (equalsIgnoringCase(part, keyword.text)) return keyword.kind;
    }
    if (startsIgnoringCase(part, "Run:")) {
        // Both prefixes are 4 characters long: "run:Setup" leaves "Setup", with its case kept.
        argument = part.substr(4);
        return ButtonActionKind::Run;
    }
    if (startsIgnoringCase(part, "URL:")) {
        argument = part.substr(4);
        return ButtonActionKind::Url;
    }
    argument = part;
    const size_t close = part.find("]='");
    // In "[A]='x'" close is 2 and the value starts at 5, before the final quote at 6. "[]='x'"
    // fails because close is 1, an empty name. "[A]='" fails because 5 is greater than 4: one
    // quote cannot both open and close the value. "[A]=''" passes and sets an empty value.
    const bool assignment = part.size() >= 5 && part.front() == '[' && close != std::string_view::npos &&
                            close > 1 && part.back() == '\'' && close + 3 <= part.size() - 1;
    return assignment ? ButtonActionKind::Assignment : ButtonActionKind::Malformed;
}

void InstallationController::performButtonActions(const char* text) {
    if (text == nullptr) return;
    DynArray<RefString> parts;
    splitString(text, ';', parts, 0);
    for (const RefString& part : parts) {
        // A view into part, so it is valid while parts exists. It is not null-terminated at its
        // own end in general, which is why the cases below copy it before calling c_str().
        std::string_view argument;
        switch (classifyButtonAction(part.view(), argument)) {
            case ButtonActionKind::Cancel:
                // Whatever the answer, nothing after a cancel runs.
                requestCancel();
                return;
            case ButtonActionKind::Help:
                installer_->showHelp(ui_);
                break;
            case ButtonActionKind::Run: {
                const std::string tag(argument);
                if (tag.empty()) {
                    log("WARNING: Empty action tag in a button!");
                    break;
                }
                const int32_t result = RunFiles(*installer_, ui_, tag.c_str());
                // A failed run is logged and the loop goes on with the next part.
                if (result != 0) log("ERROR: Failed performing RunFiles(..) for %s (error: %d)", tag.c_str(), result);
                break;
            }
            case ButtonActionKind::Url: {
                const std::string address(argument);
                if (address.empty()) {
                    log("WARNING: Empty URL in a button");
                    break;
                }
                // A document run: the opener checks the scheme and runs as
                // the user who started the installer.
                ErrorChain err;
                installer_->runProgram(err, address.c_str(), nullptr, 0, RUN_DOCUMENT, nullptr, nullptr, 100, nullptr,
                                       nullptr);
                if (err) {
                    RefString message;
                    errorToString(message, err);
                    log("ERROR: Failed opening URL: %s (error: %s)", address.c_str(),
                        message.empty() ? "<unknown>" : message.c_str());
                }
                break;
            }
            case ButtonActionKind::EvalTriggers:
                evaluateTriggers(kTriggerOnButton, position_, nullptr);
                break;
            case ButtonActionKind::Iconize:
                ui_->setWindowState(kWindowIconize);
                break;
            case ButtonActionKind::ConfirmExit:
                // When leaving needs no confirmation, the dialog is skipped and the run moves on a
                // page. Otherwise the dialog is opened, and an error from that is logged without
                // ending the list.
                if (isExitWithoutConfirmation()) {
                    next(1);
                } else if (ErrorChain err = ui_->setExitConfirmationDialog(); err) {
                    RefString message;
                    errorToString(message, err);
                    log("ERROR: Failed opening exit confirmation dialog: %s", message.c_str());
                }
                break;
            case ButtonActionKind::ReturnFromExit:
                if (ErrorChain err = ui_->returnFromExitConfirmationDialog(); err) {
                    RefString message;
                    errorToString(message, err);
                    log("ERROR: Failed to return from exit confirmation dialog: %s", message.c_str());
                }
                break;
            case ButtonActionKind::ExitConfirmed:
                // Unlike Cancel, this does not end the list: parts after it are still carried out.
                acceptCancel();
                break;
            case ButtonActionKind::SelectLanguage:
                ui_->showLanguageMenu(1, this);
                break;
            case ButtonActionKind::Assignment:
                // The whole part is passed, brackets and quotes included, because
                // setFromAssignment reads the assignment form itself. The classification has
                // already made sure that the part has that form.
                installer_->variables.setFromAssignment(part.c_str());
                break;
            case ButtonActionKind::Malformed:
                // setFromAssignment would read a bare name as "[NAME]='NAME'".
                break;
        }
    }
}
