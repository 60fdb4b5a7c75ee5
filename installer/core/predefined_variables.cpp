// Predefined variables: the names every description may read without
// declaring them, answered by the Installer before the store's own table.
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "foundation/install_fs.h"
#include "foundation/paths.h"
#include "foundation/proxy.h"
#include "foundation/shell.h"
#include "foundation/system_info.h"
#include "foundation/telemetry/tracker.h"
#include "installer/core/installer.h"

namespace {

// ---- The previous consent to usage tracking (one per process) ---------------

struct PreviousConsent {
    // Stays false while getInstallerTracker gives null, so a later lookup can still fill in the
    // two values below.
    std::atomic<bool> initialised{false};
    // Minus 1 means undecided, which consentText shows as "undefined"; 0 shows as "0" and other
    // values as "1".
    std::atomic<int32_t> anonymous{-1};
    std::atomic<int32_t> personalised{-1};
};

// The static is built on first use and lives as long as the process, so both telemetry names share
// one reading of the consent.
PreviousConsent& previousConsent() {
    static PreviousConsent consent;
    return consent;
}

// The work directory of the user who started the installer.
struct UserWorkDirectory {
    // What initPreviousConsent writes back afterwards: the earlier ZYNDO_WORK_DIR, or the new
    // candidate when the variable was unset or empty.
    RefString path;
    bool changed = false;  // ZYNDO_WORK_DIR was written
};

// Points ZYNDO_WORK_DIR at the starting user's ".Zyndo" (so that settings
// read now come from that user's folder) and remembers what it held before.
void getUserWorkDirectory(UserWorkDirectory& result) {
    result.path = RefString();
    result.changed = false;
    RefString home;
    RefString earlier;
    {
        // getenv returns a pointer into the environment, which a concurrent change can invalidate,
        // so the reads take the same lock as the writes below.
        std::lock_guard<std::mutex> lock(processEnvironmentMutex());
        const char* text = std::getenv("ZYNDO_INSTALL_ORIGINAL_HOME");
        // Without an original home the environment stays as it is; changed remains false, and the
        // caller then has nothing to put back.
        if (text == nullptr || text[0] == '\0') return;
        home = RefString(text);
        const char* work = std::getenv("ZYNDO_WORK_DIR");
        if (work != nullptr && work[0] != '\0') earlier = RefString(work);
    }
    const RefString candidate = joinPath(home.view(), ".Zyndo");
    result.path = earlier.empty() ? candidate : earlier;
    // The mutex is a plain std::mutex, so the first lock has to end with its block before this one
    // is taken on the same thread.
    std::lock_guard<std::mutex> lock(processEnvironmentMutex());
    setEnvVariable("ZYNDO_WORK_DIR", candidate.c_str());
    result.changed = true;
}

// Reads the consent values once per process; without a tracker they stay
// undecided and the next lookup tries again.
void initPreviousConsent() {
    PreviousConsent& consent = previousConsent();
    if (consent.initialised.load()) return;
    // Taken before the environment mutex, which is locked and released inside it; keep that order
    // in new code. Being recursive, it also admits a thread that already holds it.
    std::lock_guard<std::recursive_mutex> lock(installerUnitMutex());
    // Another thread may have finished the reading while this one waited for the lock.
    if (consent.initialised.load()) return;
    UserWorkDirectory work;
    // Has to run before the tracker is fetched and asked, since the redirected variable decides
    // whose settings are read.
    getUserWorkDirectory(work);
    if (ZUtils::Tracker* tracker = getInstallerTracker(); tracker != nullptr) {
        consent.initialised.store(true);
        consent.anonymous.store(tracker->getAnonymizedFeedback(false));
        consent.personalised.store(tracker->getPersonalizedFeedback(false));
    }
    // The variable is put back whether or not a tracker was found, but only if it was written. The
    // environment lock is not held during the tracker calls above.
    if (work.changed) {
        std::lock_guard<std::mutex> environmentLock(processEnvironmentMutex());
        setEnvVariable("ZYNDO_WORK_DIR", work.path.c_str());
    }
}

// ---- Package managers -----------------------------------------------------

// Whether `program` is on PATH, found once per process. The lookup runs with
// the variable store's lock held, so it must be cheap, and it must not go
// through a shell that runs as root with the caller's environment.
bool isProgramOnPath(const char* program, std::once_flag& once, bool& found) {
    // The flag and the result belong to the caller, one pair per program. The first answer stands
    // for the whole process, so later changes to PATH are not noticed.
    std::call_once(once, [&] {
        PathDirectories path;
        bool split = false;
        {
            std::lock_guard<std::mutex> lock(processEnvironmentMutex());
            split = splitPathVariable(path);
        }
        // Only the split of PATH needs the environment lock; the directories are searched after it
        // is released. A failed split counts as not found.
        found = split && findInPathDirectories(path.directories.data(), path.count(), program);
    });
    return found;
}

// The flag and result are separate from those of haveDpkg, because a shared flag would let the
// first lookup answer for both programs.
bool haveRpm() {
    static std::once_flag once;
    static bool found = false;
    return isProgramOnPath("rpm", once, found);
}

bool haveDpkg() {
    static std::once_flag once;
    static bool found = false;
    return isProgramOnPath("dpkg", once, found);
}

// ---- Copy helpers -----------------------------------------------------------

int32_t answer(char* buffer, int32_t size, const char* value) {
    // A null buffer or a size of 0 asks only whether the name exists, and still gets 1. Longer
    // text is cut to fit: "12345" with size 4 becomes "123".
    if (buffer != nullptr && size > 0) {
        std::snprintf(buffer, static_cast<size_t>(size), "%s", value != nullptr ? value : "");
    }
    return 1;
}

int32_t answerNumber(char* buffer, int32_t size, int64_t value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and a terminator, so 32
    // bytes always hold it.
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return answer(buffer, size, text);
}

const char* consentText(int32_t value) { return value == -1 ? "undefined" : (value != 0 ? "1" : "0"); }

// Every name getPredefinedVariable answers, but the "XML/" paths. Most names
// looked up are the description's own: their length alone rules them out.
constexpr std::string_view kPredefinedNames[] = {
    "HAVE_RPM", "HAVE_DPKG", "GUI_INSTALL", "INSTALLER_DIR", "INSTALLER_FILE_NAME", "INSTALLER_BINARY_NAME",
    "INSTALLER_FILE_MANAGER", "INSTALLER_INITIALIZATION_TYPE", "INSTALLER_ADMIN_ACCESS", "CURRENT_SYSTEM_USER",
    "CURRENT_SYSTEM_USER_DISPLAY", "TEMP_DIR", "WX_PORT", "OPERATING_SYSTEM", "OS_HTTP_PROXY", "OS_HTTPS_PROXY",
    "INSTALLER_STATE", "INSTALLER_ARCH", "PREVIOUS_ANONYMOUS_TELEMETRY", "PREVIOUS_PERSONALIZED_TELEMETRY"};

bool mayBePredefined(const char* name) {
    // When the first three characters match, name[3] is at worst the terminator, so reading it
    // stays inside the string.
    if (strncasecmp(name, "XML", 3) == 0 && (name[3] == '/' || name[3] == '\\')) return true;
    const size_t length = std::strlen(name);
    for (const std::string_view predefined : kPredefinedNames) {
        // The length is compared first, so an eight-character name is compared in text only with
        // HAVE_RPM and TEMP_DIR.
        if (predefined.size() == length && strncasecmp(name, predefined.data(), length) == 0) return true;
    }
    return false;
}

}  // namespace

// A name answered here is listed in kPredefinedNames too: the look-up passes
// over any other.
int32_t Installer::getPredefinedVariable(const char* name, char* buffer, int32_t size) {
    // The answer 2 means no value from here, and 1 means the name was answered. The filter turns
    // away most names before the chain of comparisons.
    if (name == nullptr || name[0] == '\0' || !mayBePredefined(name)) return 2;
    // With a null buffer the branches that query the system return 1 early and skip the work.
    const bool wantsValue = buffer != nullptr;
    auto is = [name](const char* predefined) { return strcasecmp(name, predefined) == 0; };

    if (is("HAVE_RPM")) return answer(buffer, size, haveRpm() ? "1" : "0");
    if (is("HAVE_DPKG")) return answer(buffer, size, haveDpkg() ? "1" : "0");
    if (is("GUI_INSTALL")) return answer(buffer, size, guiMode != 0 ? "1" : "0");
    if (is("INSTALLER_DIR")) {
        if (wantsValue && size > 0) {
            // Emptied first, so the caller reads an empty string if nothing gets written.
            buffer[0] = '\0';
            getExecutableDirectory(buffer, size);
        }
        return 1;
    }
    if (is("INSTALLER_FILE_NAME")) {
        if (!wantsValue) return 1;
        char path[kInstallerPathSize] = {};
        getExecutablePath(path, sizeof path, 0);
        return answer(buffer, size, getFileName(path).c_str());
    }
    if (is("INSTALLER_BINARY_NAME")) {
        return wantsValue ? answer(buffer, size, getFileName(payloadPath).c_str()) : 1;
    }
    if (is("INSTALLER_FILE_MANAGER")) {
        const char* kind = "0";
        // Without a file manager, or with another initialisation type, the kind stays "0".
        if (fileManager != nullptr && initType == kInitAppendedPayload) kind = "1";
        if (fileManager != nullptr && initType == kInitDirectoryTree) kind = "2";
        return answer(buffer, size, kind);
    }
    if (is("INSTALLER_INITIALIZATION_TYPE")) return answerNumber(buffer, size, initType);
    if (is("INSTALLER_ADMIN_ACCESS")) return answerNumber(buffer, size, adminAccess);
    if (is("CURRENT_SYSTEM_USER") || is("CURRENT_SYSTEM_USER_DISPLAY")) {
        if (!wantsValue) return 1;
        RefString user;
        ErrorChain err;
        if (!getSystemUserName(is("CURRENT_SYSTEM_USER_DISPLAY") ? 1 : 0, user, err)) {
            RefString text;
            errorToString(text, err);
            logLine("WARNING: Failed to query the current system user name: %s",
                    text.empty() ? "<unknown>" : text.c_str());
            // Unlike a proxy failure, this one answers 2, so the name counts as not answered.
            return 2;
        }
        return answer(buffer, size, user.c_str());
    }
    if (is("TEMP_DIR")) {
        if (wantsValue && size > 0) getTmpDir(buffer, size);
        return 1;
    }
    if (is("WX_PORT")) return answer(buffer, size, uiPlatformName.empty() ? "unknown" : uiPlatformName.c_str());
    if (is("OPERATING_SYSTEM")) return answer(buffer, size, "osx");
    if (is("OS_HTTP_PROXY") || is("OS_HTTPS_PROXY")) {
        if (!wantsValue) return 1;
        // A failed proxy query still answers 1, and the caller then finds this empty string as the
        // value.
        if (size > 0) buffer[0] = '\0';
        ProxySettings proxies;
        ErrorChain err;
        if (!getAutoConfigProxyMac(proxies, nullptr, 0, 0, err)) {
            logLine("WARNING: Failed to obtain system proxy settings: ErrorCode(%d): %s", getErrorCode(err),
                    err ? err.head()->message : "");
            return 1;
        }
        const RefString& proxy = is("OS_HTTPS_PROXY") ? proxies.https : proxies.http;
        return answer(buffer, size, proxy.c_str());
    }
    if (strncasecmp(name, "XML", 3) == 0 && (name[3] == '/' || name[3] == '\\')) {
        // The four skipped characters are "XML" and its separator: "XML/ProductDesc/Name" looks up
        // "ProductDesc/Name". A path that is absent gives 2, an element without text an empty
        // string.
        const int32_t element = description.FindPath(name + 4);
        if (element < 0) return 2;
        return answer(buffer, size, description.GetText(element));
    }
    // From here on the case of the name matters: "installer_arch" passes the filter above but ends
    // at the final 2.
    if (std::strcmp(name, "INSTALLER_STATE") == 0) return answerNumber(buffer, size, getInstallerState());
    if (std::strcmp(name, "INSTALLER_ARCH") == 0) return answer(buffer, size, "x64");
    if (std::strcmp(name, "PREVIOUS_ANONYMOUS_TELEMETRY") == 0) {
        if (!wantsValue) return 1;
        // Has to come before the load, which would otherwise find the initial -1.
        initPreviousConsent();
        return answer(buffer, size, consentText(previousConsent().anonymous.load()));
    }
    if (std::strcmp(name, "PREVIOUS_PERSONALIZED_TELEMETRY") == 0) {
        if (!wantsValue) return 1;
        initPreviousConsent();
        return answer(buffer, size, consentText(previousConsent().personalised.load()));
    }
    return 2;
}
