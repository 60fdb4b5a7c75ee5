/*
 * Carries the identity of the starting user through a run as root and takes it on again, with
 * environment variables as the shared store. Saving, or taking over what sudo passed on, fills the
 * variables; resolving turns them into a plan, and applying puts that plan into effect. Resolving
 * reads the environment and the user databases, so it has to come before a fork, while applying
 * makes system calls alone. Failures travel as or-ed bits of one mask, from resolving through
 * applying to the caller.
 */
#include "installer/core/original_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kUidVariable = "ZYNDO_INSTALL_ORIGINAL_UID";
constexpr const char* kGidVariable = "ZYNDO_INSTALL_ORIGINAL_GID";
constexpr const char* kEgidVariable = "ZYNDO_INSTALL_ORIGINAL_EGID";
constexpr const char* kHomeVariable = "ZYNDO_INSTALL_ORIGINAL_HOME";
constexpr const char* kUserNameVariable = "ZYNDO_INSTALL_ORIGINAL_USER_NAME";

const char* variable(const char* name) { return std::getenv(name); }

// The final 1 lets setenv replace a value that is already there. setenv copies the text, so
// callers may pass short-lived buffers.
bool setVariable(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

bool setNumber(const char* name, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return setVariable(name, text);
}

// A plain decimal id (digits only, below the "unchanged" value -1). Anything
// else is refused: reading it as 0 would make the child root.
bool parseId(const char* text, unsigned& out) {
    if (text == nullptr || *text == '\0') return false;
    unsigned long long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // "4294967294" passes; "4294967295" is refused, because as a gid it equals -1, which
        // setregid takes as "leave unchanged".
        if (value >= 0xffffffffULL) return false;
    }
    out = static_cast<unsigned>(value);
    return true;
}

// The password database's entry of `uid`: its name and home directory.
bool lookUpUser(uid_t uid, std::string* name, std::string* home) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no limit; 16384 is then just a first size, which
    // the loop below may double.
    if (size <= 0) size = 16384;
    std::string buffer(static_cast<size_t>(size), '\0');
    struct passwd entry;
    struct passwd* found = nullptr;
    // ERANGE means the entry did not fit. From 16384 bytes, six doublings reach 1 MiB, where the
    // loop gives up and the user counts as unknown.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) return false;
    // The strings of the entry point into `buffer`, which ends with this function, so they are
    // copied out here.
    if (name != nullptr) *name = found->pw_name ? found->pw_name : "";
    if (home != nullptr) *home = found->pw_dir ? found->pw_dir : "";
    return true;
}

// The groups of `user` with `group` among them (getgrouplist).
std::vector<gid_t> groupsOf(const std::string& user, gid_t group) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // On -1 getgrouplist puts the number it needs into `count`: with 40 groups and 32 slots, count
    // becomes 40 and the second call fits.
    while (::getgrouplist(user.c_str(), group, groups.data(), &count) == -1) {
        // A count that did not grow would repeat the same call for ever, so the size is doubled
        // instead.
        if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
        if (count > 65536) return {group};
        groups.resize(static_cast<size_t>(count));
    }
    groups.resize(static_cast<size_t>(count));
    return groups;
}

}  // namespace

bool saveOriginalUser() {
    bool ok = true;
    const uid_t uid = ::getuid();
    // `&=` still makes the call when `ok` is already false, so one failed setenv does not keep the
    // later variables from being stored.
    ok &= setNumber(kUidVariable, uid);
    std::string name;
    if (lookUpUser(uid, &name, nullptr)) ok &= setVariable(kUserNameVariable, name.c_str());
    ok &= setNumber(kGidVariable, ::getgid());
    ok &= setNumber(kEgidVariable, ::getegid());
    const char* home = variable("HOME");
    // HOME comes last: the ids and the name are stored even when this answers false.
    if (home == nullptr) return false;
    ok &= setVariable(kHomeVariable, home);
    return ok;
}

int32_t takeOriginalUserFromSudo() {
    int32_t mask = 0;
    const char* user = variable("SUDO_USER");
    if (user == nullptr || !setVariable(kUserNameVariable, user)) mask |= kOriginalUserName;

    const char* uidText = variable("SUDO_UID");
    if (uidText == nullptr || !setVariable(kUidVariable, uidText)) mask |= kOriginalUserUid;
    unsigned uid = 0;
    // The 0 serves the home lookup below and nothing else; the text of SUDO_UID was stored as it
    // came.
    if (!parseId(uidText, uid)) uid = 0;

    const char* gidText = variable("SUDO_GID");
    if (gidText == nullptr) {
        mask |= kOriginalUserGid | kOriginalUserEgid;
    } else {
        if (!setVariable(kGidVariable, gidText)) mask |= kOriginalUserGid;
        if (!setVariable(kEgidVariable, gidText)) mask |= kOriginalUserEgid;
    }

    std::string home;
    if (!lookUpUser(uid, nullptr, &home) || home.empty() || !setVariable(kHomeVariable, home.c_str())) {
        mask |= kOriginalUserHome;
    }
    return mask;
}

int32_t hasOriginalUser() {
    int32_t mask = 0;
    // Presence is all that is tested: a variable set to an empty text does not count as missing.
    if (variable(kGidVariable) == nullptr) mask |= kOriginalUserMissing | kOriginalUserGid;
    if (variable(kEgidVariable) == nullptr) mask |= kOriginalUserMissing | kOriginalUserEgid;
    if (variable(kUidVariable) == nullptr) mask |= kOriginalUserMissing | kOriginalUserUid;
    if (variable(kUserNameVariable) == nullptr) mask |= kOriginalUserMissing | kOriginalUserName;
    if (variable(kHomeVariable) == nullptr) mask |= kOriginalUserMissing | kOriginalUserHome;
    return mask;
}

RefString formatOriginalUserFailures(int32_t mask) {
    if (mask == 0) return RefString("");
    static const struct {
        int32_t bit;
        const char* name;
    } kNames[] = {{kOriginalUserUid, "uid"},
                  {kOriginalUserGid, "gid"},
                  {kOriginalUserEgid, "egid"},
                  {kOriginalUserHome, "home"},
                  {kOriginalUserName, "user"}};
    std::string text = "{";
    bool first = true;
    for (const auto& entry : kNames) {
        if ((mask & entry.bit) == 0) continue;
        if (!first) text += ", ";
        text += entry.name;
        first = false;
    }
    text += "}";
    return RefString(std::string_view(text));
}

void resolveOriginalUser(OriginalUserPlan& plan) {
    plan = OriginalUserPlan();

    // Groups.
    const char* gidText = variable(kGidVariable);
    const char* egidText = variable(kEgidVariable);
    if (gidText != nullptr || egidText != nullptr) {
        unsigned value = 0;
        plan.changeGroups = true;
        if (gidText != nullptr) {
            // One bad number marks both group bits, because a single setregid call sets both ids.
            // A missing one of the two just stays -1, unchanged.
            if (parseId(gidText, value)) plan.realGroup = value; else plan.mask |= kOriginalUserGid | kOriginalUserEgid;
        }
        if (egidText != nullptr) {
            if (parseId(egidText, value)) plan.effectiveGroup = value; else plan.mask |= kOriginalUserGid | kOriginalUserEgid;
        }
    } else if (const char* sudoGid = variable("SUDO_GID"); sudoGid != nullptr) {
        unsigned value = 0;
        plan.changeGroups = true;
        if (parseId(sudoGid, value)) {
            plan.realGroup = plan.effectiveGroup = value;
        } else {
            plan.mask |= kOriginalUserGid | kOriginalUserEgid;
        }
    } else {
        plan.mask |= kOriginalUserMissing;
    }
    // Undoes the wish set above when a number was bad: no group call is made with half an
    // identity.
    if ((plan.mask & (kOriginalUserGid | kOriginalUserEgid)) != 0) plan.changeGroups = false;

    // User id.
    const char* uidText = variable(kUidVariable);
    // The uid falls back to sudo's value separately from the groups, so the two may come from
    // different sources.
    if (uidText == nullptr) uidText = variable("SUDO_UID");
    const char* savedHome = variable(kHomeVariable);
    // While changeGroups still holds, at least one of the two ids was parsed, so `primary` is then
    // a real id and not -1.
    const gid_t primary = plan.realGroup != static_cast<gid_t>(-1) ? plan.realGroup : plan.effectiveGroup;
    if (uidText == nullptr) {
        plan.mask |= kOriginalUserMissing | kOriginalUserUid;
        if (savedHome != nullptr) plan.home = savedHome; else plan.mask |= kOriginalUserMissing | kOriginalUserHome;
        if (plan.changeGroups) plan.supplementaryGroups = {primary};
        return;
    }
    unsigned uid = 0;
    if (parseId(uidText, uid)) {
        plan.changeUser = true;
        plan.user = uid;
    } else {
        plan.mask |= kOriginalUserUid;
    }

    // Home, and the name for the supplementary groups.
    std::string name;
    std::string databaseHome;
    const bool known = plan.changeUser && lookUpUser(plan.user, &name, &databaseHome);
    // A saved name wins over the database's name for the uid and also works when the database has
    // no entry.
    if (const char* savedName = variable(kUserNameVariable); savedName != nullptr && *savedName != '\0') {
        name = savedName;
    }
    if (savedHome != nullptr) {
        plan.home = savedHome;
    } else if (known) {
        plan.home = RefString(std::string_view(databaseHome));
    } else {
        plan.mask |= kOriginalUserMissing | kOriginalUserHome;
    }

    if (plan.changeGroups) {
        if (!name.empty()) {
            plan.supplementaryGroups = groupsOf(name, primary);
        } else {
            plan.supplementaryGroups = {primary};
        }
    }
}

int32_t applyOriginalUser(const OriginalUserPlan& plan) {
    int32_t mask = plan.mask;
    if (plan.changeGroups) {
        // Only root may set supplementary groups; anyone else keeps the ones
        // it has (it cannot gain any) and changes only its group ids.
        const bool mayChangeGroupList = ::geteuid() == 0 && !plan.supplementaryGroups.empty();
        // A failed setgroups skips setregid, and a failure of either sets both bits.
        if ((mayChangeGroupList &&
             ::setgroups(plan.supplementaryGroups.size(), plan.supplementaryGroups.data()) != 0) ||
            ::setregid(plan.realGroup, plan.effectiveGroup) != 0) {
            mask |= kOriginalUserGid | kOriginalUserEgid;
        }
    }
    // Run by root, setuid replaces the real, effective and saved ids together, so there is no way
    // back and it has to come last.
    if (plan.changeUser && ::setuid(plan.user) != 0) mask |= kOriginalUserUid;
    return mask;
}

int32_t restoreOriginalUser() {
    OriginalUserPlan plan;
    resolveOriginalUser(plan);
    int32_t mask = applyOriginalUser(plan);
    if (!plan.home.isNull() && ::setenv("HOME", plan.home.c_str(), 1) != 0) mask |= kOriginalUserHome;
    return mask;
}

const char* perUserRecordsHome() {
    if (::geteuid() == 0) {
        const char* original = std::getenv("ZYNDO_INSTALL_ORIGINAL_HOME");
        // The pointer leads into the environment itself: a later setenv of that variable may make
        // it invalid.
        if (original != nullptr && *original != '\0') return original;
    }
    return std::getenv("HOME");
}
