/*
 * Asks the fields of the installer's dialogs through an input provider and stores the answers in
 * the installer's variables. makeConsoleField picks an object for a field type; the ask methods
 * here test the field's conditions, read the current value, put the question and write the answer
 * back, returning false when the field was passed over. The values themselves live in the
 * installer's variable manager, which is how summaryLine can later show what was answered. The
 * directory question repeats until validatePath accepts the path or the provider is no longer
 * active.
 */
#include "app/console_fields.h"

#include <sys/stat.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/input_provider.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "installer/core/disk_space.h"
#include "installer/core/dialog_model.h"
#include "installer/core/installer.h"
#include "installer/core/variable_manager.h"

namespace ConsoleInterface {

namespace {

bool conditionAllows(const FieldDescription& field, Installer& installer) {
    // Any nonzero result lets the field through, not just 1.
    return installer.getVariableManager()->evaluateCondition(field.condition) != 0;
}

// A field of one value (not a list of options, whose Enable holds one
// condition per option) that its Enable condition disables is shown greyed
// in the window and cannot be changed there; the console does not ask it
// either, and its variable keeps its value. An evaluation error enables.
bool enabledToAsk(const FieldDescription& field, Installer& installer) {
    // The field's own condition is tested first, so Enable is not evaluated for a field that is
    // hidden anyway. An empty Enable means enabled and is not evaluated at all.
    return conditionAllows(field, installer) &&
           (field.enable[0] == '\0' || installer.getVariableManager()->evaluateCondition(field.enable) != 0);
}

// Empty parts are kept, so positions stay in step between parallel lists: "a;;b" gives "a", "" and
// "b", and "a;" gives "a" and "". Null or empty text gives no parts, not one empty part.
std::vector<std::string> split(const char* text, char separator) {
    std::vector<std::string> parts;
    if (text == nullptr || text[0] == '\0') return parts;
    std::string current;
    // The loop has no end test of its own because the terminating null must still pass through the
    // body, where it closes the last part.
    for (const char* at = text;; ++at) {
        if (*at == separator || *at == '\0') {
            parts.push_back(current);
            current.clear();
            if (*at == '\0') break;
        } else {
            current += *at;
        }
    }
    return parts;
}

std::string currentValue(Installer& installer, const char* name) {
    RefString value;
    installer.getVariableManager()->getValueString(name, value);
    return value.empty() ? std::string() : std::string(value.c_str());
}

std::string defaultValue(Installer& installer, const char* name) {
    // The vector starts filled with zeros, so if nothing is written to it the result is an empty
    // string.
    std::vector<char> buffer(kVariableValueBufferSize);
    installer.getVariableManager()->getDefaultValue(name, buffer.data(), static_cast<int32_t>(buffer.size()));
    return buffer.data();
}

// A whole decimal number, or `fallback`.
int32_t decimal(const std::string& text, int32_t fallback) {
    int32_t value = 0;
    return parseInt32(value, text.c_str()) ? value : fallback;
}

void writeNumber(Installer& installer, const char* name, int32_t value) {
    installer.getVariableManager()->setValue(name, std::to_string(value).c_str());
}

// EditBox and Password: one text, the default value taken on abort.
bool askPlain(const FieldDescription& field, InputProvider& provider, Installer& installer, bool echo) {
    if (!enabledToAsk(field, installer)) return false;
    const std::string current = currentValue(installer, field.variable);
    const std::string fallback = defaultValue(installer, field.variable);
    std::vector<char> answer(kVariableValueBufferSize);
    if (!provider.askText(field.label, answer.data(), static_cast<int32_t>(answer.size()), current.c_str(),
                          fallback.c_str(), echo)) {
        // On abort the default overwrites whatever the provider left in the buffer, and that
        // default is then stored like an answer.
        std::snprintf(answer.data(), answer.size(), "%s", fallback.c_str());
    }
    // A password is asked without echo and is stored as typed, since spaces at its ends may belong
    // to it.
    if (echo) trimWhitespace(answer.data());
    installer.getVariableManager()->setValue(field.variable, answer.data());
    return true;
}

}  // namespace

bool RadioField::ask(const FieldDescription& field, InputProvider& provider, Installer& installer) {
    if (!conditionAllows(field, installer)) return false;
    const std::string current = currentValue(installer, field.variable).substr(0, 511);
    std::vector<std::string> items = split(field.content, ';');
    const std::vector<std::string> descriptions = split(field.description, ';');
    // Content "Full;Small" with description "All;Core" gives "Full: All" and "Small: Core". With
    // fewer descriptions the later items stay plain; with more of them none is added, as items[i]
    // would run past the end.
    if (items.size() >= descriptions.size()) {
        for (size_t i = 0; i < descriptions.size(); ++i) items[i] += ": " + descriptions[i];
    }
    DynArray<RefString> list;
    for (const std::string& item : items) list.append(RefString(item.c_str()));
    DynArray<bool> enabled;
    if (field.enable[0] != '\0') {
        // Conditions are separated by '|' and results are appended in order, so the result at
        // index i belongs to option i. Without an Enable text the list stays empty.
        for (const std::string& condition : split(field.enable, '|')) {
            enabled.append(installer.getVariableManager()->evaluateCondition(condition.c_str()) != 0);
        }
    }
    int32_t defaultIndex = decimal(current, -1);
    // -1 stands for no default. With three items "2" is kept, while "3" or a text that is no
    // number becomes -1, so the provider is not given an index outside the list.
    if (defaultIndex < 0 || defaultIndex >= static_cast<int32_t>(items.size())) defaultIndex = -1;
    const int32_t answer = provider.askChoice(field.label, defaultIndex, list, enabled);
    // The variable receives the index of the option, not its text; summaryLine turns it back into
    // a description.
    writeNumber(installer, field.variable, answer);
    return true;
}

bool CheckboxField::ask(const FieldDescription& field, InputProvider& provider, Installer& installer) {
    if (!enabledToAsk(field, installer)) return false;
    int32_t defaultIndex = decimal(currentValue(installer, field.variable).substr(0, 15), -1);
    // 0 is no and 1 is yes; another number, such as 2, becomes -1 for no default.
    if (defaultIndex < -1 || defaultIndex > 1) defaultIndex = -1;
    const int32_t answer = provider.askYesNo(field.label, defaultIndex, "no", "yes", false, true);
    writeNumber(installer, field.variable, answer);
    return true;
}

bool DirectoryField::ask(const FieldDescription& field, InputProvider& provider, Installer& installer) {
    if (!enabledToAsk(field, installer)) return false;
    // Cut to one less than the buffer size, which leaves room for the terminating null.
    const std::string current = currentValue(installer, field.variable).substr(0, kVariableValueBufferSize - 1);
    const std::string fallback = defaultValue(installer, field.variable);
    std::vector<char> answer(kVariableValueBufferSize);
    for (;;) {
        // After a rejected path the question offers the original current value again, not the path
        // that failed.
        if (!provider.askText(field.label, answer.data(), static_cast<int32_t>(answer.size()), current.c_str(),
                              fallback.c_str(), true)) {
            std::snprintf(answer.data(), answer.size(), "%s", fallback.c_str());
        }
        // Cleaned in place before the check, so the text that is validated is the same text that
        // is stored.
        cleanPath(answer.data());
        if (validatePath(answer.data(), field.details)) break;
        provider.showText(
            "The specified path FAILED validation - it is invalid or inaccessible path.\n"
            "Please enter new path or restart process with elevated access.\n");
        // A provider that is not active cannot be expected to give a different answer, and asking
        // again could loop without end. The path is then stored as it stands.
        if (!provider.isActive()) break;
    }
    installer.getVariableManager()->setValue(field.variable, answer.data());
    return true;
}

bool PlainTextField::ask(const FieldDescription& field, InputProvider& provider, Installer& installer) {
    return askPlain(field, provider, installer, true);
}

bool PasswordField::ask(const FieldDescription& field, InputProvider& provider, Installer& installer) {
    return askPlain(field, provider, installer, false);
}

bool DiskSpaceField::ask(const FieldDescription& field, InputProvider& provider, Installer& installer) {
    // This field shows information and asks nothing, so just its condition counts and Enable is
    // not consulted.
    if (!conditionAllows(field, installer)) return false;
    DynArray<RefString> names;
    for (const std::string& name : split(field.content, ';')) {
        // split keeps empty parts, so a trailing ';' would otherwise add a component without a
        // name.
        if (!name.empty()) names.append(RefString(name.c_str()));
    }
    if (names.empty()) return false;
    DynArray<DiskSpaceInfo> entries;
    ErrorChain err;
    (void)installer.getDiskSpaceEvaluator()->evaluateDiskSpace(names, entries, err);
    std::string text;
    for (const DiskSpaceInfo& entry : entries) {
        RefString freeText;
        RefString requiredText;
        formatByteSize(freeText, entry.freeBytes);
        formatByteSize(requiredText, entry.requiredBytes);
        // The line break goes before each entry but the first, so the text does not end in one.
        if (!text.empty()) text += "\n";
        text += std::string(entry.directory.empty() ? "" : entry.directory.c_str()) + " : Free space " +
                freeText.c_str() + ", Required space " + requiredText.c_str();
    }
    provider.showText(text.c_str());
    return true;
}

namespace {

// Whether `variable` is the value of a Password field of any page.
bool isPasswordVariable(Installer& installer, const char* variable) {
    if (variable == nullptr || variable[0] == '\0') return false;
    for (int32_t d = 0; d < installer.getDialogCount(); ++d) {
        // Starts at -1 because getField and getFieldCount also take -1 as the sub-dialog index.
        // Starting at 0 would leave those fields out, and a password among them would appear in
        // the summary unmasked.
        for (int32_t s = -1; s < installer.getSubDialogCount(d); ++s) {
            for (int32_t k = 0; k < installer.getFieldCount(d, s); ++k) {
                // getField takes the field index before the sub-dialog index, the reverse of the
                // loop nesting.
                const SharedHandle<FieldDescription> field = installer.getField(d, k, s);
                if (field && field->type == kFieldPassword && std::strcmp(field->variable, variable) == 0) return true;
            }
        }
    }
    return false;
}

}  // namespace

// A hidden field gives an empty string without a label, so a caller can tell it from a field whose
// value is empty. Here the content text names the kind of field.
std::string summaryLine(const FieldDescription& field, Installer& installer) {
    if (!conditionAllows(field, installer)) return "";
    const std::string value = currentValue(installer, field.variable);
    const std::string kind = field.content;
    auto is = [&kind](const char* name) { return strcasecmp(kind.c_str(), name) == 0; };
    std::string shown;
    if (is("Directory") || is("EditBox")) {
        shown = value;
        if (isPasswordVariable(installer, field.variable)) {
            // The mask has a fixed length, so it does not give away how long the password is; an
            // empty password stays visibly empty.
            shown = value.empty() ? "" : "********";
        } else if (is("Directory")) {
            // cleanPath edits a character buffer in place, so it works on a terminated copy and
            // the variable itself is left alone.
            std::vector<char> path(value.begin(), value.end());
            path.push_back('\0');
            cleanPath(path.data());
            shown = path.data();
        }
    } else if (is("CheckBox")) {
        shown = decimal(value, 0) != 0 ? "Yes" : "No";
    } else if (is("RadioButtons")) {
        // Read like atoi, as the window does: no number names the first option.
        const int32_t index = decimal(value, 0);
        std::vector<std::string> options;
        for (const std::string& option : split(field.description, ';'))
            if (!option.empty()) options.push_back(option);
        // An index outside the list shows the raw value instead: "5" with two options appears as
        // "5".
        shown = index >= 0 && index < static_cast<int32_t>(options.size()) ? options[static_cast<size_t>(index)]
                                                                              : value;
    } else if (is("Info")) {
        shown = field.description;
    } else {
        shown = "Error reading parameter!";
    }
    return std::string(field.label) + ": " + shown;
}

// The caller owns the returned object and must test it, because a type without a case here gives
// null.
std::unique_ptr<ConsoleField> makeConsoleField(int32_t fieldType) {
    switch (fieldType) {
        case kFieldDirectory:
            return std::make_unique<DirectoryField>();
        case kFieldCheckBox:
            return std::make_unique<CheckboxField>();
        case kFieldRadioButtons:
            return std::make_unique<RadioField>();
        case kFieldEditBox:
            return std::make_unique<PlainTextField>();
        case kFieldPassword:
            return std::make_unique<PasswordField>();
        case kFieldDiskSpace:
            return std::make_unique<DiskSpaceField>();
        case kFieldDropdownList:
            return std::make_unique<DropdownField>();
        default:
            return nullptr;
    }
}

}  // namespace ConsoleInterface

// The bits in details choose the checks. With neither bit set, any path that is not empty passes.
bool validatePath(const char* path, int32_t details) {
    if (path == nullptr || path[0] == '\0') return false;
    // An installation directory is absolute: a relative one would depend on
    // the folder the installer happened to start in.
    if ((details & kFieldPathValidation) != 0 && (!hasOnlyAllowedPathChars(path) || path[0] != '/')) return false;
    // The target need not exist yet: for /opt/a/b where just /opt exists, /opt is the part that
    // gets tested.
    if ((details & kFieldAccessCheck) != 0) {
        // The nearest existing part must be a directory: a file there (e.g.
        // /etc/passwd) can never hold the installation.
        const RefString parent = findExistingParent(path);
        struct stat info = {};
        // stat follows symbolic links, so a link to a directory is accepted as a directory.
        if (parent.empty() || ::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
        DirectoryAccessResult access;
        directoryAccessCheck(access, parent.c_str());
        // A check that could not be carried out counts as a refusal, the same as no access.
        if (access.error || !access.accessible) return false;
    }
    return true;
}
