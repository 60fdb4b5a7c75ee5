// Environment, INI and file modification steps, and the Installer's file
// modification and copy.
#include "installer/actions/file_modifications.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/core/installer_ui.h"
#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/string_buffer.h"
#include "installer/core/action_log.h"
#include "installer/core/durable_replace.h"
#include "installer/core/installer_errors.h"
#include "installer/actions/linux_installer.h"
#include "installer/actions/run_actions.h"
#include "installer/core/installer.h"

namespace {

// Carries out the environment, INI and file modification steps of an installer description and
// writes records of what they changed. Each step function walks its elements, expands the
// attributes, calls the installer's method for the change and hands the resulting record to the
// console. File modifications take their anchor and insertion lines from a source file. The same
// source drives both applying and undoing, so it must still be readable and unchanged at undo
// time. The text to modify is split into lines that keep their own line ends, so untouched lines
// are written back byte for byte.
bool conditionPasses(Installer& installer, int32_t tag) {
    const char* condition = installer.description.GetAttribute(tag, "Condition");
    if (condition == nullptr || *condition == '\0') return true;
    return installer.variables.evaluateCondition(condition) != 0;
}

std::string expand(Installer& installer, const char* text, int32_t size) {
    // The buffer is zeroed, so a null text gives an empty string; size must be at least 1 to leave
    // room for the terminator.
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (text != nullptr) installer.variables.expandVariables(text, buffer.data(), size, false);
    return buffer.data();
}

// A line of a file with its own line end ("", "\n" or "\r\n").
struct FileLine {
    std::string text;
    std::string end;
};

// Text and line end are kept apart so that anchors match whatever the line end is: a CR LF b gives
// "a" with CR LF and "b" with an empty end. A final newline produces no extra empty line, and
// joining all parts gives back the content.
std::vector<FileLine> splitLines(std::string_view content) {
    std::vector<FileLine> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t newline = content.find('\n', start);
        FileLine line;
        if (newline == std::string_view::npos) {
            line.text.assign(content.substr(start));
            start = content.size();
        } else {
            size_t textEnd = newline;
            // The bound keeps the look back inside this line; with a newline as the very first
            // character, the index before the content would be read otherwise.
            if (textEnd > start && content[textEnd - 1] == '\r') --textEnd;
            line.text.assign(content.substr(start, textEnd - start));
            line.end.assign(content.substr(textEnd, newline + 1 - textEnd));
            start = newline + 1;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool readWholeFile(const char* path, std::string& out) {
    FILE* file = openFile(path, "rb");
    if (file == nullptr) return false;
    out.clear();
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) out.append(block, n);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells a complete
    // text from one cut short.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

bool windowMatches(const std::vector<FileLine>& lines, size_t at, const std::vector<std::string>& anchor) {
    // An empty anchor matches nowhere, and a window reaching past the last line is refused before
    // any line is read: with 5 lines and 2 anchor lines, 3 is the last possible index.
    if (anchor.empty() || at + anchor.size() > lines.size()) return false;
    for (size_t k = 0; k < anchor.size(); ++k) {
        if (lines[at + k].text != anchor[k]) return false;
    }
    return true;
}

// The line end that inserted lines take: the file's own (CR LF when the
// anchor's last line has it), LF otherwise.
std::string insertedLineEnd(const FileLine& anchorLast) {
    return anchorLast.end == "\r\n" ? "\r\n" : "\n";
}

void appendLine(std::string& out, const FileLine& line) {
    out += line.text;
    out += line.end;
}

// Applies (undo false) or removes (undo true) the pairs; answers 0 when every
// anchor was found, 2 otherwise.
int32_t rewrite(const std::vector<FileLine>& lines, const std::vector<ModificationPair>& pairs, bool undo,
                std::string& out) {
    // Index of the first line not yet handled. Each search starts here, so the pairs must come in
    // the order of their anchors in the file, and no line serves two anchors.
    size_t at = 0;
    int32_t outcome = 0;
    for (const ModificationPair& pair : pairs) {
        size_t found = at;
        while (found < lines.size() && !windowMatches(lines, found, pair.anchor)) ++found;
        if (found >= lines.size()) {
            // Pairs handled before this one stay in the output, and the lines from `at` on are
            // copied unchanged after the loop; later pairs are not tried.
            outcome = 2;
            break;
        }
        // With lines x, a, y, anchor a and insertion b, found is 1: x and a are copied, at becomes
        // 2, b is written, and y follows with the next pair or the last loop.
        for (size_t k = at; k < found + pair.anchor.size(); ++k) appendLine(out, lines[k]);
        at = found + pair.anchor.size();
        const FileLine& last = lines[at - 1];
        if (!undo) {
            // An anchor at the very end without a line end gets one, so the
            // insertion starts on a line of its own.
            if (last.end.empty() && !pair.insertion.empty()) out += "\n";
            const std::string end = last.end.empty() ? "\n" : insertedLineEnd(last);
            // A file holding only "a" without a line end, with insertions b and c, becomes a LF b
            // LF c, again without a final line end.
            for (size_t k = 0; k < pair.insertion.size(); ++k) {
                out += pair.insertion[k];
                // The last inserted line at the end of a file that had no
                // final line end takes none either, so an undo restores it.
                if (!(last.end.empty() && at == lines.size() && k + 1 == pair.insertion.size())) out += end;
            }
        } else {
            // The insertion is taken out only when it follows the anchor in full and unaltered.
            // Lines edited since then stay, and the outcome is still 0 because the anchor was
            // found.
            bool same = at + pair.insertion.size() <= lines.size();
            for (size_t k = 0; same && k < pair.insertion.size(); ++k) same = lines[at + k].text == pair.insertion[k];
            if (same && !pair.insertion.empty()) {
                // The anchor's own line end was added by the modification
                // when the insertion ended the file without a line end.
                const bool endsFile = at + pair.insertion.size() == lines.size();
                // Undoing a LF b LF c: "a LF" is already in the output, the insertion reaches the
                // end and c has no line end, so the LF is dropped and the file is "a" again.
                if (endsFile && lines[lines.size() - 1].end.empty() && out.size() >= 1 && out.back() == '\n' &&
                    last.end == "\n") {
                    out.pop_back();
                }
                at += pair.insertion.size();
            }
        }
    }
    for (size_t k = at; k < lines.size(); ++k) appendLine(out, lines[k]);
    return outcome;
}

void reportOutcome(Installer& installer, InstallerUI* ui, int32_t outcome, const char* done, const char* missing,
                   const char* failed, const char* target) {
    if (ui == nullptr) return;
    ui->keepAlive();
    std::string line = std::string(outcome == 0 ? done : (outcome == 2 ? missing : failed)) + target;
    ui->addLogLine(line.c_str(), false);
    if (outcome == 1 && installer.getFailedOperations() != nullptr) installer.getFailedOperations()->add(line.c_str());
}

// Outcome 1 on failure; the target is replaced only when the new text is
// complete (a temporary file beside it, renamed over it, mode and owner kept).
int32_t applyModification(Installer& installer, const char* target, const char* source, bool undo) {
    std::string sourceText;
    if (!readWholeFile(source, sourceText)) {
        runActionLog(installer, "ERROR: Could not read the modification source \"%s\"", source);
        return 1;
    }
    const std::vector<ModificationPair> pairs = parseModificationSource(sourceText);
    if (pairs.empty()) {
        runActionLog(installer, "ERROR: The modification source \"%s\" holds no complete modification", source);
        return 1;
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link is refused here instead of being replaced by
    // a regular file.
    if (::lstat(target, &info) != 0 || !S_ISREG(info.st_mode)) {
        runActionLog(installer, "ERROR: The file to modify is not a regular file: \"%s\"", target);
        return 1;
    }
    std::string content;
    if (!readWholeFile(target, content)) return 1;
    std::string out;
    const int32_t outcome = rewrite(splitLines(content), pairs, undo, out);
    // An unchanged text, as when the first anchor is missing, leaves the target untouched on the
    // disk.
    if (out == content) return outcome;
    ErrorChain err;
    if (!replaceFileKeepingAttributes(target, out, info.st_mode & 07777, err)) {
        runActionLog(installer, "ERROR: Could not rewrite \"%s\": %s", target, err ? err.head()->message : "<unknown>");
        return 1;
    }
    return outcome;
}

}  // namespace

std::vector<ModificationPair> parseModificationSource(std::string_view text) {
    std::vector<std::string> lines;
    for (const FileLine& line : splitLines(text)) lines.push_back(line.text);
    std::vector<ModificationPair> pairs;
    size_t at = 0;
    auto readCount = [&](long& count) {
        if (at >= lines.size()) return false;
        const char* p = lines[at].c_str();
        while (*p == ' ' || *p == '\t') ++p;
        // strtol alone would give 0 for text without a number and would accept a sign; asking for
        // a digit first makes both end the reading.
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        count = std::strtol(p, nullptr, 10);
        ++at;
        return count >= 0;
    };
    while (true) {
        long anchorCount = 0;
        long insertCount = 0;
        ModificationPair pair;
        if (!readCount(anchorCount)) break;
        // Comparing with the lines left keeps the iterators below in range; a count too large for
        // long arrives as LONG_MAX and ends the reading here too.
        if (static_cast<size_t>(anchorCount) > lines.size() - at) break;
        pair.anchor.assign(lines.begin() + static_cast<long>(at), lines.begin() + static_cast<long>(at) + anchorCount);
        at += static_cast<size_t>(anchorCount);
        if (!readCount(insertCount)) break;
        if (static_cast<size_t>(insertCount) > lines.size() - at) break;
        pair.insertion.assign(lines.begin() + static_cast<long>(at), lines.begin() + static_cast<long>(at) + insertCount);
        at += static_cast<size_t>(insertCount);
        // A pair without anchor lines is passed over only after its insertion lines are consumed,
        // so the next count is read from the right line.
        if (!pair.anchor.empty()) pairs.push_back(std::move(pair));
    }
    return pairs;
}

bool LinuxInstaller::modifyFile(const char* target, const char* source, int32_t type, char* record,
                                int32_t recordSize, InstallerUI* ui) {
    if (record != nullptr && recordSize > 0) record[0] = '\0';
    if (type != 1) return true;
    if (target == nullptr || source == nullptr) return false;
    const int32_t outcome = applyModification(*this, target, source, false);
    // A missing anchor (outcome 2) is recorded as well, since pairs before it may already be in
    // the file. The record names the source's path and does not hold its lines.
    if (outcome != 1 && record != nullptr && recordSize > 0)
        std::snprintf(record, static_cast<size_t>(recordSize), "ADDAFTER\t%s\t%s", target, source);
    reportOutcome(*this, ui, outcome, "Modifying ", "Missing modification source ", "ERROR modifying ", target);
    return outcome != 1;
}

bool LinuxInstaller::undoFileModification(const char* record, InstallerUI* ui) {
    if (record == nullptr) return false;
    std::vector<std::string> fields;
    std::string text(record);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\t', start);
        if (end == std::string::npos) end = text.size();
        // Empty fields are dropped. ADDAFTER, /etc/a.conf and /opt/m.txt separated by tabs give
        // three fields, the least an undo needs.
        if (end > start) fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // A record taken from a line of text may still end in LF or CR LF, which would otherwise
    // become part of the source path.
    while (!fields.empty() && !fields.back().empty() &&
           (fields.back().back() == '\n' || fields.back().back() == '\r'))
        fields.back().pop_back();
    // Empty records and those of another kind count as undone, since there is nothing to take back
    // for them here.
    if (fields.empty() || strcasecmp(fields[0].c_str(), "ADDAFTER") != 0) return true;
    const char* target = fields.size() > 1 ? fields[1].c_str() : "";
    const int32_t outcome =
        fields.size() < 3 ? 1 : applyModification(*this, fields[1].c_str(), fields[2].c_str(), true);
    reportOutcome(*this, ui, outcome, "Undoing modifications to ", "Missing modification source in ",
                  "ERROR undoing modifications to ", target);
    return outcome != 1;
}

bool LinuxInstaller::copyFile(const char* source, const char* destination) {
    if (source == nullptr || destination == nullptr) return false;
    FILE* in = openFile(source, "rb");
    if (in == nullptr) return false;
    struct stat info {};
    // Opening a directory for reading can succeed on Linux; the reads would fail only after the
    // destination had been created or truncated.
    if (::fstat(fileno(in), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(in);
        return false;
    }
    // No symbolic link at the destination's name is followed.
    const int fd = ::open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (out == nullptr) {
        // Once fdopen has succeeded the stream owns the descriptor, so it is closed directly only
        // when fdopen failed.
        if (fd >= 0) ::close(fd);
        std::fclose(in);
        return false;
    }
    char block[1024];
    bool ok = true;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
        if (std::fwrite(block, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in) != 0) ok = false;
    std::fclose(in);
    // fclose writes out what is still buffered, so a full disk may show up only here. After a
    // failure the partly written destination stays in place.
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

bool updateEnvironment(Installer& installer, PConsole& console, InstallerUI* ui) {
    const PXML& xml = installer.description;
    bool failed = false;
    bool changed = false;
    for (int32_t element = xml.FindNextTag("Environment"); element >= 0;
         element = xml.FindNextTag("Environment", element)) {
        if (!conditionPasses(installer, element)) continue;
        std::vector<int32_t> children;
        xml.GetChildren(element, children);
        for (int32_t child : children) {
            const char* name = xml.GetAttribute(child, "VarName");
            const char* text = xml.GetText(child);
            const char* tag = xml.GetName(child);
            if (name == nullptr || text == nullptr || tag == nullptr || !conditionPasses(installer, child)) continue;
            int32_t type = 0;
            if (std::strcmp(tag, "Replace") == 0) type = 1;
            else if (std::strcmp(tag, "Append") == 0) type = 2;
            else if (std::strcmp(tag, "Insert") == 0) type = 3;
            else if (std::strcmp(tag, "Remove") == 0) type = 4;
            if (type == 0) continue;
            std::vector<char> value(kInstallerPathSize, '\0');
            installer.variables.expandVariables(text, value.data(), kInstallerPathSize, false);
            // Bit value 1 stands for IsPath and 2 for Expandable, so a child for which both hold
            // gets 3.
            int32_t flags = 0;
            const char* isPath = xml.GetAttribute(child, "IsPath");
            if (isPath != nullptr && installer.variables.evaluateCondition(isPath) != 0) {
                collapseSeparators(value.data());
                flags |= 1;
            }
            const char* expandable = xml.GetAttribute(child, "Expandable");
            if (expandable != nullptr && installer.variables.evaluateCondition(expandable) != 0) flags |= 2;
            StringBuffer record;
            if (installer.modifyEnvironmentVariable(name, value.data(), type, &record, ui, flags)) {
                const uint8_t log = parseLogAttribute(xml.GetAttribute(child, "Log"));
                // A Remove (type 4) leaves no uninstall record, even when Log asks for one.
                if ((log & kLogUninstall) && type != 4) (void)writeEnvRecord(console, record.c_str());
                if (log & kLogCleanup) (void)installer.cleanupLog.addEnv(name);
                changed = true;
            } else {
                failed = true;
                runActionLog(installer, "ERROR: Updating ENV: %s=\"%s\"", name, value.data());
            }
        }
        if (ui != nullptr) ui->addLogLine(nullptr, true);
    }
    // The records are on the disk before the profile files and property
    // lists change: a power cut in between leaves no change the records do
    // not name. Records that cannot be synced change nothing.
    if (auto* records = dynamic_cast<ActionLogConsole*>(&console); records != nullptr) {
        if (changed && !records->sync()) {
            runActionLog(installer, "ERROR: Updating ENV: the records could not be written to the disk");
            return true;
        }
    } else {
        console.Flush();
    }
    // Saving comes after the records are out and only if every change succeeded: one failed child
    // leaves the others unsaved too. The function answers true for failure, the reverse of
    // modifyFile and copyFile.
    if (!failed && changed && !installer.saveEnvironment()) failed = true;
    return failed;
}

int32_t updateIniFiles(Installer& installer, PConsole& console, InstallerUI* ui) {
    const PXML& xml = installer.description;
    int32_t result = 0;
    for (int32_t element = xml.FindNextTag("IniFiles"); element >= 0; element = xml.FindNextTag("IniFiles", element)) {
        if (!conditionPasses(installer, element)) continue;
        std::vector<int32_t> children;
        xml.GetChildren(element, children);
        for (int32_t child : children) {
            const char* fileName = xml.GetAttribute(child, "FileName");
            const char* text = xml.GetText(child);
            const char* section = xml.GetAttribute(child, "Section");
            const char* key = xml.GetAttribute(child, "Key");
            const char* tag = xml.GetName(child);
            if (fileName == nullptr || text == nullptr || section == nullptr || key == nullptr || tag == nullptr ||
                !conditionPasses(installer, child) || std::strcmp(tag, "Add") != 0)
                continue;
            std::string value = expand(installer, text, kInstallerPathSize);
            std::string file = expand(installer, fileName, kInstallerPathSize);
            collapseSeparators(value.data());
            collapseSeparators(file.data());
            // Collapsing works in place and cannot change the string's size, so the size is set
            // again from the terminator.
            value.resize(std::strlen(value.c_str()));
            file.resize(std::strlen(file.c_str()));
            const std::string sectionText = expand(installer, section, 512);
            const std::string keyText = expand(installer, key, 512);
            const char* beforeKey = xml.GetAttribute(child, "BeforeKey");
            // A missing BeforeKey also expands to an empty string, yet null is passed on for it
            // below, which keeps it distinct from an attribute that is present but empty.
            const std::string beforeText = expand(installer, beforeKey, 512);
            char record[4096] = {};
            const bool done = installer.modifyIniFile(file.c_str(), sectionText.c_str(), keyText.c_str(),
                                                      value.c_str(), 1, record, sizeof record, ui,
                                                      xml.GetAttribute(child, "IsPath") != nullptr,
                                                      beforeKey != nullptr ? beforeText.c_str() : nullptr);
            if (!done) {
                runActionLog(installer, "ERROR: Updating INI: \"%s\"", file.c_str());
                // IgnoreErrors counts by being present, whatever its value. Without it the
                // remaining children of this element are skipped, while the next IniFiles element
                // is still processed.
                if (xml.GetAttribute(child, "IgnoreErrors") == nullptr) {
                    result = 1;
                    break;
                }
            }
            (void)writeIniRecord(console, record);
        }
        if (ui != nullptr) ui->addLogLine(nullptr, true);
    }
    return result;
}

int32_t modifyFiles(Installer& installer, PConsole& console, InstallerUI* ui) {
    const PXML& xml = installer.description;
    int32_t result = 0;
    for (int32_t element = xml.FindNextTag("ModifyFiles"); element >= 0;
         element = xml.FindNextTag("ModifyFiles", element)) {
        if (!conditionPasses(installer, element)) continue;
        std::vector<int32_t> children;
        xml.GetChildren(element, children);
        for (int32_t child : children) {
            const char* tag = xml.GetName(child);
            const char* path = xml.GetAttribute(child, "Path");
            const char* command = xml.GetAttribute(child, "Command");
            const char* text = xml.GetText(child);
            if (tag == nullptr || std::strcmp(tag, "File") != 0 || path == nullptr || command == nullptr ||
                text == nullptr || strcasecmp(command, "AddAfter") != 0)
                continue;
            std::string target = expand(installer, path, 512);
            std::string source = expand(installer, text, 512);
            collapseSeparators(target.data());
            collapseSeparators(source.data());
            char record[4096] = {};
            if (!installer.modifyFile(target.c_str(), source.c_str(), 1, record, sizeof record, ui)) {
                runActionLog(installer, "ERROR: Modifying files: \"%s\"", target.c_str());
                // The failure is remembered and the loop goes on with the next file, unlike the
                // INI step; the emptied record names no change.
                result = 1;
                record[0] = '\0';
            }
            (void)writeModifyFileRecord(console, record);
        }
        if (ui != nullptr) ui->addLogLine(nullptr, true);
    }
    return result;
}
