// The description's command-line overrides: arguments that print a text,
// verify a value or insist on being given, each with an optional exit code,
// and filters that name the accepted arguments.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/encoding.h"
#include "foundation/hash_set.h"
#include "foundation/string_buffer.h"
#include "foundation/text_utils.h"
#include "installer/core/installer.h"
#include "installer/core/startup_checks.h"

namespace {

// OverrideDetailFlags: the "Details" words, also the message flags.
constexpr int32_t kOverrideUntitled = 0x1;
// The bit follows the word's place in the "untitled;required" list given to matchTokenMask: first
// word 0x1, second 0x2. Reordering that list without these constants would swap their meaning.
constexpr int32_t kOverrideRequired = 0x2;

// The record that tells start-up to stop with the exit code already set.
void setStopRecord(ErrorChain& err) { makeError(err, nullptr, 1, "%s", ""); }

// The text of the first child named `name` (exactly); null without one.
const char* childText(const PXML& document, int32_t parent, const char* name) {
    const int32_t child = document.FindNextChild(parent, name);
    return child >= 0 ? document.GetText(child) : nullptr;
}

// Treats null and "" alike, so a missing attribute or element takes the same path as one that is
// present but blank.
bool isEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Shows `text` through the UI, or logs it when there is none.
void showThroughUi(InstallerUI* ui, PConsole* console, const char* text, const char* title, int32_t type,
                   int32_t flags) {
    // With a UI the text goes out even when it is empty; the console path below drops an empty
    // one.
    if (ui != nullptr) {
        ui->showMessage(text, title, type, flags);
    } else if (console != nullptr && text != nullptr && text[0] != '\0') {
        // The console has no place for the title or the flags, so just the "ERROR: " prefix tells
        // the kinds apart. The text is an argument of "%s", so percent signs in it are printed as
        // they stand.
        console->Print("%s%s", type == kMessageError ? "ERROR: " : "", text);
    }
}

}  // namespace

// Works in two passes over the same children: the filters first, then the Argument elements, which
// may add names to the accepted set. What is left on the command line is compared with that set at
// the end. A filled `err` tells the caller to stop, an empty one to go on.
void Installer::executeCommandLineOverrides(ErrorChain& err, InstallerUI* ui) {
    err.reset();
    if (description.GetTagCount() == 0 || commandLine == nullptr) {
        makeError(err, "executeCommandLineOverrides", -1, "Incomplete initialization for command line overrides.");
        return;
    }
    // A description without this section is normal: `err` stays empty and start-up goes on.
    const int32_t overrides = description.FindPath("ZyndoGroupInstallation/CommandLineOverrides");
    if (overrides < 0) return;

    std::vector<int32_t> children;
    description.GetChildren(overrides, children);

    // Null means that no filter applied, and then unknown arguments are not reported. An
    // applicable filter without any Arg still creates the set, so it is empty but in force.
    std::unique_ptr<CStringSet> allowed;
    const char* reportTitle = nullptr;
    const char* reportBody = "Unrecognized command line arguments: ";
    bool listNames = true;
    for (const int32_t filter : children) {
        if (std::strcmp(description.GetName(filter), "Filter") != 0) continue;
        // A faulty condition (-1) counts as holding.
        if (variables.evaluateCondition(description.GetAttribute(filter, "Condition")) == 0) continue;
        if (!allowed) allowed = std::make_unique<CStringSet>();
        for (int32_t arg = description.FindNextChild(filter, "Arg"); arg >= 0;
             arg = description.FindNextChild(filter, "Arg", arg)) {
            const char* name = description.GetText(arg);
            if (isEmpty(name)) {
                logLine("WARNING: Empty argument filter passed.");
            } else {
                allowed->insert(name);
            }
        }
        // Names add up over several applicable filters, but the last non-blank Title and Body
        // replace the earlier ones.
        if (const char* title = childText(description, filter, "Title"); !isEmpty(title)) reportTitle = title;
        if (const char* body = childText(description, filter, "Body"); !isEmpty(body)) reportBody = body;
        // Unlike the title and the body, this is overwritten by each applicable filter. Just the
        // result 0 hides the names; an error (-1) still lists them.
        listNames = variables.evaluateCondition(description.GetAttribute(filter, "List")) != 0;
    }

    for (const int32_t child : children) {
        const char* tag = description.GetName(child);
        if (strcasecmp(tag, "Argument") == 0) {
            // The first override that fills `err` ends the loop, so later overrides and the check
            // for unknown arguments do not run. One that shows its message without an exit code
            // lets the loop continue.
            executeArgumentOverride(err, ui, child, allowed.get());
            if (err) return;
        } else if (strcasecmp(tag, "Static") != 0 && strcasecmp(tag, "Filter") != 0) {
            logLine("WARNING: Unrecognized tag in <CommandLineOverrides>: %s", tag);
        }
    }
    if (!allowed) return;

    std::string names;
    for (int32_t index = 0; index < commandLine->count(); ++index) {
        const char* name = commandLine->at(index)->getName().c_str();
        // "bin" must match as a whole, "psn_" as a prefix: "psn_0_1" is skipped, while "binary" is
        // still checked. Nameless arguments are skipped too.
        if (name[0] == '\0' || std::strcmp(name, "bin") == 0 || std::strncmp(name, "psn_", 4) == 0) continue;
        if (allowed->contains(name)) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    if (names.empty()) return;

    RefString title;
    RefString body;
    if (reportTitle != nullptr) variables.expandToString(reportTitle, title, false);
    variables.expandToString(reportBody, body, false);
    std::string message = body.c_str();
    // With the default body and the unknown arguments foo and bar, the second line of the message
    // reads "  foo, bar".
    if (listNames) message += "\n  " + names;
    showThroughUi(ui, logConsole, message.c_str(), reportTitle != nullptr ? title.c_str() : nullptr, kMessageError,
                  0);
    // The exit code can be stored in a UI alone; the stop record below is set in either case.
    if (ui != nullptr) ui->setExitCode(-2);
    setStopRecord(err);
}

// Handles one Argument element. Needs a non-null commandLine, which executeCommandLineOverrides
// has checked before calling.
void Installer::executeArgumentOverride(ErrorChain& err, InstallerUI* ui, int32_t element, CStringSet* allowed) {
    err.reset();
    if (variables.evaluateCondition(description.GetAttribute(element, "Condition")) == 0) return;
    const char* name = description.GetAttribute(element, "Name");
    const char* shortName = description.GetAttribute(element, "ShortName");
    const char* action = description.GetAttribute(element, "Action");
    const char* exitCode = description.GetAttribute(element, "ExitCode");
    if (isEmpty(name) || isEmpty(action)) return;
    // Registered before looking whether the argument was given, so an argument with an applicable
    // override needs no Arg entry in a filter. An override whose condition is 0 has already
    // returned and registers nothing.
    if (allowed != nullptr) {
        allowed->insert(name);
        if (!isEmpty(shortName)) allowed->insert(shortName);
    }
    const int32_t details =
        static_cast<int32_t>(matchTokenMask(description.GetAttribute(element, "Details"), "untitled;required", ';') &
                             (kOverrideUntitled | kOverrideRequired));

    // The full name wins; the short one is tried when the full one is not on the command line.
    int32_t found = commandLine->find(name);
    if (found < 0 && !isEmpty(shortName)) found = commandLine->find(shortName);
    // An absent argument matters just when it is required. It then skips the action checks below
    // and is reported as an error, even if the action is "print".
    if (found < 0 && (details & kOverrideRequired) == 0) return;

    const char* body = nullptr;
    const char* title = nullptr;
    // Title is read just when there is a Body child. Without one, the element's own text is the
    // message and no title is used.
    if (const int32_t bodyElement = description.FindNextChild(element, "Body"); bodyElement >= 0) {
        body = description.GetText(bodyElement);
        title = childText(description, element, "Title");
    } else {
        body = description.GetText(element);
    }

    // "print" alone clears this, so a failed verification and a missing required argument are both
    // shown as errors.
    bool error = true;
    if (found >= 0) {
        if (strcasecmp(action, "print") == 0) {
            if (isEmpty(body)) {
                logLine("WARNING: Empty message for command line override with name: %s", name);
                return;
            }
            error = false;
        } else if (strcasecmp(action, "verify") == 0) {
            const char* values = description.GetAttribute(element, "Values");
            if (isEmpty(values)) {
                logLine("WARNING: Argument verification is missing Values attribute!");
                return;
            }
            const RefString& given = commandLine->at(found)->getValue();
            // A match means the value is accepted and nothing is shown. With Values
            // "typical;custom", the value "typical" returns here, while "full" or an empty value
            // goes on to the error message.
            if (!given.empty() && matchTokenMask(given.c_str(), values, ';') != 0) return;
        } else {
            logLine("WARNING: Unknown action was passed to a command line override: %s (arg: %s)", action, name);
            return;
        }
    }
    showOverrideMessage(err, ui, body, title, exitCode, details, error);
}

// Expands and shows the message, then decides whether start-up stops. `details` goes on unchanged
// as the message flags, so its bits must keep agreeing with those of showMessage.
void Installer::showOverrideMessage(ErrorChain& err, InstallerUI* ui, const char* message, const char* title,
                                    const char* exitCode, int32_t details, bool error) {
    err.reset();
    RefString expandedMessage;
    RefString expandedTitle;
    if (!isEmpty(message)) variables.expandToString(message, expandedMessage, false);
    if (!isEmpty(title)) variables.expandToString(title, expandedTitle, false);
    showThroughUi(ui, logConsole, expandedMessage.c_str(), title != nullptr ? expandedTitle.c_str() : nullptr,
                  error ? kMessageError : kMessageInformation, details);
    // Without an exit code the message is informative and start-up continues. "0" is not blank, so
    // it stops start-up with code 0.
    if (isEmpty(exitCode)) return;
    if (ui != nullptr) ui->setExitCode(textToInt(exitCode));
    setStopRecord(err);
}

// ---- Entry points of start-up -------------------------------------------------

ErrorChain executeCommandLineOverrides(Installer& installer, InstallerUI* ui) {
    // The free function hands the chain back by value; an empty chain means that start-up may
    // continue.
    ErrorChain err;
    installer.executeCommandLineOverrides(err, ui);
    return err;
}

ErrorChain checkProductSystemRequirements(Installer& installer, InstallerUI* ui) {
    ErrorChain err;
    installer.checkProductSystemRequirements(err, ui);
    return err;
}
