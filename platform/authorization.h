// Stand-in for the macOS Authorization Services call that starts a tool with
// administrator rights ("system.privilege.admin"): the tool is started
// through pkexec, which asks the user for an administrator's password.
//
// The tool and its arguments travel as an argument vector; no shell reads
// them. The started tool runs on independently: nobody waits for it, and it
// outlives the caller. This is the lowest layer: only the C++ and POSIX
// libraries are used.
#pragma once

// Starts `tool` (an absolute path) with `arguments` (null-terminated, without
// the tool itself; null for none) as the administrator. True when the tool
// was started (whether the user then grants the rights is pkexec's affair);
// false when pkexec is not installed or could not be started.
bool startWithAdminRights(const char* tool, const char* const* arguments);
