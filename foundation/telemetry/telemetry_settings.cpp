#include "foundation/telemetry/telemetry_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "foundation/paths.h"
#include "foundation/system_info.h"

namespace {

const char kAnonymizedComment[] = "Configuration variable for controlling the Zyndo anonymized telemetry.";
const char kPersonalizedComment[] = "Configuration variable for controlling the Zyndo personalized telemetry.";

// A whole decimal int32 with an optional sign; -1 for anything else.
int32_t parseConsentValue(const RefString& text) {
    if (text.empty()) return -1;
    const char* start = text.c_str();
    char first = start[0];
    if (!(first >= '0' && first <= '9') && first != '+' && first != '-') return -1;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(start, &end, 10);
    if (errno != 0 || end == start || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return -1;
    return static_cast<int32_t>(value);
}

// An id from the environment: a whole unsigned decimal number.
bool readIdVariable(const char* name, unsigned long& out) {
    const char* text = std::getenv(name);
    if (!text || *text < '0' || *text > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = value;
    return true;
}

// The user on whose behalf a process running as root keeps the settings: the
// identity saved at start-up, else the one sudo passed on. False when the
// process is not root or there is no such user.
bool settingsOwner(uid_t& user, gid_t& group) {
    if (::geteuid() != 0) return false;
    unsigned long id = 0;
    if (!readIdVariable("ZYNDO_INSTALL_ORIGINAL_UID", id) && !readIdVariable("SUDO_UID", id)) return false;
    if (id == 0) return false;
    user = static_cast<uid_t>(id);
    group = static_cast<gid_t>(-1);
    if (readIdVariable("ZYNDO_INSTALL_ORIGINAL_GID", id) || readIdVariable("SUDO_GID", id)) group = static_cast<gid_t>(id);
    return true;
}

bool entryExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

int directoryIsUsable(const struct stat& info, uid_t user);

// Whether a directory the file goes into may be used when root writes it for
// `user`: a link could send the file (and the change of owner after it)
// anywhere, and a directory of a third user is not that user's to get files
// in. A missing directory is fine: it is created. Answers 0 or an errno.
int checkSettingsDirectory(const std::string& path, uid_t user) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    return directoryIsUsable(info, user);
}

int directoryIsUsable(const struct stat& info, uid_t user) {
    if (S_ISLNK(info.st_mode)) return ELOOP;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    if (info.st_uid != 0 && info.st_uid != user) return EPERM;
    return 0;
}

// Opens the real directory `name` under `parent` and checks it again
// (directoryIsUsable); -1 with errno set when it cannot be used.
int openSettingsDirectory(int parent, const char* name, uid_t user) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    int problem = ::fstat(fd, &info) != 0 ? errno : directoryIsUsable(info, user);
    if (problem != 0) {
        ::close(fd);
        errno = problem;
        return -1;
    }
    return fd;
}

}  // namespace

TelemetrySettings& TelemetrySettings::instance() {
    static TelemetrySettings settings([] {
        RefString directory;
        getWorkDirectory(directory);
        return directory;
    }());
    return settings;
}

TelemetrySettings::TelemetrySettings(const RefString& workDirectory) : workDirectory_(workDirectory) {
    ErrorChain ignored;
    // Without a work directory there is no file: a relative path would land
    // in whatever the current directory is.
    if (!workDirectory_.empty()) {
        iniPath_ = joinPath(workDirectory_.view(), "telemetry/config.ini");
        (void)configuration_.addSystem(kConfigTypeIni, iniPath_.c_str(), ignored);
    }
    (void)configuration_.addSystem(kConfigTypeEnvironment, nullptr, ignored);
    // A missing or unreadable file yields no values; its error is not kept.
    (void)configuration_.load(ignored);
    resetFeedbackDirectory();
}

TelemetrySettings::~TelemetrySettings() = default;

void TelemetrySettings::resetFeedbackDirectory() {
    RefString fallback = workDirectory_.empty() ? RefString() : joinPath(workDirectory_.view(), "telemetry");
    // The holder keeps a reference of its own to the default text.
    feedbackDirectory_ = std::make_unique<EnvStringVariable>(kFeedbackWorkDirVariable, fallback.data());
}

void TelemetrySettings::getFeedbackDirectory(RefString& out) { feedbackDirectory_->get(out); }

int32_t TelemetrySettings::readKey(const char* key) { return parseConsentValue(configuration_.getValue(key)); }

int32_t TelemetrySettings::getAnonymizedFeedback(bool reload) {
    if (!anonymizedLoaded_ || reload) {
        anonymizedFeedback_ = readKey(kAnonymizedFeedbackKey);
        anonymizedLoaded_ = true;
    }
    return anonymizedFeedback_;
}

int32_t TelemetrySettings::getPersonalizedFeedback(bool reload) {
    if (!personalizedLoaded_ || reload) {
        personalizedFeedback_ = readKey(kPersonalizedFeedbackKey);
        personalizedLoaded_ = true;
    }
    return personalizedFeedback_;
}

int32_t TelemetrySettings::setKey(const char* key, int32_t value, const char* comment) {
    ErrorChain err;
    bool done;
    if (value == -1) {
        done = configuration_.setValue(key, nullptr, nullptr, err);
    } else {
        std::string text = std::to_string(value);
        done = configuration_.setValue(key, text.c_str(), comment, err);
    }
    if (done) return 0;
    int32_t code = getErrorCode(err);
    return code != 0 ? code : -1;
}

int32_t TelemetrySettings::writeFeedbackSettings(int32_t anonymized, int32_t personalized) {
    if (anonymized < -1 || anonymized > 2) return -1;
    if (iniPath_.empty()) return -1;

    const std::string workDirectory(workDirectory_.view());
    const std::string telemetryDirectory = workDirectory + "/telemetry";
    uid_t user = 0;
    gid_t group = 0;
    const bool forUser = settingsOwner(user, group);
    if (forUser) {
        // Root writing for another user: refused before anything changes
        // when a directory on the way is a link or belongs to a third user.
        for (const std::string* directory : {&workDirectory, &telemetryDirectory}) {
            if (int problem = checkSettingsDirectory(*directory, user)) return problem;
        }
    }

    if (int32_t code = setKey(kAnonymizedFeedbackKey, anonymized, kAnonymizedComment)) return code;
    if (int32_t code = setKey(kPersonalizedFeedbackKey, personalized, kPersonalizedComment)) return code;

    // Note which directories the save is about to create, so that they can
    // be handed to the user along with the file.
    const bool hadWorkDirectory = entryExists(workDirectory);
    const bool hadTelemetryDirectory = entryExists(telemetryDirectory);

    ErrorChain err;
    if (!configuration_.save(false, err)) {
        int32_t code = getErrorCode(err);
        return code != 0 ? code : -1;
    }

    if (forUser) {
        // Handed over through descriptors of the directories, each opened
        // without following a link and checked again: what is re-owned is the
        // file in the directories just checked, wherever their names lead now.
        const int work = openSettingsDirectory(AT_FDCWD, workDirectory.c_str(), user);
        if (work < 0) return errno != 0 ? errno : -1;
        const int telemetry = openSettingsDirectory(work, "telemetry", user);
        int result = 0;
        if (telemetry < 0) {
            result = errno != 0 ? errno : -1;
        } else {
            if (!hadWorkDirectory) (void)::fchown(work, user, group);
            if (!hadTelemetryDirectory) (void)::fchown(telemetry, user, group);
            if (::fchownat(telemetry, "config.ini", user, group, AT_SYMLINK_NOFOLLOW) != 0) {
                result = errno != 0 ? errno : -1;
            }
            ::close(telemetry);
        }
        ::close(work);
        return result;
    }
    return 0;
}

bool TelemetrySettings::applyFeedbackSettings() {
    bool updated[2] = {false, false};
    bool failed[2] = {false, false};
    const char* keys[2] = {kAnonymizedFeedbackKey, kPersonalizedFeedbackKey};
    for (int i = 0; i < 2; ++i) {
        int32_t stored = readKey(keys[i]);
        const char* current = std::getenv(keys[i]);
        int32_t inEnvironment = current ? parseConsentValue(RefString(current)) : -1;
        if (stored == inEnvironment && (stored != -1 || !current)) continue;
        updated[i] = true;
        int result = stored == -1 ? ::unsetenv(keys[i]) : ::setenv(keys[i], std::to_string(stored).c_str(), 1);
        failed[i] = result != 0;
    }
    if (updated[0] && failed[0] && updated[1] && failed[1]) return true;
    anonymizedFeedback_ = -1;
    personalizedFeedback_ = -1;
    anonymizedLoaded_ = false;
    personalizedLoaded_ = false;
    resetFeedbackDirectory();
    return false;
}
