// The unattended input provider: every question gets the default it is given.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "app/input_provider.h"
#include "foundation/errors.h"
#include "foundation/xml.h"

Automated::Automated(const char* answersFile, int32_t uninstallMode) : uninstallMode_(uninstallMode) {
    // Null and empty both leave answersFile_ empty, which start() takes to mean that there is no
    // file to check.
    if (answersFile != nullptr && answersFile[0] != '\0') answersFile_ = answersFile;
}

// Returns false when the answers file is missing, does not parse or has no DefValues; the run
// should then not go on. The parsed document serves this check alone and is discarded on return.
bool Automated::start() {
    const char* un = uninstallMode_ != 0 ? "un" : "";
    std::printf("Zyndo Group installer - %s\n", kMakerWebAddress);
    if (answersFile_.empty()) {
        std::printf("Automatic %sinstallation in progress...\n", un);
        std::fflush(stdout);
        return true;
    }
    const char* path = answersFile_.c_str();
    struct stat info = {};
    if (::stat(path, &info) != 0) {
        std::printf("The file \"%s\" does not exist! Please specify existing file!\n", path);
        std::fflush(stdout);
        return false;
    }
    PXML document;
    ErrorChain err;
    bool valid = document.ParseFileStrict(path, 127, err);
    if (!valid) {
        RefString text;
        if (err) errorToString(text, err);
        std::printf("Error parsing %s: %s\n", path, err ? text.c_str() : "unknown");
    } else if (document.FindPath("DefValues") < 0) {
        // A file that parses but lacks DefValues skips the parse error line and gets just the
        // general message below.
        valid = false;
    }
    if (!valid) {
        std::printf("The file \"%s\" is not a valid XML installation configuration file. "
                    "The installation can not continue!\n",
                    path);
        std::fflush(stdout);
        return false;
    }
    std::printf("Automatic %sinstallation in progress...\n", un);
    std::fflush(stdout);
    return true;
}

// The answer is the default, cut to fit: with size 8, a default of 10 characters yields its first
// 7 and the terminating null. A null default gives an empty answer.
bool Automated::askText(const char*, char* buffer, int32_t size, const char* defaultValue, const char*, bool) {
    if (buffer == nullptr || size <= 0) return true;
    const size_t length = defaultValue != nullptr ? std::strlen(defaultValue) : 0;
    // One byte is held back for the null; with size 1 nothing is copied and the buffer becomes an
    // empty string.
    const size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
    if (n > 0) std::memcpy(buffer, defaultValue, n);
    buffer[n] = '\0';
    return true;
}

void Automated::showText(const char* text) {
    std::printf("%s\n", text != nullptr ? text : "");
    std::fflush(stdout);
}

void Automated::finish(bool failed) {
    const char* un = uninstallMode_ != 0 ? "un" : "";
    if (failed) {
        std::printf("The automatic %sinstaller has encountered an ERROR!\n", un);
    } else {
        std::printf("Automatic %sinstallation was successful!\n", un);
    }
    // Flushed so that the outcome shows at once even when standard output is a pipe or a file.
    std::fflush(stdout);
}
