// Control variables ("InstallerControlVariables": the variables through which
// the engine and the description talk) and excluded variables (kept out of
// the action log and the answers file).
#include "installer/core/control_variables.h"

#include <cstring>
#include <vector>

#include "foundation/text_utils.h"
#include "installer/core/element_attributes.h"
#include "installer/core/installer.h"

using element_attributes::equalsIgnoringCase;

namespace {

// When the missing tag of a role is worth an INFO line.
enum class MissingNote { Always, IfPathExists, IfElementExists };

// Says when readControlVariables logs a role whose tag is missing. A conditional note keeps the
// log quiet when the description does not use the feature the role belongs to.
struct RoleNote {
    MissingNote when;
    const char* what;  // the path or element name that must exist
};

// Indexed by role number, so the order must match kControlVariableTags. Entry 0 is a placeholder,
// since the reading loop starts at role 1.
constexpr RoleNote kRoleNotes[kControlVariableRoleCount] = {
    {MissingNote::Always, nullptr},
    {MissingNote::Always, nullptr},                                                               // PreviousInstallation
    {MissingNote::IfPathExists, "/ZyndoGroupInstallation/ProductDesc/LegacyApplication"},         // LegacyInstallation
    {MissingNote::Always, nullptr},                                                               // ShouldUninstall
    {MissingNote::Always, nullptr},                                                               // CustomizeSettings
    {MissingNote::Always, nullptr},                                                               // ProgressDetails
    {MissingNote::Always, nullptr},                                                               // InstallError
    {MissingNote::Always, nullptr},                                                               // UninstallError
    {MissingNote::Always, nullptr},                                                               // DlgCondition
    {MissingNote::IfPathExists, "/ZyndoGroupInstallation/ProductDesc/ExternalLegacyApplication"},  // ExternalLegacy...
    {MissingNote::IfElementExists, "InstallationCleanup"},                                        // InstallationsCount
    {MissingNote::IfElementExists, "InstallationCleanup"},                                        // CleanupLogFile
    {MissingNote::IfElementExists, "Localization"},                                               // InstallerLanguage
};

// Names a role, not a variable, because the variable's name is known just after the description
// was read.
struct DefaultExclusion {
    int32_t role;
    int32_t flags;
};

// Roles that are not listed get no default entry; their variables stay in both outputs unless
// another rule excludes them.
constexpr DefaultExclusion kDefaultExclusions[] = {
    {kRolePreviousInstallation, kExcludeFromAnswersFile},
    {kRoleLegacyInstallation, kExcludeFromAnswersFile},
    {kRoleProgressDetails, kExcludeFromActionLog | kExcludeFromAnswersFile},
    {kRoleInstallError, kExcludeFromAnswersFile},
    {kRoleUninstallError, kExcludeFromAnswersFile},
    {kRoleCustomizeSettings, kExcludeFromActionLog | kExcludeFromAnswersFile},
    {kRoleDlgCondition, kExcludeFromActionLog | kExcludeFromAnswersFile},
    {kRoleExternalLegacyInstallation, kExcludeFromAnswersFile},
    {kRoleInstallationsCount, kExcludeFromActionLog | kExcludeFromAnswersFile},
};

// Both bits together. excludeTemporaryVariables tests for exactly this combination, so a new
// output bit would have to be added here as well.
constexpr int32_t kExcludeFromBoth = kExcludeFromActionLog | kExcludeFromAnswersFile;

// Does not look for an existing entry. A name may occur several times, and the entries then add
// up: one with the log bit and one with the answers-file bit exclude it from both.
void appendExclusion(DynArray<ExcludedVariable>& list, const char* name, int32_t flags) {
    ExcludedVariable entry;
    entry.name = RefString(name);
    entry.flags = flags;
    list.append(entry);
}

// The flags of an "ExcludeFrom" list: "all" 0x3 (and the end of the scan),
// "log" 0x1, "config" 0x2, other words nothing.
int32_t excludeFromFlags(const char* text) {
    // For example, "log;config" gives 0x1 | 0x2 = 0x3, and "log;other" gives 0x1. The words are
    // compared without regard to case.
    DynArray<RefString> words;
    splitString(text, ';', words, 0);
    int32_t flags = 0;
    for (const RefString& word : words) {
        if (equalsIgnoringCase(word.c_str(), "all")) return kExcludeFromBoth;
        if (equalsIgnoringCase(word.c_str(), "log")) flags |= kExcludeFromActionLog;
        if (equalsIgnoringCase(word.c_str(), "config")) flags |= kExcludeFromAnswersFile;
    }
    return flags;
}

}  // namespace

// Fills controlVariableNames from the description. Answers 1, with the names left untouched, when
// the element is missing; otherwise 0, even if single tags are absent or blank.
int32_t Installer::readControlVariables() {
    const int32_t element = description.FindNextTag("InstallerControlVariables");
    if (element < 0) return 1;
    for (int32_t role = 1; role < kControlVariableRoleCount; ++role) {
        const char* tag = kControlVariableTags[role];
        char* name = controlVariableNames[role];
        const int32_t child = description.FindNextChild(element, tag);
        if (child < 0) {
            // An empty name marks the role as unused, and readExcludeVariables skips it. Clearing
            // it also removes a name left from an earlier reading.
            name[0] = '\0';
            const RoleNote& note = kRoleNotes[role];
            // Stays true for Always; the two conditional kinds replace it with the result of their
            // search. A missing LegacyInstallation tag is noted, for instance, just when the
            // LegacyApplication path exists.
            bool worthNoting = true;
            if (note.when == MissingNote::IfPathExists) worthNoting = description.FindPath(note.what) >= 0;
            if (note.when == MissingNote::IfElementExists) worthNoting = description.FindNextTag(note.what) >= 0;
            if (worthNoting && logConsole != nullptr)
                logConsole->Print("INFO: Missing control variable specifier in the installation template. (tag %s)",
                                  tag);
            continue;
        }
        const char* text = description.GetText(child);
        if (text == nullptr || text[0] == '\0') {
            name[0] = '\0';
            if (logConsole != nullptr)
                logConsole->Print(
                    "WARNING: Missing tag data for variable specifier in the installation template. (tag %s)", tag);
            continue;
        }
        // The slot has a fixed size, so the copy is given kControlVariableNameSize as its bound.
        copyTextSlot(name, kControlVariableNameSize, text);
    }
    return 0;
}

// Builds the exclusion list from five sources: default roles, validation variables, password
// fields, the description's own element and Temporary variables. It must run after
// readControlVariables and after the dialogs were read, because it takes names from both. It
// appends and does not clear the list first.
void Installer::readExcludeVariables() {
    for (const DefaultExclusion& exclusion : kDefaultExclusions) {
        const char* name = controlVariableNames[exclusion.role];
        if (name[0] != '\0') appendExclusion(excludedVariables, name, exclusion.flags);
    }

    // Validation variables start as "1" and are never stored.
    auto addValidationVariables = [this](const DialogDescription& dialog) {
        for (const SharedHandle<FieldDescription>& field : dialog.fields) {
            if (!field || field->validationVariable[0] == '\0') continue;
            appendExclusion(excludedVariables, field->validationVariable, kExcludeFromBoth);
            variables.setVariable(field->validationVariable, "1", "1", 0, nullptr);
        }
    };
    for (const DialogDescription& dialog : dialogs) {
        addValidationVariables(dialog);
        // Sub-dialogs take part here just when the dialog carries the flag. The password pass
        // below does not test it.
        if ((dialog.special & kDialogHasSubDialogs) == 0) continue;
        for (const DialogDescription& subDialog : dialog.subDialogs) addValidationVariables(subDialog);
    }

    // A password typed into a field never reaches the action log, the answers
    // file or a variable dump.
    auto addPasswordVariables = [this](const DialogDescription& dialog) {
        for (const SharedHandle<FieldDescription>& field : dialog.fields) {
            // A field without a variable has nothing to hide. An entry with an empty name would
            // serve no purpose, so it is skipped.
            if (!field || field->type != kFieldPassword || field->variable[0] == '\0') continue;
            appendExclusion(excludedVariables, field->variable, kExcludeFromBoth);
            // The exclusion flags cover the action log and the answers file; the dump is the
            // variable manager's own output and needs this separate call.
            variables.maskInDump(field->variable);
        }
    };
    for (const DialogDescription& dialog : dialogs) {
        addPasswordVariables(dialog);
        // Visits the sub-dialogs whatever the dialog's flags say, so a password field in one is
        // covered even without kDialogHasSubDialogs.
        for (const DialogDescription& subDialog : dialog.subDialogs) addPasswordVariables(subDialog);
    }

    if (const int32_t element = description.FindNextTag("InstallerExcludeVariables"); element >= 0) {
        std::vector<int32_t> children;
        description.GetChildren(element, children);
        // The tag names of the children are not checked: each child that has a text adds an entry
        // under that text.
        for (int32_t child : children) {
            const char* name = description.GetText(child);
            if (name == nullptr) continue;
            const char* from = description.GetAttribute(child, "ExcludeFrom");
            // A missing ExcludeFrom excludes from both outputs. One that holds just unknown words
            // gives flags 0, and such an entry excludes nothing.
            appendExclusion(excludedVariables, name, from == nullptr ? kExcludeFromBoth : excludeFromFlags(from));
        }
    }

    // Works on a copy of the table. It comes last, so variables set earlier in this method are
    // already in it.
    VariableManager::Table table;
    variables.copyTable(table);
    for (const auto& entry : table) {
        if ((entry.value().flags & VariableFlags::Temporary) != 0)
            appendExclusion(excludedVariables, entry.key(), kExcludeFromBoth);
    }
}

// Adds the Temporary variables that have appeared since the list was built. It may be called
// again: a variable it has added is found as covered the next time.
void Installer::excludeTemporaryVariables() {
    VariableManager::Table table;
    variables.copyTable(table);
    for (const auto& entry : table) {
        if ((entry.value().flags & VariableFlags::Temporary) == 0) continue;
        bool covered = false;
        for (const ExcludedVariable& excluded : excludedVariables) {
            // Both bits must be in the same entry. A variable listed just for the log (0x1) is not
            // covered and gets a second entry with 0x3.
            if ((excluded.flags & kExcludeFromBoth) == kExcludeFromBoth && excluded.name == entry.key()) {
                covered = true;
                break;
            }
        }
        if (!covered) appendExclusion(excludedVariables, entry.key(), kExcludeFromBoth);
    }
}

// `output` is a mask of the kExcludeFrom bits, and one shared bit is enough: asking with both bits
// answers true for a variable excluded from just one output. Names are compared with regard to
// case, and a null name counts as not excluded.
bool Installer::isVariableExcluded(const char* name, int32_t output) {
    if (name == nullptr) return false;
    for (const ExcludedVariable& excluded : excludedVariables) {
        if ((excluded.flags & output) != 0 && std::strcmp(excluded.name.c_str(), name) == 0) return true;
    }
    // Temporary is tested now, not only when the list was built: a variable
    // may be declared Temporary by the default values or later.
    VariableRecord record;
    // No value buffer is passed, since just the record's flags matter. Results other than FoundOwn
    // answer false here, and a Temporary variable is excluded whichever output is asked for.
    return variables.lookup(name, nullptr, 0, &record) == VariableLookupResult::FoundOwn &&
           (record.flags & VariableFlags::Temporary) != 0;
}
