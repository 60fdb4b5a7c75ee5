/*
 * Works out the debug level from the command line and environment, then opens a log file for it on
 * the console. initDebug reads the options and calls openDebugLog, which picks the directory,
 * builds the name and hands it to openLogFile. A bad level is returned as an error, while a log
 * that can't be opened is only reported on standard error and the run keeps its level. A clock set
 * through setDebugLogClock must be in place before the log is opened to affect its name.
 */
#include "app/debug_log.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/install_fs.h"

namespace {

// Null means the local system time is used for the name.
DebugLogClock gClock = nullptr;

// Decimal text to int as the environment variable is read: leading blanks,
// an optional sign, then digits up to the first non-digit; 0 without digits.
int32_t textToInt(const char* text) {
    if (text == nullptr) return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // 64 bits wide, so the step that passes INT32_MAX can't overflow: the loop stops right after
    // it and the value is clamped. "-99999999999" gives -2147483647.
    int64_t value = 0;
    while (*text >= '0' && *text <= '9' && value <= INT32_MAX) value = value * 10 + (*text++ - '0');
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(negative ? -value : value);
}

// Opens `path` as a new file of this user, mode 0600, without following a
// symbolic link (O_EXCL). False when the name is taken.
bool createPrivateFile(PConsole* console, const std::string& path, ErrorChain& err) {
    // The mask belongs to the whole process, so it is narrowed for this one open and restored at
    // once.
    const mode_t savedMask = ::umask(077);
    const bool ok = console->Open(path.c_str(), kStreamExclusive, err);
    ::umask(savedMask);
    return ok;
}

// Opens the debug log at `path`, or beside it under a unique name when
// `path` is not ours to reuse. The path actually opened goes to `opened`.
bool openLogFile(PConsole* console, const std::string& path, std::string& opened, ErrorChain& err) {
    struct stat info = {};
    bool reusable = true;
    // lstat looks at a symbolic link itself, where stat would describe its target. When it finds
    // nothing the name counts as free, and the exclusive open still has the last word.
    if (::lstat(path.c_str(), &info) == 0) {
        // An earlier log of ours is replaced; anything else (a symbolic
        // link, another user's file) may be a trap for a root process.
        if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && ::unlink(path.c_str()) == 0) {
            reusable = true;
        } else {
            reusable = false;
        }
    }
    if (reusable && createPrivateFile(console, path, err)) {
        opened = path;
        return true;
    }
    // A unique name beside the wanted one: "<stem>_XXXXXX.log".
    const std::string stem = path.size() > 4 ? path.substr(0, path.size() - 4) : path;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string candidate = stem + "_XXXXXX.log";
        // Replaces the X characters in place; 4 is the length of ".log". The file is removed again
        // because the console must create it itself with an exclusive open. If the name is taken
        // in between, that open fails and the next attempt picks another.
        const int fd = ::mkstemps(candidate.data(), 4);
        if (fd < 0) break;
        ::close(fd);
        ::unlink(candidate.c_str());
        // Drops the error of the previous attempt, so a success returns none.
        err.reset();
        if (createPrivateFile(console, candidate, err)) {
            opened = candidate;
            return true;
        }
    }
    // An error from an earlier open is kept, as it names the actual cause.
    if (!err) makeError(err, "openDebugLog", -1, "no unique name could be made beside %s", path.c_str());
    return false;
}

}  // namespace

void setDebugLogClock(DebugLogClock clock) { gClock = clock; }

// Returns the level in force, whether or not a log could be opened. The environment can only raise
// it: with -debug 2 the variable "true" leaves 2, "3" gives 3 and "0" changes nothing.
int32_t openDebugLog(PConsole* console, int32_t level, const char* baseName, int32_t baseLength,
                     const char* directoryOverride, int32_t directoryLength) {
    if (level < 0) level = 0;
    const char* environment = std::getenv("ZYNDO_INSTALLER_DEBUG");
    if (environment != nullptr) {
        if (::strcasecmp(environment, "true") == 0) {
            if (level < 1) level = 1;
        } else {
            const int32_t fromEnvironment = textToInt(environment);
            if (fromEnvironment > level) level = fromEnvironment;
        }
    }
    if (level <= 0 || console == nullptr) return level;

    std::string directory;
    const char* logDirectory = std::getenv("ZYNDO_INSTALLER_LOG_DIRECTORY");
    if (logDirectory != nullptr && logDirectory[0] != '\0') {
        directory = logDirectory;
    } else if (directoryOverride != nullptr && directoryLength > 0) {
        // Taken by length, so the override needs no terminating zero.
        directory.assign(directoryOverride, static_cast<size_t>(directoryLength));
    } else {
        char temporary[kArgumentPathSize] = {};
        getTmpDir(temporary, sizeof temporary);
        if (temporary[0] == '\0') {
            std::fputs("ERROR: Failed to obtain temp directory for Installer debug log\n", stderr);
        } else {
            directory = temporary;
        }
    }
    if (directory.empty()) {
        std::fputs("ERROR: Failed to obtain temp directory for Installer debug log and there is no override.\n",
                   stderr);
        return level;
    }

    std::string path = directory;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path.append(baseName != nullptr ? baseName : "", baseName != nullptr ? static_cast<size_t>(baseLength) : 0);
    // At level 1 the name is fixed and an earlier log is replaced. Level 2 adds date, hour and
    // minute, so runs within one minute still share a name; level 3 adds the second.
    if (level >= 2) {
        SystemTime now;
        if (gClock != nullptr) {
            gClock(now);
        } else {
            getLocalTime(now);
        }
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "_%04d_%02d_%02d_%02d_%02d", int{now.year}, int{now.month}, int{now.day},
                      int{now.hour}, int{now.minute});
        path += stamp;
        if (level >= 3) {
            std::snprintf(stamp, sizeof stamp, "_%02d", int{now.second});
            path += stamp;
        }
    }
    path += ".log";

    ErrorChain err;
    // Only reported: the open below is still tried and decides whether there is a log.
    if (!createParentPath(path.c_str(), err)) {
        std::fprintf(stderr, "ERROR: Failed creating directory for installer debug log:\n\t%s\n", path.c_str());
    }
    err.reset();
    std::string opened;
    if (!openLogFile(console, path, opened, err)) {
        std::fprintf(stderr, "ERROR: Failed to create installer debug log file:\n\t%s\n", path.c_str());
    } else {
        std::printf("Installer debug log file:\n\t%s\n", opened.c_str());
        std::fflush(stdout);
    }
    return level;
}

ErrorChain initDebug(InstallerArguments& arguments, const CommandLine& commandLine, PConsole* console) {
    ErrorChain err;
    // The last -debug wins, and one without a value means level 1.
    const int32_t last = commandLine.findLast("debug");
    if (last >= 0) {
        arguments.debugLevel = 1;
        const CommandLineParam* param = commandLine.at(last);
        if (!param->getValue().empty()) {
            int32_t value = 0;
            // 0 means the value is no number. The error carries the position counted from 1, and
            // no log is opened.
            if (param->getIntValue(value) == 0) {
                makeError(err, "initDebug", last + 1, "Invalid value set to argument -debug parameter");
                return err;
            }
            arguments.debugLevel = value;
        }
    }
    const char* directory = nullptr;
    int32_t directoryLength = 0;
    // Walks back from the last -debugDir to one with a value, so an empty one at the end does not
    // hide an earlier directory.
    for (int32_t i = commandLine.findLast("debugDir"); i >= 0; i = commandLine.findLast("debugDir", i)) {
        const RefString& value = commandLine.at(i)->getValue();
        if (!value.empty()) {
            directory = value.c_str();
            directoryLength = value.length();
            break;
        }
    }
    // 15 is the length of "installer_debug" and must change with it. The stored level may be
    // higher than the one asked for, because of the environment.
    arguments.debugLevel =
        openDebugLog(console, arguments.debugLevel, "installer_debug", 15, directory, directoryLength);
    return err;
}
