// Running applications: the children of a "RunningApps" dialog.
#include "installer/actions/running_apps.h"

#include <strings.h>

#include <vector>

#include "installer/actions/dialog_conditions.h"
#include "foundation/text_utils.h"
#include "installer/actions/embedded_installations.h"
#include "installer/actions/run_actions.h"
#include "installer/core/installer.h"

namespace {

// A child's Condition: only an evaluation to 0 makes it false.
bool childConditionHolds(Installer& installer, int32_t child) {
    // A child with no Condition, or an empty one, takes part unconditionally; the expression is
    // evaluated only when there is text.
    const char* condition = installer.description.GetAttribute(child, "Condition");
    if (condition == nullptr || condition[0] == '\0') return true;
    return installer.variables.evaluateCondition(condition) != 0;
}

// A null name matches nothing, so callers can pass the result of GetName unchecked.
bool tagIs(const char* name, const char* expected) { return name != nullptr && strcasecmp(name, expected) == 0; }

// The "Directory" attribute with variables expanded (at most 1559
// characters); null when absent.
RefString directoryAttribute(Installer& installer, int32_t child) {
    const char* text = installer.description.GetAttribute(child, "Directory");
    // The null string is kept apart from expanded text: callers log it as "<any>" and hand
    // killProcesses a null directory for it.
    if (text == nullptr) return {};
    char buffer[kInstallerPathSize];
    // Terminated beforehand so that the RefString below reads a valid string even if the expansion
    // writes nothing.
    buffer[0] = '\0';
    installer.variables.expandVariables(text, buffer, sizeof buffer, false);
    return RefString(buffer);
}

// The first element named RunningApps (any case) in a description.
int32_t findRunningAppsElement(const PXML& document) {
    // Scans every tag of the description by index, whatever its nesting, so the lowest index wins;
    // -1 tells the caller there is none.
    for (int32_t tag = 0; tag < document.GetTagCount(); ++tag) {
        if (tagIs(document.GetName(tag), "RunningApps")) return tag;
    }
    return -1;
}

// A retry value: a whole-text decimal int32 above 0.
void readRetryValue(Installer& installer, const char* text, const char* tag, int32_t& target) {
    // The target is written only at the very end, so missing, malformed or non-positive text keeps
    // the value it had. For example "250" stores 250, while "0" and "250ms" each log a warning and
    // change nothing.
    if (text == nullptr || text[0] == '\0') return;
    int32_t value = 0;
    if (!parseInt32(value, text)) {
        installer.logLine("WARNING: Failed to parse tag data \"%s\" in <%s>", text, tag);
        return;
    }
    if (value <= 0) {
        installer.logLine("WARNING: Value of <%s> must be a positive number", tag);
        return;
    }
    target = value;
}

}  // namespace

// Walks the children in document order and acts on them at once: terminations and sequences run
// during this call, while TestApp and the retry tags only fill `condition` for later use. Embedded
// installations are handled by recursion into the same `condition`.
void parseRunningApps(Installer& installer, RunningAppsCondition& condition, InstallerUI* ui, int32_t element) {
    // Gates the progress lines only; the warnings and the skipped-component line below are logged
    // at any verbosity.
    const bool verbose = installer.getLogConsole() != nullptr && installer.getVerbosity() >= 3;
    const char* alias = installer.componentName.empty() ? "<MAIN>" : installer.componentName.c_str();
    if (verbose) installer.logLine(">>> Starting 'RunningApps' for alias: %s", alias);
    const PXML& document = installer.description;
    std::vector<int32_t> children;
    document.GetChildren(element, children);
    for (int32_t child : children) {
        // Evaluated when the child's turn comes, not up front, so a variable set by an earlier
        // TerminateSequence can decide whether a later child runs.
        if (!childConditionHolds(installer, child)) continue;
        const char* name = document.GetName(child);
        const char* text = document.GetText(child);
        if (tagIs(name, "TerminateApp")) {
            const RefString directory = directoryAttribute(installer, child);
            if (verbose)
                installer.logLine(">> Terminating application: %s (dir: %s)", text != nullptr ? text : "",
                                  directory.isNull() ? "<any>" : directory.c_str());
            const char* service = document.GetAttribute(child, "Service");
            // Only "true", in any case, selects a service; "1", "yes" or a missing attribute all
            // give 0.
            const int32_t isService = service != nullptr && strcasecmp(service, "true") == 0 ? 1 : 0;
            // killProcesses never signals the installer's own process.
            if (text != nullptr && text[0] != '\0')
                installer.killProcesses(text, isService, directory.isNull() ? nullptr : directory.c_str());
        } else if (tagIs(name, "TerminateSequence")) {
            if (text == nullptr || text[0] == '\0') continue;
            if (verbose) installer.logLine(">> Executing termination sequence tag: %s", text);
            // The text names the elements whose actions run. The result is dropped, so a failed or
            // cancelled sequence does not keep the following children from being handled.
            RunFiles(installer, ui, text);
        } else if (tagIs(name, "TestApp")) {
            if (text == nullptr || text[0] == '\0') continue;
            const RefString directory = directoryAttribute(installer, child);
            // Only registers the application; nothing is tested or terminated here.
            condition.addApplication(RefString(text), directory);
            if (verbose)
                installer.logLine(">> Registered running test application: %s (dir: %s)", text,
                                  directory.isNull() ? "<any>" : directory.c_str());
        } else if (tagIs(name, "ExecuteEmbeddedRunningApps")) {
            const char* component = text != nullptr ? text : "";
            // Checked before the lookup, so a skipped component gets this plain line and never the
            // "could not find" warning.
            if (isComponentSkipped(installer, component)) {
                installer.logLine(
                    "Skipping embedded 'RunningApps' for alias: \"%s\" because the component installation is skipped",
                    component);
                continue;
            }
            Installer* sub = findEmbeddedInstaller(installer, component);
            if (sub == nullptr) {
                installer.logLine("WARNING: Could not find embedded installer with alias \"%s\"", component);
            } else if (const int32_t embedded = findRunningAppsElement(sub->description); embedded >= 0) {
                if (verbose) installer.logLine(">> Executing embedded 'RunningApps' for alias \"%s\"", component);
                // Conditions, variables and logging now come from the embedded installer, but
                // `condition` and `ui` stay shared: its TestApp entries join the outer ones, and
                // its retry values replace those read so far.
                parseRunningApps(*sub, condition, ui, embedded);
            } else {
                installer.logLine("WARNING: Embedded 'RunningApps' tag was not found for alias \"%s\"", component);
            }
        } else if (tagIs(name, "ConsoleUIRetryStepMs")) {
            readRetryValue(installer, text, "ConsoleUIRetryStepMs", condition.retryStepMs);
        } else if (tagIs(name, "ConsoleUIRetryOverallMs")) {
            readRetryValue(installer, text, "ConsoleUIRetryOverallMs", condition.retryOverallMs);
        }
    }
    // Compared after the loop because the two tags may come in either order. Equal values warn
    // too, for example step 1000 with overall 1000. Both values stay as they were read, and an
    // overall value of 0 or less skips the check.
    if (condition.retryOverallMs > 0 && condition.retryStepMs >= condition.retryOverallMs) {
        installer.logLine(
            "WARNING: RunningApps retries error - <ConsoleUIRetryOverallMs> value must be bigger than "
            "<ConsoleUIRetryStepMs>");
    } else if (verbose && condition.retryOverallMs > 0) {
        installer.logLine(">>> Registered console retry duration: %dms (step: %dms)", condition.retryOverallMs,
                          condition.retryStepMs);
    }
    if (verbose) installer.logLine(">>> Ending 'RunningApps' for alias: %s", alias);
}

// Decides from the description alone and runs no action: the first child that calls for the dialog
// ends the search. Its children pass the same Condition test as in parseRunningApps.
bool needsRunningAppsDialog(Installer& installer, const DialogDescription& dialog) {
    const PXML& document = installer.description;
    std::vector<int32_t> children;
    document.GetChildren(dialog.node, children);
    for (int32_t child : children) {
        if (!childConditionHolds(installer, child)) continue;
        const char* name = document.GetName(child);
        if (tagIs(name, "TerminateSequence")) {
            const char* show = document.GetAttribute(child, "ShowDialogCondition");
            // Without a ShowDialogCondition the sequence calls for the dialog; one that evaluates
            // to 0 only rules out this child, and the search goes on.
            if (show == nullptr || show[0] == '\0' || installer.variables.evaluateCondition(show) != 0) return true;
        } else if (tagIs(name, "ExecuteEmbeddedRunningApps")) {
            const char* text = document.GetText(child);
            // One embedded component that is not skipped is enough; its own description is not
            // consulted here.
            if (!isComponentSkipped(installer, text != nullptr ? text : "")) return true;
        }
    }
    // TerminateApp, TestApp and the retry tags never count above, so a dialog holding only those
    // ends here.
    return false;
}
