#include "installer/actions/environment_persistence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/durable_file.h"
#include "foundation/install_fs.h"
#include "installer/core/durable_replace.h"
#include "platform/launchd.h"

namespace {

constexpr const char* kBlockBegin = "### BEGIN ZYNDO\n";
constexpr const char* kBlockEnd = "### END ZYNDO\n";
constexpr const char* kBlockLines[] = {
    "### BEGIN ZYNDO\n",
    "### These lines are inserted by Prax installer\n",
    "### Please do not modify anything between BEGIN ZYNDO and END ZYNDO\n",
    "\n",
    "### END ZYNDO\n",
};
constexpr const char* kShPrefix = "export ";
constexpr const char* kCshPrefix = "setenv ";
constexpr const char* kCshExtendPrefix = "set zyndo_value=";
constexpr const char* kBackupSuffix = ".zyndo-backup";
constexpr const char* kPlistPrefix = "setenv.zyndo_group.";
constexpr uint32_t kOsVersion1010 = 657919;  // 10.9.255: above it the agents folder is used

std::string stripOuterQuotes(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
}

std::string shEscape(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string shUnescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && std::strchr("\\\"$`", text[i + 1]) != nullptr) ++i;
        out.push_back(text[i]);
    }
    return out;
}

// csh: inside single quotes everything is literal except '!' (history
// substitution, even in sourced files) and the closing quote.
std::string cshQuote(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') {
            out += "'\\''";
        } else if (c == '!') {
            out += "\\!";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string cshUnquote(std::string_view text) {
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') text = text.substr(1, text.size() - 2);
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 4, "'\\''") == 0) {
            out.push_back('\'');
            i += 4;
        } else if (text.compare(i, 2, "\\!") == 0) {
            out.push_back('!');
            i += 2;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::string withoutNewline(const std::string& line) {
    return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

std::string cshExtendSuffix(const std::string& name, int32_t extend) {
    std::string combined = extend == kExtendPrepend ? "${zyndo_value}:${" + name + "}" : "${" + name + "}:${zyndo_value}";
    return "; if ($?" + name + ") eval 'setenv " + name + " \"" + combined + "\"'; if (! $?" + name +
           ") eval 'setenv " + name + " \"${zyndo_value}\"'; unset zyndo_value";
}

std::string xmlEscape(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(*p);
        }
    }
    return out;
}

std::string xmlUnescape(std::string_view text) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool matched = false;
        if (text[i] == '&') {
            for (const auto& e : kEntities) {
                size_t n = std::strlen(e.entity);
                if (text.compare(i, n, e.entity) == 0) {
                    out.push_back(e.c);
                    i += n;
                    matched = true;
                    break;
                }
            }
        }
        if (!matched) out.push_back(text[i++]);
    }
    return out;
}

bool holdsLineBreak(const RefString& text) { return text.view().find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

bool isPortableVariableName(const char* name) {
    if (name == nullptr || *name == '\0' || (*name >= '0' && *name <= '9')) return false;
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string buildProfileLine(const EnvironmentChange& change, ProfileForm form) {
    std::string name = change.name.str();
    std::string value = stripOuterQuotes(change.value.view());
    if (form == ProfileForm::Sh) {
        switch (change.extend) {
            case kExtendAppend: return kShPrefix + name + "=\"${" + name + ":+${" + name + "}:}" + shEscape(value) + "\"\n";
            case kExtendPrepend: return kShPrefix + name + "=\"" + shEscape(value) + "${" + name + ":+:${" + name + "}}\"\n";
            default: return kShPrefix + name + "=\"" + shEscape(value) + "\"\n";
        }
    }
    if (change.extend == kExtendAppend || change.extend == kExtendPrepend) {
        return kCshExtendPrefix + cshQuote(value) + cshExtendSuffix(name, change.extend) + "\n";
    }
    return kCshPrefix + name + " " + cshQuote(value) + "\n";
}

std::string profileLineName(const std::string& rawLine, ProfileForm form) {
    std::string line = withoutNewline(rawLine);
    const char* prefix = form == ProfileForm::Sh ? kShPrefix : kCshPrefix;
    char separator = form == ProfileForm::Sh ? '=' : ' ';
    if (line.starts_with(prefix)) {
        size_t start = std::strlen(prefix);
        size_t end = line.find(separator, start);
        if (end == std::string::npos) return "";
        return line.substr(start, end - start);
    }
    if (form == ProfileForm::Csh && line.starts_with(kCshExtendPrefix)) {
        size_t at = line.rfind("; if (! $?");
        if (at == std::string::npos) return "";
        at += std::strlen("; if (! $?");
        size_t end = line.find(')', at);
        if (end == std::string::npos) return "";
        std::string name = line.substr(at, end - at);
        return isPortableVariableName(name.c_str()) ? name : "";
    }
    return "";
}

std::string launchdPlistText(const char* label, const char* name, const char* value) {
    std::string text;
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += std::string("<!DOCTYPE plist PUBLIC \"") + kPropertyListPublicId + "\" \"" + kPropertyListSystemId + "\">\n";
    text += "<!-- This file was generated by the ZYNDO GROUP installer. Please do NOT edit the file by yourself. -->\n";
    text += "<plist version=\"1.0\">\n";
    text += "\t<dict>\n";
    text += "\t\t<key>Label</key>\n";
    text += "\t\t<string>" + xmlEscape(label) + "</string>\n";
    text += "\t\t<key>ProgramArguments</key>\n";
    text += "\t\t<array>\n";
    text += "\t\t\t<string>/bin/launchctl</string>\n";
    text += "\t\t\t<string>setenv</string>\n";
    text += "\t\t\t<string>" + xmlEscape(name) + "</string>\n";
    text += "\t\t\t<string>" + xmlEscape(value) + "</string>\n";
    text += "\t\t</array>\n";
    text += "\t\t<key>RunAtLoad</key>\n";
    text += "\t\t<true/>\n";
    text += "\t</dict>\n";
    text += "</plist>";
    return text;
}

bool readLaunchdPlistValue(const char* path, RefString& value) {
    ErrorChain err;
    int64_t size = 0;
    std::unique_ptr<uint8_t[]> buffer;
    readFileBuf(err, path, size, buffer);
    if (err || size <= 0 || size >= 0x7FFFFFFF || !buffer) return false;
    std::string_view text(reinterpret_cast<const char*>(buffer.get()), static_cast<size_t>(size));
    size_t at = text.find("/bin/launchctl");
    if (at == std::string_view::npos) return false;
    for (int i = 0; i < 3; ++i) {
        at = text.find("<string>", at);
        if (at == std::string_view::npos) return false;
        at += std::strlen("<string>");
    }
    size_t end = text.find("</string>", at);
    if (end == std::string_view::npos) return false;
    value = RefString(xmlUnescape(text.substr(at, end - at)));
    return true;
}

EnvironmentPersistence::EnvironmentPersistence() : EnvironmentPersistence(std::string()) {}

EnvironmentPersistence::EnvironmentPersistence(std::string root) : root_(std::move(root)) {
    // profile.d mode when zyndo.sh can be read, or could be created; probing
    // creates nothing.
    std::string sh = rooted("/etc/profile.d/zyndo.sh");
    int fd = ::open(sh.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        ::close(fd);
        profileDMode_ = true;
    } else if (errno == ENOENT) {
        std::string dir = rooted("/etc/profile.d");
        struct stat info {};
        profileDMode_ = ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(dir.c_str(), W_OK) == 0;
    }
}

bool EnvironmentPersistence::queueChange(const EnvironmentChange& change) {
    if (change.name.empty() || holdsLineBreak(change.name) || holdsLineBreak(change.value)) return false;
    queue_.append(change);
    dirty_ = true;
    return true;
}

bool EnvironmentPersistence::readProfileLines(const std::string& path, std::vector<std::string>& lines, bool& exists) {
    lines.clear();
    exists = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT;
    exists = true;
    std::string content;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start) + "\n");
            break;
        }
        lines.push_back(content.substr(start, end - start + 1));
        start = end + 1;
    }
    return true;
}

void EnvironmentPersistence::findProfileBlock(std::vector<std::string>& lines, ProfileForm form, int32_t& first,
                                              int32_t& last) {
    if (form == ProfileForm::Launchd) {
        if (lines.empty()) lines.emplace_back("\n");
        first = 0;
        last = static_cast<int32_t>(lines.size()) - 1;
        return;
    }
    first = -1;
    last = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(lines.size()); ++i) {
        if (lines[i].starts_with(kBlockBegin)) first = i;
        if (lines[i].starts_with(kBlockEnd)) last = i;
    }
    // An END before the last BEGIN is no block: a new one is appended.
    if (first >= 0 && last >= 0 && last < first) last = -1;
}

void EnvironmentPersistence::appendProfileBlock(std::vector<std::string>& lines) {
    for (const char* line : kBlockLines) lines.emplace_back(line);
}

bool EnvironmentPersistence::readProfileValue(const char* name, const char* path, ProfileForm form, RefString& value,
                                              int32_t& extend) const {
    extend = kExtendNone;
    if (name == nullptr || path == nullptr) return false;
    std::vector<std::string> lines;
    bool exists = false;
    if (!readProfileLines(rooted(path), lines, exists) || !exists) return false;
    int32_t first = -1;
    int32_t last = -1;
    findProfileBlock(lines, form, first, last);
    if (first < 0 || last < 0) return false;
    for (int32_t i = first; i <= last; ++i) {
        if (profileLineName(lines[i], form) != name) continue;
        std::string line = withoutNewline(lines[i]);
        std::string n(name);
        if (form == ProfileForm::Sh) {
            std::string raw = line.substr(std::strlen(kShPrefix) + n.size() + 1);
            std::string appendHead = "\"${" + n + ":+${" + n + "}:}";
            std::string prependTail = "${" + n + ":+:${" + n + "}}\"";
            if (raw.starts_with(appendHead) && raw.size() > appendHead.size() && raw.back() == '"') {
                extend = kExtendAppend;
                raw = raw.substr(appendHead.size(), raw.size() - appendHead.size() - 1);
                value = RefString(shUnescape(raw));
            } else if (raw.size() > prependTail.size() && raw.front() == '"' && raw.ends_with(prependTail)) {
                extend = kExtendPrepend;
                raw = raw.substr(1, raw.size() - 1 - prependTail.size());
                value = RefString(shUnescape(raw));
            } else if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
                value = RefString(shUnescape(std::string_view(raw).substr(1, raw.size() - 2)));
            } else if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
                value = RefString(cshUnquote(raw));
            } else {
                value = RefString(raw);
            }
            return true;
        }
        if (line.starts_with(kCshExtendPrefix)) {
            size_t at = line.rfind("; if ($?" + n + ") eval");
            if (at == std::string::npos) continue;
            std::string raw = line.substr(std::strlen(kCshExtendPrefix), at - std::strlen(kCshExtendPrefix));
            extend = line.find("${zyndo_value}:${" + n + "}", at) != std::string::npos ? kExtendPrepend : kExtendAppend;
            value = RefString(cshUnquote(raw));
            return true;
        }
        std::string raw = line.substr(std::strlen(kCshPrefix) + n.size() + 1);
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
            value = RefString(shUnescape(std::string_view(raw).substr(1, raw.size() - 2)));
        } else {
            value = RefString(cshUnquote(raw));
        }
        return true;
    }
    return false;
}

bool EnvironmentPersistence::updateProfileFile(const std::string& path, ProfileForm form, std::string* failure) {
    std::vector<std::string> lines;
    bool exists = false;
    if (!readProfileLines(path, lines, exists)) {
        if (failure != nullptr) *failure = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // launchd.conf is only ever cut: a missing one stays missing.
    if (form == ProfileForm::Launchd && !exists) return true;
    std::string before;
    for (const std::string& line : lines) before += line;

    int32_t first = -1;
    int32_t last = -1;
    findProfileBlock(lines, form, first, last);
    if (first < 0 || last < 0) {
        first = static_cast<int32_t>(lines.size());
        appendProfileBlock(lines);
        last = static_cast<int32_t>(lines.size()) - 1;
    }

    auto eraseNamed = [&](const std::string& name) {
        for (int32_t i = first; i <= last && i < static_cast<int32_t>(lines.size());) {
            if (profileLineName(lines[i], form) == name) {
                lines.erase(lines.begin() + i);
                --last;
            } else {
                ++i;
            }
        }
    };

    if (form == ProfileForm::Launchd) {
        for (const EnvironmentChange& change : queue_) eraseNamed(change.name.str());
    } else {
        // In queue order, so that a set followed by a remove of the same
        // name ends with no line, and a remove followed by a set with one.
        for (const EnvironmentChange& change : queue_) {
            if (!isPortableVariableName(change.name.c_str())) continue;
            std::string name = change.name.str();
            if (change.kind == kEnvironmentRemove) {
                eraseNamed(name);
                continue;
            }
            if (change.kind != kEnvironmentSet) continue;
            std::string line = buildProfileLine(change, form);
            bool replaced = false;
            for (int32_t i = first; i <= last; ++i) {
                if (profileLineName(lines[i], form) != name) continue;
                if (!replaced) {
                    lines[i] = line;
                    replaced = true;
                } else {
                    lines.erase(lines.begin() + i);
                    --last;
                    --i;
                }
            }
            if (!replaced) {
                lines.insert(lines.begin() + last, line);
                ++last;
            }
        }
    }

    std::string after;
    for (const std::string& line : lines) after += line;
    if (exists && after == before) return true;

    if (exists) {
        struct stat info {};
        mode_t mode = ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0644;
        // The old content is kept beside the file before it is replaced;
        // when it cannot be, the file is not replaced.
        ErrorChain backupError;
        if (!replaceFileKeepingAttributes((path + kBackupSuffix).c_str(), before, mode, backupError)) {
            if (failure != nullptr) {
                RefString text;
                errorToString(text, backupError);
                *failure = "cannot keep the old content of " + path + " at " + path + kBackupSuffix + ": " +
                           (text.c_str() != nullptr ? text.c_str() : "");
            }
            return false;
        }
    }
    ErrorChain err;
    if (replaceFileKeepingAttributes(path.c_str(), after, 0644, err)) return true;
    if (failure != nullptr) {
        RefString text;
        errorToString(text, err);
        *failure = "cannot write " + path + ": " + (text.c_str() != nullptr ? text.c_str() : "");
    }
    return false;
}

RefString EnvironmentPersistence::launchdPlistPath(const char* name) const {
    const char* folder = getOSVersion() > kOsVersion1010 ? "/Library/LaunchAgents" : "/Library/LaunchDaemons";
    return RefString(root_ + folder + "/" + kPlistPrefix + (name != nullptr ? name : "") + ".plist");
}

void EnvironmentPersistence::runLaunchctl(const char* operation, const char* path) const {
    (void)runLaunchctlProgram(operation, path);
}

bool EnvironmentPersistence::writeLaunchdPlist(const char* path, const char* name, const char* value) {
    if (path == nullptr || name == nullptr || value == nullptr) return false;
    std::string label = std::string(kPlistPrefix) + name;
    std::string text = launchdPlistText(label.c_str(), name, value);
    ErrorChain err;
    return writeFileDurably(path, text, 0644, err);
}

bool EnvironmentPersistence::updateLaunchdPlist(const EnvironmentChange& change, std::string* failure) const {
    if (!isPortableVariableName(change.name.c_str())) return true;  // written nowhere by design
    RefString path = launchdPlistPath(change.name.c_str());
    struct stat info {};
    bool exists = ::lstat(path.c_str(), &info) == 0;
    if (exists) runLaunchctl("unload", path.c_str());
    if (change.kind == kEnvironmentRemove) {
        if (!exists) return false;
        if (::unlink(path.c_str()) == 0) return true;
        if (failure != nullptr && errno != ENOENT)
            *failure = std::string("cannot remove ") + path.c_str() + ": " + std::strerror(errno);
        return false;
    }
    if (change.kind != kEnvironmentSet) return false;
    if (!writeLaunchdPlist(path.c_str(), change.name.c_str(), change.value.c_str())) {
        // Without the folder of property lists the system has no launchd to
        // read them.
        const std::string folder = path.str().substr(0, path.str().rfind('/'));
        if (failure != nullptr && ::stat(folder.c_str(), &info) == 0)
            *failure = std::string("cannot write ") + path.c_str() + ": " + std::strerror(errno);
        return false;
    }
    if (::lstat(path.c_str(), &info) == 0) runLaunchctl("load", path.c_str());
    return true;
}

bool EnvironmentPersistence::flush() {
    flushFailure_.clear();
    if (!dirty_) return true;
    dirty_ = false;
    struct Target {
        const char* path;
        ProfileForm form;
    };
    static const Target kProfileD[] = {{"/etc/profile.d/zyndo.sh", ProfileForm::Sh},
                                       {"/etc/profile.d/zyndo.csh", ProfileForm::Csh},
                                       {"/etc/launchd.conf", ProfileForm::Launchd}};
    static const Target kEtcProfile[] = {{"/etc/profile", ProfileForm::Sh}, {"/etc/launchd.conf", ProfileForm::Launchd}};
    std::span<const Target> targets = profileDMode_ ? std::span<const Target>(kProfileD) : std::span<const Target>(kEtcProfile);
    for (const Target& target : targets) {
        if (!updateProfileFile(rooted(target.path), target.form, &flushFailure_)) {
            // Not written: a later flush (the revert's) writes it again.
            dirty_ = true;
            return false;
        }
    }
    bool allWritten = true;
    for (const EnvironmentChange& change : queue_) {
        std::string failure;
        if (!updateLaunchdPlist(change, &failure)) allWritten = false;
        if (!failure.empty() && flushFailure_.empty()) {
            flushFailure_ = failure;
            dirty_ = true;
        }
    }
    return allWritten;
}
