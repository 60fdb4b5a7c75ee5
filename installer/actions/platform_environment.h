// Environment variables of the platform installer: a change takes effect at
// once in the installer's own process environment (and so in every program
// it starts), is remembered in a map of the values this process set, and is
// queued for the persistent environment, which saveEnvironment writes.
// Every modification yields an undo record that the action log keeps as an
// ENV line and the uninstall hands back:
//   "REPLACE NAME\t<persisted value before>"   set, the variable had a persisted value
//   "ADDVAR NAME"                               set, it had none
//   "ADD NAME\t<value added>"                   append and prepend
//   "NOP"                                       IsPath entry already present
//   (empty)                                     remove
//
// LinuxInstaller owns one PlatformEnvironment and forwards its three
// environment slots to it. Used on the installing operation's thread; the
// process environment and the map are not locked.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/hash_map.h"
#include "foundation/refstring.h"
#include "installer/actions/environment_persistence.h"

class StringBuffer;

// Modification types.
constexpr int32_t kEnvironmentTypeSet = 1;
constexpr int32_t kEnvironmentTypeAppend = 2;
constexpr int32_t kEnvironmentTypePrepend = 3;
constexpr int32_t kEnvironmentTypeRemove = 4;
// Modification flags.
constexpr uint8_t kEnvironmentIsPath = 0x1;
constexpr uint8_t kEnvironmentExpandable = 0x2;  // passed on, no effect here

class PlatformEnvironment {
public:
    // `persistence` may be null (nothing persisted, nothing read back).
    explicit PlatformEnvironment(std::shared_ptr<EnvironmentPersistence> persistence);

    // Applies one change and appends its undo record to `record` (may be
    // null). True, also for a type outside 1 to 4 (nothing changes); false,
    // with nothing changed or queued, when the name is missing or the name or
    // value holds CR or LF: such a value would start a command line of its
    // own in every login shell's profile.
    bool modifyEnvironmentVariable(const char* name, const char* value, int32_t type, StringBuffer* record,
                                   uint8_t flags);
    // Takes back a change from its undo record. REPLACE and ADDVAR answer
    // true, ADD whether the variable had a persisted value, anything else
    // (NOP included) false.
    bool undoEnvironmentChange(const char* record);
    // With administrator access and a persistence object, flushes it; the
    // flush's result is kept in lastFlushResult. False only when the changes
    // did not reach the system (the flush's failure says why: a profile file
    // or property list that could not be written); a property list that
    // cannot be, on a system without launchd, is no such failure.
    bool saveEnvironment(bool adminAccess);
    bool lastFlushResult() const { return lastFlush_; }

    // Supporting operations.
    // Null value: removeEnvironmentValue. Else setenv, remember, queue a set.
    // False (nothing done) for a value holding CR or LF.
    bool setEnvironmentValue(const char* name, const char* value, int32_t extend = kExtendNone);
    bool removeEnvironmentValue(const char* name);
    // The value the persistent environment holds: the profile block
    // (/etc/profile, or zyndo.sh then zyndo.csh), else a non-empty property
    // list value. `extend` (may be null) receives the line's extension kind.
    bool getPersistedValue(const char* name, RefString& value, int32_t* extend = nullptr) const;
    // Removes the first whole ':' entry equal to `added` from the persisted
    // value and sets the result; answers whether a persisted value was found.
    bool undoAddedValue(const char* name, const char* added);
    static bool containsPathEntry(const char* entry, const char* list);

    EnvironmentPersistence* persistence() const { return persistence_.get(); }

private:
    std::shared_ptr<EnvironmentPersistence> persistence_;
    StringHashMap<RefString> currentValues_;
    StringHashMap<int32_t> currentExtend_;
    bool lastFlush_ = true;
};
