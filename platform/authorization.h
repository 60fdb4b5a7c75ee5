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
#include <string_view>
#include <vector>

// The environment an elevated copy of the installer gets ("NAME=value"
// entries), the same whichever way it is started: the identity of the user
// who started it (ZYNDO_INSTALL_ORIGINAL_UID, _GID, _EGID, _HOME,
// _USER_NAME), the display (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY: when unset,
// the user's own "$HOME/.Xauthority" where that file exists, since root's
// home holds no cookie for the user's display), the language (LANG,
// LANGUAGE, LC_*) and TERM as this process has them, and last a fixed PATH.
// Nothing else of the caller's environment (LD_PRELOAD, a PATH of theirs,
// the installer's own switches, ...) may reach a process running as root.
std::vector<std::string> elevatedEnvironment();

// Whether `name` is one of the variables elevatedEnvironment passes on
// (PATH excepted).
bool isElevatedVariable(std::string_view name);

// The PATH of an elevated copy.
inline constexpr const char* kElevatedPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Starts `tool` (an absolute path) with `arguments` (null-terminated, without
// the tool itself; null for none) as the administrator: "pkexec tool
// arguments...", so that the prompt names the tool itself. True when the
// tool was started (whether the user then grants the rights is pkexec's
// affair); false when pkexec is not installed or could not be started.
// pkexec gives the tool an environment of its own: what it needs of the
// caller's must travel in `arguments`.
bool startWithAdminRights(const char* tool, const char* const* arguments);
