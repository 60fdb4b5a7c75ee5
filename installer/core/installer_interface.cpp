// The Installer's bodies of its virtual interface: product texts, uninstall
// paths, payload files by alias, the dialog model's accessors, the language,
// the installer state and the colours.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/paths.h"
#include "foundation/system_info.h"
#include "installer/core/installer.h"

namespace {

constexpr const char* kFullnamePath = "ZyndoGroupInstallation/Desc/ProductDesc/Fullname";
constexpr const char* kTitlePath = "ZyndoGroupInstallation/Desc/ProductDesc/Title";
constexpr const char* kMajorVersionPath = "ZyndoGroupInstallation/Desc/ProductDesc/MajorVersion";
constexpr const char* kWebsitePath = "ZyndoGroupInstallation/Desc/ProductDesc/Website";
constexpr const char* kHelpUrlPath = "ZyndoGroupInstallation/Desc/ProductDesc/InstallHelpURL";
constexpr const char* kAbortMessagesPath = "ZyndoGroupInstallation/Desc/ProductDesc/AbortMessages";
// Listed in the order getVersionString joins them. They lie outside the Desc element that
// kMajorVersionPath goes through, so getMajorVersion and getVersionString read different elements.
constexpr const char* kVersionPaths[4] = {
    "ZyndoGroupInstallation/ProductDesc/MajorVersion",
    "ZyndoGroupInstallation/ProductDesc/MinorVersion",
    "ZyndoGroupInstallation/ProductDesc/MinestVersion",
    "ZyndoGroupInstallation/ProductDesc/NightlyBuildVersion",
};
constexpr const char* kInstallLogFilePath = "ZyndoGroupInstallation/Installation/Uninstall/InstallLogFile";
constexpr const char* kInstallBackupFilePath = "ZyndoGroupInstallation/Installation/Uninstall/InstallBackupFile";
constexpr const char* kUninstallCmdPath = "ZyndoGroupInstallation/Installation/Uninstall/UninstallCmd";
constexpr const char* kUninstallXmlFilePath = "ZyndoGroupInstallation/Installation/Uninstall/UninstallXmlFile";

// Copies at most `limit` characters of `text` into `buffer` and terminates it.
void copyCut(char* buffer, std::string_view text, size_t limit) {
    // The terminator lands at buffer[limit] at the latest, so the buffer needs limit + 1 bytes;
    // callers therefore pass size - 1 or less.
    const size_t length = text.size() < limit ? text.size() : limit;
    if (length > 0) std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Product texts

const char* Installer::elementText(const char* path) const {
    const int32_t element = description.FindPath(path);
    // A path that is not in the description gives null. copyElementText reports that as -1, while
    // an element with an empty text counts as found.
    if (element < 0) return nullptr;
    return description.GetText(element);
}

// Returns 0 when the element has a text, even if the copy is cut, and -1 when it has none or there
// is no buffer. The text is copied as written, without expanding variables.
int32_t Installer::copyElementText(const char* path, char* buffer, int32_t size) const {
    if (buffer == nullptr) return -1;
    const char* text = elementText(path);
    if (text == nullptr) {
        if (size > 0) buffer[0] = '\0';
        return -1;
    }
    // With no room to write, the result still tells whether the text exists.
    if (size <= 0) return 0;
    std::memset(buffer, 0, static_cast<size_t>(size));
    // At most size - 2 characters are kept, so the last two bytes stay zero: a size of 10 keeps 8
    // characters. A size of 1 or 2 gives the empty string.
    if (size > 2) copyCut(buffer, text, static_cast<size_t>(size - 2));
    return 0;
}

int32_t Installer::getProductName(char* buffer, int32_t size) { return copyElementText(kFullnamePath, buffer, size); }
int32_t Installer::getMajorVersion(char* buffer, int32_t size) {
    return copyElementText(kMajorVersionPath, buffer, size);
}
int32_t Installer::getWebsite(char* buffer, int32_t size) { return copyElementText(kWebsitePath, buffer, size); }
int32_t Installer::getInstallHelpUrl(char* buffer, int32_t size) {
    return copyElementText(kHelpUrlPath, buffer, size);
}

// Tries the Title element with its variables expanded, then builds a title from the product name
// and version, then falls back to a fixed text. That last case returns -1 although the buffer
// holds something that can be shown.
int32_t Installer::getTitle(char* buffer, int32_t size) {
    if (buffer == nullptr) return -1;
    if (size <= 0) return -1;
    if (const char* title = elementText(kTitlePath); title != nullptr && title[0] != '\0') {
        // An expansion result of 0 makes the raw title stand in, cut to size - 1 characters.
        if (variables.expandVariables(title, buffer, size, false) == 0)
            copyCut(buffer, title, static_cast<size_t>(size - 1));
        return 0;
    }
    char name[200];
    if (getProductName(name, sizeof name) != 0) {
        copyCut(buffer, "Unknown title", static_cast<size_t>(size - 1));
        return -1;
    }
    std::string text = name;
    char version[200];
    // A missing version is no failure: the name "Tool" with version 2.1 gives "Tool - ver. 2.1",
    // and without a version it stays "Tool".
    if (getVersionString(version, sizeof version) == 0) {
        text += " - ver. ";
        text += version;
    }
    copyCut(buffer, text, static_cast<size_t>(size - 1));
    return 0;
}

// Joins the parts with dots. The first two must exist, otherwise the result is -1 and the buffer
// is left as it was.
int32_t Installer::getVersionString(char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return -1;
    const char* parts[4];
    for (int32_t i = 0; i < 4; ++i) parts[i] = elementText(kVersionPaths[i]);
    if (parts[0] == nullptr || parts[1] == nullptr) return -1;
    std::string text = parts[0];
    text += '.';
    text += parts[1];
    // Missing or empty later parts are left out together with their dot, so 3, 1, an empty third
    // part and 77 give "3.1.77". The position of a number in the result therefore does not tell
    // which part it came from.
    for (int32_t i = 2; i < 4; ++i) {
        if (parts[i] != nullptr && parts[i][0] != '\0') {
            text += '.';
            text += parts[i];
        }
    }
    copyCut(buffer, text, static_cast<size_t>(size - 1));
    buffer[size - 1] = '\0';
    return 0;
}

// Returns 0 with the expanded text, 1 when the expansion reports 0, and -1 when the text is
// missing, empty or too long for the buffer. In the -1 cases a buffer with room is left as the
// empty string.
int32_t Installer::copyExpandedElementText(const char* path, char* buffer, int32_t size) {
    if (buffer == nullptr) return -1;
    const char* text = elementText(path);
    if (text == nullptr || text[0] == '\0' || size <= 0) {
        if (size > 0) buffer[0] = '\0';
        return -1;
    }
    // The count includes the terminator. With a size of 260, a path of 259 characters needs 260
    // and fits, while one of 260 characters needs 261 and is refused below.
    const int32_t needed = variables.expandVariables(text, buffer, size, false);
    if (needed > size) {
        // These texts are paths (the action log, the backup archive, the
        // saved description, the uninstaller): a cut one names another file.
        buffer[0] = '\0';
        logLine("ERROR: The expanded text of %s needs %d characters, more than the %d available", path,
                needed - 1, size - 1);
        return -1;
    }
    return needed != 0 ? 0 : 1;
}

int32_t Installer::getInstallLogFile(char* buffer, int32_t size) {
    return copyExpandedElementText(kInstallLogFilePath, buffer, size);
}
int32_t Installer::getInstallBackupFile(char* buffer, int32_t size) {
    return copyExpandedElementText(kInstallBackupFilePath, buffer, size);
}
int32_t Installer::getUninstallCmd(char* buffer, int32_t size) {
    return copyExpandedElementText(kUninstallCmdPath, buffer, size);
}
int32_t Installer::getUninstallXmlFile(char* buffer, int32_t size) {
    return copyExpandedElementText(kUninstallXmlFilePath, buffer, size);
}

// Gives the text for an abort of this kind and sets `skip` from the element's own condition. A
// description without the messages or without the matching child gives an empty string and a skip
// of 0.
RefString Installer::getAbortMessage(int32_t kind, int32_t& skip) {
    skip = 0;
    const int32_t messages = description.FindPath(kAbortMessagesPath);
    if (messages < 0) return {};
    // Every kind other than 1 and 5 uses the Cancel text.
    const char* childName = kind == 1 ? "AbortInstall" : kind == 5 ? "AbortBusy" : "Cancel";
    const int32_t child = description.FindNextChild(messages, childName);
    if (child < 0) return {};
    if (const char* condition = description.GetAttribute(child, "Skip"); condition != nullptr && condition[0] != '\0')
        skip = variables.evaluateCondition(condition);
    RefString result;
    const char* text = description.GetText(child);
    // When the expansion reports 0, the text is returned as it stands in the description.
    if (variables.expandToString(text, result, false) == 0) result = RefString(text);
    return result;
}

// ---------------------------------------------------------------------------
// Payload files

void Installer::GetAliasData(ErrorChain& err, const char* alias, int64_t& size, std::unique_ptr<char[]>& data) {
    // The chain is cleared first, so an error found in it afterwards belongs to this call.
    err.reset();
    if (alias == nullptr || alias[0] == '\0') {
        makeError(err, "GetAliasData", 3, "Alias is necessary for data extraction - empty alias was used.");
        return;
    }
    FileManager* manager = fileManager;
    const char* fileAlias = alias;
    std::string component;
    // An alias may name an embedded installer before its first slash: "tools/readme" asks the
    // installer whose componentName is "tools" for "readme". A slash at the very start, or a first
    // slash that ends the alias, does not split it. When no component matches, the whole alias,
    // slash included, goes to this installer's own manager.
    if (const char* slash = std::strchr(alias, '/'); slash != nullptr && slash != alias && slash[1] != '\0') {
        component.assign(alias, static_cast<size_t>(slash - alias));
        for (Installer* embedded : embeddedInstallers) {
            if (embedded != nullptr && embedded->componentName == std::string_view(component)) {
                manager = embedded->fileManager;
                fileAlias = slash + 1;
                break;
            }
        }
    }
    // This also covers a matching embedded installer that has no manager; the search does not fall
    // back to the outer payload then.
    if (manager == nullptr) {
        makeError(err, "GetAliasData", -1, "Cannot extract \"%s\": the installer has no payload", alias);
        return;
    }
    manager->extractFileData(err, fileAlias, size, data, nullptr);
}

// Builds the full path of an aliased file: expanded destination, a slash, then the file name. A
// failure returns -1 and leaves `buffer` untouched, since it is written in the last step.
int32_t Installer::getFileDestination(const char* alias, char* buffer, int32_t size) {
    if (alias == nullptr || buffer == nullptr || size <= 0) return -1;
    // The first file of that alias in the description's order: the sets in
    // order, and within a set the last record (a set's records are read
    // last to first).
    int32_t found = -1;
    // Later matches replace earlier ones until a match from another set turns up. With matches at
    // 2 and 4 in set 0 and at 7 in set 1, `found` goes to 2, then 4, and the loop stops at 7 with
    // 4 as the answer.
    for (int32_t i = 0; i < files.count(); ++i) {
        const FileRecord file = files[i];
        if (std::strcmp(file.alias, alias) != 0) continue;
        if (found >= 0 && files[found].fileSetIndex != file.fileSetIndex) break;
        found = i;
    }
    if (found < 0) return -1;
    const FileRecord file = files[found];
    if (file.dest[0] == '\0') return -1;  // a file without a destination
    char work[kInstallerPathSize];
    const int32_t needed = variables.expandVariables(file.dest, work, sizeof work, false);
    if (needed > static_cast<int32_t>(sizeof work)) {
        logLine("ERROR: The destination of \"%s\" is longer than %d characters", alias, kInstallerPathSize - 1);
        return -1;
    }
    // `work` starts uninitialised, so after a result of 0 it must be terminated before it is read
    // as a string.
    if (needed == 0) work[0] = '\0';
    std::string path = work;
    path += '/';
    path += file.fileName;
    // The folder alone may fit while the slash and the file name push the path past the limit, so
    // the joined length is checked again before it is copied back into `work`.
    if (path.size() > static_cast<size_t>(kInstallerPathSize - 1)) {
        logLine("ERROR: The destination of \"%s\" is longer than %d characters", alias, kInstallerPathSize - 1);
        return -1;
    }
    std::memcpy(work, path.c_str(), path.size() + 1);
    convertSeparators(work, '/');
    // A cut destination would name another file: refuse it instead.
    if (std::strlen(work) > static_cast<size_t>(size - 1)) return -1;
    std::strcpy(buffer, work);
    return 0;
}

// ---------------------------------------------------------------------------
// Language

void Installer::getLanguageNames(DynArray<RefString>& names) {
    // Emptied first, so a caller that reuses its array sees no names from before when no languages
    // are loaded.
    names.resize(0);
    if (!localisation.languagesLoaded || !localisation.languages) return;
    for (const LanguageDescription& language : *localisation.languages) names.append(language.name);
}

int32_t Installer::getLanguageIndex() {
    char value[16] = {};
    const VariableLookupResult result =
        variables.getValue(controlVariableNames[kRoleInstallerLanguage], value, sizeof value);
    // The value is zero-filled, so any text in it came from the lookup and is used even when the
    // result is not Answered. An answered but empty value reads as index 0; with neither an answer
    // nor a text the index is -1.
    if (result == VariableLookupResult::Answered || value[0] != '\0') return std::atoi(value);
    return -1;
}

bool Installer::setLanguageIndex(int32_t index) {
    if (index < 0) return false;
    char text[16];
    std::snprintf(text, sizeof text, "%d", index);
    // Stored as decimal text, the form getLanguageIndex parses back. Negative indexes are refused
    // above, but the number of languages is not checked here.
    return getVariableManager()->setValue(controlVariableNames[kRoleInstallerLanguage], text) == 0;
}

// ---------------------------------------------------------------------------
// Dialog model

DialogDescription* Installer::getDialog(int32_t d, int32_t s) {
    // A negative `s` selects the dialog itself. A sub-dialog index past the end gives null rather
    // than the parent, and the accessors below rely on that to report a missing dialog. The
    // pointer refers to the stored dialog, not to a copy.
    if (d < 0 || d >= dialogs.count()) return nullptr;
    DialogDescription& dialog = dialogs[d];
    if (s < 0) return &dialog;
    if (s >= dialog.subDialogs.count()) return nullptr;
    return &dialog.subDialogs[s];
}

DialogDescription* Installer::elementDialog(int32_t d, int32_t s) { return getDialog(d, s); }

DialogDescription* Installer::getExitConfirmationDialog() { return hasExitConfirmation ? &exitConfirmation : nullptr; }

int32_t Installer::getDialogWidth(int32_t d) {
    const DialogDescription* dialog = getDialog(d, -1);
    return dialog ? dialog->width : -1;
}

int32_t Installer::getDialogHeight(int32_t d) {
    const DialogDescription* dialog = getDialog(d, -1);
    return dialog ? dialog->height : -1;
}

int32_t Installer::getSubDialogCount(int32_t d) {
    const DialogDescription* dialog = getDialog(d, -1);
    return dialog ? dialog->subDialogs.count() : 0;
}

namespace {

// Accepts a null list, so the getters can pass on a missing dialog without a check of their own;
// that and an index out of range both give an empty handle.
template <typename T>
SharedHandle<T> handleAt(DynArray<SharedHandle<T>>* list, int32_t k) {
    if (list == nullptr || k < 0 || k >= list->count()) return {};
    return (*list)[k];
}

// A plain substring test, not a match of whole names: "DIR" is also found in "SUBDIR". For the
// dependency mask this can cause an extra update. A null on either side counts as no match.
bool contains(const char* text, const char* part) {
    return text != nullptr && part != nullptr && std::strstr(text, part) != nullptr;
}

}  // namespace

SharedHandle<StaticElementDescription> Installer::getStaticElement(int32_t d, int32_t k, int32_t s) {
    DialogDescription* dialog = elementDialog(d, s);
    return handleAt(dialog ? &dialog->staticElements : nullptr, k);
}

int32_t Installer::getStaticElementCount(int32_t d, int32_t s) {
    const DialogDescription* dialog = elementDialog(d, s);
    return dialog ? dialog->staticElements.count() : 0;
}

SharedHandle<ButtonDescription> Installer::getButton(int32_t d, int32_t k, int32_t s) {
    DialogDescription* dialog = elementDialog(d, s);
    return handleAt(dialog ? &dialog->buttons : nullptr, k);
}

int32_t Installer::getButtonCount(int32_t d, int32_t s) {
    const DialogDescription* dialog = elementDialog(d, s);
    return dialog ? dialog->buttons.count() : 0;
}

SharedHandle<FieldDescription> Installer::getField(int32_t d, int32_t k, int32_t s) {
    DialogDescription* dialog = elementDialog(d, s);
    return handleAt(dialog ? &dialog->fields : nullptr, k);
}

int32_t Installer::getFieldCount(int32_t d, int32_t s) {
    const DialogDescription* dialog = elementDialog(d, s);
    return dialog ? dialog->fields.count() : 0;
}

int32_t Installer::getTaskCount(int32_t d) {
    const DialogDescription* dialog = getDialog(d, -1);
    // An unknown dialog gives -1 here, while the counts of static elements, buttons, fields and
    // sub-dialogs give 0, so a caller can tell it from a dialog without tasks.
    return dialog ? dialog->tasks.count() : -1;
}

TaskDescription* Installer::getTask(int32_t d, int32_t k) {
    DialogDescription* dialog = getDialog(d, -1);
    if (dialog == nullptr || k < 0 || k >= dialog->tasks.count()) return nullptr;
    return &dialog->tasks[k];
}

// Works out which parts of a dialog must be refreshed after `variable` changes, by searching the
// texts of their conditions and expressions for its name. The result is a mask of kUpdate bits,
// joined with the update lists of matching triggers. No condition is evaluated here.
int32_t Installer::getDialogDependencies(const char* variable, int32_t d, int32_t s) {
    if (variable == nullptr || d < 0 || d >= dialogs.count()) return 0;
    DialogDescription& top = dialogs[d];
    DialogDescription* chosen = &top;
    // Unlike getDialog, an index that is out of range, or a dialog without the sub-dialog flag,
    // falls back to the top dialog instead of giving nothing.
    if (s >= 0 && (top.special & kDialogHasSubDialogs) != 0 && s < top.subDialogs.count()) chosen = &top.subDialogs[s];

    int32_t mask = 0;
    // Filled by the field loop and read by the static element loop, so the fields have to be
    // walked first. A static element whose condition names one of these variables is a hit
    // whatever `variable` is.
    DynArray<const char*> validationVariables{16};
    // Expressions are searched for the name with its dollar sign, conditions for the bare name.
    // For "DIR", the expression "$DIR/bin" matches and "DIR/bin" does not.
    const std::string dollarName = std::string("$") + variable;
    for (const SharedHandle<FieldDescription>& handle : chosen->fields) {
        if ((mask & kUpdateFields) != 0) break;
        const FieldDescription* field = handle.get();
        if (field == nullptr) continue;
        if (contains(field->condition, variable) || contains(field->enable, variable)) mask |= kUpdateFields;
        if (field->validationVariable[0] != '\0') validationVariables.append(field->validationVariable);
        VariableRecord record;
        const VariableLookupResult found = variables.lookup(field->variable, nullptr, 0, &record);
        // The expression matters just for a declared variable that is marked for recalculation;
        // other fields do not change their value through it.
        if (isDeclaredVariable(found) && (record.flags & VariableFlags::Recalculate) != 0 &&
            contains(record.expression.c_str(), dollarName.c_str()))
            mask |= kUpdateFields;
    }
    for (const SharedHandle<StaticElementDescription>& handle : chosen->staticElements) {
        if ((mask & kUpdateControls) != 0) break;
        const StaticElementDescription* element = handle.get();
        if (element == nullptr || element->condition[0] == '\0') continue;
        bool hit = contains(element->condition, variable);
        for (const char* name : validationVariables) hit = hit || contains(element->condition, name);
        if (hit) mask |= kUpdateControls;
    }
    for (const SharedHandle<ButtonDescription>& handle : chosen->buttons)
        if (handle && contains(handle->enableCondition, variable)) mask |= kUpdateButtons;
    // Tasks are read from the top dialog even when a sub-dialog was chosen, in line with getTask,
    // which takes no sub-dialog index.
    for (const TaskDescription& task : top.tasks) {
        if ((mask & kUpdateTasks) != 0) break;
        if (contains(task.enableCondition, variable)) mask |= kUpdateTasks;
    }
    // A matching trigger adds the bits of its own updateList, so one trigger can ask for several
    // parts at once. A path comparison is also matched by its text. A disk space trigger is
    // compared by the exact variable name and refreshes the fields.
    for (const TriggerDescription& trigger : chosen->triggers) {
        if (contains(trigger.condition, variable) ||
            (trigger.type == kTriggerPathCompare && !trigger.text.empty() && contains(trigger.text.c_str(), variable)))
            mask |= trigger.updateList;
        if (trigger.type == kTriggerDiskSpaceUpdate && std::strcmp(trigger.variable, variable) == 0)
            mask |= kUpdateFields;
    }
    return mask;
}

namespace {

// Cleans the paths held by the variables of one dialog's directory fields. Fields of other types
// and variables that are not declared are passed over.
void normalizeFieldsOf(DialogDescription& dialog, VariableManager& variables) {
    for (const SharedHandle<FieldDescription>& handle : dialog.fields) {
        const FieldDescription* field = handle.get();
        if (field == nullptr || field->type != kFieldDirectory) continue;
        // The whole value, not one cut at a buffer's size: a cut path written
        // back would replace the user's directory with a shorter one.
        RefString value;
        if (!isDeclaredVariable(variables.getValueString(field->variable, value))) continue;
        // Built from the characters of the value, giving cleanPath a string it can edit in place.
        RefString cleaned(value.c_str());
        char* text = cleaned.mutableData();
        // A result of 0 from cleanPath skips the store, so the variable is then not written at
        // all.
        if (text == nullptr || cleanPath(text) == 0) continue;
        cleaned.setLength(-1);
        variables.setValue(field->variable, cleaned.c_str());
    }
}

}  // namespace

// Covers each dialog and its direct sub-dialogs, and writes the cleaned paths back through the
// variable manager.
void Installer::normalizeDirectoryFields() {
    for (DialogDescription& dialog : dialogs) {
        normalizeFieldsOf(dialog, variables);
        for (DialogDescription& sub : dialog.subDialogs) normalizeFieldsOf(sub, variables);
    }
}

// ---------------------------------------------------------------------------
// Directory, state, colours

int32_t Installer::setInstallerDirectory(const char* path) {
    // A refused path returns 1 and keeps the directory set before. An empty path is accepted and
    // makes getInstallerDirectory answer with the executable's directory again.
    if (path == nullptr) return 1;
    if (std::strlen(path) > static_cast<size_t>(kInstallerPathSize - 1)) {
        // The answers file is written there: a cut directory is another place.
        logLine("ERROR: The installer directory is longer than %d characters and is not used: %.200s...",
                kInstallerPathSize - 1, path);
        return 1;
    }
    std::strcpy(installerDirectory, path);
    return 0;
}

int32_t Installer::getInstallerDirectory(char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return 1;
    if (installerDirectory[0] == '\0') {
        // Emptied before the call, so the buffer holds a valid string even if nothing is written
        // to it.
        buffer[0] = '\0';
        getExecutableDirectory(buffer, size);
        return 0;
    }
    // A directory that does not fit gives 1 and an empty buffer instead of a cut path; a size of
    // 260 takes up to 259 characters.
    if (std::strlen(installerDirectory) > static_cast<size_t>(size - 1)) {
        buffer[0] = '\0';
        return 1;
    }
    std::strcpy(buffer, installerDirectory);
    return 0;
}

int32_t Installer::setInstallerState(int32_t state) {
    // The comparison decides just about the log line; the state is stored below in either case.
    if (state != installerState.load() && verbosity >= 2) logLine("\"INSTALLER_STATE\" changed to %d.", state);
    installerState.exchange(state);
    return 0;
}

int64_t Installer::getThemeColour(int32_t index) {
    // An index out of range gives the same value that getDialogColours uses for a missing dialog,
    // so callers need one test for "no colour".
    if (index < 0 || index >= kThemeColourCount) return kColourUnset;
    return colourTheme.colours[index];
}

// Returns the background first and the foreground second. A negative `s` asks for the colours of
// the dialog itself.
std::pair<int64_t, int64_t> Installer::getDialogColours(int32_t d, int32_t s) {
    const DialogDescription* dialog = getDialog(d, s);
    if (dialog == nullptr) return {kColourUnset, kColourUnset};
    return {dialog->backgroundColour, dialog->foregroundColour};
}

// ---------------------------------------------------------------------------
// Platform operations: what the Installer itself answers.

int32_t Installer::createTempFile(char* buffer, int32_t size) {
    // No file is created: the caller gets -1 and, when there is room, an empty name instead of
    // leftover bytes.
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return -1;
}
int32_t Installer::showHelp(InstallerUI*) { return 0; }
int32_t Installer::isApplicationInstalled(const char*, int32_t) { return 0; }
int32_t Installer::findInstalledApplications(DynArray<RefString>& found, const char*, const char*, int32_t) {
    // Emptied so that results of an earlier search are not taken for new ones.
    found.resize(0);
    return 0;
}
ErrorChain Installer::unInstallApplication(const char*, int32_t, InstallerUI*, const char*) { return {}; }
ErrorChain Installer::registerApplication() { return {}; }
// Nothing is registered at this level, so there is nothing to undo and the answer is success.
bool Installer::unregisterApplication(const char*) { return true; }
int32_t Installer::setExecutablePermission(const char*, const FileRecord*) { return 0; }
int32_t Installer::getApplicationLogFile(const char*, char* buffer, int32_t size) {
    // An empty name together with the result 0 means that there is no log file; createTempFile, in
    // contrast, reports -1.
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
}
