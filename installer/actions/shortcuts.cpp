// Shortcuts: the Shortcuts step and LinuxInstaller's shortcut operations.
#include "installer/actions/shortcuts.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "installer/core/installer_ui.h"
#include "foundation/durable_file.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/shell.h"
#include "installer/core/action_log.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/run_actions.h"

namespace {

// Turns each Add entry under Shortcuts into a symbolic link or a small bash script, and removes
// such an item again from its record. createShortcuts walks the description, expands variables,
// makes the folder and calls the installer's createShortcut, which links directly or builds a
// script and hands it to writeScript. The script's opening lines double as the mark of ownership
// that isOwnScript looks for before a file is replaced. Records go to the action log around each
// creation, and where nothing stood before, the record must reach the disk first. The uninstall
// later passes the logged text to removeShortcut.
constexpr const char* kScriptHeader = "#!/bin/bash\n";
// These texts are compared byte for byte with what stands on disk. After a change here, scripts
// written with the former text no longer count as our own, and writeScript refuses to replace
// them.
constexpr const char* kShortcutComment = "\n# This is a shortcut, created by the Zyndo Installer.\n\n";
constexpr const char* kWwwComment = "\n# This is a www shortcut, created by the Zyndo Installer.\n\n";

// An absent or empty condition holds, and so does any nonzero result of the evaluation.
bool conditionPasses(Installer& installer, const char* condition) {
    if (condition == nullptr || *condition == '\0') return true;
    return installer.variables.evaluateCondition(condition) != 0;
}

// Expands into a fixed buffer of kInstallerPathSize, which starts zeroed, so a null text reads as
// an empty one. The result ends at the first zero byte, which lets cleanPath shorten the text in
// place.
std::string expandPath(Installer& installer, const char* text, bool clean) {
    std::vector<char> buffer(kInstallerPathSize, '\0');
    if (text != nullptr) installer.variables.expandVariables(text, buffer.data(), kInstallerPathSize, false);
    if (clean) cleanPath(buffer.data());
    return buffer.data();
}

// Whether the file at `path` is a script this installer wrote (a regular
// file, not a link, starting with one of the shortcut headers).
bool isOwnScript(const char* path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, so a link to one of
    // our scripts is not taken for a script of ours.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    char head[128] = {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // One byte less than the buffer is read, so head stays terminated by a zero. The longer header
    // has 72 bytes and fits in the 127 that can be read. A file shorter than a header meets that
    // zero first and compares unequal.
    const ssize_t n = regular ? ::read(fd, head, sizeof head - 1) : -1;
    ::close(fd);
    if (n <= 0) return false;
    const std::string shortcut = std::string(kScriptHeader) + kShortcutComment;
    const std::string www = std::string(kScriptHeader) + kWwwComment;
    return std::strncmp(head, shortcut.c_str(), shortcut.size()) == 0 ||
           std::strncmp(head, www.c_str(), www.size()) == 0;
}

// Writes the script at `path` (a new file, or one of our own scripts) with
// mode 0775, replacing it through a temporary file so no link is followed.
// The mode is set on the temporary file before the rename: a chmod by name
// afterwards would follow whatever a user who may write the folder put there
// meanwhile.
bool writeScript(const char* path, const std::string& script) {
    struct stat info {};
    // When lstat finds nothing, writing goes ahead. Anything that does stand there, a link or a
    // folder included, has to pass isOwnScript first.
    if (::lstat(path, &info) == 0 && !isOwnScript(path)) return false;
    ErrorChain err;
    return writeFileDurably(path, script, 0775, err);
}

// Writes the kind, a tab, the path and a newline, the form removeShortcut takes apart. A text
// longer than the buffer is cut.
void setRecord(char* record, int32_t size, const char* kind, const char* path) {
    if (record != nullptr && size > 0) std::snprintf(record, static_cast<size_t>(size), "%s\t%s\n", kind, path);
}

}  // namespace

std::string shellQuote(const char* text) {
    std::string out = "'";
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        // Inside single quotes bash has no escape, so the quoted text is closed, an escaped quote
        // is added and the quoting is opened again: it's becomes 'it'\''s'. A null or empty text
        // still gives '', which keeps its place as an argument.
        if (*p == '\'') out += "'\\''";
        else out.push_back(*p);
    }
    out.push_back('\'');
    return out;
}

// Answers false before script is touched, so the caller's text is unchanged when the arguments
// cannot be split.
bool shortcutScript(const char* target, const char* arguments, const char* startPath, std::string& script) {
    CommandLineArgs split;
    if (arguments != nullptr && *arguments != '\0') {
        ErrorChain err;
        separateSingle(err, arguments, split, 0);
        if (err) return false;
    }
    std::string command(target != nullptr ? target : "");
    const size_t length = command.size();
    // One pair of enclosing double quotes is taken off, because shellQuote would otherwise make
    // them part of the file name.
    if (length >= 2 && command.front() == '"' && command.back() == '"') command = command.substr(1, length - 2);
    // A target that is not absolute is started relative to the folder the script changes to;
    // without the leading ./ a bare name would be looked up in PATH. For example, "bin/app" in
    // double quotes becomes ./bin/app.
    if (command.empty() || command.front() != '/') command = "./" + command;
    script = std::string(kScriptHeader) + kShortcutComment;
    script += "cd " + shellQuote(startPath != nullptr ? startPath : "") + "\n";
    script += shellQuote(command.c_str());
    // Each argument is quoted by itself, so one that contains spaces reaches the program as a
    // single argument.
    for (const RefString& argument : split) script += " " + shellQuote(argument.c_str());
    script += "\n";
    return true;
}

bool LinuxInstaller::createShortcut(int32_t kind, const char* path, const char* target, const char*,
                                    const char* arguments, const char* startPath, const char*, char* record,
                                    int32_t recordSize, InstallerUI*, bool) {
    // Emptied before any check, so a failed call leaves no record of an earlier one in the buffer.
    if (record != nullptr && recordSize > 0) record[0] = '\0';
    // The range test relies on the kinds being numbered with kShortcutSymlink lowest and
    // kShortcutUninstall highest; a new kind has to lie between them.
    if (path == nullptr || *path == '\0' || kind < kShortcutSymlink || kind > kShortcutUninstall) return false;
    if (kind == kShortcutSymlink) {
        if (target == nullptr || *target == '\0') return false;
        struct stat info {};
        if (::lstat(path, &info) == 0) {
            // Only a link to the same target is taken as ours already.
            char existing[4096];
            // readlink adds no terminating zero, hence the byte kept free. Anything other than a
            // link takes the -1 and is refused.
            const ssize_t n = S_ISLNK(info.st_mode) ? ::readlink(path, existing, sizeof existing - 1) : -1;
            if (n < 0) return false;
            existing[n] = '\0';
            // The link's text is compared, not the file it leads to, so a link that reaches the
            // same file by another spelling is refused as well.
            if (std::strcmp(existing, target) != 0) return false;
        } else if (::symlink(target, path) != 0) {
            return false;
        }
        setRecord(record, recordSize, "SYMLINK", path);
        return true;
    }
    std::string script;
    if (kind == kShortcutURL) {
        // The browser is looked up now and its name is fixed in the script, so a later change of
        // the default browser does not affect this shortcut.
        char browser[100] = {};
        if (target == nullptr || !findDefaultBrowser(browser, sizeof browser)) return false;
        script = std::string(kScriptHeader) + kWwwComment + shellQuote(browser) + " " + shellQuote(target) + "\n";
    } else if (!shortcutScript(target, arguments, startPath, script)) {
        // Printing arguments is possible here because shortcutScript fails only for arguments that
        // are neither null nor empty.
        if (logConsole != nullptr) logConsole->Print("ERROR: The shortcut arguments cannot be split: %s", arguments);
        return false;
    }
    if (!writeScript(path, script)) return false;
    // File, URL and Uninstall shortcuts share this record word, as each of them is a script.
    setRecord(record, recordSize, "SHORTCUT", path);
    return true;
}

// The answer tells whether the record could be read, not whether something was deleted: a shortcut
// that is already gone still gives true. unlink takes away a link itself and leaves its target
// alone.
bool LinuxInstaller::removeShortcut(const char* record, InstallerUI*) {
    if (record == nullptr) return false;
    if (std::strncmp(record, "SYMLINK", 7) != 0 && std::strncmp(record, "SHORTCUT", 8) != 0) return false;
    const char* tab = std::strchr(record, '\t');
    if (tab == nullptr) return false;
    std::string path(tab + 1);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (path.empty()) return false;
    (void)::unlink(path.c_str());
    return true;
}

// A failed entry sets the result to 1 and later entries cannot clear it. Entries with a false
// condition or incomplete attributes are passed over without counting as failures.
int32_t createShortcuts(Installer& installer, PConsole& console, InstallerUI* ui) {
    const PXML& xml = installer.description;
    int32_t result = 0;
    for (int32_t element = xml.FindNextTag("Shortcuts"); element >= 0; element = xml.FindNextTag("Shortcuts", element)) {
        if (!conditionPasses(installer, xml.GetAttribute(element, "Condition"))) continue;
        std::vector<int32_t> children;
        xml.GetChildren(element, children);
        for (int32_t child : children) {
            if (!conditionPasses(installer, xml.GetAttribute(child, "Condition"))) continue;
            const char* type = xml.GetAttribute(child, "Type");
            // Zero stands for a missing or unknown Type, and such an entry is skipped below. Type
            // is compared with regard to case, unlike the tag name.
            int32_t kind = 0;
            if (type != nullptr) {
                if (std::strcmp(type, "Symlink") == 0) kind = kShortcutSymlink;
                else if (std::strcmp(type, "File") == 0) kind = kShortcutFile;
                else if (std::strcmp(type, "URL") == 0) kind = kShortcutURL;
                else if (std::strcmp(type, "Uninstall") == 0) kind = kShortcutUninstall;
            }
            const char* dest = xml.GetAttribute(child, "Dest");
            const char* text = xml.GetText(child);
            const char* target = xml.GetAttribute(child, "Target");
            const char* tag = xml.GetName(child);
            if (kind == 0 || dest == nullptr || text == nullptr || (target == nullptr && kind != kShortcutUninstall) ||
                tag == nullptr || strcasecmp(tag, "Add") != 0)
                continue;
            bool elevate = false;
            if (const char* details = xml.GetAttribute(child, "Details"); details != nullptr) {
                std::string list(details);
                size_t start = 0;
                // The test includes the end of the list so that a last, empty piece also ends the
                // loop properly. With "A;ElevateUser", 13 characters long, the pieces start at 0
                // and 2, then start becomes 14 and the loop stops. Spaces around a piece are not
                // removed.
                while (start <= list.size()) {
                    size_t end = list.find(';', start);
                    if (end == std::string::npos) end = list.size();
                    if (strcasecmp(list.substr(start, end - start).c_str(), "ElevateUser") == 0) elevate = true;
                    start = end + 1;
                }
            }
            std::string folder = expandPath(installer, dest, false) + "/";
            folder.resize(folder.size() + 1, '\0');
            cleanPath(folder.data());
            // cleanPath may have shortened the text within the string. Without cutting it to its
            // new length, the name appended below would land behind zero bytes and be lost to
            // every C string call.
            folder.resize(std::strlen(folder.c_str()));
            const std::string start = expandPath(installer, xml.GetAttribute(child, "StartPath"), true);
            // A web address is expanded but not cleaned, since it is not a file path.
            const std::string targetText = expandPath(installer, target, kind != kShortcutURL);
            const std::string argumentText = expandPath(installer, xml.GetAttribute(child, "Arguments"), false);
            const char* icon = xml.GetAttribute(child, "IconPath");
            const std::string iconText = expandPath(installer, icon, true);
            int32_t created = 0;
            if (createDirectoriesEx(folder.c_str(), created) != 0) {
                result = 1;
                // Leaves the remaining entries of this Shortcuts element; the next Shortcuts
                // element is still carried out.
                break;
            }
            // The number of levels created goes into the record, because the uninstall removes
            // that many folders upwards from this one. With 2 recorded for /opt/app/links, it
            // tries links and app and leaves /opt.
            if (created > 0) (void)writeDirRecord(console, created, folder.c_str());
            const std::string name = expandPath(installer, text, false);
            const std::string shortcutPath = folder + name;
            std::string description = expandPath(installer, xml.GetAttribute(child, "Description"), false);
            if (description.empty()) description = "Zyndo Group installer shortcut";
            char record[4096] = {};
            // A name that leaves the folder is refused: the uninstall would
            // delete whatever it names.
            const std::string wrapped = "/" + name + "/";
            // The added slashes let one search find the parent step at the start, middle or end:
            // ".." becomes "/../" and is refused, while "a..b" becomes "/a..b/" and passes.
            const bool nameIsPlain = !name.empty() && wrapped.find("/../") == std::string::npos && name != ".";
            // Where nothing stands yet, the record goes out before the
            // shortcut is made, so that a run stopped in between leaves no
            // shortcut its log does not name; where something stands, only a
            // shortcut that was made is recorded.
            struct stat existing {};
            const bool recordedAhead = nameIsPlain && ::lstat(shortcutPath.c_str(), &existing) != 0;
            if (recordedAhead) {
                (void)writeShortcutRecord(console, kind == kShortcutSymlink, shortcutPath.c_str());
                // On the disk before the shortcut is made; a record that
                // cannot be synced makes no shortcut.
                if (auto* records = dynamic_cast<ActionLogConsole*>(&console); records != nullptr) {
                    if (!records->sync()) {
                        result = 1;
                        runActionLog(installer, "ERROR: Creating shortcut: \"%s\": its record could not be written",
                                     shortcutPath.c_str());
                        // Only this shortcut is given up; the walk goes on with the next entry.
                        continue;
                    }
                } else {
                    console.Flush();
                }
            }
            if (nameIsPlain && installer.createShortcut(kind, shortcutPath.c_str(), targetText.c_str(),
                                                        description.c_str(), argumentText.c_str(), start.c_str(),
                                                        icon != nullptr ? iconText.c_str() : nullptr, record,
                                                        sizeof record, ui, elevate)) {
                const bool symlink = std::strncmp(record, "SYMLINK", 7) == 0;
                // A second record is written only when none went out ahead, or when the kind that
                // was made differs from the one recorded. An existing shortcut that was accepted
                // as ours is therefore recorded here.
                if (!recordedAhead || symlink != (kind == kShortcutSymlink))
                    (void)writeShortcutRecord(console, symlink, shortcutPath.c_str());
            } else {
                // A refused name ends up here too. A record written ahead stays in the log, which
                // does no harm to the uninstall, as removeShortcut accepts a path where nothing
                // stands.
                result = 1;
                runActionLog(installer, "ERROR: Creating shortcut: \"%s\" to \"%s\" and args\"%s\"",
                             shortcutPath.c_str(), targetText.c_str(), argumentText.c_str());
            }
        }
        if (ui != nullptr) ui->addLogLine(nullptr, true);
    }
    return result;
}
