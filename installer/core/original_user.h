// The identity of the user who started the installer.
//
// The installer runs as root, often after relaunching itself through sudo or
// su. Start-up stores the starting user's identity in environment variables
// (which the relaunch passes on); programs the installer starts for the user
// take that identity on again in the child, before the program is loaded, so
// they do not run as root unless asked to.
//
//   ZYNDO_INSTALL_ORIGINAL_UID        real user id           failure bit 2  "uid"
//   ZYNDO_INSTALL_ORIGINAL_GID        real group id          failure bit 4  "gid"
//   ZYNDO_INSTALL_ORIGINAL_EGID       effective group id     failure bit 8  "egid"
//   ZYNDO_INSTALL_ORIGINAL_HOME       home directory         failure bit 16 "home"
//   ZYNDO_INSTALL_ORIGINAL_USER_NAME  login name             failure bit 32 "user"
//
// Bit 1 of a failure mask means that variables were missing rather than that
// a call failed.
//
// Taking the identity on is split in two for the child processes: everything
// that reads the environment or the password and group databases (ids, the
// supplementary groups, the home directory) is resolved in the installer
// before the fork (resolveOriginalUser); the forked child then only makes
// async-signal-safe system calls (applyOriginalUser). The home directory
// reaches the child through its environment, which the installer builds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "foundation/refstring.h"

// Failure bits of the masks below.
constexpr int32_t kOriginalUserMissing = 0x1;
constexpr int32_t kOriginalUserUid = 0x2;
constexpr int32_t kOriginalUserGid = 0x4;
constexpr int32_t kOriginalUserEgid = 0x8;
constexpr int32_t kOriginalUserHome = 0x10;
constexpr int32_t kOriginalUserName = 0x20;

// Stores the running process's identity: the uid ("%u"), its login name from
// the password database (skipped when there is no entry), the gid, the egid
// and HOME (when set). True when HOME is set and every setenv succeeded.
bool saveOriginalUser();

// Stores the identity sudo passed on (SUDO_USER, SUDO_UID, SUDO_GID, and the
// password database's home of SUDO_UID, of uid 0 when SUDO_UID is missing or
// not a number). Answers the failure mask, 0 when all five were set:
// SUDO_USER missing or failed 32, SUDO_UID 2, SUDO_GID 4 + 8 (each of the two
// group variables separately when only one setenv failed), home 16.
int32_t takeOriginalUserFromSudo();

// The mask of missing variables, 0 when all five are set: GID 5, EGID 9,
// UID 3, USER_NAME 33, HOME 17, combined by or.
int32_t hasOriginalUser();

// "{uid, home}" style text of a mask: the names of bits 2 to 32 that are set,
// in bit order, joined by ", " inside braces; "" for 0; "{}" for 1.
RefString formatOriginalUserFailures(int32_t mask);

// The starting user's identity as resolved in the installer before a fork.
struct OriginalUserPlan {
    int32_t mask = 0;            // failures found while resolving (missing variables, bad numbers)
    bool changeGroups = false;   // setregid (and setgroups) wanted
    gid_t realGroup = static_cast<gid_t>(-1);       // -1: unchanged
    gid_t effectiveGroup = static_cast<gid_t>(-1);  // -1: unchanged
    std::vector<gid_t> supplementaryGroups;          // the user's groups; set with the group ids
    bool changeUser = false;     // setuid wanted
    uid_t user = 0;
    RefString home;              // null: none known (then bit 17 is in mask)
};

// Resolves the identity from the variables above, falling back to SUDO_GID
// and SUDO_UID and to the password database for the home directory, as the
// restore takes it. The supplementary groups are the user's groups from the
// group database (by ZYNDO_INSTALL_ORIGINAL_USER_NAME, else the password
// database's name of the uid), with the real group id; only that group when
// no name is known. A variable whose value is not a plain decimal number is
// a failure of its bit, never read as 0 (root). Not async-signal-safe.
void resolveOriginalUser(OriginalUserPlan& plan);

// Takes a resolved identity on: setgroups and setregid (a failure of either
// adds 12), then setuid (failure adds 2): the groups first, because after
// setuid the process may no longer change them. Answers plan.mask with the
// failures added. Makes only async-signal-safe calls; does not touch HOME.
int32_t applyOriginalUser(const OriginalUserPlan& plan);

// resolveOriginalUser + applyOriginalUser + HOME set to the resolved home (a
// failed setenv adds 16). For a child that runs no other threads (setenv and
// the database lookups are not async-signal-safe); the installer's own
// children use the two steps above. Answers the failure mask, 0 = success.
int32_t restoreOriginalUser();

// The home directory that per-user records (the user's registry of
// installations and cleanup log) belong under: in a process running as root,
// the starting user's (ZYNDO_INSTALL_ORIGINAL_HOME) when it is set and not
// empty, since root's HOME is not that user's; otherwise HOME. Null when
// neither is set.
const char* perUserRecordsHome();
