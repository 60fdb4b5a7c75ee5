// The trigger engine: carries out the description's triggers for one
// evaluation point. Every problem of a trigger is logged and the next
// trigger runs; the caller is never told.
#include "app/trigger_engine.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/installation_controller.h"
#include "installer/core/installer_ui.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "installer/core/disk_space.h"
#include "installer/actions/run_actions.h"
#include "installer/core/installer.h"
#include "installer/core/installer_hooks.h"
#include "installer/payload/file_manager.h"

namespace {

// Records a variable the trigger wrote, without comparing old and new value, so a name is noted
// even when the content stayed the same. A null set means that the caller wants no record.
void noteChanged(RefStringSet* changed, const char* name) {
    if (changed != nullptr && name != nullptr && name[0] != '\0') changed->insert(RefString(name));
}

// `text` split at `separator`; empty parts kept or dropped.
std::vector<std::string> splitText(const char* text, char separator, bool keepEmpty) {
    std::vector<std::string> parts;
    std::string current;
    // The NUL is handled like a separator, so the last part is stored before the loop ends. "a||b"
    // split at '|' gives a and b, or a, an empty part and b with keepEmpty; an empty text gives no
    // part, or one empty part with keepEmpty.
    for (const char* at = text;; ++at) {
        if (*at == separator || *at == '\0') {
            if (keepEmpty || !current.empty()) parts.push_back(current);
            current.clear();
            if (*at == '\0') break;
        } else {
            current += *at;
        }
    }
    return parts;
}

// The trigger types that need more than a few lines.
void runDirectoryAccessTrigger(Installer& installer, const TriggerDescription& trigger, RefStringSet* changed) {
    VariableManager& variables = installer.variables;
    const char* tagText = trigger.text.empty() ? "" : trigger.text.c_str();
    if (tagText[0] == '\0' || trigger.variable[0] == '\0') {
        installer.logLine("WARNING: 'Variable' attribute and tag data are mandatory for 'DirectoryAccess' triggers");
        return;
    }
    const std::vector<std::string> paths = splitText(tagText, '|', false);
    std::vector<std::string> conditions;
    if (trigger.value[0] != '\0') conditions = splitText(trigger.value, '|', false);
    if (conditions.size() != paths.size()) {
        if (!conditions.empty()) {
            installer.logLine("WARNING: Mismatching count of conditions (in the 'Value' attribute) of a "
                              "'DirectoryAccess' trigger. Excess conditions are ignored and missing ones are "
                              "considered TRUE.");
        }
        // Conditions pair with paths by position. This cuts surplus conditions and fills missing
        // ones with empty strings, so conditions[k] exists for each path. With 2 paths and the
        // Value "A", the second condition becomes empty; with no Value the list is filled the same
        // way but without the warning.
        conditions.resize(paths.size());
    }
    // Starts at yes and drops to 0 at the first directory found not accessible or without a
    // parent, which ends the loop. Skipped paths do not count, so if every path is skipped the
    // variable becomes "1".
    int32_t result = 1;
    for (size_t k = 0; k < paths.size() && result == 1; ++k) {
        if (variables.evaluateCondition(conditions[k].c_str()) == 0) continue;
        std::vector<char> path(kVariableValueBufferSize);
        variables.expandVariables(paths[k].c_str(), path.data(), static_cast<int32_t>(path.size()), false);
        if (path[0] == '\0') {
            installer.logLine("WARNING: Directory access trigger expanded a variable to empty path: %s",
                              paths[k].c_str());
            continue;
        }
        // The target folder need not exist yet, so the check is made on the existing parent found
        // for it. The path is brought to one separator form first.
        convertSeparators(path.data(), '/');
        const RefString parent = findExistingParent(path.data());
        if (parent.empty()) {
            installer.logLine("WARNING: Non-existent directory resolved to empty parent: %s", path.data());
            result = 0;
            break;
        }
        DirectoryAccessResult access;
        directoryAccessCheck(access, parent.c_str());
        if (access.error) {
            RefString text;
            errorToString(text, access.error);
            installer.logLine("ERROR: Failed checking access of directory \"%s\". (error: %s)", parent.c_str(),
                              text.empty() ? "<unknown>" : text.c_str());
        } else {
            result = access.accessible ? 1 : 0;
        }
    }
    variables.setValue(trigger.variable, result == 1 ? "1" : "0");
    noteChanged(changed, trigger.variable);
}

// Compares two paths given as "first;second" and stores "0" when they are equal and "1" when they
// differ. A path that is empty, cannot be expanded or is too long also gives "1", so such a
// failure reads as different. A missing variable name, missing text or a wrong number of paths
// leaves the variable as it was.
void runPathCompareTrigger(Installer& installer, const TriggerDescription& trigger, RefStringSet* changed) {
    VariableManager& variables = installer.variables;
    const char* tagText = trigger.text.empty() ? "" : trigger.text.c_str();
    if (tagText[0] == '\0' || trigger.variable[0] == '\0') {
        installer.logLine("WARNING: 'Variable' attribute and tag data are mandatory for 'PathCompare' triggers");
        return;
    }
    // Empty parts are kept so that ";/opt" counts as two paths and is reported as having an empty
    // one, while "/opt" alone is one part and is refused here.
    const std::vector<std::string> parts = splitText(tagText, ';', true);
    if (parts.size() != 2) {
        installer.logLine("WARNING: 'PathCompare' trigger expects exactly two paths separated by ';', got %d: %s",
                          static_cast<int>(parts.size()), tagText);
        return;
    }
    std::vector<char> expanded[2];
    for (int k = 0; k < 2; ++k) {
        const char* path = parts[k].c_str();
        expanded[k].assign(kVariableValueBufferSize, '\0');
        if (path[0] == '\0') {
            installer.logLine("WARNING: 'PathCompare' trigger has an empty path: %s", tagText);
        } else {
            // With true as the last argument, unlike the other expansions here, a return of 0 is
            // taken as a path that could not be expanded; other results are lengths to compare
            // with the buffer size.
            const int32_t needed =
                variables.expandVariables(path, expanded[k].data(), kVariableValueBufferSize, true);
            if (needed == 0) {
                installer.logLine("WARNING: 'PathCompare' trigger could not expand the path (undefined variable?): %s",
                                  path);
            } else if (needed > kVariableValueBufferSize) {
                installer.logLine("WARNING: 'PathCompare' trigger path is too long after expansion: %s", path);
            } else {
                // The one way on to the next path: each failure falls out of the if chain to the
                // lines below, which store "1" and end the trigger.
                continue;
            }
        }
        variables.setValue(trigger.variable, "1");
        noteChanged(changed, trigger.variable);
        return;
    }
    const int compared = comparePaths(expanded[0].data(), expanded[1].data());
    // A negative answer stands for an empty path; it is logged and then stored as "1", like a
    // difference.
    if (compared < 0) installer.logLine("WARNING: 'PathCompare' trigger expanded to an empty path: %s", tagText);
    variables.setValue(trigger.variable, compared == 0 ? "0" : "1");
    noteChanged(changed, trigger.variable);
}

// Runs the triggers of `triggers` for the evaluation points of `mask`, as
// Installer::evaluateTriggers describes.
void runTriggers(Installer& installer, int32_t mask, DynArray<TriggerDescription>& triggers, InstallerUI* ui,
                 RefStringSet* changed) {
    VariableManager& variables = installer.variables;
    // The count is read afresh before each trigger: a trigger may change the
    // list's owner.
    for (int32_t index = 0; index < triggers.count(); ++index) {
        // A copy, not a reference: the trigger's own effects may change the list while its text
        // and value are still in use.
        const TriggerDescription trigger = triggers[index];
        // evaluateOn is a set of bits, and one bit shared with mask is enough: 6 & 2 is 2 and goes
        // on, 6 & 1 is 0 and skips. The condition of a trigger skipped here is not evaluated.
        if ((trigger.evaluateOn & mask) == 0) continue;
        if (!installer.ignoreTriggerConditions()) {
            // Only a false condition skips: one that cannot be evaluated (-1)
            // lets the trigger run.
            if (variables.evaluateCondition(trigger.condition) == 0) continue;
        } else if (installer.getVerbosity() >= 3) {
            installer.logLine("== Ignoring trigger condition (type: %d, data: \"%s\", condition: \"%s\")", trigger.type,
                              trigger.text.empty() ? "<empty>" : trigger.text.c_str(), trigger.condition);
        }

        switch (trigger.type) {
            case kTriggerVarChange: {
                std::vector<char> value(kVariableValueBufferSize);
                // The new value is complete in its own buffer before the variable is set, so a
                // value that mentions the variable itself is expanded with the old content.
                variables.expandVariables(trigger.value, value.data(), static_cast<int32_t>(value.size()), false);
                variables.setValue(trigger.variable, value.data());
                noteChanged(changed, trigger.variable);
                break;
            }
            case kTriggerVarReset:
                if (variables.refreshVariable(trigger.variable, VariableManager::kRefreshRecalculate) == 0) {
                    noteChanged(changed, trigger.variable);
                } else {
                    installer.logLine("WARNING: Trying to reset non-existent variable: %s", trigger.variable);
                }
                break;
            case kTriggerVarRecalculation: {
                VariableRecord record;
                // A known variable is passed on as its record, an unknown one as null. This type
                // adds no name to changed.
                if (variables.lookup(trigger.variable, nullptr, 0, &record) == VariableLookupResult::NotFound) {
                    variables.recalculateVariables(nullptr);
                } else {
                    variables.recalculateVariables(&record);
                }
                break;
            }
            case kTriggerDebugExpression: {
                if (installer.getLogConsole() == nullptr) break;
                char value[2048] = {};
                variables.expandVariables(trigger.value, value, sizeof value, false);
                if (ui == nullptr) {
                    if (value[0] != '\0') {
                        installer.logLine("DEBUG: DefValues trigger expanded value: %s", value);
                    } else {
                        installer.logLine("WARNING: Empty debug trigger in DefValues");
                    }
                } else {
                    DialogPosition position;
                    if (ui->getController() != nullptr) position = ui->getController()->getPosition();
                    if (value[0] != '\0') {
                        installer.logLine("DEBUG: Dlg (%d, %d) trigger expanded value: %s", position.dialog,
                                          position.subDialog, value);
                    } else {
                        installer.logLine("WARNING: Empty debug trigger in dialog (%d, %d)", position.dialog,
                                          position.subDialog);
                    }
                }
                break;
            }
            case kTriggerDiskSpaceUpdate: {
                RefString value;
                variables.expandToString(trigger.value, value, false);
                // The disk space object gets the expanded value first and may refuse it; only an
                // accepted change is noted.
                ErrorChain err = installer.diskSpace.onVariableChanged(trigger.variable, value.c_str());
                if (err) {
                    RefString text;
                    errorToString(text, err);
                    installer.logLine("WARNING: %s", text.c_str());
                } else {
                    noteChanged(changed, trigger.variable);
                }
                break;
            }
            case kTriggerReadRegistry:
                installer.logLine("WARNING: Unsupported trigger type for this system: 'ReadRegistry'");
                break;
            case kTriggerStringReplace: {
                // Value is the text searched for and the tag text its replacement: Value "-" with
                // the text "_" turns "a-b-c" into "a_b_c". An empty tag text is allowed and
                // removes the matches, while an empty Value is refused.
                if (trigger.value[0] == '\0') {
                    installer.logLine("ERROR: Empty source string is invalid for StringReplace triggers! (Variable %s)",
                                      trigger.variable);
                    break;
                }
                RefString current;
                // Other names are refused before anything is written, so the trigger neither
                // creates a variable nor overwrites a predefined one.
                if (!isDeclaredVariable(variables.getValueString(trigger.variable, current))) {
                    installer.logLine("WARNING: Unknown or predefined variable used for StringReplace trigger: %s",
                                      trigger.variable);
                    break;
                }
                DynArray<RefStringPair> pairs;
                pairs.append(RefStringPair{RefString(trigger.value), trigger.text.empty() ? RefString("") : trigger.text});
                const RefString replaced = replaceAllPairs(current.empty() ? "" : current.c_str(), pairs);
                variables.setValue(trigger.variable, replaced.empty() ? "" : replaced.c_str());
                noteChanged(changed, trigger.variable);
                break;
            }
            case kTriggerFileCheck: {
                std::vector<char> path(kVariableValueBufferSize);
                variables.expandVariables(trigger.value, path.data(), static_cast<int32_t>(path.size()), false);
                cleanPath(path.data());
                // When the path exists, the variable receives its expanded and cleaned form, not
                // the raw Value. Otherwise the variable is reset, and a non-zero answer to that is
                // logged as an unknown name.
                if (path[0] != '\0' && pathExists(path.data())) {
                    variables.setValue(trigger.variable, path.data());
                    noteChanged(changed, trigger.variable);
                } else if (variables.refreshVariable(trigger.variable, VariableManager::kRefreshReset) == 0) {
                    noteChanged(changed, trigger.variable);
                } else {
                    installer.logLine("WARNING: Trying to reset non-existent variable: %s", trigger.variable);
                }
                break;
            }
            case kTriggerUI:
                // Without a UI or a controller the action is dropped with no log line.
                if (ui != nullptr && ui->getController() != nullptr) ui->getController()->performUIAction(trigger.value);
                break;
            case kTriggerFreeMemory:
                // The file manager is told to release its data while both lists still hold their
                // entries. Afterwards fileSets and files are empty for the triggers and steps that
                // follow.
                if (installer.fileManager != nullptr) installer.fileManager->releaseData();
                installer.fileSets.clear();
                installer.files.clear();
                break;
            case kTriggerDirectoryAccess:
                runDirectoryAccessTrigger(installer, trigger, changed);
                break;
            case kTriggerShowMessage: {
                if (trigger.text.empty() || trigger.value[0] == '\0' || trigger.variable[0] == '\0') {
                    installer.logLine("WARNING: 'Variable', 'Value' attributes and tag data are mandatory for "
                                      "'ShowMessage' triggers");
                    break;
                }
                // For this type Variable holds the message kind, not a variable's name. An unknown
                // kind is logged, and the message is still shown as information.
                int32_t kind = kMessageInformation;
                if (std::strcmp(trigger.variable, "WARNING") == 0) {
                    kind = kMessageWarning;
                } else if (std::strcmp(trigger.variable, "ERROR") == 0) {
                    kind = kMessageError;
                } else if (std::strcmp(trigger.variable, "INFO") != 0) {
                    installer.logLine("WARNING: Unsupported message type in 'Variable' in ShowMessage");
                }
                if (ui != nullptr) ui->showMessage(trigger.text.c_str(), trigger.value, kind, 0);
                break;
            }
            case kTriggerPathCompare:
                runPathCompareTrigger(installer, trigger, changed);
                break;
            case kTriggerExitCode: {
                RefString value;
                variables.expandToString(trigger.value, value, false);
                int32_t code = 0;
                // A value that is not an integer leaves an exit code set earlier in place.
                if (!parseInt32(code, value.empty() ? "" : value.c_str())) {
                    installer.logLine("WARNING: 'ExitCode' trigger expects an integer value, got: \"%s\"",
                                      value.empty() ? "" : value.c_str());
                    break;
                }
                // Without a UI there is nowhere to keep the code, so it is dropped without a log
                // line. The process reports only the low 8 bits: 258 ends as 2, while 256 ends as
                // 255.
                if (ui != nullptr) {
                    ui->setExitCode(code);
                    installer.logLine("Installer exit code set to %d by a trigger", code);
                }
                break;
            }
            case kTriggerRunActions:
                // Each action reports its own failure; the trigger goes on.
                (void)RunFiles(installer, ui, trigger.value);
                break;
            default:
                installer.logLine("WARNING: Unrecognized trigger type (%d)", trigger.type);
                break;
        }
    }
}

}  // namespace

// Takes the current hooks, replaces evaluateTriggers and stores the set again, so the other hooks
// registered before are kept. It has to run before the first evaluation, since runTriggers is
// reachable only through this hook.
void registerTriggerEngine() {
    InstallerHooks hooks = installerHooks();
    hooks.evaluateTriggers = [](Installer& installer, int32_t mask, DynArray<TriggerDescription>& triggers,
                                InstallerUI* ui, RefStringSet* changed) {
        runTriggers(installer, mask, triggers, ui, changed);
    };
    setInstallerHooks(hooks);
}
