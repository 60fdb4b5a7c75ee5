// Reading an action log back into its record lists.
#include "installer/core/parsed_action_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/console.h"
#include "foundation/paths.h"
#include "installer/core/path_safety.h"

namespace {

constexpr const char* kContext = "parseInstallationLog";

// Reads one line (without its '\n') into a growing buffer. Answers the
// line's length, or -1 at the end of the file (errno set on a read error).
ssize_t readWholeLine(FILE* file, char*& buffer, size_t& capacity) {
    errno = 0;
    ssize_t length = getline(&buffer, &capacity, file);
    if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
    return length;
}

bool isLogBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(const char* text, size_t length) {
    size_t first = 0;
    while (first < length && isLogBlank(text[first])) ++first;
    while (length > first && isLogBlank(text[length - 1])) --length;
    return {text + first, length - first};
}

// The list a record line belongs to, or null for a line to skip. The order
// matters: MODIFYFILE before FILE.
DynArray<RefString>* classify(ParsedActionLog& log, std::string_view line) {
    struct Kind {
        std::string_view prefix;
        DynArray<RefString> ParsedActionLog::*list;
    };
    static constexpr Kind kKinds[] = {
        {"MODIFYFILE", &ParsedActionLog::modifyFileRecords}, {"DIR", &ParsedActionLog::dirRecords},
        {"FILE", &ParsedActionLog::fileRecords},             {"ENV", &ParsedActionLog::envRecords},
        {"INI", &ParsedActionLog::iniRecords},               {"SHORTCUT", &ParsedActionLog::shortcutRecords},
        {"FIREWALL", &ParsedActionLog::firewallRecords},     {"VAR", &ParsedActionLog::varRecords},
    };
    for (const Kind& kind : kKinds)
        if (line.starts_with(kind.prefix)) return &(log.*kind.list);
    return nullptr;
}

// Appends with the storage doubled when full. The lists keep their nominal
// growth step of 100, but a log of many thousand records must not be copied
// a hundred records at a time.
void appendRecord(DynArray<RefString>& list, std::string_view line) {
    const int32_t count = list.count();
    if (count == list.capacity() && count >= list.growStep() && count < (1 << 29)) {
        list.resize(count * 2, true);
        list.resize(count);
    }
    list.append(RefString(line));
}

}  // namespace

void ParsedActionLog::destroy() noexcept {
    savedDescriptionPath.release();
    backupArchivePath.release();
    varRecords.destroy();
    dirRecords.destroy();
    fileRecords.destroy();
    envRecords.destroy();
    iniRecords.destroy();
    modifyFileRecords.destroy();
    shortcutRecords.destroy();
    firewallRecords.destroy();
}

void ParsedActionLog::clear() noexcept {
    destroy();
    loaded = false;
    recordCount = 0;
}

void readActionLogFile(ErrorChain& err, const char* path, ParsedActionLog& log, PConsole* console) {
    err.reset();
    // Read through the descriptor that was checked: a log swapped after the
    // check is never the one read.
    int fd = -1;
    if (!openRecordForReading(err, "action log", path, true, fd)) {
        if (getErrorCode(err) != -1) {
            const int error = getErrorCode(err);
            err.reset();
            makeError(err, kContext, -1, "Failed to open the uninstallation log file: %s (error: %s)", path,
                      errnoToString(error).c_str());
        }
        return;
    }
    if (fd < 0) errno = ENOENT;
    FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        makeError(err, kContext, -1, "Failed to open the uninstallation log file: %s (error: %s)", path,
                  errnoToString(error).c_str());
        return;
    }
    if (console != nullptr) console->Print("Parsing installation log");
    log.clear();

    char* buffer = nullptr;
    size_t capacity = 0;
    int32_t lineNumber = 0;
    ssize_t length;
    while ((length = readWholeLine(file, buffer, capacity)) >= 0) {
        ++lineNumber;
        if (std::memchr(buffer, '\0', static_cast<size_t>(length)) != nullptr) {
            // The text after the NUL would be lost: a path cut there names a
            // different file than the one the installation recorded.
            makeError(err, kContext, -1, "Line %d of the installation log %s holds a NUL byte", lineNumber, path);
            break;
        }
        const std::string_view line = trimmed(buffer, static_cast<size_t>(length));
        if (lineNumber == 1) {
            if (!line.empty()) log.savedDescriptionPath = RefString(line);
            continue;
        }
        if (lineNumber == 2) {
            if (!line.empty()) log.backupArchivePath = RefString(line);
            continue;
        }
        DynArray<RefString>* list = classify(log, line);
        if (list == nullptr) continue;
        appendRecord(*list, line);
        ++log.recordCount;
    }
    if (err.empty() && ferror(file)) {
        const int error = errno;
        makeError(err, kContext, error != 0 ? error : -1, "Failed reading the installation log %s after line %d: %s",
                  path, lineNumber, errnoToString(error).c_str());
    }
    std::free(buffer);
    std::fclose(file);
    // What the log names is obeyed as root just as the log is.
    if (err.empty() && (!checkRecordOwnership(err, "installation description", log.savedDescriptionPath.c_str(), true) ||
                        !checkRecordOwnership(err, "backup archive", log.backupArchivePath.c_str(), true))) {
        log.clear();
    }
    if (err.empty()) log.loaded = true;
}
