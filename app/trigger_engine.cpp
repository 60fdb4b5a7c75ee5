// The trigger engine: carries out the description's triggers for one
// evaluation point. This part handles the triggers that change variables
// (VarChange, VarReset, VarRecalculation), the disk-space updates the field
// parser generates, the debug expressions and the registry triggers that
// this system does not support; the types that drive the controller and the
// UI (run actions, UI actions, messages, directory checks, exit codes) are
// the controller's to carry out and are passed over here.
#include <cstring>
#include <vector>

#include "app/installer_ui.h"
#include "installer/core/installer.h"

namespace {

void noteChanged(RefStringSet* changed, const char* name) {
    if (changed != nullptr && name != nullptr && name[0] != '\0') changed->insert(RefString(name));
}

}  // namespace

void Installer::evaluateTriggers(int32_t mask, DynArray<TriggerDescription>& triggers, InstallerUI* ui,
                                 RefStringSet* changed) {
    // The count is read afresh before each trigger: a trigger may change the
    // list's owner.
    for (int32_t index = 0; index < triggers.count(); ++index) {
        const TriggerDescription trigger = triggers[index];
        if ((trigger.evaluateOn & mask) == 0) continue;
        if (!ignoreTriggerConditions()) {
            // Only a false condition skips: one that cannot be evaluated (-1)
            // lets the trigger run.
            if (variables.evaluateCondition(trigger.condition) == 0) continue;
        } else if (verbosity >= 3) {
            logLine("== Ignoring trigger condition (type: %d, data: \"%s\", condition: \"%s\")", trigger.type,
                    trigger.text.empty() ? "<empty>" : trigger.text.c_str(), trigger.condition);
        }

        switch (trigger.type) {
            case kTriggerVarChange: {
                std::vector<char> value(kVariableValueBufferSize);
                variables.expandVariables(trigger.value, value.data(), static_cast<int32_t>(value.size()), false);
                variables.setValue(trigger.variable, value.data());
                noteChanged(changed, trigger.variable);
                break;
            }
            case kTriggerVarReset:
                if (variables.refreshVariable(trigger.variable, VariableManager::kRefreshRecalculate) == 0) {
                    noteChanged(changed, trigger.variable);
                } else {
                    logLine("WARNING: Trying to reset non-existent variable: %s", trigger.variable);
                }
                break;
            case kTriggerVarRecalculation: {
                VariableRecord record;
                if (variables.lookup(trigger.variable, nullptr, 0, &record) == VariableLookupResult::NotFound) {
                    variables.recalculateVariables(nullptr);
                } else {
                    variables.recalculateVariables(&record);
                }
                break;
            }
            case kTriggerDebugExpression: {
                if (logConsole == nullptr) break;
                char value[2048] = {};
                variables.expandVariables(trigger.value, value, sizeof value, false);
                if (ui == nullptr) {
                    if (value[0] != '\0') {
                        logLine("DEBUG: DefValues trigger expanded value: %s", value);
                    } else {
                        logLine("WARNING: Empty debug trigger in DefValues");
                    }
                } else if (value[0] != '\0') {
                    logLine("DEBUG: Dlg trigger expanded value: %s", value);
                } else {
                    logLine("WARNING: Empty debug trigger in dialog");
                }
                break;
            }
            case kTriggerDiskSpaceUpdate: {
                RefString value;
                variables.expandToString(trigger.value, value, false);
                ErrorChain err = diskSpace.onVariableChanged(trigger.variable, value.c_str());
                if (err) {
                    RefString text;
                    errorToString(text, err);
                    logLine("WARNING: %s", text.c_str());
                } else {
                    noteChanged(changed, trigger.variable);
                }
                break;
            }
            case kTriggerReadRegistry:
                logLine("WARNING: Unsupported trigger type for this system: 'ReadRegistry'");
                break;
            case kTriggerRunActions:
            case kTriggerStringReplace:
            case kTriggerFileCheck:
            case kTriggerUI:
            case kTriggerFreeMemory:
            case kTriggerDirectoryAccess:
            case kTriggerShowMessage:
            case kTriggerPathCompare:
            case kTriggerExitCode:
                if (verbosity >= 2) logLine("DEBUG: Trigger type %d is carried out by the controller", trigger.type);
                break;
            default:
                logLine("WARNING: Unrecognized trigger type (%d)", trigger.type);
                break;
        }
    }
}
