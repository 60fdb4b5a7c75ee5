// Stand-in for the macOS Authorization Services call that starts a tool with
// administrator rights ("system.privilege.admin"): the tool is started
// through pkexec, which asks the user for an administrator's password.
//
// The tool and its arguments travel as an argument vector; no shell reads
// them. The started tool runs on independently: nobody waits for it, and it
// outlives the caller. This is the lowest layer: only the C++ and POSIX
// libraries are used.
#pragma once

#include <string>
#include <vector>

// The environment an elevated copy of the installer gets ("NAME=value"
// entries): the installer's own variables (ZYNDO_*), DISPLAY, XAUTHORITY,
// WAYLAND_DISPLAY, LANG, LANGUAGE, LC_* and TERM as this process has them,
// and a fixed PATH. Nothing else of the caller's environment (LD_PRELOAD, a
// PATH of theirs, ...) may reach a process running as root.
std::vector<std::string> elevatedEnvironment();

// The PATH of an elevated copy.
inline constexpr const char* kElevatedPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Starts `tool` (an absolute path) with `arguments` (null-terminated, without
// the tool itself; null for none) as the administrator. True when the tool
// was started (whether the user then grants the rights is pkexec's affair);
// false when pkexec is not installed or could not be started. pkexec clears
// the environment, so the tool is started through /usr/bin/env with the
// entries of elevatedEnvironment() (the display, the original user) as
// arguments: "pkexec /usr/bin/env NAME=value ... tool arguments...".
bool startWithAdminRights(const char* tool, const char* const* arguments);
