// The persistent environment: what makes the installer's environment changes
// outlive its process. Changes are queued during a run and written at flush:
// into a marked block of the system shell profile files (sh and csh forms),
// out of /etc/launchd.conf, and into one launchd property list per variable.
// It also answers which value a variable has in those files.
//
// Files (all under the object's root, "" for the real system):
//   /etc/profile.d/zyndo.sh   sh form  ("export NAME=\"value\"")    profile.d mode
//   /etc/profile.d/zyndo.csh  csh form ("setenv NAME 'value'")      profile.d mode
//   /etc/profile              sh form, when /etc/profile.d is not usable
//   /etc/launchd.conf         lines of changed variables are removed (only when it exists)
//   /Library/LaunchAgents (10.10 and later) or /Library/LaunchDaemons:
//                             "setenv.zyndo_group.NAME.plist"
// The block in the sh and csh files:
//   ### BEGIN ZYNDO
//   ### These lines are inserted by Prax installer
//   ### Please do not modify anything between BEGIN ZYNDO and END ZYNDO
//   (empty line)
//   ### END ZYNDO
// Before a profile file is rewritten its old content is kept beside it with
// ".zyndo-backup" appended. Rewrites go through a temporary file and a rename
// that keeps the file's mode and owner; a symbolic link at a profile path is
// never followed (the update of that file fails). Readers create no file.
//
// Values are quoted so that a login shell reads them unchanged (sh: double
// quotes with \ " $ ` escaped; csh: single quotes, ' and ! escaped). A value
// holding CR or LF cannot be written safely in either form and is refused by
// queueChange. A name that is not [A-Za-z_][A-Za-z0-9_]* is written nowhere.
//
// An append or prepend to a variable that has no persisted value extends the
// login shell's own value instead of replacing it:
//   sh   export PATH="${PATH:+${PATH}:}/opt/bin"
//   csh  set zyndo_value='/opt/bin'; if ($?PATH) eval 'setenv PATH "${PATH}:${zyndo_value}"'; ...
// readProfileValue reports such a line's entries with its extension kind.
//
// Used from the thread that runs the installing operation; not locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/containers.h"
#include "foundation/refstring.h"

// Kinds of a queued change.
constexpr int32_t kEnvironmentSet = 0;
constexpr int32_t kEnvironmentRemove = 1;

// How a persisted value relates to the login shell's own value of the variable.
constexpr int32_t kExtendNone = 0;     // the value replaces it
constexpr int32_t kExtendAppend = 1;   // login value, ':', the value (the value alone when unset)
constexpr int32_t kExtendPrepend = 2;  // the value, ':', login value

struct EnvironmentChange {
    int32_t kind = kEnvironmentSet;
    RefString name;
    RefString value;  // empty for a remove
    int32_t extend = kExtendNone;
};

// Line forms of the profile files.
enum class ProfileForm { Sh, Csh, Launchd };

class EnvironmentPersistence {
public:
    // Probes the profile.d mode on the real system.
    EnvironmentPersistence();
    // The same with every system path under `root` (tests). No file is created.
    explicit EnvironmentPersistence(std::string root);

    // Appends a copy to the queue and marks the object dirty. False, nothing
    // queued, for a null or empty name or a value holding CR or LF.
    bool queueChange(const EnvironmentChange& change);
    const DynArray<EnvironmentChange>& queue() const { return queue_; }
    bool isDirty() const { return dirty_; }

    // True when "/etc/profile" is used instead of the profile.d files.
    bool usesEtcProfile() const { return !profileDMode_; }

    // Writes the queued changes (all of them, also ones a previous flush
    // wrote). Profile files in order (zyndo.sh, zyndo.csh, launchd.conf; or
    // /etc/profile, launchd.conf): the first failure answers false and skips
    // the rest, property lists included. Then every change's property list
    // (unload, delete or write, load); false when one failed, e.g. a removed
    // variable without property list, or no /Library. Nothing dirty: true.
    bool flush();
    // What made the last flush fail so that the changes did not reach the
    // system: the file and the system's reason; "" when nothing did. A
    // property list is left out where the system has no folder for them (no
    // launchd), and so is removing one that is already gone.
    const std::string& flushFailure() const { return flushFailure_; }

    // The value of `name` in the block of the profile file at `path` (a
    // system path, under the root) in `form`, quoting undone; `extend`
    // receives the line's extension kind. False when the file or the line is
    // missing.
    bool readProfileValue(const char* name, const char* path, ProfileForm form, RefString& value,
                          int32_t& extend) const;

    // The property list of a variable (under the root).
    RefString launchdPlistPath(const char* name) const;

    // Runs the launchd control program with `operation` and `path`; its result
    // is not used.
    void runLaunchctl(const char* operation, const char* path) const;

    // `path` under the root.
    std::string rooted(const char* path) const { return root_ + path; }

    // Supporting operations, public for tests.
    // Lines of the file, each with its "\n" (a last line without one gets
    // it). A missing file gives no lines and true; false when it cannot be
    // read or is a symbolic link.
    static bool readProfileLines(const std::string& path, std::vector<std::string>& lines, bool& exists);
    // Indices of the block's first and last line, -1 when missing.
    static void findProfileBlock(std::vector<std::string>& lines, ProfileForm form, int32_t& first, int32_t& last);
    static void appendProfileBlock(std::vector<std::string>& lines);
    // `failure`, when given, receives the file and the system's reason of a
    // failure.
    bool updateProfileFile(const std::string& path, ProfileForm form, std::string* failure = nullptr);
    bool updateLaunchdPlist(const EnvironmentChange& change, std::string* failure = nullptr) const;
    static bool writeLaunchdPlist(const char* path, const char* name, const char* value);

private:
    DynArray<EnvironmentChange> queue_{100};
    bool profileDMode_ = false;
    bool dirty_ = false;
    std::string root_;
    std::string flushFailure_;
};

// Whether `name` may be written to a profile file or property list.
bool isPortableVariableName(const char* name);
// The variable line of a change in a form ("\n"-terminated).
std::string buildProfileLine(const EnvironmentChange& change, ProfileForm form);
// The name a line of the block sets in a form ("" when none).
std::string profileLineName(const std::string& line, ProfileForm form);
// The value of the property list at `path` ("/bin/launchctl", then the third
// "<string>" after it), entities decoded. False when not found.
bool readLaunchdPlistValue(const char* path, RefString& value);
// The whole property-list text of a variable.
std::string launchdPlistText(const char* label, const char* name, const char* value);
