#include "platform/authorization.h"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

bool isElevatedVariable(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "ZYNDO_INSTALL_ORIGINAL_UID", "ZYNDO_INSTALL_ORIGINAL_GID",       "ZYNDO_INSTALL_ORIGINAL_EGID",
        "ZYNDO_INSTALL_ORIGINAL_HOME", "ZYNDO_INSTALL_ORIGINAL_USER_NAME", "DISPLAY",
        "WAYLAND_DISPLAY",             "XAUTHORITY",                       "LANG",
        "LANGUAGE",                    "TERM"};
    if (name.size() > 3 && name.substr(0, 3) == "LC_") return true;
    for (const std::string_view known : kNames) {
        if (name == known) return true;
    }
    return false;
}

std::vector<std::string> elevatedEnvironment() {
    std::vector<std::string> entries;
    bool hasAuthority = false;
    for (char** at = environ; at != nullptr && *at != nullptr; ++at) {
        const char* entry = *at;
        const char* equals = std::strchr(entry, '=');
        if (equals == nullptr) continue;
        const std::string_view name(entry, static_cast<size_t>(equals - entry));
        if (!isElevatedVariable(name)) continue;
        hasAuthority = hasAuthority || name == "XAUTHORITY";
        entries.emplace_back(entry);
    }
    // Without XAUTHORITY the X library looks in the home of whoever runs it:
    // root's holds no cookie for the user's display.
    const char* home = std::getenv("HOME");
    if (!hasAuthority && home != nullptr && home[0] == '/') {
        std::string authority = std::string(home) + (home[std::strlen(home) - 1] == '/' ? "" : "/") + ".Xauthority";
        if (::access(authority.c_str(), F_OK) == 0) entries.push_back("XAUTHORITY=" + authority);
    }
    entries.emplace_back(std::string("PATH=") + kElevatedPath);
    return entries;
}

bool startWithAdminRights(const char* tool, const char* const* arguments) {
    if (tool == nullptr || tool[0] == '\0') return false;
    std::vector<char*> vector;
    vector.push_back(const_cast<char*>("pkexec"));
    vector.push_back(const_cast<char*>(tool));
    for (const char* const* at = arguments; at != nullptr && *at != nullptr; ++at) vector.push_back(const_cast<char*>(*at));
    vector.push_back(nullptr);
    // posix_spawnp reports a failed PATH search or exec as its result, so a
    // missing pkexec is a false answer here rather than a child that dies.
    pid_t child = 0;
    return ::posix_spawnp(&child, "pkexec", nullptr, nullptr, vector.data(), environ) == 0;
}
