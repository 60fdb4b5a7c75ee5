// Shortcuts and firewall exceptions: the post-copy steps that create the
// description's Shortcuts (symbolic links and small bash scripts that start a
// program, an uninstaller or a web address) and add the Firewall's
// application exceptions, recording each in the action log for the
// uninstaller. The platform bodies (LinuxInstaller::createShortcut,
// removeShortcut and the four firewall operations) live in shortcuts.cpp and
// firewall.cpp.
//
// A shortcut script quotes every text it was given for the shell (single
// quotes), so a target, start path, argument or address is never read as
// shell syntax. A shortcut never replaces what it did not make: an existing
// link must already point to the same target, an existing script must carry
// the shortcut header; anything else fails and is not recorded.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/console.h"

class Installer;
class InstallerUI;

// Creates every Shortcuts Add entry. Answers 1 when a shortcut or its folder
// failed, else 0.
int32_t createShortcuts(Installer& installer, PConsole& console, InstallerUI* ui);

// Adds the first Firewall element's exceptions. Answers -1 when one failed,
// else 0.
int32_t updateFirewall(Installer& installer, PConsole& console, InstallerUI* ui);

// `text` as one single-quoted shell word ("'" inside written as '\'').
std::string shellQuote(const char* text);

// The text of a File or Uninstall shortcut script; false when the arguments
// cannot be split (an open quote).
bool shortcutScript(const char* target, const char* arguments, const char* startPath, std::string& script);
