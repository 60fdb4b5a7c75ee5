// The trigger parser: "Trigger" children of a dialog element become
// TriggerDescription records with their evaluation points, type and data.
// The trigger engine runs them; this parser only stores and checks them.
#include <cstring>
#include <vector>

#include "foundation/text_utils.h"
#include "installer/core/element_attributes.h"
#include "installer/core/installer.h"

using namespace element_attributes;

namespace {

// Reads the trigger children of a dialog, checks them and appends the accepted ones to the
// dialog's trigger list. Two keyword tables translate the evaluation points, which combine into a
// bit mask, and the type, which also decides whether a value is required. A record is built only
// after these checks, so a refused trigger leaves nothing behind except a warning when there is a
// console. The limit below is one less than the value slot, which leaves room for the terminator.
constexpr size_t kTriggerTextLimit = sizeof(TriggerDescription::value) - 1;

struct EvaluationToken {
    const char* word;
    int32_t bit;
};

// Some words are synonyms: "Start" and "Set" share one bit, as do "DlgEval" and "EvalDlg".
constexpr EvaluationToken kEvaluationTokens[] = {
    {"Start", kTriggerOnStart},     {"Set", kTriggerOnStart},       {"Dynamic", kTriggerOnDynamic},
    {"End", kTriggerOnEnd},         {"DlgEval", kTriggerOnDlgEval}, {"EvalDlg", kTriggerOnDlgEval},
    {"Button", kTriggerOnButton},
};

struct TriggerTypeKeyword {
    const char* word;
    int32_t type;
    // When true, a trigger of this type without a Value attribute is skipped.
    bool needsValue;
};

// DiskSpaceUpdate has no keyword: only the field parser makes it.
constexpr TriggerTypeKeyword kTriggerTypes[] = {
    {"VarChange", kTriggerVarChange, true},
    {"RunActions", kTriggerRunActions, true},
    {"VarReset", kTriggerVarReset, false},
    {"VarRecalculation", kTriggerVarRecalculation, false},
    {"StringReplace", kTriggerStringReplace, true},
    {"FileCheck", kTriggerFileCheck, true},
    {"UI", kTriggerUI, true},
    {"FreeMemory", kTriggerFreeMemory, false},
    {"DebugExpression", kTriggerDebugExpression, true},
    {"ReadRegistry", kTriggerReadRegistry, true},
    {"DirectoryAccess", kTriggerDirectoryAccess, false},
    {"ShowMessage", kTriggerShowMessage, true},
    {"PathCompare", kTriggerPathCompare, false},
    {"ExitCode", kTriggerExitCode, true},
};

}  // namespace

int32_t Installer::readDialogTriggers(DialogDescription& dialog) {
    std::vector<int32_t> children;
    description.GetChildren(dialog.node, children);
    const PXML& doc = description;
    for (int32_t element : children) {
        if (!equalsIgnoringCase(doc.GetName(element), "Trigger")) continue;

        int32_t evaluateOn = 0;
        if (const char* points = doc.GetAttribute(element, "EvaluateOn"); points != nullptr) {
            DynArray<RefString> tokens;
            splitString(points, ';', tokens, 0);
            // Each token adds its bit, so "Start;Button" gives kTriggerOnStart | kTriggerOnButton.
            // An unknown token is logged and adds nothing, while the other tokens still count.
            for (const RefString& token : tokens) {
                int32_t bit = 0;
                for (const EvaluationToken& entry : kEvaluationTokens) {
                    // The loop needs no early exit, because the words in the table differ and at
                    // most one of them matches.
                    if (equalsIgnoringCase(token.c_str(), entry.word)) bit = entry.bit;
                }
                if (bit == 0 && logConsole != nullptr)
                    logConsole->Print("WARNING: Unrecognized trigger evaluation: %s (Parent dlg name: %s)",
                                      token.c_str(), dialog.name);
                evaluateOn |= bit;
            }
        }

        // A missing or empty Type means a variable change that needs a value. An unrecognised
        // keyword also ends up with these defaults, after a warning, and the trigger is then
        // checked and stored as a VarChange.
        int32_t type = kTriggerVarChange;
        bool needsValue = true;
        if (const char* keyword = doc.GetAttribute(element, "Type"); keyword != nullptr && keyword[0] != '\0') {
            bool known = false;
            for (const TriggerTypeKeyword& entry : kTriggerTypes) {
                if (equalsIgnoringCase(keyword, entry.word)) {
                    type = entry.type;
                    needsValue = entry.needsValue;
                    known = true;
                    break;
                }
            }
            if (!known && logConsole != nullptr)
                logConsole->Print("WARNING: Unrecognized trigger type = %s (Parent dlg name: %s)", keyword,
                                  dialog.name);
        }

        const char* variable = doc.GetAttribute(element, "Variable");
        const char* value = doc.GetAttribute(element, "Value");
        // Without an evaluation point the trigger is dropped, even if its type and value are fine;
        // this includes an EvaluateOn made up of unknown words only. The value is tested for null
        // alone, so an empty string passes as a value.
        if (evaluateOn == 0 || (needsValue && value == nullptr)) {
            if (logConsole != nullptr)
                logConsole->Print("WARNING: Extracted a trigger with no type nor specified value (Parent dlg name: %s)",
                                  dialog.name);
            continue;
        }
        // A cut value is a different value (a shorter path, message or
        // expression): refuse the trigger instead.
        if (value != nullptr && std::strlen(value) > kTriggerTextLimit) {
            if (logConsole != nullptr)
                logConsole->Print("WARNING: Trigger skipped: its value has %zu characters, more than the %zu a value "
                                  "holds (Parent dlg name: %s)",
                                  std::strlen(value), kTriggerTextLimit, dialog.name);
            continue;
        }

        TriggerDescription trigger;
        trigger.evaluateOn = evaluateOn;
        trigger.type = type;
        copyTextSlot(trigger.variable, variable);
        // The length was checked against the slot above, so the value arrives whole with its
        // terminator.
        copyTextSlot(trigger.value, value);
        copyTextSlot(trigger.condition, doc.GetAttribute(element, "Condition"));
        trigger.updateList = static_cast<int32_t>(
            matchTokenMask(doc.GetAttribute(element, "UpdateList"), "Controls;Fields;Tasks;Buttons", ';'));
        trigger.text = RefString(nonEmptyText(doc, element));
        dialog.triggers.append(trigger);
    }
    // The size of the dialog's whole list, which includes triggers that were there before this
    // call.
    return dialog.triggers.count();
}
