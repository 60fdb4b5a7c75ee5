// The user's consent to usage tracking: two integers, anonymous feedback and
// personalised feedback, kept in "telemetry/config.ini" under the work
// directory and mirrored in the environment variables of the same names, so
// that programs the installer starts inherit them.
//
// Values: -1 not decided (never stored: writing -1 removes the key), 0 no,
// 1 yes; the anonymous key also takes 2 (record locally in a text file).
//
// The installer reads both values at start-up (predefined variables) and its
// consent run action writes them, both through ZUtils::Tracker
// (foundation/telemetry/tracker.h), which works on the one process-wide
// TelemetrySettings object. No operation locks: the installer calls them from
// one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/config.h"
#include "foundation/refstring.h"

class EnvStringVariable;

// The keys (and environment variable names) of the two values.
inline constexpr const char* kAnonymizedFeedbackKey = "PRAX_SEND_ANONYMIZED_FEEDBACK";
inline constexpr const char* kPersonalizedFeedbackKey = "PRAX_SEND_PERSONALIZED_FEEDBACK";
// The variable that overrides the directory handed to a tracking provider.
inline constexpr const char* kFeedbackWorkDirVariable = "PRAX_FEEDBACK_WORK_DIR";

class TelemetrySettings {
public:
    // The process-wide settings, created at the first call on the work
    // directory known then (getWorkDirectory) and destroyed at exit.
    static TelemetrySettings& instance();

    // Settings on `workDirectory` ("telemetry/config.ini" below it) with the
    // environment behind the file. The file is loaded now; a missing or
    // unreadable file simply gives no values. A null or empty directory
    // means there is no file at all: values come from the environment only
    // and writeFeedbackSettings fails.
    explicit TelemetrySettings(const RefString& workDirectory);
    ~TelemetrySettings();
    TelemetrySettings(const TelemetrySettings&) = delete;
    TelemetrySettings& operator=(const TelemetrySettings&) = delete;

    // The cached value, read first (or again with `reload`) from the file,
    // then the environment: the first non-empty value wins. A missing value,
    // or one that is not a whole decimal int32 (such as "1x", "" or
    // "99999999999"), reads as -1. Writing does not refresh the cache.
    int32_t getAnonymizedFeedback(bool reload);
    int32_t getPersonalizedFeedback(bool reload);

    // Stores both values in the file and the environment: -1 removes the key,
    // anything else is stored as its decimal text with its comment line. The
    // file is replaced whole (temporary file, rename; a link at its path is
    // replaced, not followed), mode 0644, its directory created when missing.
    // When the process runs as root on behalf of another user (the saved
    // identity ZYNDO_INSTALL_ORIGINAL_UID/GID, else SUDO_UID/GID), the file
    // and the directories this call created are given to that user; a work
    // or "telemetry" directory that is a symbolic link (ELOOP), not a
    // directory (ENOTDIR) or owned by neither root nor that user (EPERM) is
    // refused before anything changes, and the change of owner goes through
    // descriptors of the directories opened without following links.
    // Answers 0, or -1 for an anonymous value outside -1..2 or when there is
    // no work directory (nothing changed then), or the code of the first
    // error of the failing step.
    int32_t writeFeedbackSettings(int32_t anonymized, int32_t personalized);

    // Sets each environment variable whose value differs from the stored
    // value (file first, then environment) to that value (unsets it for -1),
    // then forgets the cached values and the feedback directory. Answers true
    // only when both variables needed an update and both updates failed (the
    // cache is then kept); otherwise false.
    bool applyFeedbackSettings();

    // The directory handed to a tracking provider: PRAX_FEEDBACK_WORK_DIR
    // when set, else the work directory joined with "telemetry". Read once
    // (again after applyFeedbackSettings).
    void getFeedbackDirectory(RefString& out);

    // "telemetry/config.ini" under the work directory; null without one.
    const RefString& iniPath() const { return iniPath_; }

private:
    int32_t readKey(const char* key);
    int32_t setKey(const char* key, int32_t value, const char* comment);
    void resetFeedbackDirectory();

    int32_t anonymizedFeedback_ = -1;
    int32_t personalizedFeedback_ = -1;
    bool anonymizedLoaded_ = false;
    bool personalizedLoaded_ = false;
    RefString workDirectory_;
    RefString iniPath_;
    std::unique_ptr<EnvStringVariable> feedbackDirectory_;
    ConfigurationManager configuration_;
};
