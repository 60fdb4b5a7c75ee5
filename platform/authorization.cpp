#include "platform/authorization.h"

#include <spawn.h>
#include <sys/types.h>

#include <vector>

extern char** environ;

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
