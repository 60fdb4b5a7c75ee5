#include "platform/authorization.h"

#include <spawn.h>
#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

std::vector<std::string> elevatedEnvironment() {
    static const char* const kNames[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "LANG", "LANGUAGE", "TERM"};
    std::vector<std::string> entries;
    for (char** at = environ; at != nullptr && *at != nullptr; ++at) {
        const char* entry = *at;
        const char* equals = std::strchr(entry, '=');
        if (equals == nullptr) continue;
        const std::string name(entry, static_cast<size_t>(equals - entry));
        bool wanted = name.rfind("ZYNDO_", 0) == 0 || name.rfind("LC_", 0) == 0;
        for (const char* known : kNames) wanted = wanted || name == known;
        if (wanted) entries.emplace_back(entry);
    }
    entries.emplace_back(std::string("PATH=") + kElevatedPath);
    return entries;
}

bool startWithAdminRights(const char* tool, const char* const* arguments) {
    if (tool == nullptr || tool[0] == '\0') return false;
    std::vector<char*> vector;
    vector.push_back(const_cast<char*>("pkexec"));
    // pkexec starts its program with an environment of its own: the display
    // and the original user reach the tool as env's arguments.
    std::vector<std::string> environment = elevatedEnvironment();
    vector.push_back(const_cast<char*>("/usr/bin/env"));
    for (std::string& entry : environment) vector.push_back(entry.data());
    vector.push_back(const_cast<char*>(tool));
    for (const char* const* at = arguments; at != nullptr && *at != nullptr; ++at) vector.push_back(const_cast<char*>(*at));
    vector.push_back(nullptr);
    // posix_spawnp reports a failed PATH search or exec as its result, so a
    // missing pkexec is a false answer here rather than a child that dies.
    pid_t child = 0;
    return ::posix_spawnp(&child, "pkexec", nullptr, nullptr, vector.data(), environ) == 0;
}
